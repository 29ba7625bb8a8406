// Writes keys <prefix>0 .. <prefix>(count-1) with values "v<i>" into one section of an INI file,
// from two threads, half the keys each. Exit code 0 when every write succeeded.
// Usage: IniWriter <path> <section> <prefix> <count>
#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/IniProfile.h"

int main(int argc, char** argv) {
    if (argc != 5) return 2;
    const platform::IniProfile ini(argv[1]);
    const std::string section = argv[2];
    const std::string prefix = argv[3];
    const int count = std::atoi(argv[4]);
    std::atomic<int> failures{0};
    auto writeEvery = [&](int first) {
        for (int i = first; i < count; i += 2)
            if (!ini.WriteString(section, prefix + std::to_string(i), "v" + std::to_string(i)))
                ++failures;
    };
    std::thread even(writeEvery, 0);
    std::thread odd(writeEvery, 1);
    even.join();
    odd.join();
    return failures == 0 ? 0 : 1;
}

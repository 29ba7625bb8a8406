// Writes the program file name this process sees into the file named by its first argument.
// With "--remove-self" it first removes its own program file, as when a program is replaced
// while it runs.
#include "common/FileUtils.h"
#include "platform/ProgramFile.h"

#include <string>
#include <unistd.h>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (argc > 2 && std::string(argv[2]) == "--remove-self") {
        if (::unlink(platform::GetProgramFile().c_str()) != 0) return 3;
    }
    WriteStringToFile(argv[1], std::vector<std::string>{GetAppFileName()}, "\n");
    return 0;
}

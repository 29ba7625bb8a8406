// Writes a file whose folders are missing through the two writers that make them first, the
// settings writer and the log file, and prints for each "<writer>: written" or the reason it failed.
//   folder_write_probe PATH
#include "common/FileUtils.h"
#include "common/LogFileHandle.h"
#include "platform/SystemErrorText.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::string path = argv[1];
    errno = 0;
    const bool written = WriteStringToFile(path, std::vector<std::string>{"x"}, "\n");
    std::printf("file: %s\n", written ? "written" : platform::SystemErrorText(errno).c_str());
    LogFileHandle log;
    bool created = false;
    int64_t size = 0;
    const bool opened = log.Open(path + ".log", created, size);
    std::printf("log: %s\n", opened ? "written" : platform::SystemErrorText(log.LastError()).c_str());
    return 0;
}

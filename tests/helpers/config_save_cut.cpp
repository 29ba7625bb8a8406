// Child process of the configuration tests: a save of the server configuration that ends by
// SIGKILL part-way, as a program killed or a machine losing power leaves it.
//   config_save_cut PROGRAM_FILE DEVICE FROM TO KILL_AT
// Reads the configuration of the folder beside PROGRAM_FILE's folder ("../config/"), moves the
// device's range from port FROM to port TO (as the port editor does) and saves; the KILL_AT-th
// file write of the save (from 1) raises SIGKILL in place of writing; 0 lets the save finish.
// Exit 0 after a whole save, 3 when the configuration did not read or the range is missing or
// the save failed, 100 on bad arguments.
#include "common/FileUtils.h"
#include "config/MainFormConfig.h"
#include "platform/ProgramFile.h"

#include <csignal>
#include <string>
#include <unistd.h>

namespace {

int writesLeft = 0;

ssize_t WriteOrDie(int fd, const void* data, size_t size) {
    if (--writesLeft == 0) std::raise(SIGKILL);
    return ::write(fd, data, size);
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6) return 100;
    platform::SetProgramFileOverride(argv[1]);
    const std::string device = argv[2];
    const int from = std::stoi(argv[3]);
    const int to = std::stoi(argv[4]);
    writesLeft = std::stoi(argv[5]);

    MainFormConfig form;
    form.Sleep = [](std::chrono::milliseconds) {};
    form.OnEndDeviceProcess = [](const std::string&) {};
    if (!form.LoadDeviceTypes() || !form.LoadServerConfig()) return 3;
    auto ranges = form.devicePorts.find(device);
    if (ranges == form.devicePorts.end() || ranges->second.count(from) == 0) return 3;
    MainFormConfig::DevicePortData moved = ranges->second.at(from);
    moved.PortNo = to;
    ranges->second.erase(from);
    ranges->second[to] = moved;
    if (writesLeft > 0) SetFileWriteFunctionForTest(&WriteOrDie);
    return form.SaveServerConfig() ? 0 : 3;
}

// A demo device program: it owns one configured device's ports of a running server the way an
// external device program does, through the device component.
//
//   OstrelDemoDevice DEVICE [SERVER]
//
// The device's id comes from the server configuration file "OstrelServer.xml" in the folder
// "../config/" beside the program; so does the server name, unless SERVER is given. The device
// has no equipment of its own: a memory that starts at zero stands in for it. Every set request
// and every block write is stored there and published back at once, so the port shows the
// requested value; a block read publishes what the memory holds for the block's first port.
// Every second, once attached, it counts each of its input ports up by one (wrapping at 65535)
// and reports itself connected, unless its settings file "DEVICE.ini" in the same folder says
// "ReportStatus=0" in section "Demo": then it reports no status at all.
//
// SIGTERM, SIGINT or SIGHUP ends it with exit code 0. Exit code 1: the device or server is not
// configured or its name is refused; 2: wrong arguments (tools/device-program/DeviceProgram.h).
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "server/JexOstrelDevice.h"
#include "tools/device-program/DeviceProgram.h"

#include <map>
#include <mutex>
#include <vector>

namespace {

// The stand-in for the equipment: every port reads what was last written to it, 0 at first.
class DemoEquipment {
public:
    JexOstrelUpdateMap Write(const JexOstrelUpdateMap& values) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& [port, value] : values) memory_[port] = value;
        return values;
    }
    JexOstrelUpdateMap Read(int port) {
        std::lock_guard<std::mutex> guard(lock_);
        return {{port, memory_[port]}};
    }
    // Adds one to each of the ports and returns their new values.
    JexOstrelUpdateMap CountUp(const std::vector<int>& ports) {
        std::lock_guard<std::mutex> guard(lock_);
        JexOstrelUpdateMap values;
        for (int port : ports) values[port] = memory_[port] = (memory_[port] + 1) & 0xFFFF;
        return values;
    }

private:
    std::mutex lock_;
    std::map<int, int> memory_;
};

} // namespace

int main(int argc, char** argv) {
    DeviceProgram program({"OstrelDemoDevice", nullptr, true});
    if (const int failed = program.Start(argc, argv)) return failed;
    const DeviceProgram::Device& entry = program.GetDevice();
    const bool reportStatus = AtoL(JexIniFile(entry.settingsFile).ReadString("Demo", "ReportStatus", "1")) != 0;

    DemoEquipment equipment;
    JexOstrelDevice device;
    device.SetServerName(entry.serverName);
    device.SetDeviceId(entry.id);
    device.SetDeviceName(entry.name);
    device.SetOnPortSetRequest([&](JexOstrelDevice* sender, JexOstrelUpdateMap& requests) {
        sender->SetPortValueMap(equipment.Write(requests));
    });
    device.SetOnBinarySetRequest([&](JexOstrelDevice* sender, int port, const uint8_t* data, int wordLength) {
        JexOstrelUpdateMap values;
        for (int i = 0; i < wordLength; ++i) values[port + i] = data[2 * i] | (data[2 * i + 1] << 8);
        sender->SetPortValueMap(equipment.Write(values));
    });
    device.SetOnBinaryGetRequest(
        [&](JexOstrelDevice* sender, int port) { sender->SetPortValueMap(equipment.Read(port)); });
    device.Open();
    if (device.BusTaken()) return program.RefuseTakenBus();

    program.WaitForEnd(std::chrono::milliseconds(1000), [&] {
        if (device.GetAttached() && !entry.inputPorts.empty())
            device.SetPortValueMap(equipment.CountUp(entry.inputPorts));
        if (reportStatus) device.UpdateStatus(device.GetAttached(), false);
    });
    return DeviceProgram::kExitDone;
}

#pragma once
// Fixture and file helpers of the configuration tests: a program folder of its own per test
// (so the configuration folder is <temp>/bin/../config/), golden files, folder snapshots.
#include "config/GlobalServerName.h"
#include "config/MainFormConfig.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFile.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace configtest {

using testsupport::CrLf;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Golden files lie in tests/config/data beside this header.
inline std::string Golden(const std::string& name) {
    return ReadBytes(std::filesystem::path(__FILE__).parent_path() / "data" / name);
}

// Every file of a folder by name, with its bytes.
inline std::map<std::string, std::string> Snapshot(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec))
        files[it->path().filename().string()] = ReadBytes(it->path());
    return files;
}

// The built-in catalogue with the three types that are only ever added by hand, so that every
// recognised type is known.
inline std::string SevenTypeCatalogue() {
    std::string text = Golden("MemoryDevice.xml");
    const std::string end = "</Devices>";
    text.insert(text.rfind(end), "    <DCON External=\"OstrelDconDevice\"/>\r\n"
                                 "    <OPC External=\"OstrelOpcDevice\"/>\r\n"
                                 "    <MODBUS External=\"OstrelModbusDevice\"/>\r\n");
    return text;
}

// One port range of a device element: <Port PortNo="P" Extension="E" WriteOnly="W"/>.
struct PortRange {
    int portNo;
    int extension = 1;
    bool writeOnly = false;
};

inline std::string DeviceElement(const std::string& name, const std::string& type, int id,
                                 const std::vector<PortRange>& inputs,
                                 const std::vector<PortRange>& outputs = {}) {
    auto list = [](const char* tag, const std::vector<PortRange>& ranges) {
        std::string text = std::string("<") + tag + ">";
        for (const PortRange& r : ranges)
            text += "<Port PortNo=\"" + std::to_string(r.portNo) + "\" Extension=\"" +
                    std::to_string(r.extension) + "\" WriteOnly=\"" + (r.writeOnly ? "1" : "0") +
                    "\"/>";
        return text + "</" + tag + ">";
    };
    return "<Device Name=\"" + name + "\" Type=\"" + type + "\" DeviceID=\"" +
           std::to_string(id) + "\">" + list("Input", inputs) + list("Output", outputs) +
           "</Device>";
}

// A server file of server "S" holding the given device elements.
inline std::string ServerFileWith(const std::vector<std::string>& devices) {
    std::string text = "<Ostrel Name=\"S\">\r\n<Ports>\r\n";
    for (const std::string& device : devices) text += device + "\r\n";
    return text + "</Ports>\r\n</Ostrel>\r\n";
}

class ConfigFixture : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path() / "bin");
        platform::SetProgramFileOverride((dir_.Path() / "bin" / "OstrelServer").string());
        GlobalServerName.clear();
        Hook(form_);
    }
    // Records the hooks' calls and the pause in events_ instead of waiting.
    void Hook(MainFormConfig& form) {
        form.Sleep = [this](std::chrono::milliseconds ms) {
            events_.push_back("sleep " + std::to_string(ms.count()));
        };
        form.OnEndDeviceProcess = [this](const std::string& exe) {
            events_.push_back("end " + exe);
        };
        form.OnServerFileMissing = [this] { events_.push_back("missing"); };
    }
    void TearDown() override {
        platform::ClearProgramFileOverride();
        GlobalServerName.clear();
    }

    // The configuration folder as the program sees it, and as a plain path.
    std::string ConfigDir() const { return (dir_.Path() / "bin").string() + "/../config/"; }
    std::filesystem::path ConfigPath() const { return dir_.Path() / "config"; }
    std::filesystem::path ConfigFile(const std::string& name) const { return ConfigPath() / name; }
    std::string FileText(const std::string& name) const { return ReadBytes(ConfigFile(name)); }
    void PutFile(const std::string& name, const std::string& bytes) {
        WriteBytes(ConfigFile(name), bytes);
    }
    // The catalogue with all seven types, read into the form.
    void LoadSevenTypes(MainFormConfig& form) {
        PutFile("MemoryDevice.xml", SevenTypeCatalogue());
        ASSERT_TRUE(form.LoadDeviceTypes());
        ASSERT_EQ(7u, form.deviceTypeCatalogue.size());
    }

    testsupport::TempDir dir_{"ostrel_config"};
    MainFormConfig form_;
    std::vector<std::string> events_;
};

} // namespace configtest

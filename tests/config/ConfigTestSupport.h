#pragma once
// Fixture and file helpers of the configuration tests: a program folder of its own per test
// (so the configuration folder is <temp>/bin/../config/), golden files, folder snapshots.
#include "config/GlobalServerName.h"
#include "config/MainFormConfig.h"
#include "platform/MessageBox.h"
#include "platform/ProgramFile.h"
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

inline std::string ReadBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Golden files lie in tests/config/data beside this header.
inline std::string Golden(const std::string& name) {
    return ReadBytes(std::filesystem::path(__FILE__).parent_path() / "data" / name);
}

// Joins lines, each followed by CR LF.
inline std::string CrLf(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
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

    testsupport::TempDir dir_{"ostrel_config"};
    MainFormConfig form_;
    std::vector<std::string> events_;
};

} // namespace configtest

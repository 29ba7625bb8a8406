#pragma once
// The part of every MX link adapter that does not depend on its control: it owns one control
// of class T and forwards open, close and the transfers to it. A control that throws never
// reaches the device: Open then gives -1, Close 0, and a transfer -1, so that a transfer that
// did not happen is never taken for one that did. Each adapter supplies Setup.
#include <cstdint>
#include <memory>
#include <string>

#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "devices/JexMxPlcControl.h"

template <class T>
class JexMxPlcTemplate : public JexMxPlcControl {
public:
    static constexpr int32_t kExceptionResult = -1;

    JexMxPlcTemplate() : control_(std::make_unique<T>()) {}
    ~JexMxPlcTemplate() override {
        try {
            control_.reset();
        } catch (...) {
        }
    }
    JexMxPlcTemplate(const JexMxPlcTemplate&) = delete;
    JexMxPlcTemplate& operator=(const JexMxPlcTemplate&) = delete;

    int32_t Open() override {
        try {
            return control_->Open();
        } catch (...) {
            return kExceptionResult;
        }
    }
    int32_t Close() override {
        try {
            return control_->Close();
        } catch (...) {
            return 0;
        }
    }
    int32_t ReadDeviceBlock(int32_t count, int32_t* buffer, const std::string& device) override {
        try {
            return control_->ReadDeviceBlock(UpToNul(device), count, buffer);
        } catch (...) {
            return kExceptionResult;
        }
    }
    int32_t WriteDeviceBlock(int32_t count, int32_t* buffer, const std::string& device) override {
        try {
            return control_->WriteDeviceBlock(UpToNul(device), count, buffer);
        } catch (...) {
            return kExceptionResult;
        }
    }
    int32_t WriteDeviceRandom(int32_t count, int32_t* buffer, const std::string& deviceList) override {
        try {
            return control_->WriteDeviceRandom(UpToNul(deviceList), count, buffer);
        } catch (...) {
            return kExceptionResult;
        }
    }

    // The control, for its properties.
    T& Control() { return *control_; }

protected:
    // Runs read on the settings file at iniPath. A key that cannot be set ends the reading
    // quietly; the keys set before it keep their values.
    template <class Read>
    static void ReadKeys(const std::string& iniPath, Read&& read) {
        try {
            const JexIniFile ini(iniPath);
            read(ini);
        } catch (...) {
        }
    }
    // A key of the settings file as a number (decimal; no digits read 0), or as text.
    static int32_t ReadInt(const JexIniFile& ini, const std::string& section, const std::string& key,
                           const std::string& defaultValue = "0") {
        return AtoL(ini.ReadString(section, key, defaultValue));
    }
    static std::string ReadText(const JexIniFile& ini, const std::string& section, const std::string& key) {
        return ini.ReadString(section, key, "");
    }
    // The rows of the Ethernet adapters: "IP", "CPUType", "NetworkNo" (when the row has it),
    // "StationNo".
    void ReadEthernetKeys(const JexIniFile& ini, const std::string& section, bool withNetwork) {
        control_->ActHostAddress = ReadText(ini, section, "IP");
        control_->ActCpuType = ReadInt(ini, section, "CPUType");
        if (withNetwork) control_->ActNetworkNumber = ReadInt(ini, section, "NetworkNo");
        control_->ActStationNumber = ReadInt(ini, section, "StationNo");
    }
    // The module's TCP port, set by hand in the section; without it the control keeps its own.
    void ReadPort(const JexIniFile& ini, const std::string& section) {
        control_->ActPortNumber = ReadInt(ini, section, "Port", IntToStr(control_->ActPortNumber));
    }
    // The row of the board adapters: "CPUType", "PortNo", "NetworkNo", "StationNo".
    void ReadBoardKeys(const JexIniFile& ini, const std::string& section) {
        control_->ActCpuType = ReadInt(ini, section, "CPUType");
        control_->ActPortNumber = ReadInt(ini, section, "PortNo");
        control_->ActNetworkNumber = ReadInt(ini, section, "NetworkNo");
        control_->ActStationNumber = ReadInt(ini, section, "StationNo");
    }

    std::unique_ptr<T> control_;

private:
    // The device builds its random-write list with a '\n' after every name and drops the last
    // one; a list that holds a NUL reaches the control only up to it.
    static std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }
};

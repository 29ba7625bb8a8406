#pragma once
// What the three OMRON adapters share, over their control class TControl (TSYSMAC_C,
// TSYSMAC_CS1 or TSYSMAC_CV): opening the control with the network address of the device's
// settings section, and block reads and writes by device text, exchanged with the control as
// hexadecimal text in pieces of at most 500 words. Each adapter stores its area codes and
// writes single words (WriteRandom) through the setters of its control.
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "devices/JexOmronDeviceText.h"
#include "devices/JexOmronPlcControl.h"
#include "platform/plc/PlcLinkResult.h"
#include "platform/plc/SysmacControls.h"

#include <climits>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

template <class TControl>
class JexOmronPlcTemplate : public JexOmronPlcControl {
public:
    static constexpr int32_t kPieceWords = 500;
    static constexpr const char* kLogName = "IOServerLog";

    JexOmronPlcTemplate() : control_(std::make_unique<TControl>()), writeBuffer_(4 * 100000 + 1, '\0') {}
    // The control goes first, then the buffers.
    ~JexOmronPlcTemplate() override { control_.reset(); }

    void Setup(const std::string& iniPath, const std::string& section) override {
        iniPath_ = iniPath;
        section_ = section;
    }

    int32_t Open() override;

    int32_t Close() override {
        control_->set_Active(false);
        return 0;
    }

    int32_t ReadArea(int32_t count, int32_t* buffer, const std::string& device) override;
    int32_t WriteArea(int32_t count, const int32_t* buffer, const std::string& device) override;

    TControl& Control() { return *control_; }

protected:
    // The adapter's codes; the template starts with every code 0.
    void StoreAreaCodes(const plc::SysmacAreaCodes& codes);

    // The single-word setters of an adapter's control, by area name.
    using Setter = int (TControl::*)(int32_t address, int32_t value);
    struct NamedSetter {
        const char* area;
        Setter setter;
    };
    // Writes every entry, in the map's order and by ascending address: an area named in
    // setters through its setter, an extended DM bank 0-7 ("E<digit>DM") through set_ExDM.
    // The first failing entry ends the call with its code; a name with no setter is skipped and
    // the rest written, the result then -1.
    template <size_t N>
    int32_t WriteWithSetters(const JexOmronAreaWords& words, const NamedSetter (&setters)[N]);

private:
    // A network, node or unit number of the settings for the control. One past 16 bits reads -1,
    // which the control refuses, instead of wrapping onto a real address (65537 would be node 1).
    static int16_t AddressNumber(const std::string& text) {
        const int32_t value = AtoL(text);
        return value < INT16_MIN || value > INT16_MAX ? int16_t{-1} : static_cast<int16_t>(value);
    }

    // The control's area code for a parsed device text (0 where the adapter has none).
    int32_t AreaCode(const JexOmronDeviceText& device) const;
    // The first word of piece k: a sum past the 32-bit range stays at its end (and is refused
    // by the control like any word outside the PLC's areas).
    static int32_t PieceWord(int32_t word, int32_t k) {
        const int64_t first = static_cast<int64_t>(word) + static_cast<int64_t>(kPieceWords) * k;
        return first > INT32_MAX ? INT32_MAX : static_cast<int32_t>(first);
    }
    int32_t WritePiece(int32_t areaCode, int32_t wordAddress, int32_t n, const int32_t* values);

    std::unique_ptr<TControl> control_;
    std::string readResult_;   // one answer of the control's readArea
    std::string readText_;     // the answers of one ReadArea, joined
    std::string writeData_;    // the text of one piece to write
    std::vector<char> writeBuffer_;
    std::string iniPath_;
    std::string section_;
    int32_t cio_ = 0;
    int32_t dm_ = 0;
    int32_t exDm_[16] = {};
    int32_t wr_ = 0;
    int32_t exDmBank_[8] = {};
    int32_t a_ = 0;
    int32_t ar_ = 0;
    int32_t cnt_ = 0;
    int32_t g_ = 0;
    int32_t hr_ = 0;
    int32_t lr_ = 0;
    int32_t tim_ = 0;
    int32_t timcnt_ = 0;
};

template <class TControl>
int32_t JexOmronPlcTemplate<TControl>::Open() {
    int32_t result = -1;
    std::string netId, nodeId, unitId;
    try {
        JexIniFile ini(iniPath_);
        netId = ini.ReadString(section_, "NetID", "0");
        nodeId = ini.ReadString(section_, "NodeID", "1");
        unitId = ini.ReadString(section_, "UnitID", "0");
        // Our link settings, set by hand in the same section.
        const std::string ip = ini.ReadString(section_, "IP", "");
        const std::string port = ini.ReadString(section_, "Port", "9600");
        const std::string protocol = ini.ReadString(section_, "Protocol", "UDP");
        const std::string localNode = Trim(ini.ReadString(section_, "LocalNode", ""));

        control_->set_NodeID(AddressNumber(nodeId));
        control_->set_NetID(AddressNumber(netId));
        control_->set_UnitID(AddressNumber(unitId));
        control_->set_DeviceName(IntToStr(control_->get_NetID()) + "." + IntToStr(control_->get_NodeID()) + "." +
                                 IntToStr(control_->get_UnitID()));
        control_->set_IP(Trim(ip));
        control_->set_Port(AtoL(port));
        control_->set_Protocol(Trim(protocol));
        control_->set_LocalNode(localNode.empty() ? -1 : AtoL(localNode));
        // A link that fails to open shows in the run status.
        control_->set_Active(true);
        const int16_t status = control_->get_RunStatus();
        result = status < 0 ? status : 0;
        Log(kLogName,
            "OMRON setup finished. NetID=" + netId + "; NodeID=" + nodeId + "; UnitID=" + unitId +
                "\nStatus: " + IntToStr(status),
            3);
    } catch (const std::exception& e) {
        Log(kLogName,
            "OMRON setup error! NetID=" + netId + "; NodeID=" + nodeId + "; UnitID=" + unitId +
                "\nError Message: " + e.what(),
            3);
    }
    return result;
}

template <class TControl>
int32_t JexOmronPlcTemplate<TControl>::ReadArea(int32_t count, int32_t* buffer, const std::string& device) {
    JexOmronDeviceText parsed;
    if (device.size() <= 3) return -1;
    if (!ParseOmronDeviceText(device, &parsed)) {
        for (int32_t i = 0; i < count; ++i) buffer[i] = 0;
        return -1;
    }
    if (count <= 0) return 0;
    const int32_t areaCode = AreaCode(parsed);
    const int32_t full = (count - 1) / kPieceWords;
    readText_.clear();
    for (int32_t k = 0; k <= full; ++k) {
        const int32_t n = k < full ? kPieceWords : (count - 1) % kPieceWords + 1;
        readResult_.clear();
        const int result = control_->readArea(areaCode, PieceWord(parsed.word, k), n, &readResult_);
        if (result != 0) return result;  // never a stale buffer passed off as read
        readText_ += readResult_;
        readResult_.clear();
    }
    return DecodeOmronWords(readText_, count, buffer) ? 0 : plc::kBadReply;
}

template <class TControl>
int32_t JexOmronPlcTemplate<TControl>::WriteArea(int32_t count, const int32_t* buffer, const std::string& device) {
    if (count <= 0) return 0;
    JexOmronDeviceText parsed;
    if (!ParseOmronDeviceText(device, &parsed)) return -1;
    const int32_t areaCode = AreaCode(parsed);
    const int32_t full = (count - 1) / kPieceWords;
    for (int32_t k = 0; k <= full; ++k) {
        const int32_t n = k < full ? kPieceWords : (count - 1) % kPieceWords + 1;
        const int32_t result = WritePiece(areaCode, PieceWord(parsed.word, k), n, buffer + kPieceWords * k);
        if (result != 0) return result;  // the pieces after a failing one are not written
    }
    return 0;
}

template <class TControl>
int32_t JexOmronPlcTemplate<TControl>::WritePiece(int32_t areaCode, int32_t wordAddress, int32_t n,
                                                  const int32_t* values) {
    for (int32_t i = 0; i < n; ++i) {
        const std::string digits = IntToHex(values[i], 4);
        std::copy(digits.begin(), digits.end(), writeBuffer_.begin() + 4 * i);
    }
    writeBuffer_[4 * static_cast<size_t>(n)] = '\0';
    writeData_.assign(writeBuffer_.data(), 4 * static_cast<size_t>(n));
    const int32_t result = control_->writeArea(areaCode, wordAddress, n, writeData_);
    writeData_.clear();
    return result;
}

template <class TControl>
void JexOmronPlcTemplate<TControl>::StoreAreaCodes(const plc::SysmacAreaCodes& codes) {
    cio_ = codes.cio;
    dm_ = codes.dm;
    for (int bank = 0; bank < 16; ++bank) exDm_[bank] = codes.exDm[bank];
    wr_ = codes.wr;
    for (int bank = 0; bank < 8; ++bank) exDmBank_[bank] = codes.exDmBank[bank];
    a_ = codes.a;
    ar_ = codes.ar;
    cnt_ = codes.cnt;
    g_ = codes.g;
    hr_ = codes.hr;
    lr_ = codes.lr;
    tim_ = codes.tim;
    timcnt_ = codes.timcnt;
}

template <class TControl>
int32_t JexOmronPlcTemplate<TControl>::AreaCode(const JexOmronDeviceText& device) const {
    switch (device.area) {
    case JexOmronArea::kCIO: return cio_;
    case JexOmronArea::kWR: return wr_;
    case JexOmronArea::kDM: return dm_;
    case JexOmronArea::kAR: return ar_;
    case JexOmronArea::kA: return a_;
    case JexOmronArea::kCNT: return cnt_;
    case JexOmronArea::kG: return g_;
    case JexOmronArea::kHR: return hr_;
    case JexOmronArea::kLR: return lr_;
    case JexOmronArea::kTIMCNT: return timcnt_;
    case JexOmronArea::kTIM: return tim_;
    case JexOmronArea::kExDM: return exDm_[device.bank];
    }
    return 0;
}

template <class TControl>
template <size_t N>
int32_t JexOmronPlcTemplate<TControl>::WriteWithSetters(const JexOmronAreaWords& words,
                                                        const NamedSetter (&setters)[N]) {
    int32_t result = 0;
    for (const auto& [area, values] : words) {
        Setter setter = nullptr;
        for (const NamedSetter& named : setters)
            if (area == named.area) setter = named.setter;
        const bool exDm = area.size() >= 4 && area[0] == 'E' && area[1] >= '0' && area[1] <= '7' &&
                          area[2] == 'D' && area[3] == 'M';
        if (!setter && !exDm) {
            result = -1;  // reported once the other areas are written
            continue;
        }
        for (const auto& [address, value] : values) {
            const int code = setter ? (control_.get()->*setter)(address, value)
                                    : control_->set_ExDM(exDmBank_[area[1] - '0'], address, value);
            if (code != 0) return code;
        }
    }
    return result;
}

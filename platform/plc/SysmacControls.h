#pragma once
// Stand-ins for the three SYSMAC controls (C, CS1 and CV families) that the OMRON link
// adapters drive, built on the FINS client.
//
// A control is given the PLC's network address (NetID, NodeID, UnitID) and our link settings
// (IP, Port, Protocol "UDP" or "TCP", LocalNode), then opened with set_Active(true). Memory is
// named by 24-bit area codes: the FINS area is code >> 16 and the word is (code & 0xFFFF) plus
// the word address given; code 0, or a word outside 0..65535, is refused (kDeviceUnavailable)
// and nothing is sent. Words travel as text, four upper-case hexadecimal digits a word.
// A failure is returned, never raised (the vendor's controls raise it): a result of
// PlcLinkResult.h, or the end code the PLC answered with; the OMRON link adapters check it.
#include "platform/plc/FinsClient.h"
#include "platform/plc/PlcLinkResult.h"

#include <cstdint>
#include <memory>
#include <string>

namespace plc {

// The area codes of one family; 0 where the family has no such area.
struct SysmacAreaCodes {
    int32_t cio = 0;
    int32_t wr = 0;
    int32_t dm = 0;
    int32_t ar = 0;
    int32_t a = 0;
    int32_t cnt = 0;
    int32_t g = 0;
    int32_t hr = 0;
    int32_t lr = 0;
    int32_t tim = 0;
    int32_t timcnt = 0;
    int32_t exDm[16] = {};    // by bank; banks 8 and 9 have none
    int32_t exDmBank[8] = {};  // set_ExDM's bank number of banks 0 to 7 (the bank's FINS area)
};

// The FINS area and first word of a 24-bit area code and a word address, for count words:
// 0, or kDeviceUnavailable when the code is 0 or the words do not lie within 0..65535.
int ResolveSysmacArea(int32_t areaCode, int32_t address, int32_t count, uint8_t* area, int* word);
// count words as four upper-case hexadecimal digits each.
std::string FormatSysmacWords(const uint16_t* words, int count);
// The first count words of such a text; false when it is shorter or holds another character.
bool ParseSysmacWords(const std::string& text, int count, uint16_t* words);

class SysmacControl {
public:
    // The protocols set_Protocol accepts (without regard to case); any other (a serial Host
    // Link, for example) cannot be reached here and fails to open with kLinkKindUnavailable.
    static constexpr const char* kUdp = "UDP";
    static constexpr const char* kTcp = "TCP";

    virtual ~SysmacControl();

    void set_NetID(int16_t value) { netId_ = value; }
    void set_NodeID(int16_t value) { nodeId_ = value; }
    void set_UnitID(int16_t value) { unitId_ = value; }
    int16_t get_NetID() const { return netId_; }
    int16_t get_NodeID() const { return nodeId_; }
    int16_t get_UnitID() const { return unitId_; }
    void set_DeviceName(const std::string& value) { deviceName_ = value; }
    const std::string& get_DeviceName() const { return deviceName_; }
    // Our link settings, taken when the control is activated.
    void set_IP(const std::string& value) { ip_ = value; }
    void set_Port(int32_t value) { port_ = value; }
    void set_Protocol(const std::string& value) { protocol_ = value; }
    void set_LocalNode(int32_t value) { localNode_ = value; }  // below 0: from our local address
    // The reply time-out in ms (tests shorten it).
    void set_ReplyTimeout(int32_t ms) { replyTimeoutMs_ = ms; }

    // true opens the link (0 or a negative result); false closes it (always 0).
    int set_Active(bool active);
    bool get_Active() const { return client_ != nullptr; }
    // The controller's status byte, or a negative result (the open's own while it failed).
    int16_t get_RunStatus();

    // count words of the area from the word address, as hexadecimal text.
    int readArea(int32_t areaCode, int32_t wordAddress, int32_t count, std::string* text);
    // count words from a text of (at least) count x 4 hexadecimal digits.
    int writeArea(int32_t areaCode, int32_t wordAddress, int32_t count, const std::string& text);

protected:
    explicit SysmacControl(const SysmacAreaCodes& codes) : codes_(codes) {}
    // One word (its low 16 bits) to an area code's word.
    int SetWord(int32_t areaCode, int32_t address, int32_t value);
    // One word of an extended-DM bank, named by its FINS area.
    int SetBankWord(int32_t bank, int32_t address, int32_t value);

    const SysmacAreaCodes& codes_;

private:
    int16_t netId_ = 0;
    int16_t nodeId_ = 0;
    int16_t unitId_ = 0;
    std::string deviceName_;
    std::string ip_;
    int32_t port_ = kFinsPort;
    std::string protocol_ = kUdp;
    int32_t localNode_ = -1;
    int32_t replyTimeoutMs_ = 2000;
    std::unique_ptr<FinsClient> client_;
    int openResult_ = kNotConfigured;  // of the last set_Active(true)
};

class TSYSMAC_C : public SysmacControl {
public:
    static const SysmacAreaCodes kAreaCodes;
    TSYSMAC_C() : SysmacControl(kAreaCodes) {}
    int set_AR(int32_t address, int32_t value) { return SetWord(codes_.ar, address, value); }
    int set_HR(int32_t address, int32_t value) { return SetWord(codes_.hr, address, value); }
    int set_LR(int32_t address, int32_t value) { return SetWord(codes_.lr, address, value); }
    int set_TIMCNT(int32_t address, int32_t value) { return SetWord(codes_.timcnt, address, value); }
    int set_CIO(int32_t address, int32_t value) { return SetWord(codes_.cio, address, value); }
    int set_DM(int32_t address, int32_t value) { return SetWord(codes_.dm, address, value); }
    int set_ExDM(int32_t bank, int32_t address, int32_t value) { return SetBankWord(bank, address, value); }
};

class TSYSMAC_CS1 : public SysmacControl {
public:
    static const SysmacAreaCodes kAreaCodes;
    TSYSMAC_CS1() : SysmacControl(kAreaCodes) {}
    int set_AR(int32_t address, int32_t value) { return SetWord(codes_.ar, address, value); }
    int set_HR(int32_t address, int32_t value) { return SetWord(codes_.hr, address, value); }
    int set_TIM(int32_t address, int32_t value) { return SetWord(codes_.tim, address, value); }
    int set_CNT(int32_t address, int32_t value) { return SetWord(codes_.cnt, address, value); }
    int set_CIO(int32_t address, int32_t value) { return SetWord(codes_.cio, address, value); }
    int set_WR(int32_t address, int32_t value) { return SetWord(codes_.wr, address, value); }
    int set_DM(int32_t address, int32_t value) { return SetWord(codes_.dm, address, value); }
    int set_ExDM(int32_t bank, int32_t address, int32_t value) { return SetBankWord(bank, address, value); }
};

class TSYSMAC_CV : public SysmacControl {
public:
    static const SysmacAreaCodes kAreaCodes;
    TSYSMAC_CV() : SysmacControl(kAreaCodes) {}
    int set_A(int32_t address, int32_t value) { return SetWord(codes_.a, address, value); }
    int set_G(int32_t address, int32_t value) { return SetWord(codes_.g, address, value); }
    int set_TIM(int32_t address, int32_t value) { return SetWord(codes_.tim, address, value); }
    int set_CNT(int32_t address, int32_t value) { return SetWord(codes_.cnt, address, value); }
    int set_CIO(int32_t address, int32_t value) { return SetWord(codes_.cio, address, value); }
    int set_DM(int32_t address, int32_t value) { return SetWord(codes_.dm, address, value); }
    int set_ExDM(int32_t bank, int32_t address, int32_t value) { return SetBankWord(bank, address, value); }
};

} // namespace plc

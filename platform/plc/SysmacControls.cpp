/*
 * Implements the SYSMAC controls on a FinsClient. Per-family tables of 24-bit area codes, fixed at
 * compile time, map each named area to a FINS area (high byte) and a base word (low 16 bits).
 * set_Active checks the settings and opens a client. readArea and writeArea resolve the code and
 * address, then turn the words into or out of four-hex-digit text. Each family's per-area setters
 * go through SetWord, which formats one word and calls writeArea. The last open result is kept and
 * returned by later calls that have no client to use.
 */
#include "platform/plc/SysmacControls.h"

#include <vector>

namespace plc {

namespace {

// C and CV bank n lies at 0x900000 + n * 0x10000: bank 3 is 0x930000, FINS area 0x93.
constexpr int32_t kExDmBase0To7C = 0x900000;  // C and CV: banks 0 to 7 at 0x90 + bank
constexpr int32_t kExDmBaseHigh = 0xA00000;   // every family: banks 10 to 15, and CS1's 0 to 7
// One bank per FINS area: each step adds one to the code's high byte.
constexpr int32_t kBankStep = 0x10000;

// Extended DM of the C and CV families: banks 0-7 in areas 90-97, banks 10-15 in AA-AF.
constexpr SysmacAreaCodes WithCvStyleExtendedDm(SysmacAreaCodes codes) {
    for (int bank = 0; bank < 8; ++bank) {
        codes.exDm[bank] = kExDmBase0To7C + bank * kBankStep;
        codes.exDmBank[bank] = 0x90 + bank;
    }
    // Banks 8 and 9 stay 0 and are refused; bank 12 is 0xAC0000.
    for (int bank = 10; bank < 16; ++bank) codes.exDm[bank] = kExDmBaseHigh + bank * kBankStep;
    return codes;
}

constexpr SysmacAreaCodes MakeCCodes() {
    SysmacAreaCodes codes;
    codes.cio = 0x800000;
    codes.dm = 0x820000;
    codes.ar = 0x80048C;
    codes.hr = 0x800428;
    codes.lr = 0x8003E8;
    codes.timcnt = 0x810000;
    // WR stays 0: the family has no work area, and the DM code in its place would make
    // WR blocks read and write DM.
    return WithCvStyleExtendedDm(codes);
}

constexpr SysmacAreaCodes MakeCs1Codes() {
    SysmacAreaCodes codes;
    codes.cio = 0xB00000;
    codes.wr = 0xB10000;
    codes.dm = 0x820000;
    codes.ar = 0xB30000;
    codes.cnt = 0x898000;
    codes.hr = 0xB20000;
    codes.tim = 0x890000;
    // CS1 puts bank n in area 0xA0 + n for both 0-7 and 10-15; banks 8 and 9 stay 0.
    for (int bank = 0; bank < 16; ++bank)
        if (bank < 8 || bank >= 10) codes.exDm[bank] = kExDmBaseHigh + bank * kBankStep;
    for (int bank = 0; bank < 8; ++bank) codes.exDmBank[bank] = 0xA0 + bank;
    return codes;
}

constexpr SysmacAreaCodes MakeCvCodes() {
    SysmacAreaCodes codes;
    codes.cio = 0x800000;
    codes.dm = 0x820000;
    codes.a = 0x800B00;
    codes.cnt = 0x810800;
    codes.g = 0x800A00;
    codes.tim = 0x810000;
    // WR stays 0, as on the C family.
    return WithCvStyleExtendedDm(codes);
}

bool FitsByte(int32_t value) { return value >= 0 && value <= 0xFF; }

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

} // namespace

// constinit fixes the tables before any dynamic initialisation, so a control built during static
// start-up already finds the table its codes_ reference points to.
constinit const SysmacAreaCodes TSYSMAC_C::kAreaCodes = MakeCCodes();
constinit const SysmacAreaCodes TSYSMAC_CS1::kAreaCodes = MakeCs1Codes();
constinit const SysmacAreaCodes TSYSMAC_CV::kAreaCodes = MakeCvCodes();

int ResolveSysmacArea(int32_t areaCode, int32_t address, int32_t count, uint8_t* area, int* word) {
    // The FINS area byte must not be 0, so codes up to 0xFFFF, negative codes and codes above 24
    // bits are refused.
    if (areaCode <= 0xFFFF || areaCode > 0xFFFFFF || count < 1) return kDeviceUnavailable;
    // Summed in 64 bits so that a large address cannot overflow. Code 0x820000 at address 100
    // gives area 0x82, word 100; address 65530 with count 10 reaches 65540 and is refused.
    const int64_t first = static_cast<int64_t>(areaCode & 0xFFFF) + address;
    if (first < 0 || first + count > 0x10000) return kDeviceUnavailable;
    *area = static_cast<uint8_t>(areaCode >> 16);
    *word = static_cast<int>(first);
    return kOk;
}

std::string FormatSysmacWords(const uint16_t* words, int count) {
    static const char kDigits[] = "0123456789ABCDEF";
    // A negative count gives an empty text.
    std::string text(4 * static_cast<size_t>(count < 0 ? 0 : count), '0');
    for (int i = 0; i < count; ++i)
        for (int d = 0; d < 4; ++d) text[4 * static_cast<size_t>(i) + d] = kDigits[(words[i] >> (12 - 4 * d)) & 0xF];
    return text;
}

bool ParseSysmacWords(const std::string& text, int count, uint16_t* words) {
    // A text longer than 4 * count is accepted; the rest is ignored.
    if (count < 0 || text.size() / 4 < static_cast<size_t>(count)) return false;
    for (int i = 0; i < count; ++i) {
        unsigned value = 0;
        for (int d = 0; d < 4; ++d) {
            const int digit = HexDigit(text[4 * static_cast<size_t>(i) + d]);
            if (digit < 0) return false;
            value = value << 4 | static_cast<unsigned>(digit);
        }
        words[i] = static_cast<uint16_t>(value);
    }
    return true;
}

SysmacControl::~SysmacControl() = default;

int SysmacControl::set_Active(bool active) {
    // Any earlier client is dropped first, so a repeated activation reopens with the current
    // settings.
    client_.reset();
    openResult_ = kNotConfigured;
    if (!active) return kOk;
    const std::string protocol = UpperAscii(protocol_);
    if (protocol != kUdp && protocol != kTcp) return openResult_ = kLinkKindUnavailable;
    // Bad settings leave openResult_ at kNotConfigured; a negative LocalNode is allowed.
    if (ip_.empty() || port_ < 1 || port_ > 0xFFFF || !FitsByte(netId_) || !FitsByte(nodeId_) ||
        !FitsByte(unitId_) || localNode_ > 0xFF)
        return openResult_;
    FinsClientSettings settings;
    settings.host = ip_;
    settings.port = static_cast<uint16_t>(port_);
    settings.protocol = protocol == kTcp ? FinsProtocol::kTcp : FinsProtocol::kUdp;
    settings.destination = {static_cast<uint8_t>(netId_), static_cast<uint8_t>(nodeId_), static_cast<uint8_t>(unitId_)};
    settings.localNode = localNode_ < 0 ? -1 : localNode_;
    settings.replyTimeoutMs = replyTimeoutMs_;
    // The client is kept even when Open fails, so get_Active is then true and later calls reach
    // the client.
    client_ = std::make_unique<FinsClient>(settings);
    return openResult_ = client_->Open();
}

int16_t SysmacControl::get_RunStatus() {
    if (!client_) return static_cast<int16_t>(openResult_);
    // A client that opened once still gets the status read, even if it is not open now.
    if (!client_->IsOpen() && openResult_ != kOk) return static_cast<int16_t>(openResult_);
    uint8_t status = 0;
    const int result = client_->ReadControllerStatus(&status);
    if (result == kOk) return status;
    // A PLC that refuses the status read with an end code gives no run status: that must not
    // pass for one (a positive status counts as an open link).
    return static_cast<int16_t>(result < 0 ? result : kBadReply);
}

int SysmacControl::readArea(int32_t areaCode, int32_t wordAddress, int32_t count, std::string* text) {
    if (!client_) return openResult_;
    uint8_t area = 0;
    int word = 0;
    const int resolved = ResolveSysmacArea(areaCode, wordAddress, count, &area, &word);
    if (resolved != kOk) return resolved;
    // count is at least 1 here, because ResolveSysmacArea refused anything less.
    std::vector<uint16_t> words(static_cast<size_t>(count));
    const int result = client_->ReadWords(area, word, count, words.data());
    // On failure text is left unchanged.
    if (result == kOk) *text = FormatSysmacWords(words.data(), count);
    return result;
}

int SysmacControl::writeArea(int32_t areaCode, int32_t wordAddress, int32_t count, const std::string& text) {
    if (!client_) return openResult_;
    uint8_t area = 0;
    int word = 0;
    const int resolved = ResolveSysmacArea(areaCode, wordAddress, count, &area, &word);
    if (resolved != kOk) return resolved;
    std::vector<uint16_t> words(static_cast<size_t>(count));
    // A text that is too short or holds a non-hex character is refused before anything is sent.
    if (!ParseSysmacWords(text, count, words.data())) return kDeviceUnavailable;
    return client_->WriteWords(area, word, count, words.data());
}

int SysmacControl::SetWord(int32_t areaCode, int32_t address, int32_t value) {
    // Only the low 16 bits are kept: -1 becomes 0xFFFF and 0x12345 becomes 0x2345.
    const uint16_t word = static_cast<uint16_t>(value);
    return writeArea(areaCode, address, 1, FormatSysmacWords(&word, 1));
}

int SysmacControl::SetBankWord(int32_t bank, int32_t address, int32_t value) {
    // The bank is a FINS area moved into the high byte, with words from 0: bank 0x93 at address 5
    // writes area 0x93, word 5. Bank 0 would give code 0, so it is refused.
    if (bank < 1 || bank > 0xFF) return kDeviceUnavailable;
    return SetWord(bank << 16, address, value);
}

} // namespace plc

/*
 * Holds the memory of one simulated SYSMAC PLC as a map from FINS area code to 65,536 zeroed
 * words, with the areas fixed at construction by the family's list, and answers FINS command
 * frames from it. Handle decodes a frame and Execute dispatches under the mutex to Read, Write or
 * the status reply. Read and Write share Locate, which checks area, bit, count and range before
 * any word is touched. Word and SetWord take the same mutex, so callers can peek and poke while
 * connections are served.
 */
#include "tools/simulators/FinsSimulatedPlc.h"

namespace plc {

namespace {

// End code 0 is the only one whose reply keeps its data; Handle clears the data for every other
// code.
constexpr uint16_t kEndOk = 0;
// Returned only by Write, when more data bytes follow than two per counted word; too few bytes
// give kFinsEndCommandTooShort instead.
constexpr uint16_t kEndCommandTooLong = 0x1001;
// The controller status: bit 0 of the status byte says the program runs; the mode byte is
// RUN while it does and PROGRAM while it is stopped.
constexpr uint8_t kStatusRunning = 0x01;
constexpr uint8_t kModeProgram = 0x00;
constexpr uint8_t kModeRun = 0x04;

} // namespace

// Only ASCII letters are upper-cased, so "cs1" and "Cs1" both give kCS1; on failure *family is
// left as it was.
bool ParseSysmacFamily(const std::string& text, SysmacFamily* family) {
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (upper == "C") *family = SysmacFamily::kC;
    else if (upper == "CS1") *family = SysmacFamily::kCS1;
    else if (upper == "CV") *family = SysmacFamily::kCV;
    else return false;
    return true;
}

// CS1 gets 6 listed areas plus the 16 banks A0 to AF, 22 in all; C and CV share 3 listed areas
// plus the 8 banks 90 to 97, 11 in all.
std::vector<uint8_t> FinsSimulatedPlc::Areas(SysmacFamily family) {
    std::vector<uint8_t> areas;
    if (family == SysmacFamily::kCS1) {
        areas = {0xB0, 0xB1, 0xB2, 0xB3, 0x82, 0x89};
        for (int bank = 0; bank < 16; ++bank) areas.push_back(static_cast<uint8_t>(0xA0 + bank));
    } else {
        areas = {0x80, 0x81, 0x82};
        for (int bank = 0; bank < 8; ++bank) areas.push_back(static_cast<uint8_t>(0x90 + bank));
    }
    return areas;
}

FinsSimulatedPlc::FinsSimulatedPlc(SysmacFamily family, uint8_t runStatus) : runStatus_(runStatus) {
    // Every area gets its own zeroed vector, so a CS1 PLC holds 22 × 65,536 words.
    for (uint8_t area : Areas(family)) areas_[area].assign(kWordsPerArea, 0);
}

bool FinsSimulatedPlc::Handle(const uint8_t* bytes, size_t size, std::vector<uint8_t>* response) {
    FinsCommandFrame command;
    if (!DecodeFinsCommand(bytes, size, &command)) return false;
    // The reply header is derived from the command's header and echoes its command code; the end
    // code starts at 0 until Execute sets it.
    FinsResponseFrame reply{FinsResponseHeader(command.header), command.command, 0, {}};
    reply.endCode = Execute(command, &reply.data);
    if (reply.endCode != kEndOk) reply.data.clear();
    *response = EncodeFinsResponse(reply);
    return true;
}

uint16_t FinsSimulatedPlc::Execute(const FinsCommandFrame& command, std::vector<uint8_t>* data) {
    std::lock_guard<std::mutex> guard(lock_);
    switch (command.command) {
    case kFinsMemoryAreaRead:
        return Read(command.parameters, data);
    case kFinsMemoryAreaWrite:
        return Write(command.parameters);
    case kFinsControllerStatusRead:
        data->assign(kFinsControllerStatusSize, 0);
        (*data)[0] = runStatus_;
        (*data)[1] = (runStatus_ & kStatusRunning) != 0 ? kModeRun : kModeProgram;
        return kEndOk;
    default:
        return kFinsEndUndefinedCommand;
    }
}

std::vector<uint16_t>* FinsSimulatedPlc::Locate(const FinsMemoryAreaParameters& request, int maxCount,
                                                uint16_t* endCode) {
    auto found = areas_.find(request.area);
    if (found == areas_.end()) {
        *endCode = kFinsEndNoSuchArea;
        return nullptr;
    }
    // Only word addresses (bit 0) are served. The sum is widened so it cannot wrap: word 65,530
    // with count 10 gives 65,540 > 65,536 and is refused.
    if (request.bit != 0 || request.count < 1 || request.count > maxCount ||
        size_t{request.word} + request.count > kWordsPerArea) {
        *endCode = kFinsEndAddressRange;
        return nullptr;
    }
    return &found->second;
}

uint16_t FinsSimulatedPlc::Read(const std::vector<uint8_t>& parameters, std::vector<uint8_t>* data) {
    FinsMemoryAreaParameters request;
    // Parameters too short for the fixed memory-area fields end here, before Locate.
    if (!DecodeFinsMemoryArea(parameters, &request)) return kFinsEndCommandTooShort;
    uint16_t endCode = kEndOk;
    const std::vector<uint16_t>* words = Locate(request, kFinsMaxReadWords, &endCode);
    if (!words) return endCode;
    PutFinsWords(words->data() + request.word, request.count, data);
    return kEndOk;
}

uint16_t FinsSimulatedPlc::Write(const std::vector<uint8_t>& parameters) {
    FinsMemoryAreaParameters request;
    if (!DecodeFinsMemoryArea(parameters, &request)) return kFinsEndCommandTooShort;
    uint16_t endCode = kEndOk;
    std::vector<uint16_t>* words = Locate(request, kFinsMaxWriteWords, &endCode);
    if (!words) return endCode;
    // The bytes after the fixed parameters must be exactly two per word: count 3 needs 6 bytes, so
    // 5 gives kFinsEndCommandTooShort and 7 gives kEndCommandTooLong.
    const size_t dataSize = parameters.size() - kFinsMemoryAreaParametersSize;
    const size_t expected = 2 * size_t{request.count};
    if (dataSize < expected) return kFinsEndCommandTooShort;
    if (dataSize > expected) return kEndCommandTooLong;
    GetFinsWords(parameters.data() + kFinsMemoryAreaParametersSize, request.count, words->data() + request.word);
    return kEndOk;
}

uint16_t FinsSimulatedPlc::Word(uint8_t area, uint16_t word) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = areas_.find(area);
    // An unknown area reads as 0; a uint16_t word is always inside the 65,536 words.
    return found == areas_.end() ? 0 : found->second[word];
}

void FinsSimulatedPlc::SetWord(uint8_t area, uint16_t word, uint16_t value) {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = areas_.find(area);
    // A write to an area the family lacks changes nothing.
    if (found != areas_.end()) found->second[word] = value;
}

} // namespace plc

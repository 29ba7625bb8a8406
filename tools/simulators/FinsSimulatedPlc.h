#pragma once
// The memory and the command handling of a simulated SYSMAC PLC, as the FINS simulator
// answers over UDP and FINS/TCP: the areas of one family, 65,536 words each, memory-area read
// and write, and the controller status (the status byte it is given, with the mode that goes
// with it: RUN when bit 0 says the program runs, PROGRAM otherwise). Thread-safe: the
// simulator's connections share one.
#include "platform/plc/FinsFrame.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace plc {

enum class SysmacFamily { kC, kCS1, kCV };
// "C", "CS1" or "CV" (without regard to case).
bool ParseSysmacFamily(const std::string& text, SysmacFamily* family);

class FinsSimulatedPlc {
public:
    static constexpr size_t kWordsPerArea = 65536;

    FinsSimulatedPlc(SysmacFamily family, uint8_t runStatus);

    // The FINS areas of the family: CS1 B0-B3, 82, 89, A0-AF; C and CV 80, 81, 82, 90-97.
    static std::vector<uint8_t> Areas(SysmacFamily family);
    bool HasArea(uint8_t area) const { return areas_.count(area) != 0; }

    // Answers one command frame. False, with no response, for bytes that are no command frame;
    // otherwise the response carries the data or one of the end codes: 0x1101 no such area,
    // 0x1103 words outside the area or a count the frame cannot carry, 0x1002 parameters cut
    // short (0x1001 written words beyond the count), 0x0401 a command the PLC does not know.
    bool Handle(const uint8_t* bytes, size_t size, std::vector<uint8_t>* response);

    uint16_t Word(uint8_t area, uint16_t word) const;
    void SetWord(uint8_t area, uint16_t word, uint16_t value);

private:
    uint16_t Execute(const FinsCommandFrame& command, std::vector<uint8_t>* data);
    uint16_t Read(const std::vector<uint8_t>& parameters, std::vector<uint8_t>* data);
    uint16_t Write(const std::vector<uint8_t>& parameters);
    // The area's words, or null with the end code for a request of count words at word.
    std::vector<uint16_t>* Locate(const FinsMemoryAreaParameters& request, int maxCount, uint16_t* endCode);

    const uint8_t runStatus_;
    mutable std::mutex lock_;
    std::map<uint8_t, std::vector<uint16_t>> areas_;
};

} // namespace plc

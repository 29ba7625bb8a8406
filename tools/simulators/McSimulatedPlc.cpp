/*
 * Simulates the memory of an MC protocol PLC that answers 3E and 1E binary frames. Answer tells
 * the two frames apart by the first byte 0x50 and parses the body with Parse3E or Parse1E into one
 * Operation. Perform then checks that Operation with CheckBatch or CheckRandom against the frame's
 * McLimits, and only after that reads or writes memory. A refusal travels as a Refusal value and
 * becomes the frame's own end code only in the reply, so both frames share the checks. Bit areas
 * keep one point per element; a word access to them covers 16 consecutive points. Test faults are
 * looked at last, after the range check.
 */
#include "tools/simulators/McSimulatedPlc.h"

#include "platform/plc/Mc1EFrame.h"
#include "platform/plc/Mc3EFrame.h"
#include "platform/plc/McDeviceName.h"

namespace plc {

namespace {

using Refusal = McSimulatedPlc::Refusal;

// kFault passes the configured fault code through, cut to its low 16 bits.
uint16_t EndCode3E(Refusal refusal, uint32_t faultCode) {
    switch (refusal) {
    case Refusal::kNone: return 0;
    case Refusal::kCommand: return 0xC059;
    case Refusal::kDevice: return 0xC05B;
    case Refusal::kPoints: return 0xC051;
    case Refusal::kRange: return 0xC056;
    case Refusal::kLength: return 0xC061;
    case Refusal::kFault: return static_cast<uint16_t>(faultCode);
    }
    // Reached only for a value outside the enumeration.
    return 0xC059;
}

uint32_t EndCode1E(Refusal refusal, uint32_t faultCode) {
    switch (refusal) {
    case Refusal::kNone: return 0;
    case Refusal::kCommand: return 0x50;
    case Refusal::kDevice: return 0x56;
    case Refusal::kPoints: return 0x57;
    case Refusal::kRange: return 0x58;
    // 1E uses 0x57 for both too many points and a wrong length, so the end code alone does not
    // tell them apart.
    case Refusal::kLength: return 0x57;
    case Refusal::kFault: return faultCode;
    }
    return 0x50;
}

} // namespace

McSimulatedPlc::McSimulatedPlc(McModel model3E, const PlcSimulatorFaults& faults)
    : limits3E_(McLimits::Of(model3E)), limits1E_(McLimits::Of(McModel::kAJ71E71)), faults_(faults) {
    // memoryOf3E_ is indexed by 3E device code; -1 marks codes that have no memory.
    memoryOf3E_.fill(-1);
    for (const char* area : {"X", "Y", "M", "L", "S", "B", "D", "W", "R", "ZR", "Z", "CS", "CC", "CN"}) {
        Memory memory;
        memory.area = area;
        // Whether an area holds bits is read from parsing its name with point 0, such as "X0"; the
        // result is dereferenced unchecked, so every listed name must parse.
        memory.isBit = McDeviceName::Parse(std::string(area) + "0")->isBit;
        memory.points.assign(kPoints, 0);
        // Areas without a 3E device code still exist, and 1E requests find them by name.
        if (const auto code = Mc3EFrame::DeviceCode(area)) memoryOf3E_[*code] = static_cast<int>(memory_.size());
        memory_.push_back(std::move(memory));
    }
}

// Codes beyond the table count as unknown (-1), which CheckBatch and CheckRandom refuse as
// kDevice.
int McSimulatedPlc::MemoryOf3E(uint32_t code) const { return code < memoryOf3E_.size() ? memoryOf3E_[code] : -1; }

int McSimulatedPlc::MemoryOf1E(uint32_t code) const {
    const std::string_view area = Mc1EFrame::AreaOf(code);
    // Linear search that compares names with McSameArea; an empty name from AreaOf gives -1
    // without a search.
    for (size_t i = 0; i < memory_.size() && !area.empty(); ++i)
        if (McSameArea(memory_[i].area, area)) return static_cast<int>(i);
    return -1;
}


long McSimulatedPlc::RequestSize(std::span<const uint8_t> bytes) const {
    if (bytes.empty()) return 0;
    // 0x50 starts a 3E request; any other first byte is framed as 1E.
    return bytes[0] == 0x50 ? Mc3EFrame::RequestSize(bytes) : Mc1EFrame::RequestSize(bytes);
}

std::vector<uint8_t> McSimulatedPlc::Truncate(std::vector<uint8_t> reply, bool* closeAfter) const {
    if (reply.empty()) return reply;
    reply.pop_back();
    // A 3E reply starts with 0xD0, and its length field has the low byte at offset 7 and the high
    // byte at 8. Example: length 12 becomes 11 for the byte just dropped.
    if (reply.size() >= Mc3EFrame::kHeaderSize && reply[0] == 0xD0) {
        // The 3E frame says its length: keep it true to the bytes that go.
        const uint32_t length = McGetLE(&reply[7], 2);
        // A length of 0 is left alone, so it cannot wrap.
        if (length > 0) {
            reply[7] = static_cast<uint8_t>(length - 1);
            reply[8] = static_cast<uint8_t>((length - 1) >> 8);
        }
    } else {
        // A 1E reply has no length: only the end of the stream shows it was cut.
        *closeAfter = true;
    }
    return reply;
}

std::vector<uint8_t> McSimulatedPlc::Answer(std::span<const uint8_t> request) {
    if (request.empty()) return {};
    if (request[0] == 0x50) {
        const Mc3EFrame::Request parsed = Mc3EFrame::ParseRequest(request);
        Operation operation;
        // An incomplete request still goes through Perform, which hands back the length refusal
        // unchanged.
        if (!parsed.complete)
            operation.refusal = Refusal::kLength;
        else
            operation = Parse3E(parsed.body, parsed.command, parsed.subcommand);
        const Outcome outcome = Perform(operation, limits3E_);
        return Mc3EFrame::Reply(parsed, EndCode3E(outcome.refusal, outcome.faultCode), outcome.data);
    }
    const Mc1EFrame::Request parsed = Mc1EFrame::ParseRequest(request);
    const Outcome outcome = Perform(Parse1E(parsed.body, parsed.command), limits1E_);
    return Mc1EFrame::Reply(parsed, EndCode1E(outcome.refusal, outcome.faultCode), outcome.data);
}

McSimulatedPlc::Operation McSimulatedPlc::Parse3E(std::span<const uint8_t> body, uint16_t command,
                                                  uint16_t subcommand) const {
    Operation operation;
    // Any subcommand other than word or bit units is refused before the command itself is looked
    // at.
    if (subcommand != Mc3EFrame::kWordUnits && subcommand != Mc3EFrame::kBitUnits) {
        operation.refusal = Refusal::kCommand;
        return operation;
    }
    operation.bitUnits = subcommand == Mc3EFrame::kBitUnits;
    if (command == Mc3EFrame::kBatchRead || command == Mc3EFrame::kBatchWrite) {
        operation.kind = command == Mc3EFrame::kBatchRead ? Operation::Kind::kRead : Operation::Kind::kWrite;
        if (body.size() < 6) {
            operation.refusal = Refusal::kLength;
            return operation;
        }
        // Batch body: 3-byte device number at 0, device code at 3, 2-byte point count at 4, data
        // from 6. Example: a word write of 3 points must carry exactly 6 data bytes.
        operation.head = {MemoryOf3E(body[3]), McGetLE(&body[0], 3), 0, false};
        operation.points = McGetLE(&body[4], 2);
        operation.data = body.subspan(6);
        const size_t dataBytes = operation.kind == Operation::Kind::kRead ? 0
                                 : operation.bitUnits                     ? McPackedBitBytes(operation.points)
                                                                          : 2 * size_t{operation.points};
        if (operation.data.size() != dataBytes) operation.refusal = Refusal::kLength;
        return operation;
    }
    if (command != Mc3EFrame::kRandomWrite) {
        operation.refusal = Refusal::kCommand;
        return operation;
    }
    operation.kind = Operation::Kind::kRandom;
    // One count byte in bit units (entries), two in word units (words, then double words).
    const size_t counts = operation.bitUnits ? 1 : 2;
    if (body.size() < counts) {
        operation.refusal = Refusal::kLength;
        return operation;
    }
    const size_t words = body[0];
    operation.entries.reserve(words + (operation.bitUnits ? 0 : body[1]));
    const size_t doubleWords = operation.bitUnits ? 0 : body[1];
    const size_t entrySize = operation.bitUnits ? 5 : 6;
    // Example: word units with 2 words and 1 double word need 2 + 6·2 + 8·1 = 22 bytes.
    if (body.size() != counts + entrySize * words + 8 * doubleWords) {
        operation.refusal = Refusal::kLength;
        return operation;
    }
    const uint8_t* at = body.data() + counts;
    for (size_t i = 0; i < words + doubleWords; ++i) {
        const bool doubleWord = i >= words;
        const int valueBytes = operation.bitUnits ? 1 : doubleWord ? 4 : 2;
        // Each entry has a 3-byte number, the device code at 3 and a value of 1, 2 or 4 bytes from
        // 4; word entries come first, then double words.
        operation.entries.push_back({MemoryOf3E(at[3]), McGetLE(at, 3), McGetLE(at + 4, valueBytes), doubleWord});
        at += 4 + valueBytes;
    }
    return operation;
}

McSimulatedPlc::Operation McSimulatedPlc::Parse1E(std::span<const uint8_t> body, uint8_t command) const {
    Operation operation;
    operation.bitUnits = command == Mc1EFrame::kReadBits || command == Mc1EFrame::kWriteBits ||
                         command == Mc1EFrame::kRandomBits;
    // The frame has no length of its own: requests come framed by RequestSize, and anything
    // else is refused here before a byte past the body is read.
    if (command == Mc1EFrame::kRandomBits || command == Mc1EFrame::kRandomWords) {
        operation.kind = Operation::Kind::kRandom;
        // A count of 0 stands for 256 entries, and an empty body also assumes 256, which then
        // fails the length check.
        const size_t entries = body.empty() || body[0] == 0 ? 256 : body[0];
        const size_t valueBytes = operation.bitUnits ? 1 : 2;
        // Each entry: 4-byte number, 2-byte area code at 4, value from 6. Example: 3 word entries
        // need 2 + 3·8 = 26 bytes.
        if (body.size() != 2 + entries * (6 + valueBytes)) {
            operation.refusal = Refusal::kLength;
            return operation;
        }
        const uint8_t* at = body.data() + 2;
        for (size_t i = 0; i < entries; ++i) {
            operation.entries.push_back(
                {MemoryOf1E(McGetLE(at + 4, 2)), McGetLE(at, 4), McGetLE(at + 6, static_cast<int>(valueBytes)), false});
            at += 6 + valueBytes;
        }
        return operation;
    }
    // The comparison relies on the command codes' order: above kRandomWords is refused, and up to
    // kReadWords is a read, the rest writes.
    if (command > Mc1EFrame::kRandomWords) {
        operation.refusal = Refusal::kCommand;
        return operation;
    }
    operation.kind = command <= Mc1EFrame::kReadWords ? Operation::Kind::kRead : Operation::Kind::kWrite;
    if (body.size() < 8) {
        operation.refusal = Refusal::kLength;
        return operation;
    }
    // 1E batch body: 4-byte number, 2-byte area code at 4, point count at 6, data from 8; byte 7
    // is not read.
    operation.head = {MemoryOf1E(McGetLE(&body[4], 2)), McGetLE(&body[0], 4), 0, false};
    // A point count of 0 stands for 256.
    operation.points = body[6] == 0 ? 256 : body[6];
    operation.data = body.subspan(8);
    const size_t dataBytes = operation.kind == Operation::Kind::kRead ? 0
                             : operation.bitUnits                     ? McPackedBitBytes(operation.points)
                                                                      : 2 * size_t{operation.points};
    if (operation.data.size() != dataBytes) operation.refusal = Refusal::kLength;
    return operation;
}

McSimulatedPlc::Refusal McSimulatedPlc::CheckRange(const Entry& entry, uint64_t span, uint32_t* faultCode) const {
    // The sum is taken in 64 bits so it cannot wrap: two words on a bit device at number n span 32
    // points and need n + 32 ≤ kPoints.
    if (uint64_t{entry.number} + span > kPoints) return Refusal::kRange;
    // The fault sees the span in points, so a word access to a bit device matches faults over its
    // 16 points a word.
    if (const auto code = faults_.EndCodeFor(memory_[entry.memory].area, entry.number, span)) {
        *faultCode = *code;
        return Refusal::kFault;
    }
    return Refusal::kNone;
}

McSimulatedPlc::Refusal McSimulatedPlc::CheckBatch(const Operation& operation, const McLimits& limits,
                                                   uint32_t* faultCode) const {
    if (operation.head.memory < 0) return Refusal::kDevice;
    const bool isBit = memory_[operation.head.memory].isBit;
    if (operation.bitUnits && !isBit) return Refusal::kDevice;
    const bool wordsOfBits = isBit && !operation.bitUnits;
    // In 1E, words of a bit device must start on a multiple of 16: number 16 is accepted, 8 is
    // refused.
    if (limits.frame1E && wordsOfBits && operation.head.number % 16 != 0) return Refusal::kDevice;
    const bool read = operation.kind == Operation::Kind::kRead;
    // The limit depends on the units and the kind of device: bit units, words of a bit device or
    // words of a word device, each with its own read and write value.
    const uint32_t limit = operation.bitUnits ? (read ? limits.readBits : limits.writeBits)
                           : isBit            ? (read ? limits.readBitDeviceWords : limits.writeBitDeviceWords)
                                              : (read ? limits.readWords : limits.writeWords);
    if (operation.points == 0 || operation.points > limit) return Refusal::kPoints;
    return CheckRange(operation.head, wordsOfBits ? 16ull * operation.points : operation.points, faultCode);
}

McSimulatedPlc::Refusal McSimulatedPlc::CheckRandom(const Operation& operation, const McLimits& limits,
                                                    uint32_t* faultCode) const {
    const size_t count = operation.entries.size();
    if (count == 0) return Refusal::kPoints;
    if (operation.bitUnits) {
        if (count > limits.randomBits) return Refusal::kPoints;
    } else {
        // Double words weigh a little more than words (14 against 12).
        size_t weight = 0;
        // Example: 3 words and 2 double words weigh 36 + 28 = 64, checked against 12 ×
        // randomWords; 1E counts entries alone.
        for (const Entry& entry : operation.entries) weight += entry.doubleWord ? 14 : 12;
        if (limits.frame1E ? count > limits.randomWords : weight > 12 * limits.randomWords) return Refusal::kPoints;
    }
    // Every entry passes its checks before any is written, so a refused random write changes no
    // memory.
    for (const Entry& entry : operation.entries) {
        if (entry.memory < 0) return Refusal::kDevice;
        const bool isBit = memory_[entry.memory].isBit;
        if (operation.bitUnits && !isBit) return Refusal::kDevice;
        if (limits.frame1E && isBit && !operation.bitUnits && entry.number % 16 != 0) return Refusal::kDevice;
        const uint64_t words = entry.doubleWord ? 2 : 1;
        const uint64_t span = operation.bitUnits ? 1 : isBit ? 16 * words : words;
        const Refusal refusal = CheckRange(entry, span, faultCode);
        if (refusal != Refusal::kNone) return refusal;
    }
    return Refusal::kNone;
}

McSimulatedPlc::Outcome McSimulatedPlc::Perform(const Operation& operation, const McLimits& limits) {
    Outcome outcome;
    outcome.refusal = operation.refusal;
    if (outcome.refusal != Refusal::kNone) return outcome;
    outcome.refusal = operation.kind == Operation::Kind::kRandom ? CheckRandom(operation, limits, &outcome.faultCode)
                                                                 : CheckBatch(operation, limits, &outcome.faultCode);
    if (outcome.refusal != Refusal::kNone) return outcome;

    if (operation.kind == Operation::Kind::kRandom) {
        for (const Entry& entry : operation.entries) {
            Memory& memory = memory_[entry.memory];
            if (operation.bitUnits) {
                // Bit units store only the low bit of the value.
                memory.points[entry.number] = entry.value & 1;
                continue;
            }
            const uint32_t words = entry.doubleWord ? 2 : 1;
            for (uint32_t w = 0; w < words; ++w) {
                // A double word goes low word first: 0x00020001 writes 1 at the number and 2 at
                // the next word, or the next 16 points on a bit device.
                const uint16_t word = static_cast<uint16_t>(entry.value >> (16 * w));
                if (memory.isBit)
                    for (uint32_t b = 0; b < 16; ++b) memory.points[entry.number + 16 * w + b] = (word >> b) & 1;
                else
                    memory.points[entry.number + w] = word;
            }
        }
        return outcome;
    }

    Memory& memory = memory_[operation.head.memory];
    const uint32_t head = operation.head.number;
    const uint32_t points = operation.points;
    const bool read = operation.kind == Operation::Kind::kRead;
    if (operation.bitUnits) {
        if (read) {
            // Bit reads pack exactly points values with McPackBits; bit writes unpack that many
            // from the data, whose size Parse already checked.
            McPackBits(std::span<const uint16_t>(&memory.points[head], points), outcome.data);
        } else {
            McUnpackBits(operation.data, points, &memory.points[head]);
        }
        return outcome;
    }
    if (read) outcome.data.reserve(2 * size_t{points});
    for (uint32_t i = 0; i < points; ++i) {
        if (read) {
            uint16_t word = memory.points[head + i];
            if (memory.isBit) {
                word = 0;
                // A word read from a bit device gathers 16 points, with point head + 16·i as bit
                // 0.
                for (uint32_t b = 0; b < 16; ++b) word |= static_cast<uint16_t>((memory.points[head + 16 * i + b] & 1) << b);
            }
            McPutLE(outcome.data, word, 2);
        } else {
            // The parse already checked that the data holds exactly two bytes per point, so the
            // index stays inside it.
            const uint16_t word = static_cast<uint16_t>(McGetLE(&operation.data[2 * i], 2));
            if (memory.isBit)
                for (uint32_t b = 0; b < 16; ++b) memory.points[head + 16 * i + b] = (word >> b) & 1;
            else
                memory.points[head + i] = word;
        }
    }
    return outcome;
}

} // namespace plc

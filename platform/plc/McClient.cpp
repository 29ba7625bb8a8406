/*
 * Carries out block reads, block writes and random writes in the 1E or 3E frame chosen by the
 * model's limits. Each transfer resolves its device name, plans how many words one request may
 * carry, builds each request with Mc1EFrame or Mc3EFrame, and sends them one by one through
 * Transfer. Transfer exchanges over the link and parses the reply held in reply_, which every
 * request shares. open_ gates all transfers: SetTarget and Close clear it, and Open sets it once
 * the link is configured. The first failing request ends the transfer with its result; requests
 * sent before it stay done.
 */
#include "platform/plc/McClient.h"

#include <algorithm>

#include "platform/plc/Mc1EFrame.h"
#include "platform/plc/McDeviceName.h"
#include "platform/plc/PlcLinkResult.h"

namespace plc {

McClient::McClient(McModel model) : limits_(McLimits::Of(model)) {}

void McClient::SetTarget(const std::string& host, uint16_t port, uint8_t network, uint8_t pc) {
    // A new target needs a new Open before any transfer goes through.
    open_ = false;
    link_.SetTarget(host, port);
    // Only network and PC are set; module I/O and station keep their defaults (03FF, 00), and the
    // 1E frame uses only pc.
    route_ = {network, pc};
}

int McClient::Open() {
    const int result = link_.Connect();
    // A module that did not answer now may answer later: the link reconnects by its rule.
    open_ = link_.IsConfigured();
    return result;
}

void McClient::Close() {
    open_ = false;
    link_.Close();
}

int McClient::Resolve(std::string_view name, uint64_t words, bool wordsOfBits, Target* target) const {
    const std::optional<McDeviceName> parsed = McDeviceName::Parse(name);
    if (!parsed) return kDeviceUnavailable;
    // A bit device moved in words covers 16 numbers per word: 10 words from M100 span 160 numbers,
    // M100 to M259.
    const uint64_t span = parsed->isBit && wordsOfBits ? 16 * words : words;
    std::optional<uint32_t> code;
    uint64_t maxNumber = 0;
    if (limits_.frame1E) {
        code = Mc1EFrame::DeviceCode(parsed->area);
        // The 1E frame carries a 4-byte device number.
        maxNumber = 0xFFFFFFFFull;
    } else {
        code = Mc3EFrame::DeviceCode(parsed->area);
        maxNumber = Mc3EFrame::kMaxDeviceNumber;
    }
    // The last device number of the transfer must fit the frame too; nothing is cut to fit.
    if (!code || span == 0 || parsed->number > maxNumber || span - 1 > maxNumber - parsed->number)
        return kDeviceUnavailable;
    target->device = {*code, static_cast<uint32_t>(parsed->number)};
    target->isBit = parsed->isBit;
    return kOk;
}

std::vector<uint8_t> McClient::ReadRequest(McDevice device, uint32_t points, bool bitUnits) const {
    if (limits_.frame1E) return Mc1EFrame::BatchRead(route_.pc, device, points, bitUnits);
    return Mc3EFrame::BatchRead(route_, device, static_cast<uint16_t>(points), bitUnits);
}

std::vector<uint8_t> McClient::WriteRequest(McDevice device, std::span<const uint16_t> values, bool bitUnits) const {
    if (limits_.frame1E) return Mc1EFrame::BatchWrite(route_.pc, device, values, bitUnits);
    return Mc3EFrame::BatchWrite(route_, device, values, bitUnits);
}

int McClient::Transfer(const std::vector<uint8_t>& request, size_t dataBytes, std::span<const uint8_t>* data) {
    if (!link_.IsConfigured()) return kNotConfigured;
    if (!open_) return kLinkLost;
    if (limits_.frame1E) {
        // The 1E reply has no length, so the measuring lambda needs the command byte, which every
        // 1E builder writes first, and the data size expected.
        const uint8_t command = request[0];
        const int result = link_.Exchange(
            request, [&](std::span<const uint8_t> received) { return Mc1EFrame::MeasureReply(received, command, dataBytes); },
            reply_);
        // reply_ is reused by every Transfer, so data points into it only until the next request.
        return result != kOk ? result : Mc1EFrame::ParseReply(reply_, command, dataBytes, data);
    }
    const int result = link_.Exchange(request, &Mc3EFrame::MeasureReply, reply_);
    return result != kOk ? result : Mc3EFrame::ParseReply(reply_, dataBytes, data);
}

int McClient::PlanBlock(std::string_view device, int32_t count, bool read, BlockPlan* plan) const {
    if (Resolve(device, static_cast<uint64_t>(count), true, &plan->target) != kOk) return kDeviceUnavailable;
    const bool isBit = plan->target.isBit;
    // Bit units only on the 1E frame for a bit device whose start is no multiple of 16: M100 goes
    // in bit units, M96 in words, and the 3E frame always moves words.
    plan->bitUnits = limits_.frame1E && isBit && plan->target.device.number % 16 != 0;
    if (plan->bitUnits)
        plan->perRequest = (read ? limits_.readBits : limits_.writeBits) / 16;
    else if (isBit)
        plan->perRequest = read ? limits_.readBitDeviceWords : limits_.writeBitDeviceWords;
    else
        plan->perRequest = read ? limits_.readWords : limits_.writeWords;
    return kOk;
}

McDevice McClient::BlockPlan::PartStart(uint64_t wordsDone) const {
    // Bit devices advance 16 numbers per word done: 2 words into M100 the next request starts at
    // M132.
    const uint64_t offset = target.isBit ? 16 * wordsDone : wordsDone;
    return {target.device.code, static_cast<uint32_t>(target.device.number + offset)};
}

int McClient::ReadDeviceBlock(std::string_view device, int32_t count, int32_t* buffer) {
    // count is bounded by kMaxTransferWords before anything is allocated.
    if (count < 0 || count > kMaxTransferWords || (count > 0 && buffer == nullptr)) return kDeviceUnavailable;
    if (count == 0) return kOk;
    BlockPlan plan;
    if (PlanBlock(device, count, true, &plan) != kOk) return kDeviceUnavailable;
    const uint64_t words = static_cast<uint64_t>(count);
    // Results collect in a local vector that is copied to buffer only after every request
    // succeeds, so a failure leaves buffer as it was.
    std::vector<int32_t> values(words);
    std::vector<uint16_t> bits;
    for (uint64_t done = 0; done < words;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(plan.perRequest, words - done));
        const uint32_t points = plan.bitUnits ? 16 * n : n;
        // In bit units n words become 16 * n points, whose packed size is the data expected; in
        // word units it is 2 bytes per word.
        const size_t dataBytes = plan.bitUnits ? McPackedBitBytes(points) : 2 * size_t{n};
        std::span<const uint8_t> data;
        const int result = Transfer(ReadRequest(plan.PartStart(done), points, plan.bitUnits), dataBytes, &data);
        if (result != kOk) return result;
        if (plan.bitUnits) {
            bits.assign(points, 0);
            McUnpackBits(data, points, bits.data());
            for (uint32_t i = 0; i < n; ++i) {
                int32_t word = 0;
                // The first point goes to bit 0: M100 to M115 form word 0, with M100 as its bit 0.
                for (int b = 0; b < 16; ++b) word |= bits[16 * i + b] << b;
                values[done + i] = word;
            }
        } else {
            // Two bytes per word, little-endian, from the reply's data.
            for (uint32_t i = 0; i < n; ++i) values[done + i] = static_cast<int32_t>(McGetLE(&data[2 * i], 2));
        }
        done += n;
    }
    std::copy(values.begin(), values.end(), buffer);
    return kOk;
}

int McClient::WriteDeviceBlock(std::string_view device, int32_t count, const int32_t* buffer) {
    if (count < 0 || count > kMaxTransferWords || (count > 0 && buffer == nullptr)) return kDeviceUnavailable;
    if (count == 0) return kOk;
    BlockPlan plan;
    if (PlanBlock(device, count, false, &plan) != kOk) return kDeviceUnavailable;
    const uint64_t words = static_cast<uint64_t>(count);
    std::vector<uint16_t> values;
    for (uint64_t done = 0; done < words;) {
        const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(plan.perRequest, words - done));
        values.clear();
        for (uint32_t i = 0; i < n; ++i) {
            // Only the low 16 bits of each element are sent; in bit units each word becomes 16
            // points of 0 or 1, bit 0 first.
            const uint16_t word = static_cast<uint16_t>(buffer[done + i]);
            if (plan.bitUnits)
                for (int b = 0; b < 16; ++b) values.push_back((word >> b) & 1);
            else
                values.push_back(word);
        }
        std::span<const uint8_t> data;
        // A write expects no data back, so dataBytes is 0.
        const int result = Transfer(WriteRequest(plan.PartStart(done), values, plan.bitUnits), 0, &data);
        if (result != kOk) return result;
        done += n;
    }
    return kOk;
}

int McClient::WriteRandomEntries(const std::vector<McRandomEntry>& entries, bool bits) {
    // An empty list sends no frame, and each frame carries at most the model's limit of entries.
    const size_t perRequest = bits ? limits_.randomBits : limits_.randomWords;
    for (size_t done = 0; done < entries.size();) {
        const size_t n = std::min(perRequest, entries.size() - done);
        const std::span<const McRandomEntry> part(entries.data() + done, n);
        std::vector<uint8_t> request;
        if (limits_.frame1E)
            request = bits ? Mc1EFrame::RandomWriteBits(route_.pc, part) : Mc1EFrame::RandomWriteWords(route_.pc, part);
        else
            request = bits ? Mc3EFrame::RandomWriteBits(route_, part) : Mc3EFrame::RandomWriteWords(route_, part);
        std::span<const uint8_t> data;
        const int result = Transfer(request, 0, &data);
        if (result != kOk) return result;
        done += n;
    }
    return kOk;
}

int McClient::WriteDeviceRandom(std::string_view deviceList, int32_t count, const int32_t* buffer) {
    if (count < 0 || count > kMaxTransferWords || (count > 0 && buffer == nullptr)) return kDeviceUnavailable;
    // A count of 0 accepts only an empty list.
    if (count == 0) return deviceList.empty() ? kOk : kDeviceUnavailable;
    std::vector<McRandomEntry> words;
    std::vector<McRandomEntry> bits;
    int32_t index = 0;
    for (size_t start = 0;; ++index) {
        // The list is split at each '\n' and the last name runs to the end, so a trailing '\n'
        // gives one more, empty name.
        const size_t end = deviceList.find('\n', start);
        const std::string_view name = deviceList.substr(start, end == std::string_view::npos ? end : end - start);
        // Every name must have its value and every value its name.
        if (index >= count) return kDeviceUnavailable;
        Target target;
        // Each name resolves for a single point, so a bit device names one number.
        if (Resolve(name, 1, false, &target) != kOk) return kDeviceUnavailable;
        const uint16_t value = static_cast<uint16_t>(buffer[index]);
        if (target.isBit)
            bits.push_back({target.device, static_cast<uint16_t>(value & 1)});
        else
            words.push_back({target.device, value});
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // index is the last name's position, so index + 1 names must equal count: "D100\nM5" with
    // count 2 passes.
    if (index + 1 != count) return kDeviceUnavailable;
    // Word entries go before bit entries; if a word frame fails, no bit entry is written.
    const int result = WriteRandomEntries(words, false);
    return result != kOk ? result : WriteRandomEntries(bits, true);
}

} // namespace plc

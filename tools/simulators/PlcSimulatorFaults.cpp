/*
 * Turns the fault options of a simulator's command line into the fields that the header's getters
 * return, and supplies the pieces that the server and the protocols ask for per request: the end
 * code for a run of points and the hexadecimal log line. Parse must run before the getters say
 * anything; EndCodeFor and RequestLine only read. ReadNumber underlies every numeric option, and
 * ReadEndCodeRange splits the text of one --end-code.
 */
#include "tools/simulators/PlcSimulatorFaults.h"

#include <charconv>
#include <limits>

namespace plc {

namespace {

// A whole text as an unsigned number: decimal, or hexadecimal after "0x"; base 16 reads
// hexadecimal with or without the prefix.
bool ReadNumber(std::string_view text, int base, uint64_t* value) {
    // A "0x" prefix forces base 16 whatever base was asked, so "--delay-ms 0x10" reads as 16. A
    // bare "0x" (size 2) keeps its prefix, reads "0" and then fails the end check on the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    if (text.empty()) return false;
    // from_chars takes no sign or spaces into an unsigned value and reports an error past the
    // uint64_t range; the end check refuses trailing text such as "12ms".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// DEV:FROM-TO=CODE
bool ReadEndCodeRange(const std::string& text, std::string* device, uint64_t* from, uint64_t* to, uint32_t* code) {
    // Each search starts at the mark before it, so the dash and the equals sign are the first ones
    // after the colon: "D:100-199=C056" gives colon 1, dash 5, equals 9.
    const size_t colon = text.find(':');
    const size_t dash = text.find('-', colon == std::string::npos ? 0 : colon);
    const size_t equals = text.find('=', dash == std::string::npos ? 0 : dash);
    if (colon == std::string::npos || colon == 0 || dash == std::string::npos || equals == std::string::npos)
        return false;
    uint64_t codeValue = 0;
    std::string_view view(text);
    // FROM and TO are decimal unless they carry 0x, while CODE is always hexadecimal, so "C056"
    // and "0xC056" both give 0xC056; a range whose FROM is above its TO is refused.
    if (!ReadNumber(view.substr(colon + 1, dash - colon - 1), 10, from) ||
        !ReadNumber(view.substr(dash + 1, equals - dash - 1), 10, to) ||
        !ReadNumber(view.substr(equals + 1), 16, &codeValue) || *from > *to ||
        codeValue > std::numeric_limits<uint32_t>::max())
        return false;
    *device = text.substr(0, colon);
    *code = static_cast<uint32_t>(codeValue);
    return true;
}

} // namespace

// Options match only as whole arguments; anything else, an unknown option included, goes to rest
// in its order for the caller's own parsing. Repeated --delay-ms or --close-after keep the last
// value, and each --end-code adds a range. On failure args is left as it was, but fields set by
// earlier options stay set.
bool PlcSimulatorFaults::Parse(std::vector<std::string>& args, std::string* error) {
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        const bool takesValue = option == "--delay-ms" || option == "--end-code" || option == "--close-after";
        if (!takesValue) {
            if (option == "--truncate")
                truncate_ = true;
            else if (option == "--log")
                log_ = true;
            else
                rest.push_back(option);
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = option + " needs a value";
            return false;
        }
        // The next argument is always taken as the value, even when it looks like an option.
        const std::string& value = args[++i];
        uint64_t number = 0;
        if (option == "--delay-ms") {
            // The cap of one hour in milliseconds keeps the value well inside int.
            if (!ReadNumber(value, 10, &number) || number > 3600000) {
                *error = "--delay-ms wants milliseconds, not " + value;
                return false;
            }
            delayMs_ = static_cast<int>(number);
        } else if (option == "--close-after") {
            if (!ReadNumber(value, 10, &number)) {
                *error = "--close-after wants a count, not " + value;
                return false;
            }
            // A count of 0 is accepted; Serve then closes each connection before it reads
            // anything.
            closeAfter_ = number;
        } else {
            EndCodeRange range;
            if (!ReadEndCodeRange(value, &range.device, &range.from, &range.to, &range.code)) {
                *error = "--end-code wants DEV:FROM-TO=CODE, not " + value;
                return false;
            }
            endCodes_.push_back(range);
        }
    }
    args = std::move(rest);
    return true;
}

const char* PlcSimulatorFaults::Usage() {
    return "  --delay-ms N                 wait N ms before every reply\n"
           "  --end-code DEV:FROM-TO=CODE  answer requests touching DEV FROM..TO with end code CODE (hex)\n"
           "  --close-after N              close each connection right after its N-th reply\n"
           "  --truncate                   send every reply one byte short\n"
           "  --log                        print every request's bytes on standard output\n";
}

std::optional<uint32_t> PlcSimulatorFaults::EndCodeFor(const std::string& device, uint64_t first,
                                                       uint64_t count) const {
    // Ranges are tried in the order they were given and the first that overlaps wins. Example:
    // with D:100-199, a request for 20 points from 190 has last 209; 190 <= 199 and 209 >= 100, so
    // it gets that range's code.
    if (count == 0 || endCodes_.empty()) return std::nullopt;
    const uint64_t last = first + (count - 1);
    for (const EndCodeRange& range : endCodes_)
        if (range.device == device && first <= range.to && last >= range.from) return range.code;
    return std::nullopt;
}

std::string PlcSimulatorFaults::RequestLine(std::span<const uint8_t> request) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string line = "REQUEST";
    // Three characters per byte after the seven of "REQUEST": bytes 0x50 0x00 give "REQUEST 50
    // 00".
    line.reserve(7 + 3 * request.size());
    for (uint8_t byte : request) {
        line += ' ';
        line += kDigits[byte >> 4];
        line += kDigits[byte & 0x0F];
    }
    return line;
}

} // namespace plc

/*
 * Reads the port lists that choose the traced ports, and formats the traced part of each set of
 * changes as one line of fixed-width entries.
 */
#include "server/PortTrace.h"

#include "common/StringUtils.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace ostrel {

std::set<int> ParsePortList(const std::string& text) {
    std::set<int> ports;
    // Clamps each range to 0..kPortCount-1 before inserting, so "90000-200000" keeps only
    // 90000..99999, and a reversed range such as 9-4 inserts nothing because the loop never runs.
    auto keep = [&ports](int64_t first, int64_t last) {
        first = std::max<int64_t>(first, 0);
        last = std::min<int64_t>(last, port_table::kPortCount - 1);
        for (int64_t port = first; port <= last; ++port) ports.insert(static_cast<int>(port));
    };
    std::vector<std::string> items;
    SplitToVector(text, ",", items, true);
    for (const std::string& item : items) {
        if (item.empty()) continue;
        // The search starts at index 1, so a leading minus stays part of a single number: "-1" is
        // read as -1, and the clamp then leaves it with no port.
        if (item.find('-', 1) == std::string::npos) {
            const int port = StrToInt(item);
            keep(port, port);
            continue;
        }
        std::vector<std::string> pieces;
        SplitToVector(item, "-", pieces, true);
        if (pieces.size() >= 2) keep(StrToInt(pieces[0]), StrToInt(pieces[1]));
    }
    return ports;
}

std::string PortTraceText(const PortValueMap& changes, const std::set<int>& traced) {
    std::string text;
    if (traced.empty()) return text;
    char entry[32];
    for (const auto& [port, value] : changes) {
        if (!traced.count(port)) continue;
        // Port 7 prints as 00007; the value is masked to 16 bits, so only four hex digits are
        // written and the widest entry, "99999:FFFF ", fits the buffer.
        const int length = std::snprintf(entry, sizeof entry, "%05d:%04X ", port, static_cast<unsigned>(value) & 0xFFFFu);
        text.append(entry, static_cast<size_t>(length));
    }
    return text;
}

} // namespace ostrel

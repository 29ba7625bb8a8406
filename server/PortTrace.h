#pragma once
// The port traces: which ports are traced (the port lists of "OstrelServer.ini") and the text of
// one trace line.
#include "server/OstrelPortTable.h"

#include <set>
#include <string>

namespace ostrel {

// A port list: items separated by ",", each trimmed, empty ones skipped. An item with no "-"
// after its first character is one port; any other is split at "-" into trimmed pieces and,
// with at least two, stands for every port from the first piece to the second (none when the
// second is smaller). Numbers are read as StrToInt reads them (decimal, or hexadecimal after
// "0x"). Only ports of the table are kept: no other port ever changes, and a range such as
// "0-2000000000" must not fill memory.
std::set<int> ParsePortList(const std::string& text);

// The changed ports that are traced, in ascending order, each as "%05d:%04X " (port, value).
std::string PortTraceText(const PortValueMap& changes, const std::set<int>& traced);

} // namespace ostrel

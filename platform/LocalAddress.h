#pragma once
// Whether a host names this machine, told without asking the resolver (which may keep a
// starting program waiting): an empty host, "localhost", or a dotted address of the loopback
// network, the wildcard address or one of the machine's interfaces. Any other name counts as
// another machine.
#include <string>

namespace platform {

bool NamesThisMachine(const std::string& host);

} // namespace platform

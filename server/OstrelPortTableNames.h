#pragma once
// The kernel-object names of a server's port table: the mapping, its mutex and the port-set
// event. Every party forms them from the server name upper-cased, so a device or client given
// the name in another case finds the same objects.
#include <string>

namespace ostrel {

struct OstrelPortTableNames {
    std::string mapping; // "Global\" + NAME + "OSTREL_FILE"
    std::string mutex;   // mapping + "_MUTEX"
    std::string event;   // "Global\__JEX_" + NAME + "OSTREL_PORT_SET_EVENT"

    static OstrelPortTableNames For(const std::string& serverName);
};

} // namespace ostrel

/*
 * Forms a server's mapping, mutex and event names from its upper-cased name; the mutex name
 * extends the mapping name, so the two always agree.
 */
#include "server/OstrelPortTableNames.h"

#include "common/StringUtils.h"

namespace ostrel {

OstrelPortTableNames OstrelPortTableNames::For(const std::string& serverName) {
    const std::string name = UpperCase(serverName);
    OstrelPortTableNames names;
    names.mapping = "Global\\" + name + "OSTREL_FILE";
    names.mutex = names.mapping + "_MUTEX";
    names.event = "Global\\" + UpperCase("__JEX_" + name + "OSTREL_PORT_SET_EVENT");
    return names;
}

} // namespace ostrel

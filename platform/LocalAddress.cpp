#include "platform/LocalAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <strings.h>

namespace platform {

namespace {

bool IsInterfaceAddress(in_addr_t address) {
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0) return false;
    bool found = false;
    for (const ifaddrs* entry = interfaces; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        // Both values are in network byte order, so they compare without conversion.
        found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr == address;
    }
    ::freeifaddrs(interfaces);
    return found;
}

} // namespace

bool NamesThisMachine(const std::string& host) {
    if (host.empty() || ::strcasecmp(host.c_str(), "localhost") == 0) return true;
    in_addr address{};
    // The forms the connection accepts for a number (inet_aton's), without a look-up.
    if (::inet_aton(host.c_str(), &address) == 0) return false;
    const in_addr_t hostOrder = ntohl(address.s_addr);
    if ((hostOrder >> 24) == 127 || hostOrder == INADDR_ANY) return true;
    return IsInterfaceAddress(address.s_addr);
}

} // namespace platform

// Preloaded (LD_PRELOAD) into every test program and, through the environment, into every
// program a test starts: an IPv4 socket bound to the wildcard address is bound to 127.0.0.1
// instead. The product's listening sockets take every address, as peers on other machines need;
// in the tests they must not be reachable from outside this machine.
#include <arpa/inet.h>
#include <cstring>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

using BindCall = int (*)(int, const sockaddr*, socklen_t);

} // namespace

extern "C" int bind(int fd, const sockaddr* address, socklen_t length) noexcept {
    static const auto next = reinterpret_cast<BindCall>(dlsym(RTLD_NEXT, "bind"));
    if (address != nullptr && length >= sizeof(sockaddr_in) && address->sa_family == AF_INET) {
        sockaddr_in local;
        std::memcpy(&local, address, sizeof local);
        if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
            local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return next(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
        }
    }
    return next(fd, address, length);
}

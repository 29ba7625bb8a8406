// The tests' environment: a socket a test or a program it starts binds to every address is
// bound to 127.0.0.1 instead (ctest preloads the loopback library into each test), so nothing
// a test listens on is reachable from another machine.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TEST(LoopbackOnlyTest, ASocketBoundToEveryAddressListensOnLoopbackOnly) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof any), 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length), 0);
    close(fd);
    EXPECT_EQ(ntohl(bound.sin_addr.s_addr), INADDR_LOOPBACK)
        << "run the tests through ctest, which preloads the loopback library";
}

} // namespace

// The blocking TCP socket under the buffered sockets and the PLC links.
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>

namespace {

using platform::TcpSocket;

// A socket bound to a loopback port and then connected to that same port meets itself (the
// system opens both ends at once): what a client trying a port nobody listens on gets now and
// then, when the system happens to pick that port for the client's end. It must count as
// refused, or the client would read its own requests as the peer's replies.
TEST(TcpSocket, AConnectionThatMeetsItselfIsRefused) {
    TcpSocket socket = TcpSocket::Create();
    ASSERT_TRUE(socket.Bind(0, htonl(INADDR_LOOPBACK)));
    int error = 0;
    EXPECT_FALSE(socket.Connect(htonl(INADDR_LOOPBACK), socket.LocalPort(), 2000, nullptr, &error));
    EXPECT_EQ(error, ECONNREFUSED);

    // A listener on the loopback is still reached.
    TcpSocket listener = TcpSocket::Create();
    ASSERT_TRUE(listener.Bind(0, htonl(INADDR_LOOPBACK)));
    ASSERT_TRUE(listener.Listen());
    TcpSocket client = TcpSocket::Create();
    EXPECT_TRUE(client.Connect(htonl(INADDR_LOOPBACK), listener.LocalPort(), 2000, nullptr, &error));
}

} // namespace

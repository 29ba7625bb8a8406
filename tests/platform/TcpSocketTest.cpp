// The blocking TCP socket under the buffered sockets and the PLC links.
#include "platform/TcpSocket.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <netinet/in.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// A process stopped for longer than the send time-out (a debugger, a paused machine, a busy
// host) while its send waits for room: the reader, stopped too or not, took nothing meanwhile,
// so once it runs again the send goes on instead of dropping the rest of the bytes.
TEST(TcpSocket, ASendWaitingWhileItsProcessStoodStillIsNotGivenUp) {
    TcpSocket listener = TcpSocket::Create();
    ASSERT_TRUE(listener.Bind(0, htonl(INADDR_LOOPBACK)));
    ASSERT_TRUE(listener.Listen());
    TcpSocket client = TcpSocket::Create();
    client.SetBufferSizes(65536);
    ASSERT_TRUE(client.Connect(htonl(INADDR_LOOPBACK), listener.LocalPort(), 2000, nullptr));
    bool failed = false;
    TcpSocket reader = listener.Accept(2000, &failed);
    ASSERT_TRUE(reader.IsValid());
    reader.SetBufferSizes(65536);

    constexpr int kTimeoutMs = 1000;
    const std::vector<uint8_t> bytes(4 * 1024 * 1024, 0x5A); // many times what the buffers hold
    const pid_t sender = fork();
    ASSERT_GE(sender, 0);
    if (sender == 0) _exit(client.SendAll(bytes.data(), bytes.size(), kTimeoutMs) ? 0 : 1);

    // Stopped once its buffers are full, for longer than its time-out.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(kill(sender, SIGSTOP), 0);
    int status = 0;
    ASSERT_EQ(waitpid(sender, &status, WUNTRACED), sender);
    ASSERT_TRUE(WIFSTOPPED(status));
    // What filled the buffers waits in the system, not yet received.
    EXPECT_GT(reader.BytesWaiting(), 0u);
    std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs * 3 / 2));
    ASSERT_EQ(kill(sender, SIGCONT), 0);

    std::vector<uint8_t> buffer(65536);
    size_t received = 0;
    while (received < bytes.size() && reader.WaitReadable(3000)) {
        const int count = reader.Receive(buffer.data(), buffer.size());
        if (count <= 0) break;
        received += static_cast<size_t>(count);
    }
    ASSERT_EQ(waitpid(sender, &status, 0), sender);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(reader.BytesWaiting(), 0u);
}

} // namespace

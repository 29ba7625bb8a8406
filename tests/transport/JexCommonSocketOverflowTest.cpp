#include "tests/support/TestSupport.h"
#include "tests/transport/BufferedSocketTestClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sockettest::Plain;
using sockettest::TestClient;
using sockettest::TestServer;
using testsupport::WaitUntil;

namespace {

// Sends blocks until the other end drops the connection; false if it never does.
bool FloodUntilDropped(Plain& socket) {
    const std::string block(1 << 20, 'o');
    for (int i = 0; i < 200; ++i)
        if (!socket.SendAll(block.data(), block.size(), 2000)) return true;
    return false;
}

const std::string kWarning = "Warning! More than 67108864 unread bytes received; connection dropped!";

TEST(JexCommonSocketOverflowTest, APeerWhoseReaderFallsFarBehindIsDisconnected) {
    TestServer server(TestServer::PeerKind::Idle);
    const uint16_t port = server.OpenOnEphemeralPort();
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return server.created.Size() == 1; }));
    EXPECT_TRUE(FloodUntilDropped(client));
    ASSERT_TRUE(WaitUntil([&] { return server.deleted.Size() == 1; }));
    const std::string id = server.created.Lines()[0];
    EXPECT_EQ(server.log.Lines(), std::vector<std::string>{"[" + id + "] " + kWarning});
    EXPECT_EQ(server.closed.Lines(), std::vector<std::string>{id});
}

TEST(JexCommonSocketOverflowTest, AClientWhoseReaderFallsFarBehindReconnects) {
    Plain listener;
    const uint16_t port = listener.Listen();
    TestClient client(false);
    client.Connect(port);
    Plain first = listener.Accept(5000);
    ASSERT_TRUE(first.IsValid());
    EXPECT_TRUE(FloodUntilDropped(first));
    EXPECT_EQ(client.log.Lines(), std::vector<std::string>{kWarning});
    // The stream was emptied, and the link starts afresh.
    EXPECT_LT(client.GetAvailableSize(), 64u * 1024 * 1024);
    EXPECT_TRUE(listener.Accept(10000).IsValid());
}

} // namespace

#include "tests/support/TestSupport.h"
#include "tests/transport/BufferedSocketTestClasses.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using sockettest::NoMemoryToGrow;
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
const std::string kNoMemory = "Warning! No memory for ";

// count 4-byte pieces from first on: each piece is its own number, least significant byte first.
std::string Pieces(uint32_t first, uint32_t count) {
    std::string bytes;
    for (uint32_t n = first; n < first + count; ++n)
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>((n >> shift) & 0xFF));
    return bytes;
}

// Pieces 0, 1, 2 ... with none missing: nothing after a hole was read.
bool UnbrokenFromZero(const std::string& bytes) {
    return bytes.size() % 4 == 0 && bytes == Pieces(0, static_cast<uint32_t>(bytes.size() / 4));
}

// Lets its collecting peers read again the moment a chunk is refused, so that anything the
// connection delivered after the refused chunk would be read.
class ReadingOnAfterAHoleServer : public TestServer {
public:
    ReadingOnAfterAHoleServer() : TestServer(PeerKind::Collect) {}
    ~ReadingOnAfterAHoleServer() override { Close(); }
    void WriteLog(const std::string& line) override {
        TestServer::WriteLog(line);
        if (line.find(kNoMemory) != std::string::npos) reading = true;
    }
};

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

TEST(JexCommonSocketOverflowTest, APeerWhoseStreamCannotGrowIsDisconnectedAndNothingAfterTheHoleIsRead) {
    ReadingOnAfterAHoleServer server;
    const uint16_t port = server.OpenOnEphemeralPort();
    Plain client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.SendText(Pieces(0, 1000)));
    ASSERT_TRUE(WaitUntil([&] { return server.Collected().size() == 4000; }));

    // The reader stops, so the stream has to grow past its first block, and cannot.
    server.reading = false;
    {
        NoMemoryToGrow noMemory;
        const std::string more = Pieces(1000, 100000);
        client.SendAll(more.data(), more.size(), 2000); // cut short once the connection is dropped
        EXPECT_TRUE(client.WaitClosed(5000 * testsupport::TimingSlack()));
        ASSERT_TRUE(WaitUntil([&] { return server.deleted.Size() == 1; }));
    }
    const std::string id = server.created.Lines()[0];
    const std::vector<std::string> lines = server.log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("[" + id + "] " + kNoMemory, 0), 0u) << lines[0];
    EXPECT_EQ(server.closed.Lines(), std::vector<std::string>{id});
    const std::string collected = server.Collected();
    EXPECT_GE(collected.size(), 4000u);
    EXPECT_TRUE(UnbrokenFromZero(collected)) << collected.size() << " bytes read";
}

TEST(JexCommonSocketOverflowTest, AClientWhoseStreamCannotGrowStoresNothingAfterTheHoleAndReconnects) {
    Plain listener;
    const uint16_t port = listener.Listen();
    TestClient client;
    client.Connect(port);
    Plain first = listener.Accept(5000);
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(first.SendText(Pieces(0, 1000)));
    ASSERT_TRUE(WaitUntil([&] { return client.Received().size() == 4000; }));

    client.SetReading(false);
    Plain second;
    {
        NoMemoryToGrow noMemory;
        const std::string more = Pieces(1000, 100000);
        first.SendAll(more.data(), more.size(), 2000); // cut short once the connection is dropped
        EXPECT_TRUE(first.WaitClosed(5000 * testsupport::TimingSlack()));
        // The next connection comes only after the dropped one has been drained: nothing of what
        // it still brought was stored.
        second = listener.Accept(10000);
        ASSERT_TRUE(second.IsValid());
        EXPECT_EQ(client.GetAvailableSize(), 0u);
    }
    const std::vector<std::string> lines = client.log.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind(kNoMemory, 0), 0u) << lines[0];

    // The new connection is read from its first byte on.
    client.SetReading(true);
    ASSERT_TRUE(WaitUntil([&] { return client.IsConnected(); }));
    ASSERT_TRUE(second.SendText(Pieces(0, 10)));
    ASSERT_TRUE(WaitUntil([&] { return client.Received().size() == 4040; }));
    EXPECT_EQ(client.Received(), Pieces(0, 1000) + Pieces(0, 10));
}

} // namespace

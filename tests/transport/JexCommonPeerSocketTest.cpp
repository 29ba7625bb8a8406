/*
 * Exercises one peer socket and its owning server directly through OnReceive, Send, Read and the
 * server's connect/data/disconnect hooks, with no network involved. An IdlePeer is built on a
 * TestServer of the Idle kind, and the server's log, created, closed and deleted recorders capture
 * what the socket code reports back. FakeTick fixes the tick that received data is stamped with
 * while it is alive. The single client socket's traces are checked through TestClient in the same
 * way.
 */
#include "transport/JexCommonPeerSocket.h"

#include "tests/support/FakeTick.h"
#include "tests/transport/BufferedSocketTestClasses.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using sockettest::IdlePeer;
using sockettest::TestClient;
using sockettest::TestServer;

namespace {

// Views a string's characters as the uint8_t pointer that OnReceive and Send take; the string must
// outlive the call.
const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }
// The explicit length of 3 keeps the embedded zero byte, which the plain C-string constructor
// would stop at.
const std::string kFf0041("\xFF\x00\x41", 3);

// Sizes the buffer to count, then shrinks it to what Read returned, so a refused read comes back
// as an empty string rather than zeros.
std::string ReadString(JexCommonPeerSocket& peer, uint32_t count) {
    std::string bytes(count, '\0');
    bytes.resize(peer.Read(bytes.data(), count));
    return bytes;
}

TEST(JexCommonPeerSocketTest, ReceivedBytesAreReadInExactAmountsAndStampTheTickAndEvent) {
    TestServer server(TestServer::PeerKind::Idle);
    IdlePeer peer(&server, 7);
    {
        testsupport::FakeTick tick(12345);

        // Nothing received: no tick, no event.
        peer.OnReceive(Bytes("x"), 0);
        // A zero-length receive changes nothing: the tick stays 0, the event stays unsignalled and
        // the stream stays empty.
        EXPECT_EQ(peer.GetReceiveTick(), 0u);
        EXPECT_EQ(peer.GetDataArrivedEvent().Wait(0), JexEvent::kTimedOut);
        EXPECT_TRUE(peer.IsReceiveEmpty());

        peer.OnReceive(Bytes("abc"), 3);
        peer.OnReceive(Bytes("defg"), 4);
    }
    // The stamp taken while the FakeTick lived stays after it is gone.
    EXPECT_EQ(peer.GetReceiveTick(), 12345u);
    EXPECT_EQ(peer.GetDataArrivedEvent().Wait(0), JexEvent::kSignalled);
    EXPECT_EQ(peer.GetAvailableSize(), 7u);

    // Reads are all or nothing: with 7 bytes unread, asking for 8 returns 0 and leaves all 7 in
    // place.
    EXPECT_EQ(ReadString(peer, 8), "");    // fewer unread than asked: nothing taken
    EXPECT_EQ(ReadString(peer, 2), "ab");  // more unread: the rest stays
    EXPECT_EQ(ReadString(peer, 5), "cdefg"); // exactly: the stream is empty
    EXPECT_TRUE(peer.IsReceiveEmpty());

    // A partial message given up.
    peer.OnReceive(Bytes("partial"), 7);
    // Drops the 7 unread bytes, so the next one-byte read finds nothing.
    peer.ClearReceived();
    EXPECT_TRUE(peer.IsReceiveEmpty());
    EXPECT_EQ(ReadString(peer, 1), "");
}

TEST(JexCommonPeerSocketTest, TracesGoToTheOwnerWithTheConnectionIdInFront) {
    TestServer server(TestServer::PeerKind::Idle);
    server.SetTraceEnabled(true);
    server.SetTraceHexDump(true);
    IdlePeer peer(&server, 7);
    // The peer copied both flags when it was made, so it still traces after the server turns
    // tracing off.
    server.SetTraceEnabled(false); // peers keep the flags they were made with

    std::string bytes;
    for (int i = 0; i < 33; ++i) bytes += static_cast<char>(i);
    peer.Send(Bytes(bytes), 33);
    peer.Send(Bytes(bytes), 0); // nothing at all
    peer.OnReceive(Bytes(kFf0041), 3);

    // The hex dump holds 32 bytes a line, so 33 bytes give a full line and a line with only byte
    // 32 (20). The zero-length Send adds no line. Each line reaches the server log with the id in
    // front, some of them twice, exactly as listed.
    const std::vector<std::string> expected = {
        "[7] Send Binary: 33",
        "[7] [7] Send Binary: 33",
        "[7] [7] Send: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F",
        "[7] [7] Send: 20",
        "[7] Recv Binary: 3",
        "[7] [7] Recv Binary: 3",
        "[7] [7] Recv: FF 00 41",
    };
    EXPECT_EQ(server.log.Lines(), expected);
}

// The single socket adds no id. With the hex dump off, the one-byte send gives only its count
// line; once the dump is on, a count line, a repeat and the dump follow for 3 bytes, and nothing
// follows for 0.
TEST(JexCommonPeerSocketTest, TheSingleSocketTracesItsSendsEvenWhileNotConnected) {
    TestClient client;
    client.SetTraceEnabled(true);
    client.SendText("\xFF");
    client.SetTraceHexDump(true);
    client.Send(Bytes(kFf0041), 3);
    client.Send(Bytes(kFf0041), 0);
    EXPECT_EQ(client.log.Lines(),
              (std::vector<std::string>{"Send Binary: 1", "Send Binary: 3", "Send Binary: 3", "Send: FF 00 41"}));
}

TEST(JexCommonPeerSocketTest, ADuplicateConnectionIdIsReportedAndTheFirstPeerStays) {
    TestServer server(TestServer::PeerKind::Idle);
    // The second connect with id 42 makes no peer and only logs the warning; the disconnect then
    // closes and deletes the one peer that was made.
    server.OnPeerConnected(42);
    server.OnPeerConnected(42);
    EXPECT_EQ(server.created.Lines(), std::vector<std::string>{"42"});
    EXPECT_EQ(server.log.Lines(), std::vector<std::string>{"Warning! Thread ID[42] exists in peer socket map!"});
    server.OnPeerDisconnected(42);
    EXPECT_EQ(server.closed.Lines(), std::vector<std::string>{"42"});
    EXPECT_EQ(server.deleted.Lines(), std::vector<std::string>{"42"});
}

TEST(JexCommonPeerSocketTest, AConnectionWithoutAPeerHasItsBytesDroppedAndItsEndStillReported) {
    // With the None kind, the connection is recorded as created, its 4 bytes go nowhere, and the
    // disconnect is still reported as closed, but nothing is deleted because no peer object
    // exists.
    TestServer server(TestServer::PeerKind::None);
    server.OnPeerConnected(9);
    server.OnPeerData(9, Bytes("lost"), 4);
    server.OnPeerDisconnected(9);
    EXPECT_EQ(server.created.Lines(), std::vector<std::string>{"9"});
    EXPECT_EQ(server.closed.Lines(), std::vector<std::string>{"9"});
    EXPECT_TRUE(server.deleted.Lines().empty());
}

} // namespace

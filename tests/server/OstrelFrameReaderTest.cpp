// The frame reader driven pass by pass over a byte source without a socket, on a tick count
// that only the test moves.
#include "common/JexXmlItem.h"
#include "platform/Tick.h"
#include "server/OstrelFrameReader.h"
#include "server/OstrelPortSetRequest.h"
#include "tests/server/LinkFrameTestSupport.h"
#include "tests/server/MemoryByteSource.h"
#include "tests/support/FakeTick.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using linktest::Bytes;
using linktest::FromHex;

namespace {

class Recorder : public OstrelFrameReader::Handler {
public:
    void HandleFrameMessage(JexXmlItem& message) override { messages.push_back(message); }
    void OnReaderIdle() override { ++idle; }
    void WriteReaderTrace(const std::string& line) override { traces.push_back(line); }

    std::vector<JexXmlItem> messages;
    std::vector<std::string> traces;
    int idle = 0;
};

Bytes PortFrame(uint32_t port) { return linktest::FrameOf(linktest::PortMessage({{port, port + 1}})); }

uint32_t PortOf(JexXmlItem& message) {
    const OstrelPortValues values = OstrelPortSetRequest::Read(message);
    return values.size() == 1 ? values.begin()->first : 0xFFFFFFFF;
}

class OstrelFrameReaderTest : public ::testing::Test {
protected:
    // Passes until the reader is Idle with nothing to read (at most a bounded number).
    void Settle() {
        for (int i = 0; i < 20; ++i) {
            reader.Step();
            if (reader.GetState() == OstrelFrameReader::State::Idle && source.GetAvailableSize() == 0) return;
        }
    }
    std::vector<uint32_t> Ports() {
        std::vector<uint32_t> ports;
        for (JexXmlItem& message : handler.messages) ports.push_back(PortOf(message));
        return ports;
    }

    testsupport::FakeTick tick{100000};
    linktest::MemoryByteSource source;
    Recorder handler;
    OstrelFrameReader reader{source, handler};
};

TEST_F(OstrelFrameReaderTest, TwoFramesInOneChunkAreBothDispatchedWithoutAWaitBetween) {
    source.Receive(linktest::Join({PortFrame(1), PortFrame(2)}));
    for (int i = 0; i < 6; ++i) reader.Step();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{1, 2}));
    EXPECT_EQ(source.unsignalledWaits, 0);
    // Sending waits until nothing is left to read.
    EXPECT_EQ(handler.idle, 0);
    reader.Step();
    EXPECT_EQ(handler.idle, 1);
}

TEST_F(OstrelFrameReaderTest, APayloadInPiecesCompletesWhilePausesStayWithinTheLimit) {
    const Bytes frame = PortFrame(7);
    source.Receive(Bytes(frame.begin(), frame.begin() + 3));
    tick.Advance(1000); // within the length's limit
    Settle();
    source.Receive(Bytes(frame.begin() + 3, frame.begin() + 20));
    Settle();
    for (int piece = 0; piece < 3; ++piece) {
        tick.Advance(3000);
        reader.Step();
        ASSERT_EQ(reader.GetState(), OstrelFrameReader::State::Payload);
        source.Receive(Bytes(frame.begin() + 20 + piece, frame.begin() + 21 + piece));
    }
    tick.Advance(3000);
    source.Receive(Bytes(frame.begin() + 23, frame.end()));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{7}));
    EXPECT_TRUE(handler.traces.empty());
}

// The peer's next connection brings the whole state again: the values of a dropped frame are not
// sent again otherwise.
TEST_F(OstrelFrameReaderTest, AStalledFrameIsDroppedWithEverythingReceivedAndItsConnection) {
    const Bytes frame = PortFrame(7);
    // Waiting for the payload: more than 3000 ms.
    source.Receive(Bytes(frame.begin(), frame.begin() + 30));
    Settle();
    tick.Advance(3001);
    reader.Step();
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Idle);
    EXPECT_EQ(source.GetAvailableSize(), 0u);
    EXPECT_EQ(handler.traces, std::vector<std::string>{"Warning! WaitForReceivingData Timeout! state = Idle"});
    EXPECT_EQ(source.closed, 1);
    // Waiting for the length: more than 1000 ms.
    source.NewConnection();
    source.Receive({0xFF, 0x10});
    Settle();
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Length);
    tick.Advance(1000);
    reader.Step();
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Length);
    tick.Advance(1);
    reader.Step();
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Idle);
    EXPECT_EQ(source.GetAvailableSize(), 0u);
    EXPECT_EQ(source.closed, 2);

    source.NewConnection();
    source.Receive(PortFrame(8));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{8}));
    EXPECT_EQ(source.closed, 2);
}

TEST_F(OstrelFrameReaderTest, ATickCountThatWrappedRestartsTheWaitInsteadOfDroppingTheFrame) {
    tick.Set(0xFFFFFF00);
    const Bytes frame = PortFrame(9);
    source.Receive(Bytes(frame.begin(), frame.begin() + 10));
    Settle();
    tick.Advance(0x200); // wraps: now comes out before the last bytes
    reader.Step();
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Payload);
    EXPECT_EQ(source.GetReceiveTick(), 0x100u);
    tick.Advance(3000);
    reader.Step();
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Payload);
    source.Receive(Bytes(frame.begin() + 10, frame.end()));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{9}));
}

TEST_F(OstrelFrameReaderTest, APayloadAboveTheBufferSizeIsTakenIntoABufferOfItsOwn) {
    JexXmlItem message = linktest::PortMessage({{1, 1}});
    std::vector<uint8_t> data(0xA0000 + 100);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 13);
    message.GetOrAddItem("Blob").SetType(JexXmlItem::TypeB);
    message.Item("Blob").SetData(data.data(), static_cast<int>(data.size()));
    source.Receive(linktest::Join({linktest::FrameOf(message), PortFrame(2)}));
    Settle();
    ASSERT_EQ(handler.messages.size(), 2u);
    JexXmlItem& blob = handler.messages[0].Item("Blob");
    ASSERT_EQ(blob.GetDataLength(), static_cast<int>(data.size()));
    EXPECT_TRUE(std::equal(data.begin(), data.end(), blob.GetData()));
    EXPECT_EQ(PortOf(handler.messages[1]), 2u);
}

TEST_F(OstrelFrameReaderTest, BytesAfterTheItemInAPayloadAreIgnored) {
    const Bytes frame = PortFrame(3);
    Bytes payload(frame.begin() + 5, frame.end());
    payload.insert(payload.end(), {0xFF, 0x00, 0x01});
    source.Receive(linktest::Join({linktest::FrameAround(payload), PortFrame(4)}));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{3, 4}));
}

// Nested lists, each holding the next.
Bytes Nesting(int levels) {
    Bytes bytes{0x00};
    for (int i = 0; i < levels; ++i) bytes.insert(bytes.end(), {0x01, 'x', 0x00, 0x01, static_cast<uint8_t>(i + 1 < levels ? 1 : 0)});
    return bytes;
}

TEST_F(OstrelFrameReaderTest, MalformedFramesAreDroppedAndTheNextGoodFrameIsRead) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    const std::vector<Case> cases = {
        {"N = 0", FromHex("ff 00 00 00 00 00 01 58 00 fd 00")},
        {"N negative", FromHex("ff ff ff ff ff 00 01 58 00 fd 00")},
        {"N = 0x7FFFFFFF", FromHex("ff ff ff ff 7f 00 01 58 00 fd 00")},
        {"N above the cap", linktest::FrameAround(FromHex("00 01 58 00 fd 00"), 16 * 1024 * 1024 + 1)},
        {"L = N", linktest::FrameAround(FromHex("05 01 58 00 fd"))},
        {"L > N", linktest::FrameAround(FromHex("ff 01 58 00 fd 00"))},
        {"a list claiming 2^24-1 children in 10 bytes", linktest::FrameAround(FromHex("00 01 4c 00 03 ff ff ff 00 00 00"))},
        {"nesting 10,000 deep", linktest::FrameAround(Nesting(10000))},
        {"an unknown format code", linktest::FrameAround(FromHex("00 01 4c 00 01 02 01 58 00 c9 04 64 00 00 00 01 56 00 b1 04 01 00 00 00"))},
        {"an item cut short", linktest::FrameAround(FromHex("00 01 58 00 b1 08 01 02"))},
    };
    uint32_t port = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        handler.messages.clear();
        source.Receive(c.bytes);
        Settle();
        EXPECT_TRUE(handler.messages.empty());
        EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Idle);
        source.Receive(PortFrame(++port));
        Settle();
        EXPECT_EQ(Ports(), (std::vector<uint32_t>{port}));
    }
    EXPECT_EQ(source.closed, 0);
}

TEST_F(OstrelFrameReaderTest, ANewConnectionEndsAFrameBegunOnTheLastOneAndItsFirstFrameIsRead) {
    const Bytes frame = PortFrame(4);
    // Cut off in the length, in the payload, and while discarding after a stray byte.
    const Bytes cuts[] = {Bytes(frame.begin(), frame.begin() + 3), Bytes(frame.begin(), frame.begin() + 40), Bytes{0x00}};
    // The next connection, with its whole first frame, begins between two passes, or within a
    // pass: after the reader looked at the connection number and before its reads, when it still
    // acts on the old connection's state and must neither take nor clear the new bytes.
    for (const bool withinAPass : {false, true}) {
        for (const Bytes& cut : cuts) {
            SCOPED_TRACE(std::string(withinAPass ? "within a pass, cut at " : "between passes, cut at ") +
                         std::to_string(cut.size()));
            source.Receive(cut);
            reader.Step();
            reader.Step();
            auto next = [&] {
                source.NewConnection();
                source.Receive(PortFrame(5));
            };
            if (withinAPass)
                source.afterConnectionAsked = next;
            else
                next();
            Settle();
        }
    }
    EXPECT_EQ(Ports(), std::vector<uint32_t>(6, 5));
    EXPECT_FALSE(reader.IsDiscarding());
    EXPECT_EQ(source.closed, 0);
}

// The process stood still past a time-out while the rest of a frame arrived: the reader may look
// before the receiving thread has taken those bytes. They have arrived, so nothing is dropped,
// and the frame completes once they are taken.
TEST_F(OstrelFrameReaderTest, BytesWaitingInTheSystemAfterAPauseOfTheProcessKeepTheFrame) {
    const Bytes frame = PortFrame(7);
    struct Case {
        const char* what;
        size_t received; // bytes of the frame in the stream before the pause
        uint32_t unread; // of them, what the reader has not taken yet (the marker, the length)
        int64_t pause;   // a little more than the time-out of that state
    };
    for (const Case& c : {Case{"payload", 30, 25, 3001}, Case{"length", 2, 1, 1001}}) {
        SCOPED_TRACE(c.what);
        handler.messages.clear();
        source.Receive(Bytes(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(c.received)));
        Settle();
        tick.Advance(c.pause);
        source.inSystemBuffer = true;
        reader.Step();
        EXPECT_NE(reader.GetState(), OstrelFrameReader::State::Idle);
        EXPECT_EQ(source.GetAvailableSize(), c.unread);
        source.inSystemBuffer = false;
        source.Receive(Bytes(frame.begin() + static_cast<std::ptrdiff_t>(c.received), frame.end()));
        Settle();
        EXPECT_EQ(Ports(), (std::vector<uint32_t>{7}));
    }
    EXPECT_TRUE(handler.traces.empty());

    // Discarding after a stray byte ends only with real silence, too.
    source.Receive({0x00});
    reader.Step();
    ASSERT_TRUE(reader.IsDiscarding());
    tick.Advance(1001);
    source.inSystemBuffer = true;
    reader.Step();
    EXPECT_TRUE(reader.IsDiscarding());
    source.inSystemBuffer = false;
    reader.Step();
    EXPECT_FALSE(reader.IsDiscarding());
}

TEST_F(OstrelFrameReaderTest, AfterAStrayByteEverythingIsDiscardedUntilTheLineFallsSilent) {
    source.Receive(linktest::Join({{0x00}, PortFrame(1)}));
    reader.Step();
    EXPECT_TRUE(reader.IsDiscarding());
    EXPECT_EQ(source.GetAvailableSize(), 0u);
    tick.Advance(600);
    source.Receive(PortFrame(2)); // arrives during the wait: discarded too
    tick.Advance(1000);
    Settle();
    EXPECT_TRUE(reader.IsDiscarding());
    tick.Advance(1);
    reader.Step();
    EXPECT_FALSE(reader.IsDiscarding());
    source.Receive(PortFrame(3));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{3}));
    EXPECT_EQ(source.closed, 0);
}

TEST_F(OstrelFrameReaderTest, AStrayByteInASteadyStreamDropsTheConnectionAndFramesFlowAfterwards) {
    const uint64_t start = platform::GetTickCount64Bit();
    source.Receive({0x00});
    reader.Step();
    // Frames every 100 ms: the line never falls silent.
    uint32_t port = 0;
    while (source.closed == 0 && platform::GetTickCount64Bit() - start < 10000) {
        tick.Advance(100);
        source.Receive(PortFrame(++port));
        Settle();
    }
    ASSERT_EQ(source.closed, 1);
    EXPECT_GT(platform::GetTickCount64Bit() - start, 3000u);
    EXPECT_LE(platform::GetTickCount64Bit() - start, 3100u);
    EXPECT_TRUE(handler.messages.empty());
    EXPECT_FALSE(reader.IsDiscarding());
    // The new connection's first frame is read at once.
    source.Receive(PortFrame(500));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{500}));
}

// A frame of many ports, several kilobytes long.
Bytes LongFrame(uint32_t ports) {
    OstrelPortValues values;
    for (uint32_t port = 1; port <= ports; ++port) values[port] = port;
    return linktest::FrameOf(linktest::PortMessage(values));
}

// After a valid header, one byte a second: the frame never stalls for 3 s, but it must get
// 1 KiB in every 30 s, or it goes with its connection.
TEST_F(OstrelFrameReaderTest, AFrameThatGetsLessThan1KiBIn30SecondsIsDroppedWithItsConnection) {
    const Bytes frame = LongFrame(200);
    source.Receive(Bytes(frame.begin(), frame.begin() + 5));
    Settle();
    ASSERT_EQ(reader.GetState(), OstrelFrameReader::State::Payload);
    int seconds = 0;
    for (size_t next = 5; seconds < 45 && source.closed == 0; ++seconds, ++next) {
        tick.Advance(1000);
        source.Receive(Bytes{frame[next]});
        reader.Step();
    }
    EXPECT_EQ(source.closed, 1);
    EXPECT_EQ(seconds, 30);
    EXPECT_EQ(reader.GetState(), OstrelFrameReader::State::Idle);
    EXPECT_EQ(handler.traces,
              std::vector<std::string>{"Warning! A frame came slower than 1024 bytes in 30 s; connection dropped."});
    // The next connection's frames are read.
    source.NewConnection();
    source.Receive(PortFrame(6));
    Settle();
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{6}));
}

// A slow line: 1,200 bytes in each 30 s, in pieces a second apart, and a frame that waits for
// its length a byte at a time; both complete.
TEST_F(OstrelFrameReaderTest, AFrameOnASlowLineCompletes) {
    const Bytes frame = LongFrame(200);
    ASSERT_GT(frame.size(), 4000u);
    for (size_t sent = 0; sent < frame.size(); sent += 40) {
        source.Receive(Bytes(frame.begin() + static_cast<long>(sent),
                             frame.begin() + static_cast<long>(std::min(sent + 40, frame.size()))));
        reader.Step();
        reader.Step();
        tick.Advance(1000);
    }
    Settle();
    ASSERT_EQ(handler.messages.size(), 1u);
    EXPECT_EQ(OstrelPortSetRequest::Read(handler.messages[0]).size(), 200u);
    const Bytes next = PortFrame(7);
    for (size_t i = 0; i < next.size(); ++i) {
        source.Receive(Bytes{next[i]});
        reader.Step();
        tick.Advance(i < 5 ? 900 : 10);
    }
    Settle();
    EXPECT_EQ(handler.messages.size(), 2u);
    EXPECT_EQ(source.closed, 0);
    EXPECT_TRUE(handler.traces.empty());
}

// The reader's warnings come once per run of failures of a connection: a frame taken, or a new
// connection, starts a new run.
TEST_F(OstrelFrameReaderTest, EachRunOfStalledFramesIsWarnedOfOnce) {
    const Bytes frame = PortFrame(7);
    auto stall = [&] {
        source.Receive(Bytes(frame.begin(), frame.begin() + 30));
        Settle();
        tick.Advance(3001);
        reader.Step();
    };
    stall();
    stall();
    stall();
    EXPECT_EQ(handler.traces.size(), 1u);
    source.Receive(PortFrame(8));
    Settle();
    stall();
    EXPECT_EQ(handler.traces.size(), 2u);
    source.NewConnection();
    stall();
    EXPECT_EQ(handler.traces.size(), 3u);
    EXPECT_EQ(Ports(), (std::vector<uint32_t>{8}));
}

} // namespace

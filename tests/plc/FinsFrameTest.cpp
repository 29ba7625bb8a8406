/*
 * Checks the FINS command and response encoders and decoders byte for byte, and the FINS/TCP
 * stream framing that carries them. Headers are built with FinsRequestHeader and turned into
 * response headers with FinsResponseHeader. Frames are then encoded and decoded back.
 * DecodeFinsTcpFrame is fed growing prefixes of a stream to see when it asks for more bytes, when
 * it returns one frame with the number of bytes it consumed, and when it reports the stream as
 * broken.
 */
#include "platform/plc/FinsFrame.h"

#include "tests/plc/PlcTestBytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace plc;
using Bytes = std::vector<uint8_t>;
using plctest::Hex;

TEST(FinsFrame, ReadAndWriteCommandsHaveTheirWireBytes) {
    // NetID 0, NodeID 10, UnitID 0 from our node 1.
    const FinsHeader header = FinsRequestHeader({0, 10, 0}, 1, 0x35);
    // Parameters are big-endian after the ten header bytes and the 01 01 command: address 100
    // becomes 00 64, then the bit byte 00, then the count 10 as 00 0A.
    EXPECT_EQ(EncodeFinsCommand({header, kFinsMemoryAreaRead, FinsReadParameters(0x82, 100, 10)}),
              Hex("80 00 02 00 0A 00 00 01 00 35 01 01 82 00 64 00 00 0A"));
    const uint16_t words[2] = {0x1234, 0xABCD};
    // The written words follow the count, also big-endian: 0x1234 goes out as 12 34.
    EXPECT_EQ(EncodeFinsCommand({header, kFinsMemoryAreaWrite, FinsWriteParameters(0xB0, 0x1FF, words, 2)}),
              Hex("80 00 02 00 0A 00 00 01 00 35 01 02 B0 01 FF 00 00 02 12 34 AB CD"));
    // A command with empty parameters is exactly the minimum size, so that minimum covers only the
    // header and the command code.
    EXPECT_EQ(EncodeFinsCommand({header, kFinsControllerStatusRead, {}}).size(), kFinsCommandMinSize);
}

TEST(FinsFrame, ResponseSwapsTheAddressesAndEchoesTheServiceId) {
    const FinsHeader request = FinsRequestHeader({1, 10, 2}, 7, 0x99);
    // The response header's destination is the request's source (node 7), and its source is the
    // request's destination (1, 10, 2). The service ID 0x99 is kept, as the encoded bytes show.
    FinsResponseFrame response{FinsResponseHeader(request), kFinsMemoryAreaRead, 0x8040, {0x00, 0xFF}};
    const Bytes bytes = EncodeFinsResponse(response);
    EXPECT_EQ(bytes, Hex("C0 00 02 00 07 00 01 0A 02 99 01 01 80 40 00 FF"));
    FinsResponseFrame decoded;
    ASSERT_TRUE(DecodeFinsResponse(bytes.data(), bytes.size(), &decoded));
    EXPECT_EQ(decoded.header, response.header);
    EXPECT_EQ(decoded.endCode, 0x8040);
    EXPECT_EQ(MaskFinsEndCode(decoded.endCode), 0);  // relay and CPU flags alone are no error
    // The top bit is dropped and the rest of the code is kept.
    EXPECT_EQ(MaskFinsEndCode(0x9103), 0x1103);
    EXPECT_EQ(decoded.data, (Bytes{0x00, 0xFF}));

    // A response is no command and the other way round; cut frames are neither.
    FinsCommandFrame command;
    EXPECT_FALSE(DecodeFinsCommand(bytes.data(), bytes.size(), &command));
    const Bytes asked = EncodeFinsCommand({request, kFinsMemoryAreaRead, {}});
    EXPECT_FALSE(DecodeFinsResponse(asked.data(), asked.size(), &decoded));
    // One byte short of the minimum is refused, even though the bytes themselves are a valid
    // response.
    EXPECT_FALSE(DecodeFinsResponse(bytes.data(), kFinsResponseMinSize - 1, &decoded));
    EXPECT_FALSE(DecodeFinsCommand(asked.data(), kFinsCommandMinSize - 1, &command));
    FinsMemoryAreaParameters parameters;
    // Read parameters take six bytes (area, two address bytes, bit, two count bytes), as in the
    // first test, so five bytes are refused.
    EXPECT_FALSE(DecodeFinsMemoryArea({0x82, 0x00, 0x64, 0x00, 0x00}, &parameters));
}

TEST(FinsTcpFrame, HandshakeFramesHaveTheirWireBytes) {
    // The length field 0C counts the twelve bytes after it: command, error code and the requested
    // node 0.
    EXPECT_EQ(EncodeFinsNodeRequest(0), Hex("46 49 4E 53 00 00 00 0C  00 00 00 00 00 00 00 00 00 00 00 00"));

    const Bytes reply = EncodeFinsNodeReply(0xEF, 10);
    ASSERT_EQ(reply.size(), 24u);
    FinsTcpFrame frame;
    size_t consumed = 0;
    // consumed reports the whole 24-byte frame, so a caller knows where the next frame begins.
    ASSERT_EQ(DecodeFinsTcpFrame(reply.data(), reply.size(), &frame, &consumed), FinsTcpDecode::kFrame);
    EXPECT_EQ(consumed, 24u);
    uint32_t client = 0, server = 0;
    ASSERT_TRUE(DecodeFinsNodeReply(frame, &client, &server));
    EXPECT_EQ(client, 0xEFu);
    EXPECT_EQ(server, 10u);
    // A node reply that carries an error code gives no nodes.
    frame.errorCode = kFinsTcpErrorNoFreeNode;
    EXPECT_FALSE(DecodeFinsNodeReply(frame, &client, &server));
}

TEST(FinsTcpFrame, StreamIsCutIntoFramesAndBrokenStreamsShowAtOnce) {
    const Bytes one = EncodeFinsTcpFrame(kFinsTcpFrameSend, 0, {1, 2, 3});
    Bytes stream = one;
    stream.insert(stream.end(), one.begin(), one.end());
    FinsTcpFrame frame;
    size_t consumed = 0;
    // Every prefix shorter than one frame, even zero bytes, asks for more rather than failing.
    for (size_t size = 0; size < one.size(); ++size)
        EXPECT_EQ(DecodeFinsTcpFrame(stream.data(), size, &frame, &consumed), FinsTcpDecode::kNeedMore) << size;
    // With two frames back to back, only the first is returned, and consumed stops at its end.
    ASSERT_EQ(DecodeFinsTcpFrame(stream.data(), stream.size(), &frame, &consumed), FinsTcpDecode::kFrame);
    EXPECT_EQ(consumed, one.size());
    EXPECT_EQ(frame.command, kFinsTcpFrameSend);
    EXPECT_EQ(frame.data, (Bytes{1, 2, 3}));

    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case broken[] = {
        {"not FINS", {'F', 'I', 'X'}},
        {"length below 8", {'F', 'I', 'N', 'S', 0, 0, 0, 7}},
        {"length past the largest frame", {'F', 'I', 'N', 'S', 0, 0, 0x08, 0x00}},
        {"length of 4 GiB", {'F', 'I', 'N', 'S', 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    // Each broken header is reported as soon as its first bytes show it, without waiting for a
    // frame's worth of bytes. "FIX" already differs from the FINS magic after three bytes, and a
    // bad length is known after eight.
    for (const Case& c : broken)
        EXPECT_EQ(DecodeFinsTcpFrame(c.bytes.data(), c.bytes.size(), &frame, &consumed), FinsTcpDecode::kBroken)
            << c.name;
}

} // namespace

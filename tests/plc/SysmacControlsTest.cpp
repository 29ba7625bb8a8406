/*
 * Checks the Sysmac controls: area codes resolved to a FINS area byte and first word, the hex text
 * of words, settings that make opening fail, run status and area texts against a
 * FinsSimulatorChild over UDP and TCP, requests refused before sending, and the write each
 * family's setter sends.
 */
#include "platform/plc/SysmacControls.h"

#include "platform/plc/PlcLinkResult.h"
#include "tests/support/ClosedPort.h"
#include "tests/support/FinsSimulatorChild.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using namespace plc;
using Bytes = std::vector<uint8_t>;
using testsupport::FinsSimulatorChild;

// The simulator's address and the port of the protocol, "UDP" or "TCP" in any case.
void Configure(SysmacControl& control, const FinsSimulatorChild& simulator, const std::string& protocol) {
    control.set_IP("127.0.0.1");
    control.set_Protocol(protocol);
    // Only the spellings "TCP" and "tcp" pick the simulator's TCP port; any other protocol string
    // gets its UDP port, while set_Protocol still receives the string unchanged.
    const bool tcp = protocol == "TCP" || protocol == "tcp";
    control.set_Port(tcp ? simulator.TcpPort() : simulator.UdpPort());
    control.set_NodeID(1);
}

TEST(SysmacControls, AreaCodesAreFinsAreaAndFirstWord) {
    uint8_t area = 0;
    int word = 0;
    // The code's top byte is the area and its low 16 bits the first word: 0x800428 gives area 0x80
    // and 0x0428 = 1064, and address 5 then makes 1069.
    EXPECT_EQ(ResolveSysmacArea(0x800428, 5, 1, &area, &word), kOk);  // HR 5 on the C family
    EXPECT_EQ(area, 0x80);
    EXPECT_EQ(word, 1069);
    // The highest accepted address on a base of 0x8000 lands exactly on word 0xFFFF; address
    // 0x8000 would go past it and is refused below.
    EXPECT_EQ(ResolveSysmacArea(0x898000, 0x7FFF, 1, &area, &word), kOk);
    EXPECT_EQ(word, 0xFFFF);
    // 65000 + 536 words end at word 65535, the last one 16 bits can address; 537 words are refused
    // below.
    EXPECT_EQ(ResolveSysmacArea(0x820000, 65000, 536, &area, &word), kOk);
    struct Refused {
        int32_t code, address, count;
    };
    // Each refused case breaks one rule: code 0, no area byte, more than 24 bits, a word past
    // 0xFFFF, a range past it, a negative address, or a zero count.
    for (const Refused& r : {Refused{0, 100, 1}, Refused{0x1234, 0, 1}, Refused{0x1000000, 0, 1},
                             Refused{0x898000, 0x8000, 1}, Refused{0x820000, 65000, 537}, Refused{0x820000, -1, 1},
                             Refused{0x820000, 0, 0}})
        EXPECT_EQ(ResolveSysmacArea(r.code, r.address, r.count, &area, &word), kDeviceUnavailable)
            << std::hex << r.code << " " << std::dec << r.address << " " << r.count;
}

// Formatting always writes upper case, parsing takes either case, and parsing fails on text
// shorter than four digits per word or on a non-hex digit.
TEST(SysmacControls, WordsTravelAsFourUpperCaseHexDigits) {
    const uint16_t words[3] = {0x00FF, 0x1170, 0xABCD};
    EXPECT_EQ(FormatSysmacWords(words, 3), "00FF1170ABCD");
    uint16_t back[3] = {};
    ASSERT_TRUE(ParseSysmacWords("00ff1170AbCd", 3, back));
    EXPECT_EQ(back[2], 0xABCD);
    EXPECT_FALSE(ParseSysmacWords("00FF117", 2, back));
    EXPECT_FALSE(ParseSysmacWords("00FG", 1, back));
}

TEST(SysmacControls, SettingsTheLinkCannotUseFailTheOpen) {
    struct Case {
        const char* name;
        std::function<void(TSYSMAC_CS1&)> set;
        int result;
    };
    const Case cases[] = {
        {"serial Host Link", [](TSYSMAC_CS1& c) { c.set_Protocol("Host Link"); }, kLinkKindUnavailable},
        {"no address", [](TSYSMAC_CS1& c) { c.set_IP(""); }, kNotConfigured},
        {"port 0", [](TSYSMAC_CS1& c) { c.set_Port(0); }, kNotConfigured},
        {"node past 255", [](TSYSMAC_CS1& c) { c.set_NodeID(300); }, kNotConfigured},
        {"negative network", [](TSYSMAC_CS1& c) { c.set_NetID(-1); }, kNotConfigured},
        {"local node past 255", [](TSYSMAC_CS1& c) { c.set_LocalNode(256); }, kNotConfigured},
    };
    // Each case starts from a control with only the address set, so "no address" clears it, and
    // the same failure must come back from opening, from the run status and from a read.
    for (const Case& c : cases) {
        TSYSMAC_CS1 control;
        control.set_IP("127.0.0.1");
        c.set(control);
        EXPECT_EQ(control.set_Active(true), c.result) << c.name;
        EXPECT_EQ(control.get_RunStatus(), c.result) << c.name;
        std::string text;
        EXPECT_EQ(control.readArea(0x820000, 0, 1, &text), c.result) << c.name;
    }
}

TEST(SysmacControls, RunStatusIsTheControllerStatusByteOverEitherProtocol) {
    // The simulator is started to report status 5, which get_RunStatus must return over both
    // protocols.
    FinsSimulatorChild simulator({"--run-status", "5"});
    ASSERT_TRUE(simulator.Ready());
    for (const char* protocol : {"UDP", "tcp"}) {
        TSYSMAC_CV control;
        Configure(control, simulator, protocol);
        EXPECT_EQ(control.set_Active(true), kOk) << protocol;
        EXPECT_EQ(control.get_RunStatus(), 5) << protocol;
        EXPECT_EQ(control.set_Active(false), kOk);
        EXPECT_FALSE(control.get_Active());
    }

    // A failed connect is the run status until the control is activated again.
    testsupport::ClosedPort closed;
    TSYSMAC_CV control;
    control.set_IP("127.0.0.1");
    control.set_Protocol("TCP");
    control.set_Port(closed.Port());
    // Nothing listens on the closed port, so opening over TCP fails and the run status keeps that
    // failure.
    EXPECT_EQ(control.set_Active(true), kConnectFailed);
    EXPECT_EQ(control.get_RunStatus(), kConnectFailed);
}

TEST(SysmacControls, AreaTextsGoBothWaysAndUnsendableRequestsStayHome) {
    // --log makes the simulator record each request it receives, so the test can count them.
    FinsSimulatorChild simulator({"--log"});
    ASSERT_TRUE(simulator.Ready());
    TSYSMAC_CS1 control;
    Configure(control, simulator, "UDP");
    ASSERT_EQ(control.set_Active(true), kOk);
    ASSERT_EQ(control.writeArea(0x820000, 100, 3, "00FF1170abcd"), kOk);
    std::string text;
    ASSERT_EQ(control.readArea(0x820000, 100, 3, &text), kOk);
    EXPECT_EQ(text, "00FF1170ABCD");
    // The checks below rely on this call having emptied the log: afterwards it must stay empty,
    // showing that none of the refused calls reached the simulator.
    ASSERT_EQ(simulator.Requests().size(), 2u);

    EXPECT_EQ(control.readArea(0, 100, 1, &text), kDeviceUnavailable);
    EXPECT_EQ(control.writeArea(0, 100, 1, "0001"), kDeviceUnavailable);
    EXPECT_EQ(control.readArea(0x820000, 65535, 2, &text), kDeviceUnavailable);
    EXPECT_EQ(control.writeArea(0x820000, 0, 2, "0001"), kDeviceUnavailable);  // text short of 2 words
    EXPECT_EQ(control.set_ExDM(0, 0, 1), kDeviceUnavailable);
    EXPECT_TRUE(simulator.Requests().empty());
}

TEST(SysmacControls, SettersWriteTheirFamilysWord) {
    FinsSimulatorChild simulator({"--log"});
    ASSERT_TRUE(simulator.Ready());
    TSYSMAC_C c;
    TSYSMAC_CS1 cs1;
    TSYSMAC_CV cv;
    for (SysmacControl* control : std::initializer_list<SysmacControl*>{&c, &cs1, &cv}) {
        Configure(*control, simulator, "UDP");
        ASSERT_EQ(control->set_Active(true), kOk);
    }
    struct Case {
        const char* name;
        std::function<int()> set;
        uint8_t area;
        uint16_t word;
    };
    // Expected words follow each family's map: C HR 5 is 1069 as in the area test, CS1 counters
    // sit 0x8000 above timers in area 0x89, and set_ExDM's first argument becomes the area byte
    // itself, 163 being 0xA3.
    const Case cases[] = {
        {"C AR", [&] { return c.set_AR(5, 7); }, 0x80, 0x048C + 5},
        {"C HR", [&] { return c.set_HR(5, 7); }, 0x80, 1069},
        {"C LR", [&] { return c.set_LR(5, 7); }, 0x80, 0x03E8 + 5},
        {"C TIMCNT", [&] { return c.set_TIMCNT(5, 7); }, 0x81, 5},
        {"C CIO", [&] { return c.set_CIO(5, 7); }, 0x80, 5},
        {"C DM", [&] { return c.set_DM(5, 7); }, 0x82, 5},
        {"C ExDM", [&] { return c.set_ExDM(0x93, 5, 7); }, 0x93, 5},
        {"CS1 AR", [&] { return cs1.set_AR(5, 7); }, 0xB3, 5},
        {"CS1 HR", [&] { return cs1.set_HR(5, 7); }, 0xB2, 5},
        {"CS1 TIM", [&] { return cs1.set_TIM(5, 7); }, 0x89, 5},
        {"CS1 CNT", [&] { return cs1.set_CNT(5, 7); }, 0x89, 0x8005},
        {"CS1 CIO", [&] { return cs1.set_CIO(5, 7); }, 0xB0, 5},
        {"CS1 WR", [&] { return cs1.set_WR(5, 7); }, 0xB1, 5},
        {"CS1 DM", [&] { return cs1.set_DM(5, 7); }, 0x82, 5},
        {"CS1 ExDM", [&] { return cs1.set_ExDM(163, 5, 7); }, 0xA3, 5},
        {"CV A", [&] { return cv.set_A(5, 7); }, 0x80, 0x0B05},
        {"CV G", [&] { return cv.set_G(5, 7); }, 0x80, 0x0A05},
        {"CV TIM", [&] { return cv.set_TIM(5, 7); }, 0x81, 5},
        {"CV CNT", [&] { return cv.set_CNT(5, 7); }, 0x81, 0x0805},
        {"CV CIO", [&] { return cv.set_CIO(5, 7); }, 0x80, 5},
        {"CV DM", [&] { return cv.set_DM(5, 7); }, 0x82, 5},
        {"CV ExDM", [&] { return cv.set_ExDM(0x97, 5, 7); }, 0x97, 5},
    };
    for (const Case& k : cases) {
        k.set();  // the simulator of one family does not know every area: only the request counts
        const std::optional<Bytes> request = simulator.NextRequest();
        ASSERT_TRUE(request) << k.name;
        // A one-word FINS memory-area write is 20 bytes: a 10-byte header, command 01 02, the area
        // at 12, the word at 13 and 14, then bit and count, and the value at 18 and 19.
        ASSERT_EQ(request->size(), 20u) << k.name;
        EXPECT_EQ((*request)[11], 0x02) << k.name;  // a memory-area write
        EXPECT_EQ((*request)[12], k.area) << k.name;
        EXPECT_EQ((*request)[13] << 8 | (*request)[14], k.word) << k.name;
        EXPECT_EQ((*request)[18] << 8 | (*request)[19], 7) << k.name;
    }
}

} // namespace

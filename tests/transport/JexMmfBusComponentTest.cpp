// test-labels: tsan
// The bus components' own surface: defaults, the design state, sends that fail before they
// reach the buffer, message templates, and events on the GUI thread.
#include "platform/ManualGuiLoop.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfBusTestKit.h"
#include "tests/transport/MmfEventLog.h"
#include "tests/transport/MmfRawPeer.h"

#include <gtest/gtest.h>
#include <thread>

using mmftest::EventLog;
using namespace std::chrono_literals;

namespace {

// Checks the values every bus kind starts with. The GetAcceptSentEvent check is compiled in only
// for bus types that have that getter, so one template serves every kind.
template <class Bus> void ExpectDefaults(Bus& bus) {
    EXPECT_EQ(bus.GetMmfEventId(), "");
    EXPECT_EQ(bus.GetVersion(), "1.01");
    EXPECT_TRUE(bus.GetMaster());
    EXPECT_TRUE(bus.GetThreadEventEnabled());
    EXPECT_FALSE(bus.GetIsConnected());
    if constexpr (requires { bus.GetAcceptSentEvent(); }) {
        EXPECT_FALSE(bus.GetAcceptSentEvent());
    }
}

} // namespace

TEST(MmfBusComponent, DefaultsAndTheDesignStateOfEveryKind) {
    // Captures message boxes so the test can assert at the end that none were shown.
    testsupport::MessageBoxRecorder boxes;
    platform::Component designer(nullptr, true);
    {
        JexMmfEventBus bus;
        ExpectDefaults(bus);
        // A bus owned by designer must report the same defaults as one without an owner.
        JexMmfEventBus designed(&designer);
        ExpectDefaults(designed);
    }
    {
        JexMmfEventBusProvider bus;
        ExpectDefaults(bus);
        JexMmfBufferEventBus bytes;
        ExpectDefaults(bytes);
        JexMmfBufferEventBusProvider bytesProvider;
        ExpectDefaults(bytesProvider);
    }
    // Designed: nothing runs, nothing is opened, nothing is reported.
    EventLog log;
    JexMmfEventBus designed(&designer);
    log.Attach(designed);
    // Every call here would act on a running bus, yet the log must stay empty and no box may
    // appear.
    designed.SetXmlText("<Messages><Item Name=\"A\"><Message/></Item></Messages>");
    designed.Open();
    designed.SendMessage("C", "M", JexXmlItem());
    // The text holds an item named "A", but a designed bus still returns an item of the empty
    // item's type.
    EXPECT_EQ(designed.LoadMessage("A").GetType(), JexXmlItem().GetType());
    // Gives any stray asynchronous event time to reach the log before it is checked, so a late
    // event cannot slip past the zero count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(log.Size(), 0u);
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(MmfBusComponent, SendsThatCannotGoFailWithTheirIdsAndData) {
    testsupport::MessageBoxRecorder boxes;
    EventLog log;
    JexMmfEventBus typed;
    log.Attach(typed);
    JexXmlItem item = mmftest::PayloadItem("fail", 1, 5);
    // typed was never opened, so the send fails with -1. The event must still carry the channel,
    // the message id, the encoded item and the sender.
    typed.SendMessage("Ch", "Before", item);
    ASSERT_TRUE(log.WaitCount(-1, 1));
    auto failed = log.WithCode(-1)[0];
    EXPECT_EQ(failed.channelId, "Ch");
    EXPECT_EQ(failed.messageId, "Before");
    EXPECT_TRUE(failed.data == mmftest::Encode(item));
    EXPECT_EQ(failed.sender, &typed);

    EventLog bytesLog;
    JexMmfBufferEventBusProvider bytes;
    bytesLog.Attach(bytes);
    bytes.SendMessage("Ch", "Before", "abc");
    ASSERT_TRUE(bytesLog.WaitCount(-1, 1));
    // The const char* overload sends the terminating zero as well, so "abc" arrives as four bytes.
    EXPECT_EQ(bytesLog.WithCode(-1)[0].data, std::string("abc\0", 4));

    // Larger than any bus carries: refused at once, without a copy of the caller's bytes.
    bytes.SetMmfEventId(testsupport::UniqueName("mmfhuge"));
    bytes.Open();
    char small[4] = {};
    // The length is 2^30 + 1 = 1073741825 while small holds four bytes. The bus must refuse on the
    // length alone without reading from small, so the -3 event carries no data.
    bytes.SendMessage("Ch", "Huge", small, (1 << 30) + 1);
    ASSERT_TRUE(bytesLog.WaitCount(-3, 1));
    EXPECT_EQ(bytesLog.WithCode(-3)[0].messageId, "Huge");
    EXPECT_TRUE(bytesLog.WithCode(-3)[0].data.empty());
    EXPECT_TRUE(boxes.Boxes().empty());
}

TEST(MmfBusComponent, ANegativeLengthSendsAnEmptyMessage) {
    const std::string id = testsupport::UniqueName("mmfneg");
    // The peer serves the other side (false) with the byte-bus infix, so it reads what bus writes.
    mmftest::RawPeer peer(id, false, "MMF_BUFFER_EVENT");
    EventLog log;
    JexMmfBufferEventBus bus;
    log.Attach(bus);
    bus.SetMmfEventId(id);
    bus.Open();
    char bytes[8] = {1, 2, 3};
    // A length of -5 is treated as zero: the peer sees one fragment with dataLength 0, and the
    // sent event has empty data.
    bus.SendMessage("Neg", "M", bytes, -5);
    mmftest::RawPeer::Taken taken;
    ASSERT_TRUE(peer.TakeMessageFragment(taken));
    EXPECT_EQ(taken.fragment.count, 1);
    EXPECT_EQ(taken.fragment.dataLength, 0);
    ASSERT_TRUE(log.WaitCount(2, 1));
    EXPECT_TRUE(log.WithCode(2)[0].data.empty());
}

TEST(MmfBusComponent, TemplatesAreReadFromXmlTextAndLoadedAsCopies) {
    const std::string text =
        "<Messages>\n"
        " <Item Name=\"A\"><Message><Name>first</Name></Message></Item>\n"
        " <Item Name=\"A\"><Message><Name>second</Name></Message></Item>\n"
        " <Item Name=\" \t \"><Message><Name>blank</Name></Message></Item>\n"
        " <Item><Message><Name>unnamed</Name></Message></Item>\n"
        " <Item Name=\" Padded \"><Message><Name>padded</Name></Message></Item>\n"
        " <Item Name=\"Empty\"></Item>\n"
        "</Messages>";
    JexMmfEventBus bus;
    JexMmfEventBusProvider provider;
    bus.SetXmlText(text);
    provider.SetXmlText(text);
    const JexXmlItem none;
    struct Case {
        const char* name;
        const char* expected; // the Name field; null: an empty item
    };
    // "A" appears twice and the later item wins. Stored names are trimmed, so "Padded" matches but
    // " Padded " does not. Lookup is case-sensitive ("a" misses). Blank and unnamed items cannot
    // be reached with "". "Empty" has no Message child and yields an empty item.
    const Case cases[] = {{"A", "second"}, {"Padded", "padded"}, {"a", nullptr},      {" Padded ", nullptr},
                          {"", nullptr},   {"Empty", nullptr},   {"Missing", nullptr}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The typed bus and the provider must give the same result for every name.
        for (JexXmlItem loaded : {bus.LoadMessage(c.name), provider.LoadMessage(c.name)}) {
            if (c.expected) {
                EXPECT_EQ(loaded.GetTagName(), "Message");
                EXPECT_EQ(loaded.Item("Name").ToString(), c.expected);
            } else {
                EXPECT_EQ(loaded.GetType(), none.GetType());
                EXPECT_EQ(loaded.GetCount(), 0);
            }
        }
    }
    // A loaded template is a copy: filling it in leaves the template as it was.
    JexXmlItem filled;
    // The out-parameter overload fills filled; changing it must leave the stored template
    // unchanged.
    bus.LoadMessage("A", filled);
    filled.Item("Name").SetString("changed");
    EXPECT_EQ(bus.LoadMessage("A").Item("Name").ToString(), "second");
    // A new text replaces every template.
    bus.SetXmlText("<Messages><Item Name=\"B\"><Message/></Item></Messages>");
    EXPECT_EQ(bus.LoadMessage("A").GetType(), none.GetType());
    EXPECT_EQ(bus.LoadMessage("B").GetTagName(), "Message");
}

TEST(MmfBusComponent, WithoutThreadEventsTheEventsComeOnTheGuiThreadAndAThrowingHandlerLosesOnlyItsOwn) {
    platform::ManualGuiLoop loop;
    platform::GuiLoopScope scope(loop);
    loop.SetRunning(true);
    std::mutex lock;
    std::vector<std::pair<std::string, std::thread::id>> calls;
    JexMmfBufferEventBus bus;
    // Set before Open, because the setting only reaches the worker when the bus opens.
    bus.SetThreadEventEnabled(false);
    bus.SetMmfEventId(testsupport::UniqueName("mmfgui"));
    bus.SetOnTransactionError([&](platform::Component*, int code, const std::string&, const std::string& m,
                                  const unsigned char*, int) {
        {
            std::lock_guard<std::mutex> guard(lock);
            calls.emplace_back(m + " " + std::to_string(code), std::this_thread::get_id());
        }
        // The throw for "First" must cost only its own call: "Second" is still delivered and
        // recorded.
        if (m == "First") throw std::runtime_error("handler fails");
    });
    bus.Open(); // the setting reaches the worker here
    // Each oversized send fails with -3 before any buffer is touched, so the null data pointer is
    // never read.
    bus.SendMessage("C", "Huge", nullptr, (1 << 30) + 1);
    bus.SendMessage("C", "First", nullptr, (1 << 30) + 1);
    bus.SendMessage("C", "Second", nullptr, (1 << 30) + 1);
    // The loop is not pumped during this wait, so no handler may have run yet.
    std::this_thread::sleep_for(100ms);
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_TRUE(calls.empty()) << "raised outside the GUI loop";
    }
    // Pumps the loop on this thread for up to 5 s until all three calls are recorded.
    ASSERT_TRUE(loop.RunUntil(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            return calls.size() >= 3;
        },
        5s));
    std::lock_guard<std::mutex> guard(lock);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, "Huge -3");
    EXPECT_EQ(calls[1].first, "First -3");
    EXPECT_EQ(calls[2].first, "Second -3");
    // Every handler ran on the test's own thread, the one pumping the loop.
    for (auto& call : calls) EXPECT_EQ(call.second, std::this_thread::get_id());
}

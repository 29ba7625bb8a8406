// test-labels: tsan
#include "transport/JexAppEventBus.h"

#include "platform/ManualGuiLoop.h"
#include "tests/support/FakeTick.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The bus's delivery stops before the test program exits.
class BusEnvironment : public ::testing::Environment {
public:
    void TearDown() override { JexAppEventBusGroup::Shutdown(); }
};
[[maybe_unused]] const auto* const busEnvironment = ::testing::AddGlobalTestEnvironment(new BusEnvironment);

JexXmlItem MakeData(int number) {
    JexXmlItem item;
    item.SetTagName("Message");
    item.SetAttribute("Name", "Probe");
    item.GetOrAddItem("Number").SetU4Value(static_cast<uint32_t>(number));
    item.GetOrAddItem("Text").SetString("text " + std::to_string(number));
    return item;
}

std::string Id(int number) { return "M" + std::to_string(number); }

struct Received {
    platform::Component* sender;
    std::string channelId;
    std::string messageId;
    std::string xml;
    std::thread::id thread;
};

// What one receiver got on the test's own channel (other tests' stray messages are ignored).
class Inbox {
public:
    explicit Inbox(std::string channel) : channel_(std::move(channel)) {}

    JexAppEventBus::MessageEvent Handler() {
        return [this](platform::Component* sender, std::string channelId, std::string messageId, JexXmlItem& data) {
            Record(sender, channelId, messageId, data);
        };
    }
    bool Record(platform::Component* sender, const std::string& channelId, const std::string& messageId,
                JexXmlItem& data) {
        if (channelId != channel_) return false;
        std::lock_guard<std::mutex> guard(lock_);
        messages_.push_back({sender, channelId, messageId, data.GetXmlText(), std::this_thread::get_id()});
        return true;
    }
    std::vector<Received> Messages() const {
        std::lock_guard<std::mutex> guard(lock_);
        return messages_;
    }
    bool Has(const std::string& messageId) const {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto& m : messages_)
            if (m.messageId == messageId) return true;
        return false;
    }
    std::vector<std::string> Ids() const {
        std::vector<std::string> ids;
        for (const auto& m : Messages()) ids.push_back(m.messageId);
        return ids;
    }

private:
    std::string channel_;
    mutable std::mutex lock_;
    std::vector<Received> messages_;
};

// The test's main thread is the GUI thread of a manual GUI loop that it drives while waiting.
class AppEventBusTest : public ::testing::Test {
protected:
    bool Until(const std::function<bool()>& done, milliseconds timeout = milliseconds(15000)) {
        return loop.RunUntil(done, timeout);
    }
    // A round of a table gets a channel of its own: what an earlier round posted may still be
    // on its way to the GUI side.
    void NewChannel() { channel = testsupport::UniqueName("AppBusChannel"); }

    platform::ManualGuiLoop loop;
    platform::GuiLoopScope scope{loop};
    std::string channel = testsupport::UniqueName("AppBusChannel");
};

enum class Where { SharedWorker, GuiThread, OwnWorker };

struct Mode {
    const char* name;
    bool threadEventEnabled;
    bool sharedThread;
    Where where;
};

const Mode kModes[] = {
    {"shared worker", true, true, Where::SharedWorker},
    {"GUI side", false, true, Where::GuiThread},
    {"own timer, thread mode", true, false, Where::OwnWorker},
    {"own timer, GUI mode", false, false, Where::GuiThread},
};

void Configure(JexAppEventBus& bus, const Mode& mode) {
    bus.SetThreadEventEnabled(mode.threadEventEnabled);
    bus.SetSharedThread(mode.sharedThread);
}

TEST_F(AppEventBusTest, EveryModeDeliversInOrderOnItsThreadAndNeverToTheSender) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        NewChannel();
        Inbox senderInbox(channel), receiverInbox(channel), probeInbox(channel);
        JexAppEventBus sender, receiver, probe; // probe: default settings, marks the shared worker
        sender.SetOnMessageReceived(senderInbox.Handler());
        receiver.SetOnMessageReceived(receiverInbox.Handler());
        probe.SetOnMessageReceived(probeInbox.Handler());
        Configure(receiver, mode);

        const int count = 20;
        for (int i = 0; i < count; ++i) sender.SendMessage(channel, Id(i), MakeData(i));
        ASSERT_TRUE(Until([&] { return receiverInbox.Has(Id(count - 1)) && probeInbox.Has(Id(count - 1)); }));
        // Once the sender has the probe's later message, every earlier one has been walked.
        probe.SendMessage(channel, "Sentinel", MakeData(-1));
        ASSERT_TRUE(Until([&] { return senderInbox.Has("Sentinel"); }));

        EXPECT_EQ(senderInbox.Ids(), std::vector<std::string>{"Sentinel"});
        auto got = receiverInbox.Messages();
        std::erase_if(got, [](const Received& m) { return m.messageId == "Sentinel"; });
        ASSERT_EQ(got.size(), static_cast<size_t>(count));
        std::thread::id sharedWorker = probeInbox.Messages()[0].thread;
        EXPECT_NE(sharedWorker, std::this_thread::get_id());
        for (int i = 0; i < count; ++i) {
            EXPECT_EQ(got[i].sender, &receiver);
            EXPECT_EQ(got[i].channelId, channel);
            EXPECT_EQ(got[i].messageId, Id(i));
            EXPECT_EQ(got[i].xml, MakeData(i).GetXmlText());
            switch (mode.where) {
            case Where::SharedWorker: EXPECT_EQ(got[i].thread, sharedWorker); break;
            case Where::GuiThread: EXPECT_EQ(got[i].thread, std::this_thread::get_id()); break;
            case Where::OwnWorker:
                EXPECT_NE(got[i].thread, sharedWorker);
                EXPECT_NE(got[i].thread, std::this_thread::get_id());
                break;
            }
        }
    }
}

TEST_F(AppEventBusTest, AcceptSentEventDeliversOwnMessagesOnBothSides) {
    for (bool threadEventEnabled : {true, false}) {
        SCOPED_TRACE(threadEventEnabled ? "thread side" : "GUI side");
        NewChannel();
        Inbox senderInbox(channel);
        JexAppEventBus sender, other;
        sender.SetThreadEventEnabled(threadEventEnabled);
        sender.SetAcceptSentEvent(true);
        sender.SetOnMessageReceived(senderInbox.Handler());
        EXPECT_TRUE(sender.GetAcceptSentEvent());
        EXPECT_TRUE(sender.GetDevice()->GetAcceptSentEvent());

        sender.SendMessage(channel, "Own", MakeData(1));
        other.SendMessage(channel, "Other", MakeData(2));
        ASSERT_TRUE(Until([&] { return senderInbox.Has("Own") && senderInbox.Has("Other"); }));
        auto got = senderInbox.Messages();
        EXPECT_EQ(got[0].messageId, "Own");
        EXPECT_EQ(got[0].sender, &sender);
        EXPECT_EQ(got[0].xml, MakeData(1).GetXmlText());
    }
}

// Thread-mode own timer: a message goes out at once, not at the end of the 300 ms interval.
// Each round's first message makes the timer tick; the second one then finds it at the start
// of an interval, where only the wake makes it fire early. The best of three rounds counts, so
// a loaded machine does not fail it, while a missing wake fails every round.
TEST_F(AppEventBusTest, OwnTimerInThreadModeFiresAtOnce) {
    Inbox inbox(channel);
    JexAppEventBus sender, receiver;
    receiver.SetSharedThread(false);
    receiver.SetOnMessageReceived(inbox.Handler());
    long best = 1000000;
    for (int round = 0; round < 3; ++round) {
        sender.SendMessage(channel, "First" + std::to_string(round), MakeData(1));
        ASSERT_TRUE(Until([&] { return inbox.Has("First" + std::to_string(round)); }));
        auto sent = Clock::now();
        sender.SendMessage(channel, "Second" + std::to_string(round), MakeData(2));
        ASSERT_TRUE(Until([&] { return inbox.Has("Second" + std::to_string(round)); }));
        best = std::min<long>(best, std::chrono::duration_cast<milliseconds>(Clock::now() - sent).count());
    }
    EXPECT_LT(best, 250);
}

// GUI-mode own timer: a queued message waits for the timer's next 300 ms tick on the GUI
// thread (the GUI loop's timers count the injected tick).
TEST_F(AppEventBusTest, OwnTimerInGuiModeDeliversAtTheNextTick) {
    Inbox inbox(channel), probeInbox(channel);
    JexAppEventBus sender, probe;
    probe.SetOnMessageReceived(probeInbox.Handler());
    testsupport::FakeTick tick(1000); // the GUI loop's timers stand still until moved
    JexAppEventBus receiver;
    receiver.SetThreadEventEnabled(false);
    receiver.SetSharedThread(false); // its timer is armed now, at tick 1000
    receiver.SetOnMessageReceived(inbox.Handler());

    sender.SendMessage(channel, "Queued", MakeData(1));
    sender.SendMessage(channel, "Sentinel", MakeData(2));
    // The sentinel's arrival at the probe means the first message is in the own queue.
    ASSERT_TRUE(Until([&] { return probeInbox.Has("Sentinel"); }));
    loop.RunFor(milliseconds(50));
    EXPECT_TRUE(inbox.Messages().empty());
    tick.Advance(299);
    loop.RunFor(milliseconds(50));
    EXPECT_TRUE(inbox.Messages().empty());
    tick.Advance(1);
    ASSERT_TRUE(Until([&] { return inbox.Has("Queued"); }, milliseconds(5000)));
    auto got = inbox.Messages();
    EXPECT_EQ(got[0].messageId, "Queued");
    EXPECT_EQ(got[0].thread, std::this_thread::get_id());
    EXPECT_EQ(got[0].sender, &receiver);
}

// Without a running GUI loop nothing is queued for the GUI (neither the group's GUI side nor
// a GUI-mode own timer): such messages are dropped instead of piling up.
TEST_F(AppEventBusTest, NothingIsQueuedForTheGuiWhileNoLoopRuns) {
    Inbox guiSide(channel), ownGui(channel), probeInbox(channel);
    JexAppEventBus sender, probe, guiReceiver, ownGuiReceiver;
    probe.SetOnMessageReceived(probeInbox.Handler());
    guiReceiver.SetThreadEventEnabled(false);
    guiReceiver.SetOnMessageReceived(guiSide.Handler());
    ownGuiReceiver.SetThreadEventEnabled(false);
    ownGuiReceiver.SetSharedThread(false);
    ownGuiReceiver.SetOnMessageReceived(ownGui.Handler());

    loop.SetRunning(false);
    sender.SendMessage(channel, "WhileStopped", MakeData(1));
    sender.SendMessage(channel, "Sentinel", MakeData(2));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return probeInbox.Has("Sentinel"); }));
    loop.SetRunning(true);
    sender.SendMessage(channel, "WhileRunning", MakeData(3));
    ASSERT_TRUE(Until([&] { return guiSide.Has("WhileRunning") && ownGui.Has("WhileRunning"); }));
    EXPECT_FALSE(guiSide.Has("WhileStopped"));
    EXPECT_FALSE(ownGui.Has("WhileStopped"));
}

// A poster fed from outside waits for room on the bus; the delivery wakes it as it takes its
// batch, not at the end of the wait.
TEST_F(AppEventBusTest, APosterWaitingForRoomWakesWhenTheDeliveryTakesItsBatch) {
    loop.SetRunning(false); // the thread side alone
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<int> delivered{0};
    JexAppEventBus sender, holdingUp;
    holdingUp.SetOnMessageReceived([&](platform::Component*, std::string channelId, std::string, JexXmlItem&) {
        if (channelId == channel && delivered++ == 0) released.wait();
    });
    sender.SendMessage(channel, "First", MakeData(0));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return delivered == 1; }));
    for (int i = 1; i <= 8; ++i) sender.SendMessage(channel, Id(i), MakeData(i));
    EXPECT_FALSE(sender.WaitForRoom(8, milliseconds(50)));
    EXPECT_TRUE(sender.WaitForRoom(9, milliseconds(0)));

    std::thread releaser([&] {
        std::this_thread::sleep_for(milliseconds(20));
        release.set_value();
    });
    const auto waiting = Clock::now();
    EXPECT_TRUE(sender.WaitForRoom(1, milliseconds(10000)));
    EXPECT_LT(Clock::now() - waiting, milliseconds(5000));
    releaser.join();
    EXPECT_TRUE(testsupport::WaitUntil([&] { return delivered == 9; }));
}

// With no endpoint served on the GUI side nothing is kept for it: a GUI thread busy for seconds
// (a supervisor's wait for a program) holds no poster that waits for room.
TEST_F(AppEventBusTest, ABusyGuiThreadHoldsNoPosterWhileNoEndpointIsServedThere) {
    Inbox inbox(channel);
    JexAppEventBus sender, receiver;
    receiver.SetOnMessageReceived(inbox.Handler());
    // The loop runs, but this thread does not serve it while it posts.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(sender.WaitForRoom(64, milliseconds(5000))) << i;
        sender.SendMessage(channel, Id(i), MakeData(i));
    }
    EXPECT_TRUE(testsupport::WaitUntil([&] { return inbox.Messages().size() == 100; }));
    // Served on the GUI side, the endpoint gets what is posted from then on.
    receiver.SetThreadEventEnabled(false);
    sender.SendMessage(channel, "OnTheGuiSide", MakeData(0));
    ASSERT_TRUE(Until([&] { return inbox.Has("OnTheGuiSide"); }));
    EXPECT_EQ(inbox.Messages().back().thread, std::this_thread::get_id());
}

// An endpoint moved to the GUI side while a message posted before (with no endpoint there, so no
// copy kept for that side) waits for the thread side gets it on the GUI side.
TEST_F(AppEventBusTest, AnEndpointMovedToTheGuiSideGetsWhatWasPostedBefore) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> holding{false};
    Inbox inbox(channel);
    JexAppEventBus sender, holdingUp, receiver;
    holdingUp.SetOnMessageReceived([&](platform::Component*, std::string channelId, std::string messageId, JexXmlItem&) {
        if (channelId != channel || messageId != "Hold") return;
        holding = true;
        released.wait();
    });
    receiver.SetOnMessageReceived(inbox.Handler());
    sender.SendMessage(channel, "Hold", MakeData(0));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return holding.load(); }));
    sender.SendMessage(channel, "Posted", MakeData(1));
    receiver.SetThreadEventEnabled(false);
    release.set_value();
    ASSERT_TRUE(Until([&] { return inbox.Has("Posted"); }, milliseconds(5000))) << "on neither side";
    EXPECT_EQ(inbox.Messages().back().thread, std::this_thread::get_id());
}

struct ThrowCase {
    const char* name;
    bool bareEndpoint;
    bool threadEventEnabled;
    bool sharedThread;
    bool staysOnThatSide;
};

// A handler that throws loses only that message, except a bare endpoint served on the GUI
// side, which that side drops (it stays on the thread side).
TEST_F(AppEventBusTest, AThrowingHandlerLosesOnlyThatMessage) {
    const ThrowCase cases[] = {
        {"component, shared worker", false, true, true, true},
        {"component, GUI side", false, false, true, true},
        {"component, own timer", false, true, false, true},
        {"endpoint, shared worker", true, true, true, true},
        {"endpoint, own timer", true, true, false, true},
        {"endpoint, GUI side", true, false, true, false},
    };
    for (const ThrowCase& c : cases) {
        SCOPED_TRACE(c.name);
        NewChannel();
        Inbox inbox(channel), threadProbe(channel), guiProbe(channel);
        JexAppEventBus sender, threadSide, guiSide;
        threadSide.SetOnMessageReceived(threadProbe.Handler());
        guiSide.SetThreadEventEnabled(false);
        guiSide.SetOnMessageReceived(guiProbe.Handler());

        auto throwing = [&inbox](platform::Component* s, std::string ch, std::string id, JexXmlItem& d) {
            if (inbox.Record(s, ch, id, d) && id == Id(0)) throw std::runtime_error("handler failed");
        };
        std::unique_ptr<JexAppEventBus> component;
        std::unique_ptr<JexAppEventBusDevice> endpoint;
        if (c.bareEndpoint) {
            endpoint = std::make_unique<JexAppEventBusDevice>();
            endpoint->SetThreadEventEnabled(c.threadEventEnabled);
            endpoint->SetSharedThread(c.sharedThread);
            endpoint->SetOnMessageReceived(throwing);
        } else {
            component = std::make_unique<JexAppEventBus>();
            component->SetThreadEventEnabled(c.threadEventEnabled);
            component->SetSharedThread(c.sharedThread);
            component->SetOnMessageReceived(throwing);
        }

        for (int i = 0; i < 3; ++i) sender.SendMessage(channel, Id(i), MakeData(i));
        // Both sides have walked the first two messages once both probes have the third.
        ASSERT_TRUE(Until([&] { return threadProbe.Has(Id(2)) && guiProbe.Has(Id(2)); }));
        if (c.staysOnThatSide) {
            ASSERT_TRUE(Until([&] { return inbox.Has(Id(2)); }));
            EXPECT_EQ(inbox.Ids(), (std::vector<std::string>{Id(0), Id(1), Id(2)}));
        } else {
            EXPECT_EQ(inbox.Ids(), std::vector<std::string>{Id(0)});
            endpoint->SetThreadEventEnabled(true);
            sender.SendMessage(channel, "ThreadSide", MakeData(3));
            ASSERT_TRUE(Until([&] { return inbox.Has("ThreadSide"); }));
        }
    }
}

// A handler may post: the queue lock is not held during delivery, and the new message goes
// out on both sides after the current one.
TEST_F(AppEventBusTest, APostFromInsideAHandlerArrivesNext) {
    for (bool threadEventEnabled : {true, false}) {
        SCOPED_TRACE(threadEventEnabled ? "thread side" : "GUI side");
        NewChannel();
        Inbox senderInbox(channel), observerInbox(channel);
        JexAppEventBus sender, replier, observer;
        sender.SetOnMessageReceived(senderInbox.Handler());
        observer.SetThreadEventEnabled(threadEventEnabled);
        observer.SetOnMessageReceived(observerInbox.Handler());
        replier.SetThreadEventEnabled(threadEventEnabled);
        replier.SetOnMessageReceived([&](platform::Component* s, std::string ch, std::string id, JexXmlItem& d) {
            if (ch == channel && id == "Ping") static_cast<JexAppEventBus*>(s)->SendMessage(channel, "Pong", d);
        });

        sender.SendMessage(channel, "Ping", MakeData(7));
        ASSERT_TRUE(Until([&] { return senderInbox.Has("Pong") && observerInbox.Has("Pong"); }));
        EXPECT_EQ(observerInbox.Ids(), (std::vector<std::string>{"Ping", "Pong"}));
        EXPECT_EQ(senderInbox.Messages()[0].xml, MakeData(7).GetXmlText());
    }
}

TEST_F(AppEventBusTest, SwitchingTheFlagsMovesTheEndpointBetweenItsServers) {
    struct Step {
        bool sharedThread;
        bool threadEventEnabled;
        Where where;
    };
    const Step steps[] = {
        {true, true, Where::SharedWorker}, {false, true, Where::OwnWorker}, {false, false, Where::GuiThread},
        {false, true, Where::OwnWorker},   {true, true, Where::SharedWorker}, {true, false, Where::GuiThread},
        {true, true, Where::SharedWorker},
    };
    Inbox inbox(channel), probeInbox(channel);
    JexAppEventBus sender, receiver, probe;
    receiver.SetOnMessageReceived(inbox.Handler());
    probe.SetOnMessageReceived(probeInbox.Handler());
    int n = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(n);
        receiver.SetSharedThread(step.sharedThread);
        receiver.SetThreadEventEnabled(step.threadEventEnabled);
        EXPECT_EQ(receiver.GetSharedThread(), step.sharedThread);
        EXPECT_EQ(receiver.GetDevice()->GetSharedThread(), step.sharedThread);
        EXPECT_EQ(receiver.GetDevice()->GetThreadEventEnabled(), step.threadEventEnabled);
        sender.SendMessage(channel, Id(n), MakeData(n));
        ASSERT_TRUE(Until([&] { return inbox.Has(Id(n)) && probeInbox.Has(Id(n)); }));
        std::thread::id sharedWorker = probeInbox.Messages().back().thread;
        std::thread::id got = inbox.Messages().back().thread;
        switch (step.where) {
        case Where::SharedWorker: EXPECT_EQ(got, sharedWorker); break;
        case Where::GuiThread: EXPECT_EQ(got, std::this_thread::get_id()); break;
        case Where::OwnWorker:
            EXPECT_NE(got, sharedWorker);
            EXPECT_NE(got, std::this_thread::get_id());
            break;
        }
        ++n;
    }
    EXPECT_EQ(inbox.Messages().size(), static_cast<size_t>(n));
}

TEST_F(AppEventBusTest, TemplatesByName) {
    const std::string text = std::string("<Messages>\r\n") +
                             "  <Item Name=\"Alpha\"><Message><Name>first</Name></Message></Item>\r\n" +
                             "  <Item Name=\"Beta\"><Message><Name>beta</Name></Message></Item>\r\n" +
                             "  <Item Name=\"Alpha\"><Message><Name>second</Name></Message></Item>\r\n" +
                             "  <Item Name=\" \x01\t\x1f \"><Message><Name>blank</Name></Message></Item>\r\n" +
                             "  <Item Name=\"\x02 Gamma\x7\"><Message><Name>gamma</Name></Message></Item>\r\n" +
                             "  <Item><Message><Name>nameless</Name></Message></Item>\r\n" +
                             "  <Item Name=\"Empty\"></Item>\r\n" + "</Messages>";
    JexAppEventBus bus;
    bus.SetXmlText(text);
    const JexXmlItem empty;
    struct Case {
        const char* name;
        const char* value; // the Name field of the template; null: an empty item
    };
    const Case cases[] = {
        {"Alpha", "second"}, {"Beta", "beta"}, {"Gamma", "gamma"},   {"alpha", nullptr},
        {"Missing", nullptr}, {"", nullptr},   {"Empty", nullptr},   {" \x01\t\x1f ", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JexXmlItem got = bus.LoadMessage(c.name);
        if (c.value) {
            EXPECT_EQ(got.GetTagName(), "Message");
            EXPECT_EQ(got.Item("Name").ToString(), c.value);
        } else {
            EXPECT_EQ(got.GetXmlText(), empty.GetXmlText());
            EXPECT_EQ(got.GetTagName(), empty.GetTagName());
            EXPECT_EQ(got.GetCount(), 0);
        }
    }
    // A copy: changing it leaves the template as it was.
    bus.LoadMessage("Beta").Item("Name").SetString("changed");
    EXPECT_EQ(bus.LoadMessage("Beta").Item("Name").ToString(), "beta");
    // New text replaces every template.
    bus.SetXmlText("<Messages><Item Name=\"Delta\"><Message><Name>delta</Name></Message></Item></Messages>");
    EXPECT_EQ(bus.LoadMessage("Alpha").GetCount(), 0);
    EXPECT_EQ(bus.LoadMessage("Delta").Item("Name").ToString(), "delta");
}

TEST_F(AppEventBusTest, AComponentInTheDesignerHasNoEndpoint) {
    platform::Component designer(nullptr, true);
    Inbox inbox(channel), designedInbox(channel);
    JexAppEventBus designed(&designer), other;
    other.SetOnMessageReceived(inbox.Handler());
    designed.SetOnMessageReceived(designedInbox.Handler());
    designed.SetSharedThread(false);
    designed.SetXmlText("<Messages><Item Name=\"A\"><Message><Name>a</Name></Message></Item></Messages>");

    EXPECT_EQ(designed.GetDevice(), nullptr);
    EXPECT_FALSE(designed.GetSharedThread());
    EXPECT_EQ(designed.LoadMessage("A").GetCount(), 0);
    designed.SendMessage(channel, "FromDesigner", MakeData(1));
    JexAppEventBus sender;
    sender.SendMessage(channel, "Sentinel", MakeData(2));
    ASSERT_TRUE(Until([&] { return inbox.Has("Sentinel"); }));
    loop.RunFor(milliseconds(50));
    EXPECT_EQ(inbox.Ids(), std::vector<std::string>{"Sentinel"});
    EXPECT_TRUE(designedInbox.Messages().empty());
}

// A receiver destroyed on another thread in the middle of a burst: its handler is never
// called once the destructor has returned (the heap block the handler writes to is freed at
// that moment, for the sanitizers to see).
TEST_F(AppEventBusTest, DestroyingAReceiverMidBurstEndsItsCalls) {
    for (const Mode& mode : kModes) {
        SCOPED_TRACE(mode.name);
        NewChannel();
        struct Probe {
            std::atomic<int> calls{0};
        };
        std::atomic<bool> destroyed{false};
        std::atomic<int> lateCalls{0};
        std::atomic<bool> done{false};
        auto* probe = new Probe;
        auto* receiver = new JexAppEventBus;
        Configure(*receiver, mode);
        receiver->SetOnMessageReceived([&, probe](platform::Component*, std::string ch, std::string, JexXmlItem&) {
            if (ch != channel) return;
            if (destroyed) ++lateCalls;
            ++probe->calls;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        });
        Inbox laterInbox(channel);
        JexAppEventBus sender, later;
        Configure(later, mode);
        later.SetOnMessageReceived(laterInbox.Handler());

        std::thread destroyer([&] {
            testsupport::WaitUntil([&] { return probe->calls >= 50; }, milliseconds(20000));
            delete receiver;
            destroyed = true;
            delete probe;
            done = true;
        });
        for (int i = 0; i < 1000; ++i) {
            sender.SendMessage(channel, Id(i), MakeData(i));
            if (i % 50 == 0) loop.ProcessMessages();
        }
        EXPECT_TRUE(Until([&] { return done.load(); }, milliseconds(30000)));
        destroyer.join();
        // Everything posted has been walked once the other receiver of the same mode has all.
        ASSERT_TRUE(Until([&] { return laterInbox.Has(Id(999)); }, milliseconds(30000)));
        EXPECT_EQ(lateCalls, 0);
    }
}

// Flags switched a thousand times while messages flow, from another thread and from the
// handler itself: nothing stalls, and the endpoint still works afterwards.
TEST_F(AppEventBusTest, FlagTogglesUnderTrafficNeverStall) {
    Inbox inbox(channel);
    JexAppEventBus sender, receiver;
    std::atomic<int> calls{0};
    std::atomic<bool> selfToggles{true};
    receiver.SetOnMessageReceived([&](platform::Component* s, std::string ch, std::string id, JexXmlItem& d) {
        if (!inbox.Record(s, ch, id, d)) return;
        if (++calls % 25 == 0 && selfToggles) receiver.SetSharedThread(!receiver.GetSharedThread());
    });
    std::atomic<bool> togglesDone{false};
    std::thread toggler([&] {
        for (int i = 0; i < 1000; ++i) {
            if (i % 2 == 0)
                receiver.SetSharedThread(!receiver.GetSharedThread());
            else
                receiver.SetThreadEventEnabled(!receiver.GetThreadEventEnabled());
        }
        togglesDone = true;
    });
    int sent = 0;
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!togglesDone && Clock::now() < deadline) {
        sender.SendMessage(channel, Id(sent), MakeData(sent));
        ++sent;
        loop.ProcessMessages();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    EXPECT_TRUE(togglesDone.load());
    toggler.join();
    // Calls still running may switch once more; then the shared worker serves the endpoint.
    selfToggles = false;
    loop.RunFor(milliseconds(100));
    receiver.SetSharedThread(true);
    receiver.SetThreadEventEnabled(true);
    sender.SendMessage(channel, "End", MakeData(-1));
    EXPECT_TRUE(Until([&] { return inbox.Has("End"); }));
    EXPECT_GT(calls, 0);
}

// Switching the own timer's mode replaces the timer, from another thread and from the handler
// itself; the queued messages still reach the handler one at a time and in order.
TEST_F(AppEventBusTest, OwnTimerSwitchesKeepOrderAndNeverOverlap) {
    JexAppEventBus sender, receiver;
    receiver.SetSharedThread(false);
    std::atomic<int> running{0}, overlaps{0}, disorder{0}, calls{0};
    std::atomic<int> last{-1};
    receiver.SetOnMessageReceived([&](platform::Component*, std::string ch, std::string, JexXmlItem& d) {
        if (ch != channel) return;
        if (++running > 1) ++overlaps;
        int number = static_cast<int>(d.Item("Number").GetU4Value());
        if (number <= last) ++disorder;
        last = number;
        if (++calls % 25 == 0) receiver.SetThreadEventEnabled(!receiver.GetThreadEventEnabled());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        --running;
    });
    std::atomic<bool> togglesDone{false};
    std::thread toggler([&] {
        for (int i = 0; i < 200; ++i) {
            receiver.SetThreadEventEnabled(!receiver.GetThreadEventEnabled());
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        togglesDone = true;
    });
    int sent = 0;
    auto deadline = Clock::now() + std::chrono::seconds(120);
    while (!togglesDone && Clock::now() < deadline) {
        sender.SendMessage(channel, Id(sent), MakeData(sent));
        ++sent;
        loop.ProcessMessages();
        std::this_thread::sleep_for(milliseconds(1));
    }
    EXPECT_TRUE(togglesDone.load());
    toggler.join();
    sender.SendMessage(channel, "End", MakeData(sent));
    // In GUI mode a batch waits for a 300 ms tick: the backlog takes a while.
    EXPECT_TRUE(Until([&] { return last == sent; }, milliseconds(60000)));
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(disorder, 0);
    EXPECT_GT(calls, 0);
}

// The process ends cleanly after the group's shutdown; a component in the designer makes no
// group; nothing is delivered after the shutdown.
TEST(AppEventBusProcess, ShutdownBeforeExit) {
    testsupport::ChildProcess child("app_event_bus_exit", {});
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
}

// A group whose delivery thread could not be made would swallow every message on its thread side
// for the life of the process: a box says so once, the next endpoint tries the thread again, and
// from then on every endpoint is served, those made before too.
TEST(AppEventBusProcess, AGroupWithoutItsDeliveryThreadGetsItFromTheNextEndpoint) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    testsupport::ChildProcess child("app_event_bus_nothread", {});
    EXPECT_EQ(child.Wait(std::chrono::seconds(60)), 0);
}

// The mutex that guards the making of a process's group has one name on the whole machine: a
// process stopped while it held it keeps another process's first component waiting for the
// bound only, not for as long as it stands still.
TEST(AppEventBusProcess, AProcessHoldingTheGroupsCreationMutexHoldsNoOtherForLong) {
    testsupport::PipedChild child("app_event_bus_held", {});
    const std::optional<std::string> line = child.ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(line.has_value());
    if (*line == "unavailable") GTEST_SKIP() << "no mount namespace can be made here";
    long long ms = -1;
    ASSERT_EQ(std::sscanf(line->c_str(), "made in %lld ms", &ms), 1) << *line;
    EXPECT_EQ(line->find("without"), std::string::npos) << *line;
    EXPECT_GE(ms, JexAppEventBusGroup::kCreationWaitMs - 10);
    EXPECT_LT(ms, JexAppEventBusGroup::kCreationWaitMs + 1000 * testsupport::TimingSlack());
    EXPECT_EQ(child.Wait(std::chrono::seconds(10)), 0);
}

} // namespace

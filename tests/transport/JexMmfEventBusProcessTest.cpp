// test-labels: tsan
// Bus ends in different processes: a helper program opens the other end.
#include "common/JexEvent.h"
#include "platform/KernelObjectName.h"
#include "transport/JexMmfBusNames.h"
#include "tests/support/NoNewThreads.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfBusTestKit.h"
#include "tests/transport/MmfEventLog.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <set>
#include <thread>

using mmftest::EventLog;
using mmftest::ReadRecords;
using testsupport::ReadyChild;
using namespace std::chrono_literals;

namespace {

// Hex form of a fixed 19-byte string, built with an explicit length. The first test searches every
// field of the receiver's records for it, to show that the link test never reached the receiver as
// a message.
const std::string kLinkTestHex = mmftest::Hex(std::string("\xFF\xFF\xFF\x05LinkTestRequest", 19));

// Starts the helper with key=value arguments; waits until it has opened its end.
std::unique_ptr<ReadyChild> StartEnd(std::vector<std::string> args) {
    // The "{ready}" argument always goes last. WaitReady is checked with EXPECT rather than
    // ASSERT, so a helper that never gets ready is still returned, and the caller's own Wait
    // reports how it ended.
    args.push_back("{ready}");
    auto child = std::make_unique<ReadyChild>("mmf_bus_end", args);
    EXPECT_TRUE(child->WaitReady()) << "the helper did not open its end";
    return child;
}

// Keeps the records whose first field equals kind, such as "RECV", "SENT" or "BOX", in their
// original order. Every record must have at least one field, because r[0] is read directly.
std::vector<std::vector<std::string>> Lines(const std::vector<std::vector<std::string>>& records,
                                            const std::string& kind) {
    std::vector<std::vector<std::string>> found;
    for (auto& r : records)
        if (r[0] == kind) found.push_back(r);
    return found;
}

// Matches substrings in any field of any record, so a value inside a longer field also counts. An
// empty record list gives false.
bool Contains(const std::vector<std::vector<std::string>>& records, const std::string& text) {
    for (auto& r : records)
        for (auto& field : r)
            if (field.find(text) != std::string::npos) return true;
    return false;
}

// The log is attached before the id and side are set, and every caller in this file calls Open
// only afterwards, so each event the end raises after opening is recorded.
template <class Bus> void Configure(Bus& bus, EventLog& log, const std::string& id, bool master) {
    log.Attach(bus);
    bus.SetMmfEventId(id);
    bus.SetMaster(master);
}

} // namespace

// Each row picks one of the four bus classes and sends Data, then Quit, to a helper that receives
// as the non-master side of the same id and exits once Quit arrives.
TEST(MmfBusProcess, MessagesCrossToAnotherProcessWholeAndExactlyOnce) {
    struct Case {
        const char* name;
        // True picks one of the two buffer bus classes; false picks one of the two typed ones.
        bool bytes;
        // True picks the provider class of the chosen kind.
        bool provider;
        std::string payload; // bytes; typed rows send an item with these bytes
        bool text;           // bytes sent with the text form
    };
    // The first row's payload is 5 * 1048576 / 2 = 2621440 bytes. The third row's is exactly
    // 1048576 bytes, the size its name calls one fragment.
    const Case cases[] = {
        {"typed item of 2.5 MiB", false, false, mmftest::PayloadBytes("big", 1, 5 * 1048576 / 2), false},
        {"typed item from a provider", false, true, "small", false},
        {"bytes, one fragment size, from a provider", true, true, mmftest::PayloadBytes("mib", 2, 1048576), false},
        {"three-character text", true, false, "abc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("mmfcross");
        const std::string id = testsupport::UniqueName("mmfcross");
        const std::string out = dir.Str() + "/receiver.out";
        auto child = StartEnd({"role=receive", std::string("kind=") + (c.bytes ? "bytes" : "typed"), "id=" + id,
                               "master=0", "out=" + out, "quit=Quit"});

        EventLog log;
        std::string expectedData;
        int expectedLength = 0;
        // A generic lambda, so one body drives all four classes. The if constexpr takes the typed
        // path for classes whose SendMessage accepts a JexXmlItem and the byte path for the
        // others.
        auto send = [&](auto& bus) {
            Configure(bus, log, id, true);
            bus.Open();
            // An ASSERT failing inside this lambda only returns from the lambda, so the later
            // checks in this row, starting with child->Wait, still run.
            ASSERT_TRUE(testsupport::WaitUntil([&] { return bus.GetIsConnected(); })) << "never connected";
            if constexpr (requires { bus.SendMessage("", "", JexXmlItem()); }) {
                JexXmlItem item = mmftest::PayloadItem("cross", 0, 0);
                item.Item("Data").SetData(c.payload.data(), int(c.payload.size()));
                // The item's encoding is what the first logged event's data and the receiver's
                // length and hash are compared with.
                expectedData = mmftest::Encode(item);
                bus.SendMessage("Cross", "Data", item);
                // The first code 2 event must arrive before Quit is sent, so Data always leaves
                // ahead of Quit.
                ASSERT_TRUE(log.WaitCount(2, 1, 20s));
                bus.SendMessage("Cross", "Quit", JexXmlItem());
            } else {
                if (c.text)
                    bus.SendMessage("Cross", "Data", c.payload);
                else
                    bus.SendMessage("Cross", "Data", c.payload.data(), int(c.payload.size()));
                // The text form carries a trailing NUL, so "abc" is expected as 4 bytes, and the
                // receiver must report that length.
                expectedData = c.payload + (c.text ? std::string(1, '\0') : std::string());
                ASSERT_TRUE(log.WaitCount(2, 1, 20s));
                bus.SendMessage("Cross", "Quit", "");
            }
            expectedLength = int(expectedData.size());
            // Waits for the second code 2 event, which is Quit's, before the bus goes out of scope
            // at the end of its branch.
            ASSERT_TRUE(log.WaitCount(2, 2, 20s));
        };
        if (!c.bytes && !c.provider) {
            JexMmfEventBus bus;
            send(bus);
        } else if (!c.bytes) {
            JexMmfEventBusProvider bus;
            send(bus);
        } else if (c.provider) {
            JexMmfBufferEventBusProvider bus;
            send(bus);
        } else {
            JexMmfBufferEventBus bus;
            send(bus);
        }
        ASSERT_EQ(child->Wait(), 0);

        // One sending and one sent result for each message at the sender, nothing else.
        auto events = log.Events();
        // Exactly four events: a code 1 and a code 2 for each of Data and Quit. The first must be
        // Data's code 1 event, carrying the bytes that were sent.
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].code, 1);
        EXPECT_EQ(events[0].messageId, "Data");
        EXPECT_TRUE(events[0].data == expectedData);
        EXPECT_EQ(log.WithCode(2)[0].messageId, "Data");
        EXPECT_EQ(log.WithCode(2)[1].messageId, "Quit");

        // Exactly one received event for each, with the sender's bytes; the link test was
        // never reported, and the receiver got connected.
        auto records = ReadRecords(out);
        // Receiver record fields are: [1] the channel in hex, [2] the message id, [3] the length
        // in decimal and [4] a hash of the bytes.
        auto received = Lines(records, "RECV");
        ASSERT_EQ(received.size(), 2u);
        EXPECT_EQ(received[0][1], mmftest::Hex("Cross"));
        EXPECT_EQ(received[0][2], "Data");
        EXPECT_EQ(received[0][3], std::to_string(expectedLength));
        EXPECT_EQ(received[0][4], mmftest::HashText(expectedData.data(), expectedData.size()));
        EXPECT_EQ(received[1][2], "Quit");
        EXPECT_FALSE(Contains(records, kLinkTestHex));
        // The receiver must have connected once and finished once.
        EXPECT_EQ(Lines(records, "CONNECTED").size(), 1u);
        EXPECT_EQ(Lines(records, "DONE").size(), 1u);
    }
}

TEST(MmfBusProcess, TheCallersBufferMayBeReusedAsSoonAsSendReturns) {
    // Large messages sent one after another go into memory that the messages before them left
    // behind, at both ends: each must still carry exactly its own bytes.
    struct Case {
        const char* name;
        std::vector<int> sizes;
        bool oneAfterAnother; // wait for each message's sent event before the next
    };
    // The large sizes are 3145733, 2097153, 3145721, 1048576 and 307203 bytes. Their odd
    // remainders keep them off round boundaries.
    const Case cases[] = {
        {"small messages, sent at once", {4096, 4096, 4096}, false},
        {"large messages, each after the one before",
         {3 * 1048576 + 5, 2 * 1048576 + 1, 3 * 1048576 - 7, 1048576, 300 * 1024 + 3},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir dir("mmfreuse");
        const std::string id = testsupport::UniqueName("mmfreuse");
        const std::string out = dir.Str() + "/receiver.out";
        auto child = StartEnd({"role=receive", "kind=bytes", "id=" + id, "master=0", "out=" + out, "quit=Quit"});
        EventLog log;
        JexMmfBufferEventBus bus;
        Configure(bus, log, id, true);
        bus.Open();
        std::string buffer;
        std::vector<std::string> sent;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            buffer = mmftest::PayloadBytes("reuse", int(i), c.sizes[i]);
            sent.push_back(buffer);
            bus.SendMessage("Reuse", "M" + std::to_string(i), buffer.data(), int(buffer.size()));
            // Overwriting the caller's buffer as soon as SendMessage returns means a message still
            // reading from that memory would arrive as 'Z' bytes and fail the hash check.
            std::fill(buffer.begin(), buffer.end(), 'Z');
            if (c.oneAfterAnother) {
                // In the large case, each next message is sent only after the previous one's sent
                // event. That is the case where new messages land in memory that earlier ones
                // used.
                ASSERT_TRUE(log.WaitCount(2, i + 1, 20s));
            }
        }
        // Quit is sent as empty text, so it arrives last and makes the receiver's RECV count one
        // more than sent.size().
        bus.SendMessage("Reuse", "Quit", "");
        ASSERT_EQ(child->Wait(), 0);
        auto received = Lines(ReadRecords(out), "RECV");
        ASSERT_EQ(received.size(), sent.size() + 1);
        for (size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(received[i][3], std::to_string(sent[i].size())) << "message " << i;
            EXPECT_EQ(received[i][4], mmftest::HashText(sent[i].data(), sent[i].size())) << "message " << i;
        }
        // Quit's sent event is awaited too. The data kept with each sent event must equal the
        // original bytes, not the 'Z' fill.
        ASSERT_TRUE(log.WaitCount(2, sent.size() + 1));
        auto sentEvents = log.WithCode(2);
        for (size_t i = 0; i < sent.size(); ++i) EXPECT_TRUE(sentEvents[i].data == sent[i]) << "message " << i;
    }
}

TEST(MmfBusProcess, ASecondEndOfOneSideIsRefusedInAnotherProcessAndInThisOne) {
    // Records the boxes shown in this process while it is in scope, so the counts below include
    // only this test's boxes.
    testsupport::MessageBoxRecorder boxes;
    testsupport::TempDir dir("mmfconflict");
    const std::string id = testsupport::UniqueName("mmfconflict");
    EventLog log;
    JexMmfEventBus master;
    Configure(master, log, id, true);
    master.Open();

    // In another process.
    const std::string out = dir.Str() + "/second.out";
    // A second master for an id that this process's master already holds, opened from another
    // process. The helper writes one BOX record for each box it shows.
    auto child = StartEnd({"role=open", "kind=typed", "id=" + id, "master=1", "out=" + out});
    ASSERT_EQ(child->Wait(), 0);
    auto childBoxes = Lines(ReadRecords(out), "BOX");
    ASSERT_EQ(childBoxes.size(), 1u);
    // The child's record gives the text with underscores in place of spaces and the flags in
    // decimal, so 16 here matches the 0x10 checked in this process.
    EXPECT_EQ(childBoxes[0], (std::vector<std::string>{"BOX", "MMF_Event_ID_conflict!", "Warning!", "16"}));

    // In this process: refused the same way, and that end stays closed.
    EventLog secondLog;
    JexMmfEventBus second;
    Configure(second, secondLog, id, true);
    second.Open();
    auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "MMF Event ID conflict!");
    EXPECT_EQ(shown[0].caption, "Warning!");
    EXPECT_EQ(shown[0].flags, 0x10u);
    // Sending on the refused end must produce one code -1 event.
    second.SendMessage("C", "M", JexXmlItem());
    ASSERT_TRUE(secondLog.WaitCount(-1, 1));
    // SideTaken is true only for the end refused because its side was already held. The master
    // that holds the side reports false.
    EXPECT_TRUE(second.SideTaken()) << "the reason, for an owner that must then stay out";
    EXPECT_FALSE(master.SideTaken());

    // The other side, a byte bus of the same id and a provider of the same side all open.
    EventLog otherLogs[3];
    JexMmfEventBus slave;
    Configure(slave, otherLogs[0], id, false);
    slave.Open();
    JexMmfBufferEventBus bytes;
    Configure(bytes, otherLogs[1], id, true);
    bytes.Open();
    JexMmfEventBusProvider provider;
    Configure(provider, otherLogs[2], id, true);
    provider.Open();
    EXPECT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return master.GetIsConnected() && slave.GetIsConnected(); }));
    EXPECT_FALSE(slave.SideTaken() || bytes.SideTaken() || provider.SideTaken());

    // No id at all.
    JexMmfEventBus unnamed;
    // Opening with no id set shows a second box with a different text.
    unnamed.Open();
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].text, "MMF Event ID is not defined!");
    EXPECT_FALSE(unnamed.SideTaken()) << "refused for another reason";
}

// A buffer mutex or an event the end may not use (here: one left open to every user) leaves the
// end closed with a box; it never runs without them.
TEST(MmfBusProcess, AnEndWhoseMutexOrEventIsRefusedDoesNotOpen) {
    // Each row picks one name out of JexMmfBusNames through a pointer to a member, so all four
    // objects are tested with one body.
    const struct {
        const char* object;
        std::string JexMmfBusNames::*name;
        platform::KernelObjectKind kind;
        const char* box;
    } cases[] = {
        {"own buffer's mutex", &JexMmfBusNames::writeMutex, platform::KernelObjectKind::Mutex, "Create MMF mutex failed!"},
        {"other buffer's mutex", &JexMmfBusNames::readMutex, platform::KernelObjectKind::Mutex, "Create MMF mutex failed!"},
        {"own event", &JexMmfBusNames::ownEvent, platform::KernelObjectKind::Event, "Create MMF event failed!"},
        {"other side's event", &JexMmfBusNames::peerEvent, platform::KernelObjectKind::Event, "Create MMF event failed!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        testsupport::MessageBoxRecorder boxes;
        const std::string id = testsupport::UniqueName("mmfrefused");
        // Builds the names for this id with the arguments as they stand, so the file placed below
        // sits where the end under test expects its object.
        const JexMmfBusNames names = JexMmfBusNames::Make(true, "1.01", id, true, JexMmfBusNames::kTypedInfix);
        const std::string path = platform::KernelObjectName::FilePath(c.kind, names.*c.name);
        const std::string guard = platform::KernelObjectName::GuardPath(c.kind, names.*c.name);
        // A shared_ptr with a null pointer and a deleter serves as a scope guard. It removes both
        // files when the row ends, and also when an ASSERT leaves the test early.
        const std::shared_ptr<void> removal(nullptr, [&](void*) {
            unlink(path.c_str());
            unlink(guard.c_str());
        });
        // O_EXCL fails the row if the file already exists, so the file placed is this row's own.
        // fchmod then sets 0666 exactly, because open's mode is reduced by the umask.
        const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
        ASSERT_GE(fd, 0) << path;
        ASSERT_EQ(fchmod(fd, 0666), 0);
        close(fd);

        EventLog log;
        JexMmfEventBus end;
        Configure(end, log, id, true);
        end.Open();
        const auto shown = boxes.Boxes();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].text, c.box);
        EXPECT_EQ(shown[0].caption, "Warning!");
        end.SendMessage("C", "M", JexXmlItem());
        // The refused end must reject sends with a code -1 event and must not report a connection.
        EXPECT_TRUE(log.WaitCount(-1, 1));
        EXPECT_FALSE(end.GetIsConnected());
    }
}

// An end whose worker thread could not be made (threads or address space used up) would take
// messages that nothing ever writes: it stays closed with a box, and its sends fail.
TEST(MmfBusProcess, AnEndWithoutItsWorkerThreadDoesNotOpen) {
    // The check below depends on an address space limit, which runs with sanitizers do not honour.
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    testsupport::MessageBoxRecorder boxes;
    EventLog log;
    // Null means no limit on threads could be set, so the row cannot test anything.
    auto end = testsupport::MadeWithoutThreads<JexMmfEventBus>();
    ASSERT_NE(end, nullptr) << "no limit on threads could be put in force";
    Configure(*end, log, testsupport::UniqueName("mmfnothread"), true);
    end->Open();
    const auto shown = boxes.Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].text, "Create MMF worker thread failed!");
    EXPECT_EQ(shown[0].caption, "Warning!");
    EXPECT_FALSE(end->GetIsConnected());
}

TEST(MmfBusProcess, AnEndKilledWhileHoldingABufferMutexDoesNotStopTheOtherEnd) {
    testsupport::TempDir dir("mmfkill");
    const std::string id = testsupport::UniqueName("mmfkill");
    EventLog log;
    JexMmfEventBus slave;
    Configure(slave, log, id, false);
    slave.Open();

    // The holder takes the master side and keeps a buffer mutex until it is killed.
    auto holder = StartEnd({"role=hold", "kind=typed", "id=" + id, "master=1"});
    // Let this end's worker block on the mutex the holder keeps, then kill the holder.
    std::this_thread::sleep_for(300ms);
    holder->Kill(SIGKILL);
    holder->Wait();
    // A code 3 event on the channel "held" shows this end read the killed holder's fragment even
    // though that holder died holding the mutex.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (auto& e : log.WithCode(3))
            if (e.channelId == "held") return true;
        return false;
    })) << "the fragment left by the killed end was never read";

    // A new master takes the killed one's place, and messages flow both ways.
    const std::string out = dir.Str() + "/echo.out";
    // A fresh master in a new helper. The slave must receive its Ping back as a code 3 event,
    // which shows messages flow both ways.
    auto echo = StartEnd({"role=echo", "kind=typed", "id=" + id, "master=1", "out=" + out, "quit=Quit"});
    JexXmlItem ping = mmftest::PayloadItem("kill", 1, 100);
    slave.SendMessage("After", "Ping", ping);
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (auto& e : log.WithCode(3))
            if (e.messageId == "Ping") return true;
        return false;
    }));
    slave.SendMessage("After", "Quit", JexXmlItem());
    EXPECT_EQ(echo->Wait(), 0);
}

TEST(MmfBusProcess, AHandlerMaySendOnItsBusFromInsideTheDispatch) {
    testsupport::TempDir dir("mmfreply");
    const std::string id = testsupport::UniqueName("mmfreply");
    const std::string out = dir.Str() + "/echo.out";
    auto echo = StartEnd({"role=echo", "kind=typed", "id=" + id, "master=0", "out=" + out, "quit=Pong"});

    EventLog log;
    JexMmfEventBus bus;
    Configure(bus, log, id, true);
    // The hook runs for each logged event. A received Ping triggers a Pong sent from inside the
    // dispatch of that very event.
    log.SetHook([&bus](const mmftest::BusEvent& e) {
        if (e.code == 3 && e.messageId == "Ping") bus.SendMessage("Reply", "Pong", mmftest::PayloadItem("pong", 2, 8));
    });
    bus.Open();
    bus.SendMessage("Ask", "Ping", mmftest::PayloadItem("ping", 1, 8));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        for (auto& e : log.WithCode(3))
            if (e.messageId == "Pong") return true;
        return false;
    }));
    // The echo helper exits on Pong, so a zero exit code shows the reply sent from inside the
    // handler arrived.
    EXPECT_EQ(echo->Wait(), 0);
    auto received = Lines(ReadRecords(out), "RECV");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0][2], "Ping");
    EXPECT_EQ(received[1][2], "Pong");
    // Neither side may raise a code -3 or -4 event while replying from inside the dispatch.
    EXPECT_EQ(log.Count(-3) + log.Count(-4), 0u);
}

TEST(MmfBusProcess, DestroyingAnEndDuringTrafficStopsItsEventsAtOnce) {
    const std::string id = testsupport::UniqueName("mmfdestroy");
    std::atomic<int> calls{0};
    // Held through a unique_ptr so the bus can be destroyed in the middle of traffic.
    auto bus = std::make_unique<JexMmfEventBus>();
    bus->SetMmfEventId(id);
    bus->SetOnMessageReceived([&calls](platform::Component*, const std::string&, const std::string&, JexXmlItem& d) {
        d.SetTagName("touched"); // handlers may change their copy
        ++calls;
    });
    bus->Open();
    // 20000 messages of 200 bytes each keep traffic running well past the 200 deliveries that are
    // awaited.
    auto sender = StartEnd({"role=send", "kind=typed", "id=" + id, "master=0", "count=20000", "size=200",
                            "tag=Flood", "timeout=60000"});
    ASSERT_TRUE(testsupport::WaitUntil([&] { return calls.load() >= 200; }, 20s));
    bus.reset();
    // After reset returns, the count must stay fixed for the next 300 ms: no handler call may
    // arrive after destruction.
    const int after = calls.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(calls.load(), after);
    // The sender may still be mid-flood, so it is terminated rather than awaited.
    sender->Kill(SIGTERM);
    sender->Wait();
}

TEST(MmfBusProcess, TwoProvidersAndAFullEndOfOneSideEachDeliverAThousandMessagesExactlyOnce) {
    testsupport::TempDir dir("mmfmany");
    const std::string id = testsupport::UniqueName("mmfmany");
    const std::string goName = testsupport::UniqueName("Global\\mmfgo");
    const platform::SecurityAttributes everyone = platform::SecurityAttributes::NullDacl();
    // One event shared by all three helpers through go=, so they start sending together when it is
    // Set.
    JexEvent go(&everyone, true, false, goName);
    constexpr int kCount = 1000;

    std::mutex lock;
    std::map<std::string, int> arrivals; // "tag seq" -> times received
    JexMmfEventBus receiver;
    receiver.SetMmfEventId(id);
    receiver.SetMaster(false);
    receiver.SetOnMessageReceived(
        [&](platform::Component*, const std::string& c, const std::string& m, JexXmlItem& data) {
            // Copies the Data bytes out of the item for comparison.
            std::string bytes(reinterpret_cast<const char*>(data.Item("Data").GetData()),
                              size_t(data.Item("Data").GetDataLength()));
            std::lock_guard<std::mutex> guard(lock);
            ++arrivals[c + " " + m];
            // Each payload is rebuilt from its tag and sequence number at 64 bytes. A mismatch
            // adds a "corrupt" key, which pushes the map past 3000 keys and fails the exact size
            // check.
            if (bytes != mmftest::PayloadBytes(c, std::stoi(m), 64)) ++arrivals["corrupt"];
        });
    receiver.Open();

    struct Sender {
        std::string tag;
        bool provider;
        std::string out;
        std::unique_ptr<ReadyChild> child;
    };
    std::vector<Sender> senders;
    senders.push_back({"A", true, dir.Str() + "/a.out", nullptr});
    senders.push_back({"B", true, dir.Str() + "/b.out", nullptr});
    senders.push_back({"C", false, dir.Str() + "/c.out", nullptr});
    // A and B send through providers and C through a full typed end, all as masters of one id.
    for (auto& s : senders)
        s.child = StartEnd({"role=send", "kind=typed", "id=" + id, "master=1", std::string("provider=") + (s.provider ? "1" : "0"),
                            "out=" + s.out, "go=" + goName, "count=" + std::to_string(kCount), "size=64",
                            "tag=" + s.tag, "timeout=60000"});
    go.Set();
    for (auto& s : senders) EXPECT_EQ(s.child->Wait(90s), 0) << s.tag;

    ASSERT_TRUE(testsupport::WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(lock);
            // Three senders with 1000 distinct keys each give 3000 keys. Duplicates add no new
            // keys, so they are caught by the per-key count instead.
            return arrivals.size() >= 3 * kCount;
        },
        10s));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(arrivals.size(), size_t(3 * kCount));
    // Each tag and sequence must have arrived exactly once.
    for (auto& [key, times] : arrivals) EXPECT_EQ(times, 1) << key;
    for (auto& s : senders) {
        auto records = ReadRecords(s.out);
        EXPECT_TRUE(Lines(records, "ERROR").empty()) << s.tag;
        EXPECT_TRUE(Lines(records, "RECV").empty()) << s.tag;
        auto sent = Lines(records, "SENT");
        EXPECT_EQ(sent.size(), size_t(kCount)) << s.tag;
        // Every SENT record must match a received key, so nothing a sender reported as sent was
        // lost.
        for (auto& r : sent) EXPECT_EQ(arrivals.count(s.tag + " " + r[2]), 1u) << s.tag << " sent " << r[2];
    }
}

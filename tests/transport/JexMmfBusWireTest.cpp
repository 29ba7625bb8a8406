// test-labels: tsan
// What one bus end writes into and accepts from its shared buffers, checked against a bare
// peer that reads and writes the records itself.
#include "platform/SharedMemory.h"
#include "platform/SingleInstanceLock.h"
#include "platform/Tick.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfBusTestKit.h"
#include "tests/transport/MmfEventLog.h"
#include "tests/transport/MmfRawPeer.h"
#include "transport/JexMmfBusNames.h"
#include "transport/JexMmfBusRecord.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using mmftest::EventLog;
using mmftest::RawPeer;
using namespace std::chrono_literals;

namespace {

constexpr int kFragment = JexMmfBusRecord::kFragmentSize;
const std::string kTypedInfix = "MMF_EVENT";
const std::string kBufferInfix = "MMF_BUFFER_EVENT";

template <class Bus> struct OpenEnd {
    EventLog log; // outlives the bus, whose dispatch may still be writing to it
    Bus bus;
    OpenEnd(const std::string& id, bool master) {
        log.Attach(bus);
        bus.SetMmfEventId(id);
        bus.SetMaster(master);
        bus.Open();
    }
};

// Replaces the tick count by a value the test moves, from start on.
class FrozenTick {
public:
    explicit FrozenTick(uint32_t start = platform::GetTickCount()) {
        value_ = start;
        platform::SetTickSource([] { return value_.load(); });
    }
    ~FrozenTick() { platform::SetTickSource(nullptr); }
    void Advance(uint32_t ms) { value_ += ms; }

private:
    static inline std::atomic<uint32_t> value_{0};
};

class TickOffset {
public:
    explicit TickOffset(uint32_t ms) { platform::SetTickOffset(ms); }
    ~TickOffset() { platform::SetTickOffset(0); }
};

// A party that holds a buffer's mutex and does not run (stopped or hung while it held it): a
// thread of the test holds it, doing whileHeld first, until released (15 s at most).
class MutexHolder {
public:
    MutexHolder(const std::string& name, std::function<void()> whileHeld = {}) {
        std::promise<void> held;
        std::future<void> heldNow = held.get_future();
        thread_ = std::thread([this, name, whileHeld, &held] {
            JexMutex mutex(&kEveryone, name);
            std::lock_guard<JexMutex> holding(mutex);
            if (whileHeld) whileHeld();
            held.set_value();
            std::unique_lock<std::mutex> guard(lock_);
            released_.wait_for(guard, std::chrono::seconds(15), [this] { return release_; });
        });
        heldNow.wait();
    }
    ~MutexHolder() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            release_ = true;
        }
        released_.notify_all();
        thread_.join();
    }

private:
    static constexpr platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();
    std::mutex lock_;
    std::condition_variable released_;
    bool release_ = false;
    std::thread thread_;
};

std::chrono::milliseconds Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
}

// A record from offset 1 on, with whatever values a test wants, consistent or not.
std::string Record(uint16_t l1, const std::string& channel, uint16_t l2, const std::string& message, int32_t number,
                   uint16_t count, uint16_t index, int32_t length, const std::string& data) {
    std::string r;
    auto u16 = [&](uint16_t v) { r += char(v & 0xFF), r += char(v >> 8); };
    auto i32 = [&](int32_t v) {
        for (int i = 0; i < 4; ++i) r += char((uint32_t(v) >> (8 * i)) & 0xFF);
    };
    u16(l1);
    r += channel;
    u16(l2);
    r += message;
    i32(number);
    u16(count);
    u16(index);
    i32(length);
    r += data;
    return r;
}

std::string Wellformed(const std::string& channel, const std::string& message, int32_t number, uint16_t count,
                       uint16_t index, const std::string& data) {
    return Record(uint16_t(channel.size()), channel, uint16_t(message.size()), message, number, count, index,
                  int32_t(data.size()), data);
}

} // namespace

TEST(MmfBusWire, EachEndHasItsNamedObjectsAndSendsTheLinkTestOnOpen) {
    struct Case {
        bool bytes;
        bool master;
    };
    for (Case c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::string(c.bytes ? "byte bus " : "typed bus ") + (c.master ? "master" : "slave"));
        const std::string id = testsupport::UniqueName("mmfnames");
        const std::string infix = c.bytes ? kBufferInfix : kTypedInfix;
        const std::string own = c.master ? "MASTER" : "SLAVE";
        const std::string other = c.master ? "SLAVE" : "MASTER";
        const std::string p = "Global\\1.01" + id + "_JEX_" + infix + "_";

        std::unique_ptr<OpenEnd<JexMmfEventBus>> typed;
        std::unique_ptr<OpenEnd<JexMmfBufferEventBus>> bytes;
        if (c.bytes)
            bytes = std::make_unique<OpenEnd<JexMmfBufferEventBus>>(id, c.master);
        else
            typed = std::make_unique<OpenEnd<JexMmfEventBus>>(id, c.master);

        for (const std::string& file : {p + own + "_FILE", p + other + "_FILE"}) {
            platform::SharedMemory memory;
            EXPECT_TRUE(memory.Open(file, 1114112)) << file;
        }
        platform::SingleInstanceLock lock;
        EXPECT_EQ(lock.Acquire(p + own + "_SINGLE_MUTEX"), platform::SingleInstanceLock::Result::AlreadyExists);
        EXPECT_EQ(lock.Acquire(p + other + "_SINGLE_MUTEX"), platform::SingleInstanceLock::Result::Acquired);
        lock.Release();

        RawPeer peer(id, !c.master, infix);
        RawPeer::Taken taken;
        ASSERT_TRUE(peer.Take(taken));
        ASSERT_TRUE(taken.readable);
        EXPECT_EQ(taken.fragment.channelId, std::string("\xFF\xFF\xFF\x05LinkTestRequest", 19));
        EXPECT_EQ(taken.fragment.messageId, "LinkTest");
        EXPECT_EQ(taken.fragment.count, 1);
        EXPECT_EQ(taken.fragment.index, 1);
        EXPECT_EQ(taken.fragment.dataLength, 0);

        auto connected = [&] { return c.bytes ? bytes->bus.GetIsConnected() : typed->bus.GetIsConnected(); };
        EXPECT_TRUE(testsupport::WaitUntil(connected, 5s));
        // The link test is never reported.
        EXPECT_EQ(c.bytes ? bytes->log.Size() : typed->log.Size(), 0u);
    }
}

TEST(MmfBusWire, MessagesTravelInFragmentsOfOneMebibyteWithConsecutiveNumbers) {
    struct Case {
        const char* name;
        bool bytes;
        int size;
        std::vector<int> fragments; // data lengths; -1 stands for what remains
    };
    const Case cases[] = {
        {"typed item of 2.5 MiB", false, 5 * kFragment / 2, {kFragment, kFragment, -1}},
        {"bytes, exactly one fragment size", true, kFragment, {kFragment, 0}},
        {"bytes, one more", true, kFragment + 1, {kFragment, 1}},
        {"bytes, empty", true, 0, {0}},
        {"bytes, small", true, 100, {100}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The messages are made before the end opens: once it is open, every fragment it writes
        // (the link test first) waits at most 3000 ms to be taken, and a slow build (under a
        // sanitizer) must not spend that time.
        std::vector<JexXmlItem> items;
        std::vector<std::string> wires;
        for (int message = 0; message < 2; ++message) {
            if (c.bytes) {
                wires.push_back(mmftest::PayloadBytes("frag", message, c.size));
            } else {
                items.push_back(mmftest::PayloadItem("frag", message, c.size));
                wires.push_back(mmftest::Encode(items.back()));
            }
        }
        const std::string id = testsupport::UniqueName("mmffrag");
        RawPeer peer(id, false, c.bytes ? kBufferInfix : kTypedInfix);
        std::unique_ptr<OpenEnd<JexMmfEventBus>> typedEnd;
        std::unique_ptr<OpenEnd<JexMmfBufferEventBus>> bytesEnd;
        if (c.bytes)
            bytesEnd = std::make_unique<OpenEnd<JexMmfBufferEventBus>>(id, true);
        else
            typedEnd = std::make_unique<OpenEnd<JexMmfEventBus>>(id, true);

        std::string wire;
        for (int message = 0; message < 2; ++message) {
            wire = wires[size_t(message)];
            if (c.bytes)
                bytesEnd->bus.SendMessage("Chan", "M" + std::to_string(message), wire.data(), int(wire.size()));
            else
                typedEnd->bus.SendMessage("Chan", "M" + std::to_string(message), items[size_t(message)]);
        }
        int32_t firstNumber = 0;
        for (int message = 0; message < 2; ++message) {
            const std::string& expected = wires[size_t(message)];
            std::string joined;
            int32_t number = 0;
            for (size_t i = 0; i < c.fragments.size(); ++i) {
                RawPeer::Taken taken;
                ASSERT_TRUE(peer.TakeMessageFragment(taken));
                ASSERT_TRUE(taken.readable);
                EXPECT_EQ(taken.fragment.channelId, "Chan");
                EXPECT_EQ(taken.fragment.messageId, "M" + std::to_string(message));
                EXPECT_EQ(taken.fragment.count, int(c.fragments.size()));
                EXPECT_EQ(taken.fragment.index, int(i + 1));
                int length = c.fragments[i] >= 0 ? c.fragments[i] : int(expected.size()) - int(i) * kFragment;
                EXPECT_EQ(taken.fragment.dataLength, length);
                if (i == 0) number = taken.fragment.number;
                EXPECT_EQ(taken.fragment.number, number);
                joined += taken.data;
            }
            EXPECT_TRUE(joined == expected) << "the message's bytes differ";
            if (message == 0)
                firstNumber = number;
            else
                EXPECT_EQ(number, firstNumber + 1);
        }
        EventLog& log = c.bytes ? bytesEnd->log : typedEnd->log;
        ASSERT_TRUE(log.WaitCount(2, 2));
        EXPECT_EQ(log.Count(1), 2u);
        EXPECT_EQ(log.Count(3), 0u);
        EXPECT_EQ(log.Size(), 4u);
        auto sent = log.WithCode(2);
        EXPECT_EQ(sent[0].messageId, "M0");
        EXPECT_EQ(sent[1].messageId, "M1");
        EXPECT_TRUE(sent[1].data == wire);
    }
}

TEST(MmfBusWire, ImpossibleRecordsAreBadDataAndAreStillAnswered) {
    const std::string id = testsupport::UniqueName("mmfbad");
    OpenEnd<JexMmfEventBus> end(id, false);
    RawPeer peer(id, true, kTypedInfix);
    const std::string item = mmftest::Encode(mmftest::PayloadItem("bad", 1, 10));

    struct Case {
        const char* name;
        std::string record;
        int code;
        std::string channelId; // checked when not empty
    };
    const Case cases[] = {
        {"well-formed", Wellformed("C", "M", 1, 1, 1, item), 3, "C"},
        {"data length above a fragment", Record(1, "C", 1, "M", 2, 1, 1, kFragment + 1, ""), -3, ""},
        {"negative data length", Record(1, "C", 1, "M", 3, 1, 1, -1, ""), -3, ""},
        {"record past the buffer", Record(65535, "", 65535, "", 4, 1, 1, kFragment, ""), -3, ""},
        {"count 0", Record(1, "C", 1, "M", 5, 0, 1, 0, ""), -3, ""},
        {"index 0", Record(1, "C", 1, "M", 6, 2, 0, 0, ""), -3, ""},
        {"index above count", Record(1, "C", 1, "M", 7, 2, 3, 0, ""), -3, ""},
        {"count beyond the size limit", Record(1, "C", 1, "M", 8, 2000, 1, 0, ""), -3, ""},
        {"lone fragment 2", Wellformed("Lone", "M", 9, 2, 2, "xy"), -3, "Lone"},
        {"undecodable item", Wellformed("C", "M", 10, 1, 1, std::string("\x01X\x00\x40", 4)), -3, "C"},
        {"name with a zero byte", Wellformed(std::string("ab\0cd", 5), "M", 11, 1, 1, item), 3, "ab"},
        {"name longer than a reader keeps", Wellformed(std::string(400, 'n'), "M", 12, 1, 1, item), 3,
         std::string(299, 'n')},
        {"well-formed after all that", Wellformed("End", "M", 13, 1, 1, item), 3, "End"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        peer.WriteRaw(c.record);
        EXPECT_TRUE(peer.WaitTaken()) << "the flag was not cleared";
        EXPECT_TRUE(peer.WaitSignalled(5000)) << "the writer was not signalled";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return end.log.Size() > seen; }, 5s));
        auto events = end.log.Events();
        ASSERT_EQ(events.size(), seen + 1);
        seen = events.size();
        EXPECT_EQ(events.back().code, c.code);
        if (!c.channelId.empty()) {
            EXPECT_EQ(events.back().channelId, c.channelId);
        }
        if (c.code == 3) {
            EXPECT_TRUE(events.back().data == item);
        }
    }
}

TEST(MmfBusWire, PartialMessagesJoinAcrossWritersAndGoStaleAfterThreeSeconds) {
    const std::string id = testsupport::UniqueName("mmfstale");
    OpenEnd<JexMmfBufferEventBus> end(id, false);
    RawPeer peer(id, true, kBufferInfix);

    // Two messages whose fragments interleave (two writers of one side) both arrive whole.
    peer.Write("A", "M", 100, 2, 1, "a1");
    ASSERT_TRUE(peer.WaitTaken());
    peer.Write("B", "M", 200, 2, 1, "b1");
    ASSERT_TRUE(peer.WaitTaken());
    peer.Write("A", "M", 100, 2, 2, "a2");
    ASSERT_TRUE(peer.WaitTaken());
    peer.Write("B", "M", 200, 2, 2, "b2");
    ASSERT_TRUE(end.log.WaitCount(3, 2));
    auto received = end.log.WithCode(3);
    EXPECT_EQ(received[0].data, "a1a2");
    EXPECT_EQ(received[1].data, "b1b2");

    // A partial message that waits 3000 ms or more for its next fragment is dropped: the
    // fragment then fits nothing.
    peer.Write("S", "M", 300, 2, 1, "s1");
    ASSERT_TRUE(peer.WaitTaken());
    {
        TickOffset later(4000);
        peer.Write("S", "M", 300, 2, 2, "s2");
        ASSERT_TRUE(end.log.WaitCount(-3, 1));
    }
    EXPECT_EQ(end.log.WithCode(-3)[0].channelId, "S");
    EXPECT_TRUE(end.log.WithCode(-3)[0].data.empty());
    EXPECT_EQ(end.log.Count(3), 2u);
}

TEST(MmfBusWire, QueueTakesOneHundredThousandAndOneThenRefusesAndTimesOutInOrder) {
    FrozenTick tick;
    const std::string id = testsupport::UniqueName("mmfqueue");
    OpenEnd<JexMmfBufferEventBus> end(id, true); // no reader: its link test stays in the buffer
    const int posted = 100002;
    for (int i = 0; i < posted; ++i) end.bus.SendMessage("Q", std::to_string(i), "x");
    ASSERT_TRUE(end.log.WaitCount(-6, 1));
    EXPECT_EQ(end.log.WithCode(-6)[0].messageId, std::to_string(posted - 1));
    EXPECT_EQ(end.log.Count(-4), 0u);

    tick.Advance(3000);
    ASSERT_TRUE(end.log.WaitCount(-4, posted - 1, 20s));
    auto timedOut = end.log.WithCode(-4);
    ASSERT_EQ(timedOut.size(), size_t(posted - 1));
    for (int i = 0; i < posted - 1; ++i)
        if (timedOut[size_t(i)].messageId != std::to_string(i)) {
            ADD_FAILURE() << "time-out " << i << " is for message " << timedOut[size_t(i)].messageId;
            break;
        }
    EXPECT_EQ(end.log.Count(1), 0u);
    EXPECT_EQ(end.log.Count(2), 0u);
}

TEST(MmfBusWire, AFragmentLeftUntakenAcrossTheTickWrapStillTimesOut) {
    FrozenTick tick(0xFFFFFFFFu - 1000);
    const std::string id = testsupport::UniqueName("mmfwrap");
    RawPeer reader(id, false, kBufferInfix); // never takes anything
    OpenEnd<JexMmfBufferEventBusProvider> end(id, true);
    // The link test lies in the buffer, written 1001 ms before the tick count wraps; a message
    // waits behind it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return JexMmfBusRecord::IsFull(reader.ReadView()); }));
    end.bus.SendMessage("Wrap", "0", "abc");

    // Past the wrap, and a send time-out after it: the wait counts from the wrap on.
    tick.Advance(1001 + 3001);
    ASSERT_TRUE(end.log.WaitCount(-4, 1, 10s));
    EXPECT_EQ(end.log.WithCode(-4)[0].messageId, "0");
    EXPECT_EQ(end.log.Count(1), 0u);
}

TEST(MmfBusWire, IdsTooLongForAReaderAreRefusedBeforeAnythingIsWritten) {
    const std::string id = testsupport::UniqueName("mmfids");
    RawPeer peer(id, false, kTypedInfix);
    OpenEnd<JexMmfEventBus> end(id, true);
    RawPeer::Taken taken;
    ASSERT_TRUE(peer.Take(taken)); // the link test

    JexXmlItem item = mmftest::PayloadItem("ids", 1, 4);
    end.bus.SendMessage(std::string(300, 'c'), "M", item);
    end.bus.SendMessage("C", std::string(300, 'm'), item);
    ASSERT_TRUE(end.log.WaitCount(-3, 2));
    EXPECT_FALSE(JexMmfBusRecord::IsFull(peer.ReadView()));

    end.bus.SendMessage(std::string(299, 'c'), std::string(299, 'm'), item);
    ASSERT_TRUE(peer.TakeMessageFragment(taken));
    EXPECT_EQ(taken.fragment.channelId, std::string(299, 'c'));
    EXPECT_EQ(taken.fragment.messageId, std::string(299, 'm'));
    EXPECT_TRUE(end.log.WaitCount(2, 1));
}

TEST(MmfBusWire, WithoutAReaderTheMessageInProgressAndTheQueueTimeOutAfterThreeSeconds) {
    // Each kind of end, all at once, each on a bus of its own: the peer takes the link test
    // and then stops reading.
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) ids.push_back(testsupport::UniqueName("mmfto"));
    RawPeer typedPeer(ids[0], false, kTypedInfix);
    RawPeer typedProviderPeer(ids[1], false, kTypedInfix);
    RawPeer bytesPeer(ids[2], false, kBufferInfix);
    RawPeer bytesProviderPeer(ids[3], false, kBufferInfix);
    OpenEnd<JexMmfEventBus> typed(ids[0], true);
    OpenEnd<JexMmfEventBusProvider> typedProvider(ids[1], true);
    OpenEnd<JexMmfBufferEventBus> bytes(ids[2], true);
    OpenEnd<JexMmfBufferEventBusProvider> bytesProvider(ids[3], true);
    RawPeer::Taken taken;
    for (RawPeer* peer : {&typedPeer, &typedProviderPeer, &bytesPeer, &bytesProviderPeer})
        ASSERT_TRUE(peer->Take(taken));
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        return typed.bus.GetIsConnected() && typedProvider.bus.GetIsConnected() && bytes.bus.GetIsConnected() &&
               bytesProvider.bus.GetIsConnected();
    }));

    const auto start = std::chrono::steady_clock::now();
    JexXmlItem item = mmftest::PayloadItem("to", 0, 8);
    for (int i = 0; i < 3; ++i) {
        typed.bus.SendMessage("T", std::to_string(i), item);
        typedProvider.bus.SendMessage("TP", std::to_string(i), item);
        bytes.bus.SendMessage("B", std::to_string(i), "abc");
        bytesProvider.bus.SendMessage("BP", std::to_string(i), "abc");
    }
    for (EventLog* log : {&typed.log, &typedProvider.log, &bytes.log, &bytesProvider.log})
        ASSERT_TRUE(log->WaitCount(-4, 3, 15s));
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, 2900ms);
    EXPECT_LT(elapsed, 6000ms);
    for (EventLog* log : {&typed.log, &typedProvider.log, &bytes.log, &bytesProvider.log}) {
        auto timedOut = log->WithCode(-4);
        ASSERT_EQ(timedOut.size(), 3u);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(timedOut[size_t(i)].messageId, std::to_string(i));
        EXPECT_EQ(log->Count(1), 1u); // only the first was written
        EXPECT_EQ(log->Count(2), 0u);
        EXPECT_EQ(log->Count(3), 0u); // nothing is ever handed back as received
    }
    EXPECT_EQ(bytes.log.WithCode(-4)[0].data, std::string("abc\0", 4));
    EXPECT_FALSE(typed.bus.GetIsConnected());
    EXPECT_FALSE(bytesProvider.bus.GetIsConnected());
}

TEST(MmfBusWire, AProviderKeepsWhatOtherWritersOfItsSideLeftInTheBuffer) {
    const std::string id = testsupport::UniqueName("mmfshare");
    RawPeer reader(id, false, kTypedInfix);
    OpenEnd<JexMmfEventBusProvider> first(id, true);
    RawPeer::Taken taken;
    ASSERT_TRUE(reader.Take(taken)); // first's link test
    JexXmlItem item = mmftest::PayloadItem("share", 0, 16);
    first.bus.SendMessage("Kept", "0", item);
    ASSERT_TRUE(first.log.WaitCount(1, 1));

    // A second provider of the same side opens while the fragment waits: it must not clear it.
    OpenEnd<JexMmfEventBusProvider> second(id, true);
    ASSERT_TRUE(reader.TakeMessageFragment(taken));
    EXPECT_EQ(taken.fragment.channelId, "Kept");
    EXPECT_TRUE(taken.data == mmftest::Encode(item));
    EXPECT_TRUE(first.log.WaitCount(2, 1));
    // The second provider's link test follows once the buffer is free.
    ASSERT_TRUE(reader.Take(taken));
    EXPECT_EQ(taken.fragment.channelId, RawPeer::LinkTestChannelId());
    EXPECT_TRUE(testsupport::WaitUntil([&] { return second.bus.GetIsConnected(); }));
}

TEST(MmfBusWire, AnotherWritersStuckFragmentTimesOutTheQueueButIsNotWithdrawn) {
    const std::string id = testsupport::UniqueName("mmfstuck");
    RawPeer other(id, true, kBufferInfix); // a writer of the master side that nobody reads
    other.Write("Stuck", "M", 77, 1, 1, "zz");
    OpenEnd<JexMmfBufferEventBusProvider> provider(id, true);
    provider.bus.SendMessage("Mine", "0", "a");
    provider.bus.SendMessage("Mine", "1", "b");
    ASSERT_TRUE(provider.log.WaitCount(-4, 2, 15s));
    auto timedOut = provider.log.WithCode(-4);
    EXPECT_EQ(timedOut[0].messageId, "0");
    EXPECT_EQ(timedOut[1].messageId, "1");
    EXPECT_EQ(provider.log.Count(1), 0u);
    JexMmfBusRecord::Fragment lying;
    ASSERT_TRUE(JexMmfBusRecord::IsFull(other.WriteView()));
    ASSERT_TRUE(JexMmfBusRecord::Parse(other.WriteView(), JexMmfBusRecord::kBufferSize, lying));
    EXPECT_EQ(lying.channelId, "Stuck");
    EXPECT_EQ(lying.number, 77);
}

// The buffer an end writes into is held by a party that does not run: the sender's thread is
// not held with it, and the message fails after the send time-out, as for a fragment that is
// never taken; once the party lets go, the bus carries messages again.
TEST(MmfBusWire, ASendWhileAPartyHoldsTheBufferReturnsAndTimesOutWithoutIt) {
    const std::string id = testsupport::UniqueName("mmfheld");
    RawPeer reader(id, false, kTypedInfix);
    OpenEnd<JexMmfEventBus> end(id, true);
    RawPeer::Taken taken;
    ASSERT_TRUE(reader.Take(taken)); // the link test
    const JexXmlItem item = mmftest::PayloadItem("held", 0, 8);
    {
        MutexHolder holder(reader.Names().readMutex);
        const auto start = std::chrono::steady_clock::now();
        end.bus.SendMessage("Held", "0", item);
        EXPECT_LT(Since(start), 2000ms) << "the caller's thread waited for the holder";
        ASSERT_TRUE(end.log.WaitCount(-4, 1, 10s));
        EXPECT_GE(Since(start), 2900ms);
    }
    end.bus.SendMessage("After", "1", item);
    ASSERT_TRUE(reader.TakeMessageFragment(taken));
    EXPECT_EQ(taken.fragment.channelId, "After");
}

// A reader takes the end's fragment and stops before it lets the buffer's mutex go: the end
// sees the fragment taken without the mutex, and its next message fails after the send time-out
// instead of waiting for the holder for ever.
TEST(MmfBusWire, AReaderThatStopsHoldingTheBufferAfterATakeHoldsNoLaterSend) {
    const std::string id = testsupport::UniqueName("mmfheldtake");
    RawPeer reader(id, false, kTypedInfix);
    OpenEnd<JexMmfEventBus> end(id, true);
    // The end's link test is the fragment the reader takes.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return JexMmfBusRecord::IsFull(reader.ReadView()); }));
    MutexHolder holder(reader.Names().readMutex, [&] { JexMmfBusRecord::SetFree(reader.ReadView()); });
    const auto start = std::chrono::steady_clock::now();
    end.bus.SendMessage("Held", "0", mmftest::PayloadItem("held", 0, 8));
    ASSERT_TRUE(end.log.WaitCount(-4, 1, 10s));
    EXPECT_GE(Since(start), 2900ms);
}

// The buffer an end reads holds a fragment, and its mutex is held by a party that does not run:
// the end still ends at once (a program's stop is not held by it).
TEST(MmfBusWire, AnEndEndsPromptlyWhileAPartyHoldsTheBufferItReads) {
    const std::string id = testsupport::UniqueName("mmfheldread");
    RawPeer writer(id, false, kTypedInfix);
    auto end = std::make_unique<OpenEnd<JexMmfEventBus>>(id, true);
    RawPeer::Taken taken;
    ASSERT_TRUE(writer.Take(taken)); // the link test
    MutexHolder holder(writer.Names().writeMutex, [&] { writer.Write("Stuck", "M", 5, 1, 1, "zz"); });
    std::this_thread::sleep_for(300ms); // the end's worker meets the held mutex
    const auto start = std::chrono::steady_clock::now();
    end.reset();
    EXPECT_LT(Since(start), 2000ms);
}

// Opening waits for the buffer's mutex too (it clears the buffer under it), as long as a send
// may: a party that holds it and does not run makes the open fail after that, with the reason,
// instead of holding the program's start for as long as it stands still.
TEST(MmfBusWire, AnOpenWhileAPartyHoldsABufferMutexFailsAfterTheBoundAndSaysWhy) {
    testsupport::MessageBoxRecorder boxes;
    const std::string id = testsupport::UniqueName("mmfheldopen");
    MutexHolder holder(JexMmfBusNames::Make(true, "1.01", id, true, kTypedInfix).readMutex);
    const auto start = std::chrono::steady_clock::now();
    OpenEnd<JexMmfEventBus> end(id, true);
    EXPECT_GE(Since(start), 2900ms) << "a holder that only waits for a processor has its time";
    EXPECT_LT(Since(start), 5000ms);
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Create MMF for reading failed! (its mutex stayed held for 3000 ms)");
    end.bus.SendMessage("Closed", "0", mmftest::PayloadItem("closed", 0, 8));
    EXPECT_TRUE(end.log.WaitCount(-1, 1)) << "the end stays closed";
}

TEST(MmfBusWire, AcceptSentEventHandsTheSentMessageBackAsReceived) {
    const std::string id = testsupport::UniqueName("mmfaccept");
    RawPeer peer(id, false, kTypedInfix);
    EventLog log;
    JexMmfEventBus bus;
    log.Attach(bus);
    bus.SetMmfEventId(id);
    bus.SetAcceptSentEvent(true);
    bus.Open();
    JexXmlItem item = mmftest::PayloadItem("acc", 3, 32);
    bus.SendMessage("Acc", "M", item);
    RawPeer::Taken taken;
    ASSERT_TRUE(peer.TakeMessageFragment(taken));
    ASSERT_TRUE(log.WaitCount(3, 1));
    auto events = log.Events();
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].code, 1);
    EXPECT_EQ(events[1].code, 2);
    EXPECT_EQ(events[2].code, 3);
    EXPECT_TRUE(events[2].data == mmftest::Encode(item));
}

// test-labels: tsan
// How a bus end waits and hands results on: an idle end sleeps (and still link-tests when its
// time comes), its handlers run on its own threads without keeping the other end waiting, and
// a handler may destroy its end.
#include "platform/Tick.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfEventLog.h"
#include "tests/transport/MmfRawPeer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using mmftest::EventLog;
using mmftest::RawPeer;
using namespace std::chrono_literals;

namespace {

const std::string kBufferInfix = "MMF_BUFFER_EVENT";

std::set<int> ThreadIds() {
    std::set<int> ids;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            if (entry->d_name[0] != '.') ids.insert(std::stoi(entry->d_name));
        closedir(dir);
    }
    return ids;
}

// How often the threads started by make have gone to sleep so far.
class ThreadsOf {
public:
    explicit ThreadsOf(const std::function<void()>& make) {
        const std::set<int> before = ThreadIds();
        make();
        for (int id : ThreadIds())
            if (before.count(id) == 0) ids_.insert(id);
    }
    long Sleeps() const {
        long sum = 0;
        for (int id : ids_) {
            std::ifstream status("/proc/self/task/" + std::to_string(id) + "/status");
            const std::string key = "voluntary_ctxt_switches:";
            for (std::string line; std::getline(status, line);)
                if (line.compare(0, key.size(), key) == 0) sum += std::stol(line.substr(key.size()));
        }
        return sum;
    }
    size_t Count() const { return ids_.size(); }

private:
    std::set<int> ids_;
};

class TickOffset {
public:
    explicit TickOffset(uint32_t ms) { platform::SetTickOffset(ms); }
    ~TickOffset() { platform::SetTickOffset(0); }
};

// A handler that can be held until the test lets it go.
class Gate {
public:
    void Hold() {
        std::unique_lock<std::mutex> guard(lock_);
        held_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, 10s, [this] { return open_; });
        held_ = false;
    }
    bool WaitHeld() {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, 10s, [this] { return held_; });
    }
    bool Held() {
        std::lock_guard<std::mutex> guard(lock_);
        return held_;
    }
    void Open() {
        std::lock_guard<std::mutex> guard(lock_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_ = false;
    bool open_ = false;
};

} // namespace

TEST(MmfBusWake, AnIdleEndSleepsAndAnEndNeverOpenedDoesNotWakeAtAll) {
    std::thread([] {}).join(); // threads a sanitizer starts with the first thread are not counted
    const std::string id = testsupport::UniqueName("mmfidle");
    RawPeer peer(id, false, kBufferInfix);
    EventLog log;
    std::unique_ptr<JexMmfBufferEventBus> open;
    ThreadsOf openThreads([&] {
        open = std::make_unique<JexMmfBufferEventBus>();
        log.Attach(*open);
        open->SetMmfEventId(id);
        open->Open();
    });
    std::unique_ptr<JexMmfBufferEventBus> neverOpened;
    ThreadsOf unopenedThreads([&] { neverOpened = std::make_unique<JexMmfBufferEventBus>(); });
    ASSERT_EQ(openThreads.Count(), 2u) << "a worker and a dispatch timer";
    ASSERT_EQ(unopenedThreads.Count(), 2u);

    RawPeer::Taken taken;
    ASSERT_TRUE(peer.Take(taken)); // the link test
    ASSERT_TRUE(testsupport::WaitUntil([&] { return open->GetIsConnected(); }, 5s));
    std::this_thread::sleep_for(100ms);

    // Over a second the open end's dispatch timer ticks about three times and its worker sleeps
    // through (it looks by itself at most every 3 s); the end never opened sleeps throughout.
    const long openBefore = openThreads.Sleeps();
    const long unopenedBefore = unopenedThreads.Sleeps();
    std::this_thread::sleep_for(1s);
    EXPECT_LE(openThreads.Sleeps() - openBefore, 8);
    EXPECT_LE(unopenedThreads.Sleeps() - unopenedBefore, 1);
    EXPECT_EQ(log.Size(), 0u);
}

TEST(MmfBusWake, AnEndIdleAfterTrafficStillLinkTestsWhenItsTimeComes) {
    const std::string id = testsupport::UniqueName("mmflinkidle");
    RawPeer peer(id, false, kBufferInfix);
    EventLog log;
    JexMmfBufferEventBus bus;
    log.Attach(bus);
    bus.SetMmfEventId(id);
    bus.Open();
    RawPeer::Taken taken;
    ASSERT_TRUE(peer.Take(taken));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return bus.GetIsConnected(); }, 5s));

    // Traffic both ways, after which the end has nothing to do.
    bus.SendMessage("C", "Out", "x");
    ASSERT_TRUE(peer.TakeMessageFragment(taken));
    peer.Write("C", "In", 7, 1, 1, "y");
    ASSERT_TRUE(log.WaitCount(3, 1));
    ASSERT_TRUE(log.WaitCount(2, 1));
    EXPECT_FALSE(peer.Take(taken, 300ms)) << "nothing more is written while the end is idle";

    // A minute without a write later (connected), the idle end posts its link test by itself.
    TickOffset minuteLater(61000);
    ASSERT_TRUE(peer.Take(taken, 10s));
    EXPECT_EQ(taken.fragment.channelId, RawPeer::LinkTestChannelId());
    EXPECT_EQ(log.Size(), 3u) << "the link test is never reported";
}

TEST(MmfBusWake, ASlowHandlerDoesNotKeepTheOtherEndWaiting) {
    const std::string id = testsupport::UniqueName("mmfslow");
    RawPeer peer(id, true, kBufferInfix);
    Gate gate;
    std::mutex lock;
    std::vector<std::string> received;
    JexMmfBufferEventBus bus;
    bus.SetMmfEventId(id);
    bus.SetMaster(false);
    bus.SetOnMessageReceived([&](platform::Component*, const std::string&, const std::string& m,
                                 const unsigned char*, int) {
        {
            std::lock_guard<std::mutex> guard(lock);
            received.push_back(m);
        }
        if (m == "First") gate.Hold();
    });
    bus.Open();
    RawPeer::Taken taken;
    ASSERT_TRUE(peer.Take(taken)); // the link test
    std::this_thread::sleep_for(400ms); // past the dispatch timer's first tick

    peer.Write("C", "First", 1, 1, 1, "a");
    ASSERT_TRUE(gate.WaitHeld());
    // While the handler is held, the end still takes what the other end writes (well within
    // the other end's send time-out), and hands it on once the handler has returned.
    peer.Write("C", "Second", 2, 1, 1, "b");
    EXPECT_TRUE(peer.WaitTaken(2s));
    peer.Write("C", "Third", 3, 1, 1, "c");
    EXPECT_TRUE(peer.WaitTaken(2s));
    EXPECT_TRUE(gate.Held());
    {
        std::lock_guard<std::mutex> guard(lock);
        EXPECT_EQ(received.size(), 1u) << "handlers never run two at once";
    }
    gate.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        std::lock_guard<std::mutex> guard(lock);
        return received.size() == 3;
    }));
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(received, (std::vector<std::string>{"First", "Second", "Third"}));
}

TEST(MmfBusWake, AHandlerMayDestroyItsEnd) {
    const std::string id = testsupport::UniqueName("mmfselfdestroy");
    RawPeer peer(id, true, kBufferInfix);
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    auto bus = std::make_unique<JexMmfBufferEventBus>(); // touched by the handler alone once open
    bus->SetMmfEventId(id);
    bus->SetMaster(false);
    bus->SetOnMessageReceived([&](platform::Component*, const std::string&, const std::string&, const unsigned char*,
                                  int) {
        ++calls;
        bus.reset();
        destroyed = true;
    });
    bus->Open();
    RawPeer::Taken taken;
    ASSERT_TRUE(peer.Take(taken));
    peer.Write("C", "First", 1, 1, 1, "a");
    ASSERT_TRUE(testsupport::WaitUntil([&] { return destroyed.load(); }));
    peer.Write("C", "Second", 2, 1, 1, "b");
    EXPECT_FALSE(peer.WaitTaken(500ms)) << "nobody reads for a destroyed end";
    EXPECT_EQ(calls.load(), 1);
}

TEST(MmfBusWake, ResultsMadeOnTheCallersThreadReachTheirHandlers) {
    // The first fragment of a message posted to an idle end is written on the caller's thread;
    // its sending result reaches the handler also when no reader ever answers.
    const std::string id = testsupport::UniqueName("mmfcaller");
    RawPeer peer(id, false, kBufferInfix);
    EventLog log;
    JexMmfBufferEventBus bus;
    log.Attach(bus);
    bus.SetMmfEventId(id);
    bus.Open();
    RawPeer::Taken taken;
    ASSERT_TRUE(peer.Take(taken));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return bus.GetIsConnected(); }, 5s));
    const std::string bytes(100000, 'q'); // one fragment, from the caller's buffer
    std::string buffer = bytes;
    const auto start = std::chrono::steady_clock::now();
    bus.SendMessage("C", "Unread", buffer.data(), static_cast<int>(buffer.size()));
    buffer.assign(buffer.size(), 'z'); // the caller may reuse its buffer at once
    ASSERT_TRUE(log.WaitCount(1, 1, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms * testsupport::TimingSlack());
    EXPECT_EQ(log.WithCode(1)[0].data, bytes);
    // The reader gets the bytes as they were at the call, and the sent result carries them too.
    ASSERT_TRUE(peer.TakeMessageFragment(taken));
    EXPECT_EQ(taken.data, bytes);
    ASSERT_TRUE(log.WaitCount(2, 1));
    EXPECT_EQ(log.WithCode(2)[0].data, bytes);
}

// test-labels: tsan
// Destroying the server object while its buses carry traffic and its cycle runs: no handler or
// cycle is inside the object when it releases anything, the table is left filled with 0xFF,
// and a new server of the same name rebuilds it. Also for a partly built object.
#include "tests/server/ServerTestSupport.h"

#include "server/OstrelPortTable.h"
#include "tests/support/ReadyChild.h"
#include "tests/transport/MmfBusTestKit.h"
#include "transport/JexAppEventBus.h"
#include "transport/JexMmfEventBus.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace {

using namespace servertest;
using ostrel::OstrelPortTable;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;

bool AllBytesAre(const OstrelPortTable& table, uint8_t value) {
    const uint8_t* view = table.View();
    for (size_t i = 0; i < pt::kTableSize; ++i)
        if (view[i] != value) return false;
    return true;
}

// Senders that run on threads of this process until stopped, each bounded in count.
class Traffic {
public:
    ~Traffic() { Stop(); }
    template <class Send> void Add(Send send) {
        threads_.emplace_back([this, send] {
            for (int i = 0; i < 20000 && !stop_; ++i) {
                send(i);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    }
    void Stop() {
        stop_ = true;
        for (auto& thread : threads_)
            if (thread.joinable()) thread.join();
        threads_.clear();
    }

private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// A device end of one of the server's device buses, in this process.
std::unique_ptr<JexMmfEventBus> DeviceEnd(const std::string& serverName, const std::string& deviceName) {
    auto bus = std::make_unique<JexMmfEventBus>();
    bus->SetMmfEventId(ostrel::DeviceBusId(serverName, deviceName));
    bus->SetMaster(false);
    bus->Open();
    return bus;
}

class TeardownTest : public ServerFixture {
protected:
    // A client process that sends block requests on the server bus, the given number of rounds.
    std::unique_ptr<testsupport::ChildProcess> StartClient(int rounds) {
        const std::string messages = (dir_.Path() / "messages.txt").string();
        std::ofstream file(messages);
        auto line = [&](const JexXmlItem& body, const char* id) {
            file << "Ostrel\t" << id << '\t' << mmftest::Hex(body.GetXmlText()) << '\n';
        };
        line(SetRequest(2, 10, 1, WordBytes({1})), "BinarySetRequest");  // to MX01's bus
        line(SetRequest(5, 200, 2, WordBytes({2, 3})), "BinarySetRequest"); // VIRTUAL: the table
        line(GetRequest(3, 15), "BinaryGetRequest");
        file.close();
        return std::make_unique<testsupport::ChildProcess>(
            "ostrel_bus_party", std::vector<std::string>{"role=client", "id=" + ostrel::ServerBusId(name_),
                                                         "messages=" + messages, "repeat=" + std::to_string(rounds)});
    }
};

TEST_F(TeardownTest, DestructionWhileBusesCarryTrafficAndTheCycleRuns) {
    PutConfig("OstrelServer.ini", "[COMMON]\r\nPortTrace=200-209\r\n");
    PutServerFile(FixtureXml());
    auto server = MakeServer(true);
    ASSERT_TRUE(server->HasPortTable());
    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));

    auto mx = DeviceEnd(name_, "MX01");
    auto om = DeviceEnd(name_, "OM01");
    JexAppEventBus peer;
    auto client = StartClient(2000);
    Traffic traffic;
    traffic.Add([&](int i) { mx->SendMessage("MX01", "DeviceStatusUpdate", Status(2, i % 2, 0, i)); });
    traffic.Add([&](int i) { om->SendMessage("OM01", "DeviceStatusUpdate", Status(3, 1, i % 2)); });
    traffic.Add([&](int i) {
        peer.SendMessage("Ostrel", "BinarySetRequest", SetRequest(5, 203, 1, WordBytes({static_cast<uint16_t>(i)})));
    });
    {
        // A client's single-port requests for VIRTUAL ports, which the cycle applies; stopped
        // before the teardown, since a request writes the table whatever state it is in.
        OstrelPortTable party;
        ASSERT_TRUE(party.Attach(name_));
        Traffic requests; // stopped before the party goes
        requests.Add([&](int i) { party.Request(205, static_cast<uint16_t>(i), false, true); });
        for (int i = 0; i < 30; ++i) {
            server->IsDeviceConnected(2);
            server->GetDeviceCycleTime(2);
            server->GetPortValue(205);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceWarning(3); }));
        EXPECT_TRUE(testsupport::WaitUntil([&] { return probe.CurrentValue(205) != 0; }));
    }

    server.reset();
    EXPECT_TRUE(AllBytesAre(probe, 0xFF));
    // The traffic goes on for a while with nobody to take it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    traffic.Stop();
    client->Kill(SIGTERM);
    client->Wait();
    EXPECT_TRUE(AllBytesAre(probe, 0xFF));

    // A new server of the same name rebuilds the table in place.
    server = MakeServer(true);
    ASSERT_TRUE(server->HasPortTable());
    EXPECT_EQ(probe.View()[pt::kHeaderOffset], 0);
    EXPECT_EQ(probe.Descriptor(10), 0x82);
    EXPECT_EQ(probe.Descriptor(11), 0);
    EXPECT_EQ(probe.SetFlag(205), 0);
    EXPECT_EQ(probe.CurrentValue(205), 0);
}

// A partly built object: the buses made before the refusal deliver status while it goes.
TEST_F(TeardownTest, PartlyBuiltObjectGoesCleanlyWhileItsBusesDeliver) {
    PutServerFile(ServerXml{"Passive", "NO", "",
                            {{"MX01", "MX", 2, {}, {{10}}}, {"OM01", "OMRON", 3, {}, {{10}}}, {"DC01", "DCON", 4, {}, {{20}}}}});
    auto server = MakeServer(true);
    ASSERT_EQ(boxes_.Boxes().size(), 1u);
    ASSERT_FALSE(server->HasPortTable());
    auto mx = DeviceEnd(name_, "MX01");
    auto om = DeviceEnd(name_, "OM01");
    Traffic traffic;
    traffic.Add([&](int i) { mx->SendMessage("MX01", "DeviceStatusUpdate", Status(2, 1, 0, i)); });
    traffic.Add([&](int) { om->SendMessage("OM01", "DeviceStatusUpdate", Status(3, 1, 0)); });
    EXPECT_TRUE(testsupport::WaitUntil([&] { return server->IsDeviceConnected(2) && server->IsDeviceConnected(3); }));
    server.reset();
    traffic.Stop();
}

// A handler already inside the object holds up the destructor: a request for a VIRTUAL port
// waits for the table mutex that another process holds (as long as the server's bound lets it);
// the destructor returns only after that handler has left, and the teardown fill comes after it.
TEST_F(TeardownTest, DestructorWaitsForAHandlerInside) {
    PutServerFile(FixtureXml());
    auto server = MakeServer(false);
    ASSERT_TRUE(server->HasPortTable());
    OstrelPortTable probe;
    ASSERT_TRUE(probe.Attach(name_));
    testsupport::ReadyChild holder("port_table_party", {"hold-lock", name_, "{ready}"});
    ASSERT_TRUE(holder.WaitReady());

    JexAppEventBus peer;
    peer.SendMessage("Ostrel", "BinarySetRequest", SetRequest(5, 200, 1, WordBytes({0x1234})));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    auto destroyed = std::async(std::launch::async, [&] { server.reset(); });
    // Not waiting for the handler, it would be done after the teardown's own wait for the mutex;
    // it waits for the rest of the handler's wait first.
    const auto ownWaitOnly = std::chrono::milliseconds(OstrelPortTable::kTeardownLockWaitMs + 250);
    EXPECT_EQ(destroyed.wait_for(ownWaitOnly), std::future_status::timeout);
    ASSERT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(AllBytesAre(probe, 0xFF));
    holder.Kill();
}

} // namespace

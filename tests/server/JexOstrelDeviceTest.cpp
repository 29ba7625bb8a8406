// test-labels: tsan
// The device component in one process: the test plays the server (it creates the table and
// holds the server's end of the device bus) and, through a table view of its own, the client.
#include "server/JexOstrelDevice.h"

#include "platform/Tick.h"
#include "server/OstrelBusMessages.h"
#include "server/OstrelPortTable.h"
#include "tests/server/OstrelAccessTestKit.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using accesstest::BusEnd;
using ostrel::OstrelPortTable;
using ostrel::TablePort;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Device 1 owns an output, a write-only output and an input port; device 2 one output.
constexpr int kOut = 120;
constexpr int kWriteOnly = 121;
constexpr int kIn = 122;
constexpr int kOther = 130;
// Read against the comment above, the third field is true only for kIn and the fourth only for
// kWriteOnly; the second field is the owning device id, 1 or 2.
const std::vector<TablePort> kPorts = {
    {kOut, 1, false, false}, {kWriteOnly, 1, false, true}, {kIn, 1, true, false}, {kOther, 2, false, false}};

// Measures real elapsed time on the steady clock, truncated to whole milliseconds, so it is
// unaffected by FakeTick; the timing tests compare it against a budget scaled by TimingSlack.
long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What the device's events delivered.
class DeviceEvents {
public:
    // One recorded binary set request; data holds two bytes per word, so a wordLength of 11
    // arrives as 22 bytes.
    struct BlockWrite {
        int port;
        int wordLength;
        std::string data;
    };

    // The device calls these handlers from its own thread while the test reads the vectors, so
    // every append and every read takes lock_; tests that install their own handler after
    // Configure bypass this recorder for that event.
    void Attach(JexOstrelDevice& device) {
        device.SetOnPortSetRequest([this](JexOstrelDevice*, JexOstrelUpdateMap& map) {
            std::lock_guard<std::mutex> guard(lock_);
            // The map is copied as it was handed over, before any later handler on the same call
            // could change it.
            takes_.push_back(map);
        });
        device.SetOnBinarySetRequest([this](JexOstrelDevice*, int port, const uint8_t* data, int wordLength) {
            std::lock_guard<std::mutex> guard(lock_);
            blockWrites_.push_back(
                {port, wordLength, std::string(reinterpret_cast<const char*>(data), 2 * std::size_t(wordLength))});
        });
        device.SetOnBinaryGetRequest([this](JexOstrelDevice*, int index) {
            std::lock_guard<std::mutex> guard(lock_);
            blockReads_.push_back(index);
        });
    }
    // Returns a copy under the lock, so the caller can inspect it while the device thread keeps
    // appending.
    std::vector<JexOstrelUpdateMap> Takes() const {
        std::lock_guard<std::mutex> guard(lock_);
        return takes_;
    }
    std::vector<BlockWrite> BlockWrites() const {
        std::lock_guard<std::mutex> guard(lock_);
        return blockWrites_;
    }
    std::vector<int> BlockReads() const {
        std::lock_guard<std::mutex> guard(lock_);
        return blockReads_;
    }

private:
    // mutable so that the const accessors can still lock it.
    mutable std::mutex lock_;
    std::vector<JexOstrelUpdateMap> takes_;
    std::vector<BlockWrite> blockWrites_;
    std::vector<int> blockReads_;
};

class JexOstrelDeviceTest : public testing::Test {
protected:
    // Creates the table with kPorts in the requested modes, then the port-set event that wakes
    // devices, and only then attaches client as a second view of that same table.
    void CreateServer(bool activeMode = false, bool simulationMode = false) {
        ASSERT_TRUE(server.Create(name, kPorts, activeMode, simulationMode));
        server.CreatePortSetEvent();
        ASSERT_TRUE(client.Attach(name));
    }
    // Must run before Open: names and id decide which table slot and bus the device uses, and the
    // default id 1 owns kOut, kWriteOnly and kIn.
    void Configure(JexOstrelDevice& device, int deviceId = 1) {
        device.SetServerName(name);
        device.SetDeviceId(deviceId);
        device.SetDeviceName(deviceName);
        events.Attach(device);
    }
    // The bus the server end listens on, keyed by table name and device name; tests open a BusEnd
    // on it to record what the device sends.
    std::string DeviceBus() const { return ostrel::DeviceBusId(name, deviceName); }

    const std::string name = testsupport::UniqueName("PLANT");
    const std::string deviceName = testsupport::UniqueName("PRESS");
    OstrelPortTable server;
    OstrelPortTable client; // every port, as a client sees them
    DeviceEvents events;
};

TEST_F(JexOstrelDeviceTest, TakesASignalledRequestAtOnceAndItsEchoCompletesIt) {
    CreateServer();
    JexOstrelDevice device;
    Configure(device);
    // Replaces the recording handler from Configure, so events.Takes() stays empty in this test.
    device.SetOnPortSetRequest([&](JexOstrelDevice* sender, JexOstrelUpdateMap& map) {
        EXPECT_EQ(sender, &device);
        {
            OstrelPortTable::ScopedLock lock(client);
            // The flag is read under the table's lock so that it is a consistent snapshot of the
            // port's state.
            EXPECT_EQ(client.SetFlag(kOut), pt::kFlagTaken) << "taken before the event";
        }
        // Publishing exactly the taken value completes the request, which is what returns the flag
        // to idle below.
        sender->SetPortValueMap(map); // the equipment echoes at once
    });
    device.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 2s));
    std::this_thread::sleep_for(20ms); // into its wait

    // Timed only after the device sits in its wait, so the budget covers signal, take and echo,
    // not the attach.
    const auto start = Clock::now();
    ASSERT_TRUE(client.Request(kOut, 4711, false, true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.SetFlag(kOut) == pt::kFlagIdle; }, 2s));
    EXPECT_LT(MsSince(start), 150 * testsupport::TimingSlack(2)) << "woken by the event, not its wait's end";
    EXPECT_EQ(client.CurrentValue(kOut), 4711);
}

TEST_F(JexOstrelDeviceTest, TakesOnlyItsOwnOutputPortsOnceWithTheLatestValue) {
    CreateServer();
    JexOstrelDevice device;
    Configure(device);
    // Requests that wait before the device attaches: an input, another device's port, and two
    // requests for the same port.
    client.Request(kIn, 1, false, false);
    client.Request(kOther, 2, false, false);
    client.Request(kOut, 3, false, false);
    client.Request(kOut, 4, false, false);
    client.Request(kWriteOnly, 5, true, false);
    device.Open();
    // The extra sleep leaves room for a second take to show up; a single entry then proves the
    // queued requests were taken in one round.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !events.Takes().empty(); }, 2s));
    std::this_thread::sleep_for(50ms);
    ASSERT_EQ(events.Takes().size(), 1u);
    // kOut carries 4, the latest of its two requests; kIn belongs to no output and kOther to
    // device 2, so neither is taken.
    EXPECT_EQ(events.Takes()[0], (JexOstrelUpdateMap{{kOut, 4}, {kWriteOnly, 5}}));
    EXPECT_EQ(client.SetFlag(kIn), pt::kFlagRequested);
    EXPECT_EQ(client.SetFlag(kOther), pt::kFlagRequested);

    // Publications: its own ports, inputs included; another device's port is left alone, and
    // so is the input port's pending request.
    device.SetPortValueMap({{kOut, 9}, {kIn, 8}, {kOther, 7}});
    EXPECT_EQ(client.SetFlag(kOut), pt::kFlagTaken) << "9 is not the requested 4";
    // The device's own input was published as 8 but stays 0 while its request is pending.
    EXPECT_EQ(client.CurrentValue(kIn), 0);
    EXPECT_EQ(client.SetFlag(kIn), pt::kFlagRequested);
    EXPECT_EQ(client.CurrentValue(kOther), 0);
    client.MarkBlockRead(kWriteOnly); // flag 2 is no idle port: nothing is marked
    // Publishing the requested 4 and 5 matches both taken requests, so both complete.
    device.SetPortValueMap({{kOut, 4}, {kWriteOnly, 5}});
    EXPECT_EQ(client.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(client.CurrentValue(kOut), 4);
    // Only now, with kWriteOnly idle, can a block read be marked on it.
    ASSERT_TRUE(client.MarkBlockRead(kWriteOnly));
    device.SetPortValueMap({{kWriteOnly, 6}});
    EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagIdle) << "a device's publication completes a block read";
}

TEST_F(JexOstrelDeviceTest, ATakenRequestIsGivenUpOnlyAfter1000MsOfTheTick) {
    // The fake tick starts at 10000 ms, so the take is stamped at that tick.
    testsupport::FakeTick tick(10000);
    CreateServer();
    JexOstrelDevice device;
    Configure(device);
    device.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 2s));
    client.Request(kOut, 7, false, true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return client.SetFlag(kOut) == pt::kFlagTaken; }, 2s));
    // At 10999, 999 ms after the take, a publication of 3 that does not match the requested 7 is
    // neither stored nor completes the request.
    tick.Advance(999);
    device.SetPortValueMap({{kOut, 3}});
    EXPECT_EQ(client.SetFlag(kOut), pt::kFlagTaken);
    EXPECT_EQ(client.CurrentValue(kOut), 0);
    // At 11000 the 1000 ms have passed, so the same publication gives up the take, stores 3 and
    // idles the port.
    tick.Advance(1);
    device.SetPortValueMap({{kOut, 3}});
    EXPECT_EQ(client.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(client.CurrentValue(kOut), 3);
}

TEST_F(JexOstrelDeviceTest, TheErrorCodeSetBeforeTheAttachIsLostAndLaterGoesToItsSlot) {
    JexOstrelDevice device;
    Configure(device);
    // No table is attached yet, so the code has no slot to go to and reads back as 0.
    device.SetErrorCode(5);
    EXPECT_EQ(device.GetErrorCode(), 0);
    device.Open();
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(device.GetAttached());
    EXPECT_EQ(device.GetErrorCode(), 0);

    // The table appears after Open, so the device, which keeps retrying, attaches without being
    // opened again.
    CreateServer();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 3s));
    EXPECT_EQ(server.ErrorCode(1), 0);
    device.SetErrorCode(-42);
    // Once attached, the code goes to slot 1, the configured device id, and GetErrorCode reads it
    // back from there.
    EXPECT_EQ(server.ErrorCode(1), -42);
    EXPECT_EQ(device.GetErrorCode(), -42);
    // Slots 0, 2 and 15 stay untouched; 15 is the highest id the out-of-table test below leaves
    // inside the table.
    for (int other : {0, 2, 15}) EXPECT_EQ(server.ErrorCode(other), 0);
}

TEST_F(JexOstrelDeviceTest, WithoutAServerNameItAttachesOnlyOnceTheNameIsSet) {
    CreateServer();
    JexOstrelDevice device;
    Configure(device);
    device.SetServerName("");
    device.Open();
    // Its bus end is named without a server name.
    BusEnd serverEnd(ostrel::DeviceBusId("", deviceName), true);
    device.UpdateStatus(true, false);
    ASSERT_TRUE(serverEnd.recorder.WaitCount(1));
    // For 400 ms the empty name keeps the device detached, although its bus already works.
    std::this_thread::sleep_for(400ms);
    EXPECT_FALSE(device.GetAttached());
    // Setting the name on the open device is enough; it attaches without a second Open.
    device.SetServerName(name);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 3s));
}

TEST_F(JexOstrelDeviceTest, TheNamesOfTableAndBusAreUpperCased) {
    CreateServer();
    JexOstrelDevice device;
    Configure(device);
    std::string lowerServer = name, lowerDevice = deviceName;
    // The names from UniqueName are lowered here; the device still finds the table and bus created
    // under the original spelling.
    for (char& c : lowerServer) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : lowerDevice) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    device.SetServerName(lowerServer);
    device.SetDeviceName(lowerDevice);
    EXPECT_EQ(device.GetServerName(), lowerServer) << "stored as given";
    BusEnd serverEnd(DeviceBus(), true);
    device.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 2s));
    device.UpdateStatus(false, true);
    ASSERT_TRUE(serverEnd.recorder.WaitCount(1));
    // Only the lookup is case-insensitive: the status message carries the device name exactly as
    // it was set.
    EXPECT_EQ(serverEnd.recorder.Messages()[0].channelId, lowerDevice) << "the channel id is the name as given";
}

TEST_F(JexOstrelDeviceTest, OpenTwiceDoesNothingTheSecondTime) {
    CreateServer();
    const std::string otherName = testsupport::UniqueName("OTHER");
    BusEnd first(DeviceBus(), true);
    BusEnd second(ostrel::DeviceBusId(name, otherName), true);
    JexOstrelDevice device;
    Configure(device);
    device.Open();
    // The rename comes between the two Opens, so a second bus would only appear if the second Open
    // acted.
    device.SetDeviceName(otherName);
    device.Open();
    device.UpdateStatus(true, false);
    ASSERT_TRUE(first.recorder.WaitCount(1));
    std::this_thread::sleep_for(100ms);
    // 100 ms after the first status arrived, nothing has reached the bus under the new name.
    EXPECT_TRUE(second.recorder.Messages().empty());
}

// The same device's component twice (its program started again by hand): the second finds the
// device bus held by the first and stays idle for good, so it never takes, writes or publishes
// what the first owns.
TEST_F(JexOstrelDeviceTest, ASecondComponentOfTheDeviceFindsItsBusTakenAndStaysIdle) {
    // Records the message boxes shown while the test runs, so the conflict can be checked without
    // a dialog.
    testsupport::MessageBoxRecorder boxes;
    CreateServer();
    JexOstrelDevice first;
    Configure(first);
    first.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return first.GetAttached(); }, 2s));

    DeviceEvents secondEvents;
    JexOstrelDevice second;
    second.SetServerName(name);
    second.SetDeviceId(1);
    second.SetDeviceName(deviceName);
    secondEvents.Attach(second);
    second.Open();
    // BusTaken is already set when Open returns, so the conflict is detected synchronously.
    EXPECT_TRUE(second.BusTaken());
    EXPECT_FALSE(first.BusTaken());
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "MMF Event ID conflict!");

    client.Request(kOut, 31, false, true);
    ASSERT_TRUE(testsupport::WaitUntil([&] { return !events.Takes().empty(); }, 2s));
    // Three attach intervals give the second component several chances to attach, which it must
    // not take.
    std::this_thread::sleep_for(std::chrono::milliseconds(3 * JexOstrelDevice::kAttachIntervalMs));
    EXPECT_FALSE(second.GetAttached());
    // A publication from the idle component leaves the table unchanged.
    second.SetPortValueMap({{kIn, 55}});
    EXPECT_EQ(client.CurrentValue(kIn), 0);
    EXPECT_TRUE(secondEvents.Takes().empty());
    // Exactly one take, by the first component, with the requested 31.
    EXPECT_EQ(events.Takes(), (std::vector<JexOstrelUpdateMap>{{{kOut, 31}}}));
}

TEST_F(JexOstrelDeviceTest, StatusGoesOutWithoutCycleTime) {
    CreateServer();
    BusEnd serverEnd(DeviceBus(), true);
    JexOstrelDevice device;
    // Device id 9 is used so that the DeviceId field is not the default 1.
    Configure(device, 9);
    device.Open();
    device.UpdateStatus(true, false);
    device.UpdateStatus(false, true);
    ASSERT_TRUE(serverEnd.recorder.WaitCount(2));
    const auto messages = serverEnd.recorder.Messages();
    // In the order of the two UpdateStatus calls: connected without warning, then warning without
    // connection.
    const std::pair<uint32_t, uint32_t> expected[] = {{1, 0}, {0, 1}};
    for (std::size_t i = 0; i < 2; ++i) {
        accesstest::Received m = messages[i];
        EXPECT_EQ(m.messageId, ostrel::kDeviceStatusUpdate);
        EXPECT_EQ(m.channelId, deviceName);
        // The body's Name item repeats the message id.
        EXPECT_EQ(m.body.Item("Name").ToString(), ostrel::kDeviceStatusUpdate);
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "DeviceId"), 9u);
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "IsConnected"), expected[i].first);
        EXPECT_EQ(ostrel::ReadU4Field(m.body, "IsWarning"), expected[i].second);
        EXPECT_FALSE(m.body.ItemExists("CycleTime"));
    }
}

// The server forwards block requests on the device bus; the device passes on only those it may.
TEST_F(JexOstrelDeviceTest, ForwardedBlockRequestsReachTheirEventsOnlyWhenTheyAreSound) {
    CreateServer();
    BusEnd serverEnd(DeviceBus(), true);
    JexOstrelDevice device;
    Configure(device);
    device.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 2s));

    // Eleven two-byte words from port 120 span ports 120 to 130, so the block ends on kOther of
    // device 2; only the first port's owner is checked.
    const std::string eleven(22, 'x');
    struct Case {
        const char* what;
        JexXmlItem body;
        bool raised;
    };
    using servertest::SetRequest;
    const Case writes[] = {
        {"an own output port, the block reaching into another device's ports", SetRequest(1, kOut, 11, eleven),
         true},
        {"extra nesting around the fields", [] {
             JexXmlItem wrapped;
             wrapped.SetTagName("Item");
             // The set-request fields are still found one level deeper, inside an extra Item
             // wrapper.
             wrapped.AddItem() = SetRequest(1, kWriteOnly, 1, "\x01\x02");
             return wrapped;
         }(), true},
        {"another device id", SetRequest(2, kOut, 1, "ab"), false},
        {"an input port first", SetRequest(1, kIn, 1, "ab"), false},
        {"another device's port first", SetRequest(1, kOther, 1, "ab"), false},
        {"an unconfigured port first", SetRequest(1, kOut + 50, 1, "ab"), false},
        {"a port beyond the table", SetRequest(1, 100000 + kOut, 1, "ab"), false},
        {"word length 0", SetRequest(1, kOut, 0, ""), false},
        {"fewer bytes than the word length", SetRequest(1, kOut, 3, "abcde"), false},
        {"a word length past the last port", SetRequest(1, kOut, 100000 - kOut + 1, std::string(2 * (100000 - kOut + 1), 'z')),
         false},
        {"a word length of 0xFFFFFFFF", SetRequest(1, kOut, 0xFFFFFFFFu, "ab"), false},
    };
    // Of these cases only the first two may reach the handler. A word length of 3 needs 6 bytes
    // against the 5 of "abcde". 99881 words from port 120 would reach port 100000, one past the
    // last.
    for (const Case& c : writes) serverEnd.bus.SendMessage("Ostrel", ostrel::kBinarySetRequest, c.body);
    // Reads are raised for any port of the device's own id, even kOther or 99999; device id 2 and
    // port 100000 are refused.
    const std::pair<uint32_t, uint32_t> reads[] = {{1, kOther}, {1, 99999}, {2, kOut}, {1, 100000}};
    for (const auto& [deviceId, port] : reads) {
        JexXmlItem body = servertest::GetRequest(deviceId, port);
        // The WordLength item appended under BinaryData does not change which reads are raised.
        body.Item("BinaryData").AddItem() = [] {
            JexXmlItem length;
            length.SetTagName("WordLength");
            length.SetU4Value(0); // ignored
            return length;
        }();
        serverEnd.bus.SendMessage("Ostrel", ostrel::kBinaryGetRequest, body);
    }
    // A message name the device does not handle raises nothing, although its body is a sound
    // write.
    serverEnd.bus.SendMessage("Ostrel", "Unknown", SetRequest(1, kOut, 1, "ab"));
    // The last message: once it has arrived, every earlier one has been handled.
    serverEnd.bus.SendMessage("Ostrel", ostrel::kBinaryGetRequest, servertest::GetRequest(1, 7));
    // Three reads are expected, kOther, 99999 and 7; the fourth, rejected case adds none.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return events.BlockReads().size() >= 3; }));

    const auto blockWrites = events.BlockWrites();
    ASSERT_EQ(blockWrites.size(), 2u);
    EXPECT_EQ(blockWrites[0].port, kOut);
    EXPECT_EQ(blockWrites[0].wordLength, 11);
    EXPECT_EQ(blockWrites[0].data, eleven);
    EXPECT_EQ(blockWrites[1].port, kWriteOnly);
    // The block nested inside the Item wrapper arrives with its two bytes intact.
    EXPECT_EQ(blockWrites[1].data, "\x01\x02");
    EXPECT_EQ(events.BlockReads(), (std::vector<int>{kOther, 99999, 7})) << "any port of the device's id";
}

TEST_F(JexOstrelDeviceTest, BlockEventsWithoutHandlersAndExceptionsOfHandlersStopNothing) {
    CreateServer();
    BusEnd serverEnd(DeviceBus(), true);
    JexOstrelDevice device;
    Configure(device);
    std::atomic<int> throws{0};
    // A null handler means the set request below is dropped, without stopping the device.
    device.SetOnBinarySetRequest(nullptr);
    device.SetOnBinaryGetRequest([&](JexOstrelDevice*, int) {
        ++throws;
        throw std::runtime_error("handler");
    });
    device.SetOnPortSetRequest([&](JexOstrelDevice*, JexOstrelUpdateMap& map) {
        // The echo completes the take before the throw, so each value below is reached only if the
        // exception is contained.
        device.SetPortValueMap(map);
        throw 1;
    });
    device.Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 2s));
    serverEnd.bus.SendMessage("Ostrel", ostrel::kBinarySetRequest, servertest::SetRequest(1, kOut, 1, "ab"));
    serverEnd.bus.SendMessage("Ostrel", ostrel::kBinaryGetRequest, servertest::GetRequest(1, kOut));
    serverEnd.bus.SendMessage("Ostrel", ostrel::kBinaryGetRequest, servertest::GetRequest(1, kOut));
    // Both get requests reach the throwing handler, so the first exception did not stop message
    // handling.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return throws == 2; }));
    // Two rounds in a row show the take loop survived the port-set handler's throw.
    for (uint16_t value : {11, 12}) {
        client.Request(kOut, value, false, true);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return client.CurrentValue(kOut) == value; }, 2s));
    }
}

// A table in ACTIVE or simulation mode belongs to the server or the master: the device stays idle.
TEST_F(JexOstrelDeviceTest, AttachedToAnActiveOrSimulatedTableItTakesPublishesAndRaisesNothing) {
    // One table per mode; caseServer serves as both the server and the client view.
    for (const auto& [active, simulation] : {std::pair{true, false}, std::pair{false, true}}) {
        SCOPED_TRACE(active ? "ACTIVE" : "simulation");
        const std::string caseName = testsupport::UniqueName("PLANT");
        OstrelPortTable caseServer;
        ASSERT_TRUE(caseServer.Create(caseName, kPorts, active, simulation));
        caseServer.CreatePortSetEvent();
        BusEnd serverEnd(ostrel::DeviceBusId(caseName, deviceName), true);
        DeviceEvents caseEvents;
        JexOstrelDevice device;
        device.SetServerName(caseName);
        device.SetDeviceId(1);
        device.SetDeviceName(deviceName);
        caseEvents.Attach(device);
        device.Open();
        ASSERT_TRUE(testsupport::WaitUntil([&] { return device.GetAttached(); }, 2s));
        caseServer.Request(kOut, 5, false, true);
        serverEnd.bus.SendMessage("Ostrel", ostrel::kBinarySetRequest, servertest::SetRequest(1, kOut, 1, "ab"));
        serverEnd.bus.SendMessage("Ostrel", ostrel::kBinaryGetRequest, servertest::GetRequest(1, kOut));
        // 500 ms gives the device time to react to the signalled request and both block messages,
        // which it must not do.
        std::this_thread::sleep_for(500ms);
        device.SetPortValueMap({{kWriteOnly, 3}});
        // The request stays requested, so it was never taken.
        EXPECT_EQ(caseServer.SetFlag(kOut), pt::kFlagRequested);
        // The publication of kWriteOnly is not written to this table.
        EXPECT_EQ(caseServer.CurrentValue(kWriteOnly), 0);
        EXPECT_TRUE(caseEvents.Takes().empty());
        EXPECT_TRUE(caseEvents.BlockWrites().empty());
        EXPECT_TRUE(caseEvents.BlockReads().empty());
    }
}

TEST_F(JexOstrelDeviceTest, ADeviceIdOutsideTheTableAttachesNothing) {
    CreateServer();
    // -1 and 16 lie outside the table's device slots; 16 is also the first value the kDeviceCount
    // loop below never reaches.
    for (int id : {-1, 16}) {
        JexOstrelDevice device;
        Configure(device, id);
        device.Open();
        std::this_thread::sleep_for(400ms);
        EXPECT_FALSE(device.GetAttached()) << id;
        // Without an attached slot the code is dropped, and no slot of the table changes.
        device.SetErrorCode(3);
        EXPECT_EQ(device.GetErrorCode(), 0);
        for (int d = 0; d < pt::kDeviceCount; ++d) EXPECT_EQ(server.ErrorCode(d), 0);
    }
}

// A device may end from its own port-set handler: stop taking, or be destroyed there. Its round
// then ends as the handler returns, and a later request waits for the device's next program.
class JexOstrelDeviceEndedByItsHandlerTest : public JexOstrelDeviceTest, public testing::WithParamInterface<bool> {};

// The parameter picks how the handler ends the device: true deletes it, false calls StopTaking.
TEST_P(JexOstrelDeviceEndedByItsHandlerTest, ItsRoundEndsAsTheHandlerReturns) {
    const bool destroy = GetParam();
    CreateServer();
    auto device = std::make_unique<JexOstrelDevice>();
    Configure(*device);
    std::atomic<int> takes{0};
    std::atomic<bool> released{false}; // the test no longer touches the device
    device->SetOnPortSetRequest([&](JexOstrelDevice* sender, JexOstrelUpdateMap&) {
        ++takes;
        // released is set before the first request, so the handler's delete never races with the
        // test using the device.
        EXPECT_TRUE(released.load());
        if (destroy) {
            delete sender;
        } else {
            sender->StopTaking();
        }
    });
    device->Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetAttached(); }, 2s));
    // Ownership leaves the unique_ptr, so the handler's delete is the only one.
    if (destroy) (void)device.release(); // the handler deletes it
    released = true;
    ASSERT_TRUE(client.Request(kOut, 1, false, true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return takes > 0; }, 2s));
    std::this_thread::sleep_for(50ms);
    // Issued after the handler has returned; no further take may follow.
    ASSERT_TRUE(client.Request(kWriteOnly, 2, false, true));
    std::this_thread::sleep_for(400ms);
    // Still one take 400 ms later: the device ended its round when the handler returned.
    EXPECT_EQ(takes, 1);
    OstrelPortTable::ScopedLock lock(client);
    EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagRequested) << "left for the next program";
}

INSTANTIATE_TEST_SUITE_P(StopOrDestroy, JexOstrelDeviceEndedByItsHandlerTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             // Names the two instances after the way the handler ends the device.
                             return info.param ? std::string("Destroyed") : std::string("StopTaking");
                         });

// A handler that stops the taking and then finishes its work (writes to the equipment, reports)
// while the program destroys the device on another thread: the destruction waits for it.
TEST_F(JexOstrelDeviceTest, ADeviceDestroyedAfterItsHandlerStoppedTheTakingWaitsForTheHandler) {
    CreateServer();
    auto device = std::make_unique<JexOstrelDevice>();
    Configure(*device);
    std::atomic<bool> stoppedTaking{false};
    std::atomic<bool> finished{false};
    device->SetOnPortSetRequest([&](JexOstrelDevice* sender, JexOstrelUpdateMap& map) {
        // Taking stops first; the handler then finishes its work while the test thread destroys
        // the device.
        sender->StopTaking();
        stoppedTaking = true;
        std::this_thread::sleep_for(150ms); // the equipment's write
        sender->SetPortValueMap(map);
        sender->UpdateStatus(true, false);
        finished = true;
    });
    device->Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetAttached(); }, 2s));
    ASSERT_TRUE(client.Request(kOut, 5, false, true));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return stoppedTaking.load(); }, 2s));
    // Starts as soon as the handler has stopped taking, while it still sleeps.
    device.reset();
    // finished is already true when reset returns, so the destructor waited for the handler.
    EXPECT_TRUE(finished);
    // 5 is present because the handler's echo ran before the device was gone.
    EXPECT_EQ(client.CurrentValue(kOut), 5);
}

// A block handler that reports its status after the write, while the program destroys the device
// (its end on a signal): the destruction waits for the handler, whose status goes or is dropped.
TEST_F(JexOstrelDeviceTest, ADeviceDestroyedWhileABlockHandlerRunsLetsTheHandlerReportItsStatus) {
    CreateServer();
    BusEnd serverEnd(DeviceBus(), true);
    auto device = std::make_unique<JexOstrelDevice>();
    Configure(*device);
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    // Sleeps inside the handler so that the destruction starts while it runs.
    device->SetOnBinarySetRequest([&](JexOstrelDevice* sender, int, const uint8_t*, int) {
        inside = true;
        std::this_thread::sleep_for(150ms); // the equipment's write
        sender->UpdateStatus(true, false);
        finished = true;
    });
    device->Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetAttached(); }, 2s));
    serverEnd.bus.SendMessage("Ostrel", ostrel::kBinarySetRequest, servertest::SetRequest(1, kOut, 1, "ab"));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return inside.load(); }, 2s));
    // The status sent from the handler may go out or be dropped; only the handler's completion is
    // checked.
    device.reset();
    EXPECT_TRUE(finished);
}

TEST_F(JexOstrelDeviceTest, DestroyingAnAttachedDeviceReturnsPromptly) {
    CreateServer();
    auto device = std::make_unique<JexOstrelDevice>();
    Configure(*device);
    device->Open();
    ASSERT_TRUE(testsupport::WaitUntil([&] { return device->GetAttached(); }, 2s));
    // Gives the device time to enter its wait on the port-set event before destruction starts.
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    device.reset();
    // 200 ms scaled by TimingSlack(2) is the budget for tearing down a device that is waiting.
    EXPECT_LT(MsSince(start), 200 * testsupport::TimingSlack(2)) << "its wait on the port-set event is cut short";
}

} // namespace

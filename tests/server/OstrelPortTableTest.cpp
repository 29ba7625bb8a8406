// The shared port table: layout and names, creation, attaching, teardown and restart, the
// set-request protocol, blocks, error codes and the port-set event, with real second processes
// where another party matters.
#include "server/OstrelPortTable.h"

#include "platform/KernelObjectName.h"
#include "platform/SharedMemory.h"
#include "platform/Tick.h"
#include "tests/support/FakeTick.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/ReadyChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <set>
#include <thread>
#include <sys/stat.h>
#include <vector>

namespace {

using ostrel::OstrelPortTable;
using ostrel::OstrelPortTableNames;
using ostrel::PortValueMap;
using ostrel::PublishRule;
using ostrel::TablePort;
using platform::KernelObjectKind;
using platform::KernelObjectName;
namespace pt = ostrel::port_table;
using Clock = std::chrono::steady_clock;

// Device 1 owns an output, a write-only output and an input port; device 2 one output.
constexpr int kOut = 120;
constexpr int kWriteOnly = 121;
constexpr int kIn = 122;
constexpr int kOther = 130;
const std::vector<TablePort> kPorts = {
    {kOut, 1, false, false}, {kWriteOnly, 1, false, true}, {kIn, 1, true, false}, {kOther, 2, false, false}};

bool FileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> Snapshot(const OstrelPortTable& table) {
    return std::vector<uint8_t>(table.View(), table.View() + pt::kTableSize);
}

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// The two forms of the hand-over: a map made by each call, or a list the party keeps.
enum class HandOver { Map, List };
constexpr HandOver kHandOvers[] = {HandOver::Map, HandOver::List};

const char* NameOf(HandOver form) { return form == HandOver::Map ? "map" : "list"; }

// A take in either form, as a map.
PortValueMap Take(OstrelPortTable& taker, uint64_t now, HandOver form) {
    if (form == HandOver::Map) return taker.TakeRequests(now);
    ostrel::PortValues list = {{-1, -1}}; // what an earlier take left: emptied first
    taker.TakeRequests(now, list);
    PortValueMap taken;
    for (const auto& [port, value] : list) {
        EXPECT_TRUE(taken.empty() || port > taken.rbegin()->first) << "ascending, each port once";
        taken.emplace(port, value);
    }
    return taken;
}

void Publish(OstrelPortTable& publisher, const PortValueMap& values, uint64_t now, PublishRule rule, HandOver form) {
    if (form == HandOver::Map) return publisher.Publish(values, now, rule);
    ostrel::PortValues list;
    for (const auto& [port, value] : values) list.push_back({port, value});
    publisher.Publish(list, now, rule);
}

// A server's table, and the name other parties attach by.
class OstrelPortTableTest : public testing::Test {
protected:
    void CreateServer(bool activeMode = false, bool simulationMode = false) {
        ASSERT_TRUE(server.Create(name, kPorts, activeMode, simulationMode));
        server.CreatePortSetEvent();
    }

    const std::string name = testsupport::UniqueName("PLANT");
    OstrelPortTable server;
};

TEST(OstrelPortTableNamesTest, NamesFollowTheUpperCasedServerName) {
    for (const char* serverName : {"PLANT1", "plant1", "Plant1"}) {
        const OstrelPortTableNames names = OstrelPortTableNames::For(serverName);
        EXPECT_EQ(names.mapping, "Global\\PLANT1OSTREL_FILE");
        EXPECT_EQ(names.mutex, "Global\\PLANT1OSTREL_FILE_MUTEX");
        EXPECT_EQ(names.event, "Global\\__JEX_PLANT1OSTREL_PORT_SET_EVENT");
        EXPECT_EQ(KernelObjectName::Posix(KernelObjectKind::SharedMemory, names.mapping), "/jex.shm.PLANT1OSTREL_FILE");
        EXPECT_EQ(KernelObjectName::Posix(KernelObjectKind::Mutex, names.mutex), "/jex.mtx.PLANT1OSTREL_FILE_MUTEX");
        EXPECT_EQ(KernelObjectName::Posix(KernelObjectKind::Event, names.event),
                  "/jex.evt.__JEX_PLANT1OSTREL_PORT_SET_EVENT");
    }
}

TEST(OstrelPortTableLayoutTest, OffsetsOfTheWorkedExample) {
    EXPECT_EQ(pt::DescriptorOffset(12), 77u);
    EXPECT_EQ(pt::SetFlagOffset(12), 100077u);
    EXPECT_EQ(pt::RequestedValueOffset(12), 200089u);
    EXPECT_EQ(pt::CurrentValueOffset(12), 400089u);
    EXPECT_EQ(pt::ErrorCodeOffset(15), 61u);
    EXPECT_EQ(pt::MakeDescriptor(3, false, false, false), 0x83);
    EXPECT_EQ(pt::MakeDescriptor(3, true, true, false), 0xE3);
    EXPECT_EQ(pt::MakeDescriptor(3, true, false, true), 0x83) << "no input mark in simulation mode";
    EXPECT_EQ(pt::kTableSize, 655360u);
}

// A real second process attaches by name and reports the bytes it sees.
TEST_F(OstrelPortTableTest, AChildProcessAttachedByNameSeesTheWorkedExample) {
    const std::string plant = testsupport::UniqueName("PLANT1");
    OstrelPortTable table;
    ASSERT_TRUE(table.Create(plant, {{12, 3, false, false}, {13, 3, true, false}, {14, 4, false, true}}, false, false));
    table.CreatePortSetEvent();
    const uint8_t current[] = {0x78, 0x56};
    ASSERT_TRUE(table.WriteBlock(12, 1, current));
    ASSERT_TRUE(table.Request(12, 0x1234, false, false));

    // The three objects carry the names under the platform's mapping.
    const OstrelPortTableNames names = OstrelPortTableNames::For(plant);
    EXPECT_EQ(names.mapping, "Global\\" + plant + "OSTREL_FILE");
    EXPECT_TRUE(FileExists(KernelObjectName::FilePath(KernelObjectKind::SharedMemory, names.mapping)));
    EXPECT_TRUE(FileExists(KernelObjectName::FilePath(KernelObjectKind::Mutex, names.mutex)));
    EXPECT_TRUE(FileExists(KernelObjectName::FilePath(KernelObjectKind::Event, names.event)));

    testsupport::TempDir dir;
    const std::string report = (dir.Path() / "seen.txt").string();
    testsupport::ChildProcess child(
        "port_table_party", {"probe", plant, "3", report, "0", "77", "100077", "200089", "200090", "400089", "400090"});
    ASSERT_EQ(child.Wait(), 0);
    EXPECT_EQ(testsupport::ReadBytes(report),
              "ports=12,13\nmodes=00\n0=0\n77=131\n100077=1\n200089=52\n200090=18\n400089=120\n400090=86\n");
}

TEST_F(OstrelPortTableTest, AttachBeforeCreationIsAbsentAndNeverCreatesTheTable) {
    const std::string mappingFile =
        KernelObjectName::FilePath(KernelObjectKind::SharedMemory, OstrelPortTableNames::For(name).mapping);
    OstrelPortTable device;
    EXPECT_FALSE(device.Attach(name, 1));
    EXPECT_FALSE(device.HasView());
    EXPECT_FALSE(FileExists(mappingFile));

    CreateServer(true, false);
    ASSERT_TRUE(device.Attach(name, 1));
    EXPECT_EQ(device.Ports(), (std::vector<TablePort>{kPorts[0], kPorts[1], kPorts[2]}));
    EXPECT_TRUE(device.ActiveMode());
    EXPECT_FALSE(device.SimulationMode());
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name));
    EXPECT_EQ(client.Ports(), kPorts);
    EXPECT_EQ(client.FindPort(kIn), &client.Ports()[2]);
    EXPECT_EQ(client.FindPort(kIn + 1), nullptr);

    // Once no live party holds it, the table is absent again.
    device.Close();
    client.Close();
    server.Close();
    EXPECT_FALSE(OstrelPortTable().Attach(name));
}

// The set-request rules, each case on a fresh table, time moved by hand.
TEST_F(OstrelPortTableTest, SetRequestEdgeCases) {
    testsupport::FakeTick tick(5000);
    auto now = [] { return platform::GetTickCount64Bit(); };
    struct Parties {
        OstrelPortTable& server;
        OstrelPortTable device;   // device 1
        OstrelPortTable link;     // every port, as the link to a master
        OstrelPortTable client;
        testsupport::FakeTick& tick;
        std::function<void(std::size_t, uint8_t)> poke;
        HandOver form;
    };
    // Port kOut starts with current value 100 and requested value 7, taken at tick 5000.
    auto takeSeven = [&](Parties& p, OstrelPortTable& taker) {
        p.client.Request(kOut, 7, false, true);
        EXPECT_EQ(Take(taker, now(), p.form), (PortValueMap{{kOut, 7}}));
    };
    // The device (or the link) takes that request, and after some time publishes a value.
    auto takeThenPublish = [&](bool link, uint32_t afterMs, int value) {
        return [&, link, afterMs, value](Parties& p) {
            OstrelPortTable& taker = link ? p.link : p.device;
            takeSeven(p, taker);
            p.tick.Advance(afterMs);
            Publish(taker, {{kOut, value}}, now(), link ? PublishRule::ActiveLink : PublishRule::Device, p.form);
        };
    };
    struct Case {
        const char* what;
        bool simulation;
        int port;
        std::function<void(Parties&)> steps;
        int8_t flag;
        uint16_t current;
    };
    const Case cases[] = {
        {"a different value 999 ms after the take is not taken", false, kOut, takeThenPublish(false, 999, 3),
         pt::kFlagTaken, 100},
        {"a different value 1000 ms after the take replaces the request", false, kOut,
         takeThenPublish(false, 1000, 3), pt::kFlagIdle, 3},
        {"the link gives up a request after 1000 ms the same way", false, kOut, takeThenPublish(true, 1000, 3),
         pt::kFlagIdle, 3},
        {"the requested value published at once completes the request", false, kOut,
         takeThenPublish(false, 0, 7), pt::kFlagIdle, 7},
        {"a new request between take and publish is left alone", false, kOut,
         [&](Parties& p) {
             takeSeven(p, p.device);
             p.client.Request(kOut, 9, false, true);
             p.tick.Advance(5000);
             Publish(p.device, {{kOut, 7}}, now(), PublishRule::Device, p.form);
         },
         pt::kFlagRequested, 100},
        {"an idle port is overwritten", false, kOut,
         [&](Parties& p) { Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form); }, pt::kFlagIdle, 3},
        {"a block write is overwritten", false, kOut,
         [&](Parties& p) {
             p.client.MarkBlockWrite(kOut, 1);
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
         },
         pt::kFlagIdle, 3},
        {"a block read is completed by the device", false, kOut,
         [&](Parties& p) {
             p.client.MarkBlockRead(kOut);
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
         },
         pt::kFlagIdle, 3},
        {"a block read is left by the link", false, kOut,
         [&](Parties& p) {
             p.client.MarkBlockRead(kOut);
             Publish(p.link, {{kOut, 3}}, now(), PublishRule::ActiveLink, p.form);
         },
         pt::kFlagBlockRead, 100},
        {"a request not yet taken is left alone", false, kOut,
         [&](Parties& p) {
             p.client.Request(kOut, 7, false, true);
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
             Publish(p.link, {{kOut, 3}}, now(), PublishRule::ActiveLink, p.form);
         },
         pt::kFlagRequested, 100},
        {"the teardown value 0xFF is left alone", false, kOut,
         [&](Parties& p) {
             p.poke(pt::SetFlagOffset(kOut), 0xFF);
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
             Publish(p.link, {{kOut, 3}}, now(), PublishRule::ActiveLink, p.form);
         },
         -1, 100},
        {"a time of taking in the future is reset and the port left once", false, kOut,
         [&](Parties& p) {
             p.tick.Set(0xFFFFFFF0u);
             takeSeven(p, p.device);
             p.tick.Set(4990); // the tick count wrapped
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
             EXPECT_EQ(p.device.TakeTime(kOut), 0u);
         },
         pt::kFlagTaken, 100},
        {"after that reset the next publication completes the request", false, kOut,
         [&](Parties& p) {
             p.tick.Set(0xFFFFFFF0u);
             takeSeven(p, p.device);
             p.tick.Set(4990);
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
             Publish(p.device, {{kOut, 3}}, now(), PublishRule::Device, p.form);
         },
         pt::kFlagIdle, 3},
        // Another thread of the device took the request just after the publication read its
        // tick: no time has passed, and the request waits its 1000 ms from the take.
        {"a take a millisecond after the publication's tick is no wrap", false, kOut,
         [&](Parties& p) {
             p.tick.Set(5001);
             takeSeven(p, p.device);
             Publish(p.device, {{kOut, 3}}, 5000, PublishRule::Device, p.form);
             EXPECT_EQ(p.device.TakeTime(kOut), 5001u);
             Publish(p.device, {{kOut, 3}}, 5100, PublishRule::Device, p.form);
         },
         pt::kFlagTaken, 100},
        {"nor is it for the link's marks", false, kOut,
         [&](Parties& p) {
             p.tick.Set(5001);
             takeSeven(p, p.link);
             p.link.ExpireLinkMarks(5000);
             p.link.ExpireLinkMarks(5100);
         },
         pt::kFlagTaken, 100},
        {"a write-only port shows the requested value at once", false, kWriteOnly,
         [&](Parties& p) { p.client.Request(kWriteOnly, 44, true, true); }, pt::kFlagRequested, 44},
        {"an input port is never taken", false, kIn,
         [&](Parties& p) {
             p.client.Request(kIn, 5, false, true);
             EXPECT_TRUE(Take(p.device, now(), p.form).empty());
             EXPECT_TRUE(Take(p.link, now(), p.form).empty());
         },
         pt::kFlagRequested, 100},
        {"an input port in simulation mode has no input mark and the server applies its request", true, kIn,
         [&](Parties& p) {
             EXPECT_EQ(p.client.Descriptor(kIn), 0x81);
             EXPECT_FALSE(p.client.FindPort(kIn)->isInput);
             p.client.Request(kIn, 55, false, true);
             p.server.ApplyRequests(std::vector<int>{kIn});
         },
         pt::kFlagIdle, 55},
    };
    for (const HandOver form : kHandOvers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(form));
            tick.Set(5000);
            const std::string caseName = testsupport::UniqueName("PLANT");
            OstrelPortTable server;
            ASSERT_TRUE(server.Create(caseName, kPorts, false, c.simulation));
            server.CreatePortSetEvent();
            Parties p{server, {}, {}, {}, tick, {}, form};
            ASSERT_TRUE(p.device.Attach(caseName, 1));
            ASSERT_TRUE(p.link.Attach(caseName));
            ASSERT_TRUE(p.client.Attach(caseName));
            // Pokes a byte through a view of its own, as a party that follows no rule would.
            p.poke = [&](std::size_t offset, uint8_t byte) {
                platform::SharedMemory raw;
                ASSERT_TRUE(raw.Open(OstrelPortTableNames::For(caseName).mapping, pt::kTableSize));
                static_cast<uint8_t*>(raw.Data())[offset] = byte;
            };
            const uint8_t hundred[] = {100, 0};
            ASSERT_TRUE(server.WriteBlock(c.port, 1, hundred));
            c.steps(p);
            EXPECT_EQ(p.client.SetFlag(c.port), c.flag);
            EXPECT_EQ(p.client.CurrentValue(c.port), c.current);
        }
    }
}

// A time stored a little later than a step's own tick (another thread of the party took or
// forwarded after the step read it) is no wrap: the port waits its 1000 ms from that time. One
// stored before a real wrap of the count still ends the wait after it.
TEST(OstrelPortTableTicks, ALaterTickIsNoWrapAndARealWrapStillEndsTheWait) {
    struct Parties {
        OstrelPortTable server, client, device, link;
    };
    const auto takeWriteOnly = [](uint64_t at) {
        return [at](Parties& p) {
            p.client.Request(kWriteOnly, 7, true, false);
            ASSERT_EQ(p.device.TakeRequests(at), (PortValueMap{{kWriteOnly, 7}}));
        };
    };
    const auto forwardBlock = [](uint64_t at) {
        return [at](Parties& p) {
            ASSERT_TRUE(p.client.MarkBlockWrite(kOut, 1));
            p.link.NoteBlockForwarded(kOut, 1, at);
        };
    };
    // A device's publication gives up its write-only takes; the link's scan ends block marks.
    const auto publish = [](Parties& p, uint64_t now) { p.device.Publish(PortValueMap{}, now, PublishRule::Device); };
    const auto scan = [](Parties& p, uint64_t now) { p.link.ExpireLinkMarks(now); };
    constexpr uint64_t kBeforeWrap = 0xFFFFFFF0u;
    struct Case {
        const char* what;
        int port;
        std::function<void(Parties&)> start;          // the take or the mark
        std::function<void(Parties&, uint64_t)> step; // a publication or a scan at a tick
        uint64_t first, early, due;                   // the step's tick before the start; waiting; done
        int8_t waitingFlag;
    };
    const Case cases[] = {
        {"a write-only take 1 ms after the publication's tick", kWriteOnly, takeWriteOnly(5001), publish, 5000, 5100,
         6001, pt::kFlagTaken},
        {"a write-only take before a real wrap", kWriteOnly, takeWriteOnly(kBeforeWrap), publish, 5, 5, 1100,
         pt::kFlagTaken},
        {"a block forwarded 1 ms after the scan's tick", kOut, forwardBlock(5001), scan, 5000, 5100, 6001,
         pt::kFlagBlockWrite},
        {"a block forwarded before a real wrap", kOut, forwardBlock(kBeforeWrap), scan, 5, 5, 1100, pt::kFlagBlockWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = testsupport::UniqueName("PLANT");
        Parties p;
        ASSERT_TRUE(p.server.Create(name, kPorts, false, false));
        p.server.CreatePortSetEvent();
        ASSERT_TRUE(p.client.Attach(name));
        ASSERT_TRUE(p.device.Attach(name, 1));
        ASSERT_TRUE(p.link.Attach(name));
        c.start(p);
        c.step(p, c.first);
        c.step(p, c.early);
        EXPECT_EQ(p.client.SetFlag(c.port), c.waitingFlag) << "done early, at " << c.early;
        c.step(p, c.due);
        EXPECT_EQ(p.client.SetFlag(c.port), pt::kFlagIdle) << "still waiting at " << c.due;
    }
}

TEST_F(OstrelPortTableTest, TakesCollectOnlyTheTakersOutputPortsAndRememberWhen) {
    CreateServer();
    OstrelPortTable device, link, client;
    ASSERT_TRUE(device.Attach(name, 1));
    ASSERT_TRUE(link.Attach(name));
    ASSERT_TRUE(client.Attach(name));
    for (int port : {kOut, kWriteOnly, kIn, kOther}) client.Request(port, static_cast<uint16_t>(port + 1000), false, false);
    client.Request(kOut, 65535, false, false); // the later request wins

    EXPECT_EQ(device.TakeRequests(7000), (PortValueMap{{kOut, 65535}, {kWriteOnly, 1121}}));
    EXPECT_EQ(device.TakeTime(kOut), 7000u);
    EXPECT_EQ(device.TakeTime(kOther), 0u) << "not the device's port";
    EXPECT_EQ(link.TakeRequests(8000), (PortValueMap{{kOther, 1130}})) << "taken already, or an input";
    EXPECT_EQ(link.TakeTime(kOther), 8000u);
    EXPECT_EQ(link.TakeTime(kOut), 0u) << "each party keeps its own times";
    for (int port : {kOut, kWriteOnly, kOther}) EXPECT_EQ(client.SetFlag(port), pt::kFlagTaken);
    EXPECT_EQ(client.SetFlag(kIn), pt::kFlagRequested);

    // Publications for ports the party does not know change nothing.
    device.Publish({{kOther, 1130}}, 9000, PublishRule::Device);
    EXPECT_EQ(client.SetFlag(kOther), pt::kFlagTaken);
    // Values are stored as their low 16 bits.
    device.Publish({{kWriteOnly, 0x10000 + 1121}}, 7000, PublishRule::Device);
    EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagIdle);
    EXPECT_EQ(client.CurrentValue(kWriteOnly), 1121);
}

// The device program that took requests is gone (its times of taking with it); the next one of
// that device id takes what is still at flag 2 once, and nobody else takes it.
TEST_F(OstrelPortTableTest, ADeviceThatAttachesTakesOnceTheRequestsItsPredecessorLeftAtFlag2) {
    CreateServer();
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name));
    {
        OstrelPortTable gone1, gone2;
        ASSERT_TRUE(gone1.Attach(name, 1));
        ASSERT_TRUE(gone2.Attach(name, 2));
        for (int port : {kOut, kWriteOnly, kOther}) client.Request(port, static_cast<uint16_t>(port + 1000), false, false);
        ASSERT_EQ(gone1.TakeRequests(1000).size(), 2u);
        ASSERT_EQ(gone2.TakeRequests(1000).size(), 1u);
    }
    OstrelPortTable link;
    ASSERT_TRUE(link.Attach(name));
    EXPECT_TRUE(link.TakeRequests(2000).empty()) << "only a device retakes, and only its own ports";

    HandOver form = HandOver::Map;
    struct Case {
        const char* what;
        std::function<void(OstrelPortTable& device)> between; // after the attach, before the take
        PortValueMap firstTake;
    };
    const Case cases[] = {
        {"both left requests, once", [](OstrelPortTable&) {}, {{kOut, 1120}, {kWriteOnly, 1121}}},
        {"a client asking anew meanwhile wins", [&](OstrelPortTable&) { client.Request(kOut, 5, false, false); },
         {{kOut, 5}, {kWriteOnly, 1121}}},
        {"a request completed meanwhile is not taken",
         [&](OstrelPortTable& device) { Publish(device, {{kOut, 1120}}, 2000, PublishRule::Device, form); },
         {{kWriteOnly, 1121}}},
        // Its first read comes before its first take (its time of taking is none yet): the old
        // value read completes nothing, or the request would never reach the equipment.
        {"an older value read meanwhile completes nothing",
         [&](OstrelPortTable& device) { Publish(device, {{kOut, 0}, {kWriteOnly, 0}}, 2000, PublishRule::Device, form); },
         {{kOut, 1120}, {kWriteOnly, 1121}}},
    };
    for (const HandOver each : kHandOvers) {
        form = each;
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", " + NameOf(form));
            for (int port : {kOut, kWriteOnly}) client.Request(port, static_cast<uint16_t>(port + 1000), false, false);
            {
                OstrelPortTable gone;
                ASSERT_TRUE(gone.Attach(name, 1));
                ASSERT_EQ(gone.TakeRequests(1000).size(), 2u);
            }
            OstrelPortTable device;
            ASSERT_TRUE(device.Attach(name, 1));
            c.between(device);
            EXPECT_EQ(Take(device, 3000, form), c.firstTake);
            for (const auto& [port, value] : c.firstTake) {
                EXPECT_EQ(client.SetFlag(port), pt::kFlagTaken);
                EXPECT_EQ(device.TakeTime(port), 3000u) << "its own time of taking, for the 1000 ms rule";
            }
            EXPECT_TRUE(Take(device, 4000, form).empty()) << "taken again once only";
            // Completing them leaves the table idle for the next case.
            Publish(device, {{kOut, 0}, {kWriteOnly, 0}}, 4000, PublishRule::Device, form);
            EXPECT_EQ(client.SetFlag(kOut), pt::kFlagIdle);
            EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagIdle);
        }
    }
    EXPECT_EQ(client.SetFlag(kOther), pt::kFlagTaken) << "device 2's request waits for a device 2";
}

// No read publishes a write-only port, so the request a device took there is given up 1000 ms
// after the take by any publication of the device, even an empty one; left at flag 2, it was
// handed to the equipment again by every later program of the device, hours later.
TEST_F(OstrelPortTableTest, ADevicesPublicationGivesUpItsWriteOnlyTakesAfter1000MsSoNoSuccessorWritesThemAgain) {
    CreateServer();
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name));
    for (const HandOver form : kHandOvers) {
        SCOPED_TRACE(NameOf(form));
        client.Request(kWriteOnly, 7, true, false);
        client.Request(kOut, 8, false, false);
        {
            OstrelPortTable device;
            ASSERT_TRUE(device.Attach(name, 1));
            ASSERT_EQ(Take(device, 1000, form), (PortValueMap{{kOut, 8}, {kWriteOnly, 7}}));
            Publish(device, {}, 1999, PublishRule::Device, form);
            EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagTaken) << "within 1000 ms of the take";
            Publish(device, {}, 2000, PublishRule::Device, form);
            EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagIdle);
            EXPECT_EQ(client.CurrentValue(kWriteOnly), 7);
            EXPECT_EQ(client.SetFlag(kOut), pt::kFlagTaken) << "a port that is read waits for its value";
            Publish(device, {{kOut, 8}}, 2000, PublishRule::Device, form);
        }
        OstrelPortTable successor;
        ASSERT_TRUE(successor.Attach(name, 1));
        EXPECT_TRUE(Take(successor, 5000, form).empty());
    }
}

// A device that ends gives back what it wrote to the equipment and no read completed yet, so
// that its next program does not write it a second time; anything else it leaves to that one.
TEST_F(OstrelPortTableTest, ADeviceThatEndsGivesBackOnlyTheRequestsItWroteAndNoneNewer) {
    CreateServer();
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name));
    client.Request(kIn, 3, false, false);
    client.Request(kOut, kOut, false, false);
    client.Request(kWriteOnly, kWriteOnly, true, false);
    {
        OstrelPortTable device;
        ASSERT_TRUE(device.Attach(name, 1));
        ASSERT_EQ(device.TakeRequests(1000).size(), 2u);
        client.Request(kOut, 5, false, false); // asked anew after the write: a newer request
        device.ReleaseWritten({{kOut, kOut}, {kWriteOnly, kWriteOnly}, {kIn, 3}, {kOther, 1}, {-1, 1}});
        EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagIdle);
        EXPECT_EQ(client.CurrentValue(kWriteOnly), kWriteOnly) << "a write-only port shows what it was asked";
        EXPECT_EQ(client.SetFlag(kOut), pt::kFlagRequested);
        EXPECT_EQ(client.SetFlag(kIn), pt::kFlagRequested) << "an input is no device's to give back";

        ASSERT_EQ(device.TakeRequests(2000), (PortValueMap{{kOut, 5}}));
        device.ReleaseWritten({{kOut, kOut}});
        EXPECT_EQ(client.SetFlag(kOut), pt::kFlagTaken) << "taken with another value than the one written";

        // A peer's request does not show a write-only value before the device wrote it; given
        // back, it shows it, as no read ever will.
        client.Request(kWriteOnly, 77, false, false);
        ASSERT_EQ(device.TakeRequests(2500), (PortValueMap{{kWriteOnly, 77}}));
        device.ReleaseWritten({{kWriteOnly, 77}});
        EXPECT_EQ(client.SetFlag(kWriteOnly), pt::kFlagIdle);
        EXPECT_EQ(client.CurrentValue(kWriteOnly), 77);
    }
    OstrelPortTable successor;
    ASSERT_TRUE(successor.Attach(name, 1));
    EXPECT_EQ(successor.TakeRequests(3000), (PortValueMap{{kOut, 5}}));
}

// A party that takes often keeps one list: each take empties it and fills it again in its storage.
TEST_F(OstrelPortTableTest, TheListAPartyKeepsIsEmptiedByEachTakeAndKeepsItsStorage) {
    CreateServer();
    OstrelPortTable device, client;
    ASSERT_TRUE(device.Attach(name, 1));
    ASSERT_TRUE(client.Attach(name));
    for (int port : {kIn, kWriteOnly, kOut}) client.Request(port, static_cast<uint16_t>(port), false, false);

    ostrel::PortValues list;
    device.TakeRequests(1000, list);
    EXPECT_EQ(list, (ostrel::PortValues{{kOut, kOut}, {kWriteOnly, kWriteOnly}}));
    EXPECT_GE(list.capacity(), 2u) << "room for each output port of the device";
    const ostrel::PortValue* storage = list.data();
    device.TakeRequests(2000, list);
    EXPECT_TRUE(list.empty()) << "nothing new to take";
    client.Request(kOut, 7, false, false);
    device.TakeRequests(3000, list);
    EXPECT_EQ(list, (ostrel::PortValues{{kOut, 7}}));
    EXPECT_EQ(list.data(), storage) << "the same storage";
    EXPECT_EQ(device.TakeTime(kOut), 3000u);
    EXPECT_EQ(device.TakeTime(kWriteOnly), 1000u);

    // A list is published in its order: the later value of a port given twice stands.
    device.Publish(std::vector<ostrel::PortValue>{{kOut, 7}, {kIn, 5}, {kOther, 9}, {-1, 1}, {kIn, 6}}, 3000,
                   PublishRule::Device);
    EXPECT_EQ(client.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(client.CurrentValue(kOut), 7);
    EXPECT_EQ(client.SetFlag(kIn), pt::kFlagRequested) << "a request, even for an input, is left alone";
    EXPECT_EQ(client.SetFlag(kOther), pt::kFlagIdle) << "not the device's port";
    EXPECT_EQ(client.CurrentValue(kOther), 0);
    client.ApplyRequests(std::vector<int>{kIn});
    device.Publish(std::vector<ostrel::PortValue>{{kIn, 5}, {kIn, 6}}, 3000, PublishRule::Device);
    EXPECT_EQ(client.CurrentValue(kIn), 6);
}

// A party killed while it held the table mutex stops nobody.
TEST_F(OstrelPortTableTest, APartyKilledHoldingTheMutexStopsNoOtherParty) {
    CreateServer();
    testsupport::ReadyChild holder("port_table_party", {"hold-lock", name, "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    EXPECT_FALSE(server.Lock(0)) << "held by the child";

    holder.Kill();
    ASSERT_EQ(holder.Wait(), 128 + 9);
    const auto start = Clock::now();
    ASSERT_TRUE(server.Lock(1000));
    EXPECT_LT(MsSince(start), 100 * testsupport::TimingSlack());
    server.Unlock();
    EXPECT_TRUE(server.Request(kOut, 5, false, true));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagRequested);
}

// A party with a bounded wait gives up on a live holder, does nothing, and says once per run
// which process holds the table and for how long.
TEST_F(OstrelPortTableTest, ABoundedWaitSkipsTheOperationAndNamesTheHolderOncePerRun) {
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".log"));
    testsupport::LogViewerRecorder viewer;
    ASSERT_TRUE(viewer.IsOpen());
    CreateServer();
    OstrelPortTable link;
    link.SetLockWait(100, "LinkLog");
    ASSERT_TRUE(link.Attach(name));
    server.Request(kOut, 7, false, false);
    auto namingLines = [&](pid_t pid) {
        int count = 0;
        for (const auto& line : viewer.Lines())
            if (line.logName == "LinkLog" && line.text.find("process " + std::to_string(pid) + " for ") != std::string::npos)
                ++count;
        return count;
    };

    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        testsupport::ReadyChild holder("port_table_party", {"hold-lock", name, "{ready}"});
        ASSERT_TRUE(holder.WaitReady());
        const auto start = Clock::now();
        EXPECT_TRUE(link.TakeRequests(1000).empty());
        EXPECT_GE(MsSince(start), 100);
        EXPECT_LT(MsSince(start), 100 + 500 * testsupport::TimingSlack());
        EXPECT_TRUE(link.LockFailing());
        EXPECT_FALSE(link.Request(kOther, 3, false, false));
        link.Publish({{kOther, 9}}, 1000, PublishRule::ActiveLink);
        EXPECT_FALSE(link.Lock(0)) << "a try alone starts no run";
        ASSERT_TRUE(testsupport::WaitUntil([&] { return namingLines(holder.Process().Pid()) >= 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(namingLines(holder.Process().Pid()), 1) << "once per run";
        for (const auto& line : viewer.Lines()) EXPECT_EQ(line.level, 3);

        // The holder dies: its mutex is taken over and the run ends.
        holder.Kill();
        holder.Wait();
        EXPECT_EQ(link.TakeRequests(2000), (PortValueMap{{kOut, 7}}));
        EXPECT_FALSE(link.LockFailing());
        EXPECT_EQ(server.SetFlag(kOther), pt::kFlagIdle) << "the skipped request did nothing";
        EXPECT_EQ(server.CurrentValue(kOther), 0) << "the skipped publication did nothing";
        server.Request(kOut, 7, false, false);
    }
    platform::SetLogViewerAddressSuffix("");
}

TEST_F(OstrelPortTableTest, TeardownFillsEverythingWithFFAndAttachedPartiesFindNoRequest) {
    CreateServer();
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(name, 1));
    server.Request(kOut, 7, false, true);
    server.TearDown();
    EXPECT_FALSE(server.HasView());

    ASSERT_TRUE(device.HasView());
    EXPECT_TRUE(std::all_of(device.View(), device.View() + pt::kTableSize, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(device.TakeRequests(9000).empty());
    device.Publish({{kOut, 3}}, 9000, PublishRule::Device);
    EXPECT_EQ(device.SetFlag(kOut), -1);
    EXPECT_EQ(device.CurrentValue(kOut), 0xFFFF);
    EXPECT_FALSE(device.ActiveMode()) << "modes as read at the attach";

    // A party that attaches now (the device keeps the table) reads both mode bits set.
    OstrelPortTable late;
    ASSERT_TRUE(late.Attach(name, 1));
    EXPECT_TRUE(late.ActiveMode());
    EXPECT_TRUE(late.SimulationMode());
}

// The fill waits for a party in the middle of an operation: it never sees a half-filled table.
TEST_F(OstrelPortTableTest, TeardownWaitsForThePartyHoldingTheMutex) {
    CreateServer();
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(name, 1));
    testsupport::ReadyChild watcher("port_table_party", {"hold-lock-watch", name, "{ready}", "300"});
    ASSERT_TRUE(watcher.WaitReady());
    const auto start = Clock::now();
    server.TearDown();
    EXPECT_GE(MsSince(start), 200);
    EXPECT_EQ(watcher.Wait(), 0) << "the table changed while the child held the mutex";
    EXPECT_TRUE(std::all_of(device.View(), device.View() + pt::kTableSize, [](uint8_t b) { return b == 0xFF; }));
}

// One that never lets go delays the teardown only by the bounded wait.
TEST_F(OstrelPortTableTest, TeardownFillsAfterItsBoundedWaitWhenTheMutexIsNeverReleased) {
    CreateServer();
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(name, 1));
    testsupport::ReadyChild holder("port_table_party", {"hold-lock", name, "{ready}"});
    ASSERT_TRUE(holder.WaitReady());
    const auto start = Clock::now();
    server.TearDown();
    const long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, OstrelPortTable::kTeardownLockWaitMs - 50);
    EXPECT_LT(elapsed, OstrelPortTable::kTeardownLockWaitMs + 1000 * testsupport::TimingSlack());
    EXPECT_EQ(device.Descriptor(kOut), 0xFF);
}

TEST_F(OstrelPortTableTest, ANewServerOfTheSameNameRebuildsInPlaceWhileAnEarlierPartyKeepsItsView) {
    CreateServer();
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(name, 1));
    device.Publish({{kOut, 5}}, 0, PublishRule::Device);
    device.SetErrorCode(1, 77);
    const uint64_t firstStamp = device.CreationStamp();
    server.TearDown();
    server.Close();

    OstrelPortTable restarted;
    ASSERT_TRUE(restarted.Create(name, {{kOut, 2, false, true}}, true, false));
    // The same memory, zero-filled and rebuilt.
    EXPECT_EQ(device.View()[pt::kHeaderOffset], pt::kHeaderActiveMode);
    EXPECT_EQ(device.Descriptor(kOut), 0xA2);
    EXPECT_EQ(device.Descriptor(kIn), 0);
    EXPECT_EQ(device.CurrentValue(kOut), 0);
    EXPECT_EQ(device.ErrorCode(1), 0);
    // Zero but for the header, the descriptor and the creation stamp, which is another one.
    const uint8_t* stamp = device.View() + pt::kCreationStampOffset;
    EXPECT_EQ(std::count(device.View(), stamp, 0) + std::count(stamp + 8, device.View() + pt::kTableSize, 0),
              static_cast<long>(pt::kTableSize) - 2 - 8);
    EXPECT_NE(device.CreationStamp(), firstStamp);
    // The earlier party goes on with what it read when it attached.
    EXPECT_FALSE(device.ActiveMode());
    EXPECT_EQ(device.Ports().size(), 3u);
    device.Publish({{kOut, 6}}, 0, PublishRule::Device);
    EXPECT_EQ(restarted.CurrentValue(kOut), 6);
}

TEST_F(OstrelPortTableTest, BlockWritesMarksAndAppliedRequests) {
    CreateServer();
    OstrelPortTable client;
    ASSERT_TRUE(client.Attach(name));

    // The server's own block write: flags 0, values low byte first.
    client.Request(kOut, 9, false, false);
    const uint8_t bytes[] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_TRUE(server.WriteBlock(kOut, 2, bytes));
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOut), 0x0201);
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 0x0403);
    uint8_t copied[4] = {};
    ASSERT_TRUE(client.CopyCurrentValues(kOut, 2, copied));
    EXPECT_TRUE(std::equal(std::begin(copied), std::end(copied), std::begin(bytes)));

    // The client's block write marks every port with 4, optionally writing current values.
    ASSERT_TRUE(client.MarkBlockWrite(kOut, 3));
    for (int port : {kOut, kWriteOnly, kIn}) EXPECT_EQ(server.SetFlag(port), pt::kFlagBlockWrite);
    EXPECT_EQ(server.SetFlag(kIn + 1), pt::kFlagIdle);
    const uint8_t written[] = {0xAA, 0xBB};
    ASSERT_TRUE(client.MarkBlockWrite(kWriteOnly, 1, written));
    EXPECT_EQ(server.CurrentValue(kWriteOnly), 0xBBAA);

    // A block read marks its first port only from 0.
    EXPECT_FALSE(client.MarkBlockRead(kOut)) << "flag 4 stays";
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagBlockWrite);
    client.Request(kOther, 1, false, false);
    EXPECT_FALSE(client.MarkBlockRead(kOther));
    EXPECT_EQ(server.SetFlag(kOther), pt::kFlagRequested);
    EXPECT_TRUE(client.MarkBlockRead(kOther + 1));
    EXPECT_EQ(server.SetFlag(kOther + 1), pt::kFlagBlockRead);

    // The server applies flags 1 and 2 only.
    OstrelPortTable device;
    ASSERT_TRUE(device.Attach(name, 2));
    EXPECT_EQ(device.TakeRequests(0), (PortValueMap{{kOther, 1}}));
    client.Request(kIn + 1, 33, false, false);
    server.ApplyRequests(std::set<int>{kOut, kOther, kIn + 1, kOther + 1});
    EXPECT_EQ(server.SetFlag(kOther), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kOther), 1);
    EXPECT_EQ(server.SetFlag(kIn + 1), pt::kFlagIdle);
    EXPECT_EQ(server.CurrentValue(kIn + 1), 33);
    EXPECT_EQ(server.SetFlag(kOut), pt::kFlagBlockWrite);
    EXPECT_EQ(server.SetFlag(kOther + 1), pt::kFlagBlockRead);
}

// Nothing outside the table is ever indexed: every such call changes nothing and reads 0.
TEST_F(OstrelPortTableTest, PortsAndDeviceIdsOutsideTheTableAreRefused) {
    std::vector<TablePort> ports = kPorts;
    ports.push_back({-1, 1, false, false});
    ports.push_back({100000, 1, false, false});
    ports.push_back({200, 16, false, false});
    ports.push_back({201, -1, false, false});
    ASSERT_TRUE(server.Create(name, ports, false, false));
    EXPECT_EQ(server.Ports(), kPorts);
    EXPECT_EQ(server.Descriptor(200), 0);
    OstrelPortTable device, stranger;
    ASSERT_TRUE(device.Attach(name, 1));
    ASSERT_TRUE(stranger.Attach(name, 16));
    EXPECT_TRUE(stranger.Ports().empty());

    const std::vector<uint8_t> before = Snapshot(server);
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t out[4] = {9, 9, 9, 9};
    for (int port : {-1, 100000, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(port);
        EXPECT_FALSE(server.Request(port, 1, true, true));
        EXPECT_EQ(server.CurrentValue(port), 0);
        EXPECT_EQ(server.RequestedValue(port), 0);
        EXPECT_EQ(server.SetFlag(port), 0);
        EXPECT_EQ(server.Descriptor(port), 0);
        EXPECT_EQ(server.FindPort(port), nullptr);
        EXPECT_EQ(device.TakeTime(port), 0u);
        EXPECT_FALSE(server.MarkBlockRead(port));
        EXPECT_FALSE(server.WriteBlock(port, 1, bytes));
        EXPECT_FALSE(server.MarkBlockWrite(port, 1));
        EXPECT_FALSE(server.CopyCurrentValues(port, 1, out));
        device.Publish({{port, 5}}, 0, PublishRule::Device);
        device.Publish(std::vector<ostrel::PortValue>{{port, 5}}, 0, PublishRule::Device);
        server.ApplyRequests(std::vector<int>{port});
        EXPECT_EQ(server.ErrorCode(port), 0);
        server.SetErrorCode(port, 5);
    }
    // Blocks that run past the last port or are empty.
    for (auto [first, length] : {std::pair{99999, 2}, {0, 100001}, {kOut, 0}, {kOut, -1}, {1, INT_MAX}, {-1, 2}}) {
        SCOPED_TRACE(std::to_string(first) + "+" + std::to_string(length));
        EXPECT_FALSE(server.WriteBlock(first, length, bytes));
        EXPECT_FALSE(server.MarkBlockWrite(first, length));
        EXPECT_FALSE(server.MarkBlockWrite(first, length, bytes));
        EXPECT_FALSE(server.CopyCurrentValues(first, length, out));
    }
    // Fewer bytes than the block needs.
    EXPECT_FALSE(server.WriteBlock(kOut, 3, bytes));
    EXPECT_FALSE(server.MarkBlockWrite(kOut, 3, bytes));
    EXPECT_FALSE(server.CopyCurrentValues(kOut, 3, out));
    EXPECT_EQ(Snapshot(server), before);
    EXPECT_EQ(out[0], 9);
    // The last port and the last device id are inside.
    EXPECT_TRUE(server.WriteBlock(99998, 2, bytes));
    EXPECT_EQ(server.CurrentValue(99999), 0x0403);
    server.SetErrorCode(15, -1);
    EXPECT_EQ(server.ErrorCode(15), -1);
}

TEST_F(OstrelPortTableTest, ErrorCodesAreSigned32BitSlotsSharedWithoutTheMutex) {
    OstrelPortTable device;
    device.SetErrorCode(3, 5); // before the attach: lost
    EXPECT_EQ(device.ErrorCode(3), 0);
    CreateServer();
    OstrelPortTable client;
    ASSERT_TRUE(device.Attach(name, 3));
    ASSERT_TRUE(client.Attach(name));
    device.SetErrorCode(3, -2);
    EXPECT_EQ(client.ErrorCode(3), -2);
    EXPECT_EQ(client.ErrorCode(2), 0);
    const uint8_t* slot = client.View() + pt::ErrorCodeOffset(3);
    EXPECT_EQ(std::vector<uint8_t>(slot, slot + 4), (std::vector<uint8_t>{0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(pt::ErrorCodeOffset(3), 13u);
}

TEST_F(OstrelPortTableTest, ThePortSetEventReleasesOneWaiterAndWaitsHaveTheirLength) {
    CreateServer();
    OstrelPortTable first, second, client;
    ASSERT_TRUE(first.Attach(name, 1));
    ASSERT_TRUE(second.Attach(name, 2));
    ASSERT_TRUE(client.Attach(name));

    client.Request(kOut, 1, false, true);
    EXPECT_EQ(second.WaitPortSet(0), JexEvent::kSignalled) << "any waiter may get it";
    EXPECT_EQ(first.WaitPortSet(0), JexEvent::kTimedOut) << "auto-reset: one signal, one waiter";
    client.Request(kOut, 1, false, false);
    EXPECT_EQ(first.WaitPortSet(0), JexEvent::kTimedOut) << "requests without the signal";
    server.SignalPortSet();
    EXPECT_EQ(first.WaitPortSet(0), JexEvent::kSignalled) << "the server's event is the same";

    const auto start = Clock::now();
    EXPECT_EQ(first.WaitPortSet(60), JexEvent::kTimedOut);
    const long long elapsed = MsSince(start);
    EXPECT_GE(elapsed, 55);
    EXPECT_LT(elapsed, 60 + 200 * testsupport::TimingSlack());
}

} // namespace

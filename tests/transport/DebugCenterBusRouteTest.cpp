// test-labels: tsan
// Route 2 of the log-viewer logger over the real byte bus: the lines reach a receiving byte bus
// end of the same id as records on channel "JexDebugCenter", message "Log".
#include "common/DebugCenterRecord.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/MmfEventLog.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <gtest/gtest.h>

namespace {

// The logger's bus id is fixed; the test's own keeps parallel runs apart.
std::string routeBusId;
std::unique_ptr<DebugCenterBusSender> MakeRouteBus() { return MakeDebugCenterBusSender(routeBusId); }

} // namespace

TEST(DebugCenterBusRoute, LinesTravelOverTheByteBusToItsReceivingEnd) {
    routeBusId = testsupport::UniqueName("JexDebugCenter");
    mmftest::EventLog log;
    JexMmfBufferEventBus viewer;
    log.Attach(viewer);
    viewer.SetMmfEventId(routeBusId);
    viewer.SetMaster(false);
    viewer.Open();

    MmfJexDebugCenterLogger::SetBusFactory(&MakeRouteBus);
    {
        MmfJexDebugCenterLogger logger(testsupport::UniqueName("Global\\block"),
                                       testsupport::UniqueName("Global\\mutex"));
        for (int i = 0; i < 3; ++i) logger.Send("src.exe", "BusLog", 3, "line " + std::to_string(i), 2);
        ASSERT_TRUE(log.WaitCount(3, 3));
    }
    MmfJexDebugCenterLogger::SetBusFactory(nullptr);

    auto received = log.WithCode(3);
    ASSERT_EQ(received.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        DebugCenterRecord expected;
        expected.Build("src.exe", "BusLog", 3, "line " + std::to_string(i));
        EXPECT_EQ(received[size_t(i)].channelId, "JexDebugCenter");
        EXPECT_EQ(received[size_t(i)].messageId, "Log");
        EXPECT_EQ(received[size_t(i)].data,
                  std::string(reinterpret_cast<const char*>(expected.bytes), expected.length));
    }
}

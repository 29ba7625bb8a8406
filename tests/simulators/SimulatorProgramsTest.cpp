// The simulator programs run whatever a launcher leaves of their standard descriptors: started
// with them closed, their sockets would take descriptors 0 to 2, and the first line printed (the
// "READY" line, a logged request) would end the program or go into a client's connection.
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Prints "alive=<where descriptor 1 leads>" when the program still runs a second after its start
// with descriptors 0 to 2 closed, else "ended=<exit status>".
constexpr const char* kScript = R"sh(
"$@" <&- >&- 2>&- & pid=$!
sleep 1
if kill -0 $pid 2>/dev/null; then
  echo "alive=$(readlink /proc/$pid/fd/1)"
  kill -9 $pid
else
  wait $pid
  echo "ended=$?"
fi
)sh";

TEST(SimulatorPrograms, RunWithTheirStandardDescriptorsClosed) {
    const struct {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"MxPlcSimulator", {"--port", "0", "--log"}},
        {"FinsPlcSimulator", {"--udp-port", "0", "--tcp-port", "0", "--log"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.program);
        std::vector<std::string> args = {"-c", kScript, "sh", testsupport::ToolPath(c.program)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        testsupport::PipedChild script("/bin/sh", args);
        EXPECT_EQ(script.ReadLine(std::chrono::seconds(30)).value_or("none"), "alive=/dev/null");
        script.Wait();
    }
}

} // namespace

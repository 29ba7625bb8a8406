// A PLC that speaks the MC protocol (3E and 1E binary frames) over TCP on 127.0.0.1, for tests,
// benchmarks and trying the MX device without a PLC. See --help.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/StandardStreams.h"
#include "tools/simulators/McSimulatedPlc.h"
#include "tools/simulators/PlcSimulatorFaults.h"
#include "tools/simulators/PlcSimulatorServer.h"

namespace {

// The fault options' own usage text fills the final %s, so one usage text covers every option.
void Usage(FILE* out) {
    std::fprintf(out,
                 "usage: MxPlcSimulator [--port N] [--limits Q|QnA] [fault options]\n"
                 "  --port N                     listen on 127.0.0.1:N (0, the default, lets the system choose);\n"
                 "                               prints \"READY <port>\" once it listens\n"
                 "  --limits Q|QnA               hold 3E requests to the Q (default) or QnA module's limits\n"
                 "%s",
                 plc::PlcSimulatorFaults::Usage());
}

// Every argument error ends with exit code 2, after the reason and the usage on stderr; main
// returns 0 for --help and 1 when listening or accepting fails.
int Fail(const std::string& text) {
    std::fprintf(stderr, "MxPlcSimulator: %s\n", text.c_str());
    Usage(stderr);
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    platform::GuardStandardStreams(); // before the sockets: the READY and log lines go to stdout
    std::vector<std::string> args(argv + 1, argv + argc);
    plc::PlcSimulatorFaults faults;
    std::string error;
    // The fault options are parsed before the loop below reads the same argument list.
    if (!faults.Parse(args, &error)) return Fail(error);

    unsigned long port = 0;
    plc::McModel model = plc::McModel::kQJ71E71;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        if (option == "--help" || option == "-h") {
            Usage(stdout);
            return 0;
        }
        // Checked before args[++i], so a trailing --port or --limits with no value never reads
        // past the end.
        if ((option == "--port" || option == "--limits") && i + 1 >= args.size()) return Fail(option + " needs a value");
        if (option == "--port") {
            char* end = nullptr;
            const std::string& value = args[++i];
            port = std::strtoul(value.c_str(), &end, 10);
            // An empty value is refused explicitly because strtoul leaves end at the terminator
            // for it; "80x" stops end at 'x', and "-1" wraps to a huge value that fails the range
            // check.
            if (value.empty() || *end != '\0' || port > 65535) return Fail("--port wants 0 to 65535, not " + value);
        } else if (option == "--limits") {
            const std::string& value = args[++i];
            if (value == "Q")
                model = plc::McModel::kQJ71E71;
            else if (value == "QnA")
                model = plc::McModel::kAJ71QE71;
            else
                return Fail("--limits wants Q or QnA, not " + value);
        } else {
            return Fail("unknown option " + option);
        }
    }

    plc::McSimulatedPlc plc(model, faults);
    plc::PlcSimulatorServer server(plc, faults);
    // The range check above makes the cast lossless; port 0 lets the system choose, and Port()
    // then reports the chosen one.
    if (!server.Listen(static_cast<uint16_t>(port))) {
        std::fprintf(stderr, "MxPlcSimulator: cannot listen on 127.0.0.1:%lu\n", port);
        return 1;
    }
    std::printf("READY %u\n", static_cast<unsigned>(server.Port()));
    // The flush lets a process reading a piped stdout see READY at once, not when a buffer fills.
    std::fflush(stdout);
    server.Run();
    // Reaching this point is treated as a failure to accept connections, hence exit code 1.
    std::fprintf(stderr, "MxPlcSimulator: accepting connections failed\n");
    return 1;
}

// A simulated OMRON SYSMAC PLC that answers FINS over UDP and FINS/TCP on 127.0.0.1, for tests,
// benchmarks and trying the OMRON devices without a PLC. Its memory is the areas of one family,
// 65,536 words each, all 0 at start; it lives until it is killed.
//
// Once both sockets listen it prints one line "READY udp=<port> tcp=<port>" on standard output.
#include "platform/StandardStreams.h"
#include "platform/UdpSocket.h"
#include "tools/simulators/FinsSimulatedPlc.h"
#include "tools/simulators/FinsSimulatorProtocol.h"
#include "tools/simulators/PlcSimulatorFaults.h"
#include "tools/simulators/PlcSimulatorServer.h"

#include <arpa/inet.h>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Options {
    // Both protocols default to the standard FINS port; 0 asks the system for a free port, and the
    // port actually taken is the one reported on the READY line.
    uint16_t udpPort = plc::kFinsPort;
    uint16_t tcpPort = plc::kFinsPort;
    plc::SysmacFamily family = plc::SysmacFamily::kCS1;
    uint8_t node = 1;
    uint8_t runStatus = 1;
};

void PrintUsage(std::FILE* out) {
    std::fprintf(out,
                 "Usage: FinsPlcSimulator [options]\n"
                 "\n"
                 "Answers FINS memory-area read (0101) and write (0102) and controller status\n"
                 "(0601) over UDP and FINS/TCP on 127.0.0.1, then prints\n"
                 "\"READY udp=<port> tcp=<port>\". Runs until it is killed.\n"
                 "\n"
                 "  --udp-port N       UDP port (default 9600; 0 lets the system choose)\n"
                 "  --tcp-port N       FINS/TCP port (default 9600; 0 lets the system choose)\n"
                 "  --family F         CS1 (default): areas B0-B3, 82, 89, A0-AF;\n"
                 "                     C or CV: areas 80, 81, 82, 90-97\n"
                 "  --node N           the PLC's own node, 1-254 (default 1), given in the\n"
                 "                     FINS/TCP handshake\n"
                 "  --run-status N     status byte of the controller status, 0-255 (default 1);\n"
                 "                     the mode is RUN (04) with bit 0 set, PROGRAM (00) without\n"
                 "  --help             show this text\n"
                 "\n"
                 "Test faults (DEV of --end-code is the FINS area in two hexadecimal digits,\n"
                 "e.g. 82:100-109=1103; --close-after counts FINS/TCP replies):\n"
                 "%s",
                 plc::PlcSimulatorFaults::Usage());
}

// The whole text must be digits that from_chars accepts, so an empty value, a sign, trailing
// characters or a number too big for unsigned all fail. For example "254" with max 254 passes,
// while "254x" and "255" fail.
bool ReadNumber(const std::string& text, unsigned max, unsigned* value) {
    const char* end = text.data() + text.size();
    const auto [at, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && at == end && *value <= max;
}

// False, with a message, for an unknown option or a bad value.
bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
    // Each option takes exactly one value, and when an option repeats, its last value wins.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& option = args[i];
        // Only these five options are recognised here; any other text is returned as an unknown
        // option.
        if (option != "--udp-port" && option != "--tcp-port" && option != "--family" && option != "--node" &&
            option != "--run-status") {
            *error = "unknown option: " + option;
            return false;
        }
        if (i + 1 >= args.size()) {
            *error = option + " needs a value";
            return false;
        }
        // Pre-increment skips the value, so the loop goes on with the next option.
        const std::string& value = args[++i];
        unsigned number = 0;
        bool good = false;
        if (option == "--family") {
            good = plc::ParseSysmacFamily(value, &options->family);
        } else if (option == "--node") {
            // ReadNumber caps the node at 254, and this extra check rejects 0, giving the range
            // 1-254.
            good = ReadNumber(value, 254, &number) && number >= 1;
            // The number is stored before the check below; after a bad value ParseOptions returns
            // false and main exits with 2, so that stored value is never used.
            options->node = static_cast<uint8_t>(number);
        } else if (option == "--run-status") {
            good = ReadNumber(value, 255, &number);
            options->runStatus = static_cast<uint8_t>(number);
        } else {
            good = ReadNumber(value, 65535, &number);
            (option == "--udp-port" ? options->udpPort : options->tcpPort) = static_cast<uint16_t>(number);
        }
        if (!good) {
            *error = "bad value for " + option + ": " + value;
            return false;
        }
    }
    return true;
}

void WriteLine(const std::string& line) {
    const std::string whole = line + "\n";
    // Flushing at once lets a process that reads the pipe see the READY line as soon as both
    // sockets listen, rather than when the stdout buffer fills.
    std::fwrite(whole.data(), 1, whole.size(), stdout);  // one call: lines of threads never mix
    std::fflush(stdout);
}

// Answers datagrams one after the other; a delay holds up the ones behind it, as a busy PLC would.
void ServeUdp(platform::UdpSocket& socket, plc::FinsSimulatorProtocol& protocol, const plc::PlcSimulatorFaults& faults) {
    // The buffer is sized for the largest datagram, so a request is never cut short on receipt.
    std::vector<uint8_t> datagram(platform::UdpSocket::kMaxDatagram);
    for (;;) {
        // The one-second wait only bounds each poll; the loop never ends and just polls again.
        if (!socket.WaitReadable(1000)) continue;
        uint32_t address = 0;
        uint16_t port = 0;
        // The sender's address and port are kept so the reply goes back to where the request came
        // from.
        const int size = socket.ReceiveWaitingFrom(datagram.data(), datagram.size(), &address, &port);
        if (size < 0) continue;
        const std::span<const uint8_t> request(datagram.data(), static_cast<size_t>(size));
        if (faults.LogRequests()) WriteLine(plc::PlcSimulatorFaults::RequestLine(request));
        std::vector<uint8_t> response = protocol.AnswerDatagram(request);
        // An empty answer means no reply is sent, and the sender sees a time-out.
        if (response.empty()) continue;
        // Truncation runs before the delay, so a delayed reply is also the truncated one.
        if (faults.Truncate()) response = plc::FinsSimulatorProtocol::TruncateDatagram(std::move(response));
        if (faults.DelayMs() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(faults.DelayMs()));
        socket.SendTo(response.data(), response.size(), address, port);
    }
}

} // namespace

int main(int argc, char** argv) {
    platform::GuardStandardStreams(); // before the sockets: the READY and log lines go to stdout
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const std::string& arg : args) {
        // --help is honoured wherever it stands, before any option is checked, so it wins over
        // options that would otherwise be rejected.
        if (arg == "--help") {
            PrintUsage(stdout);
            return 0;
        }
    }
    plc::PlcSimulatorFaults faults;
    Options options;
    std::string error;
    // Because of short-circuit evaluation, ParseOptions runs only when the fault options parsed,
    // and its error message is the one printed otherwise.
    if (!faults.Parse(args, &error) || !ParseOptions(args, &options, &error)) {
        std::fprintf(stderr, "FinsPlcSimulator: %s\n", error.c_str());
        PrintUsage(stderr);
        return 2;
    }

    // The PLC, protocol and server are built in this order because each later one is given the one
    // before it; all of them live until main returns.
    plc::FinsSimulatedPlc plc(options.family, options.runStatus);
    plc::FinsSimulatorProtocol protocol(plc, faults, options.node);
    plc::PlcSimulatorServer server(protocol, faults);
    if (!server.Listen(options.tcpPort)) {
        std::fprintf(stderr, "FinsPlcSimulator: cannot listen on TCP port %u\n", options.tcpPort);
        return 1;
    }
    platform::UdpSocket udp = platform::UdpSocket::Create();
    if (!udp.Bind(htonl(INADDR_LOOPBACK), options.udpPort)) {
        std::fprintf(stderr, "FinsPlcSimulator: cannot bind UDP port %u\n", options.udpPort);
        return 1;
    }
    // The READY line is printed only after TCP listens and UDP is bound, and it gives the real
    // ports even when 0 was asked for.
    WriteLine("READY udp=" + std::to_string(udp.LocalPort()) + " tcp=" + std::to_string(server.Port()));

    // The UDP thread runs for the life of the process, and returning from main ends it together
    // with the process.
    std::thread(ServeUdp, std::ref(udp), std::ref(protocol), std::cref(faults)).detach();
    // Run returns only when accepting connections fails, which is why the lines after it report an
    // error.
    server.Run();
    std::fprintf(stderr, "FinsPlcSimulator: accepting connections failed\n");
    return 1;
}

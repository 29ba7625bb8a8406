/*
 * Starts the FINS simulator as a piped child, scans its output for the READY line to learn both
 * ports, and then parses later lines as logged requests. Ports stay 0 when no READY line arrives
 * within 30 s of the previous line or the output ends. NextRequest and Requests read the same
 * stream and skip every line that is not a request.
 */
#include "tests/support/FinsSimulatorChild.h"

#include <algorithm>
#include <cstdio>

namespace testsupport {

namespace {

// Adds an option with value 0 only when it is absent, so a port the caller named is kept.
std::vector<std::string> WithFreePorts(std::vector<std::string> args) {
    for (const char* option : {"--udp-port", "--tcp-port"})
        if (std::find(args.begin(), args.end(), option) == args.end()) {
            args.push_back(option);
            args.push_back("0");
        }
    return args;
}

} // namespace

FinsSimulatorChild::FinsSimulatorChild(std::vector<std::string> args)
    : child_(ToolPath("FinsPlcSimulator"), WithFreePorts(std::move(args))) {
    for (;;) {
        const std::optional<std::string> line = child_.ReadLine(std::chrono::seconds(30));
        if (!line) return;
        unsigned udp = 0, tcp = 0;
        char end = 0;
        // The trailing %c rejects extra text: "READY udp=9600 tcp=9601" fills two fields and is
        // taken, while "READY udp=9600 tcp=9601x" fills three and is skipped.
        if (std::sscanf(line->c_str(), "READY udp=%u tcp=%u%c", &udp, &tcp, &end) == 2 && udp > 0 && udp <= 65535 &&
            tcp > 0 && tcp <= 65535) {
            udpPort_ = static_cast<uint16_t>(udp);
            tcpPort_ = static_cast<uint16_t>(tcp);
            return;
        }
    }
}

std::optional<std::vector<uint8_t>> FinsSimulatorChild::NextRequest(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        const std::optional<std::string> line = child_.ReadLine(left);
        if (!line) return std::nullopt;
        if (line->rfind("REQUEST", 0) != 0) continue;
        std::vector<uint8_t> bytes;
        // After the seven letters of "REQUEST", each byte is a space and two hex digits: "REQUEST
        // 01 FF" gives 0x01 at 7 and 0xFF at 10, and the loop stops at 13.
        for (size_t at = 7; at + 3 <= line->size(); at += 3)
            bytes.push_back(static_cast<uint8_t>(std::stoul(line->substr(at + 1, 2), nullptr, 16)));
        return bytes;
    }
}

std::vector<std::vector<uint8_t>> FinsSimulatorChild::Requests(std::chrono::milliseconds quiet) {
    std::vector<std::vector<uint8_t>> requests;
    while (std::optional<std::vector<uint8_t>> request = NextRequest(quiet)) requests.push_back(std::move(*request));
    return requests;
}

} // namespace testsupport

#pragma once
// The FINS PLC simulator (tools/FinsPlcSimulator) as a child process of a test: started on
// free ports of 127.0.0.1 (unless the arguments name ports), its "READY udp=<p> tcp=<p>" line
// read, and with --log the bytes of every request it received.
#include "tests/support/PipedChild.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class FinsSimulatorChild {
public:
    explicit FinsSimulatorChild(std::vector<std::string> args);

    // Both ports are known (false when the simulator did not start).
    bool Ready() const { return udpPort_ != 0 && tcpPort_ != 0; }
    uint16_t UdpPort() const { return udpPort_; }
    uint16_t TcpPort() const { return tcpPort_; }

    // The bytes of the next request logged (--log); nullopt when none comes in time.
    std::optional<std::vector<uint8_t>> NextRequest(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Every request logged until none has come for quietMs.
    std::vector<std::vector<uint8_t>> Requests(std::chrono::milliseconds quiet = std::chrono::milliseconds(300));

    PipedChild& Process() { return child_; }

private:
    PipedChild child_;
    uint16_t udpPort_ = 0;
    uint16_t tcpPort_ = 0;
};

} // namespace testsupport

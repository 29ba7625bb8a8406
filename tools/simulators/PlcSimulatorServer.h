#pragma once
// The TCP side of a PLC simulator program: listens on 127.0.0.1 only, serves every connection
// on a thread of its own, cuts the received bytes into requests, has the protocol answer each
// one and applies the test faults (PlcSimulatorFaults) around it. Shared by the simulators of
// every PLC protocol that runs over TCP; the protocol supplies framing and answers.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/TcpSocket.h"
#include "tools/simulators/PlcSimulatorFaults.h"

namespace plc {

class PlcSimulatorServer {
public:
    // One PLC protocol as a simulator speaks it. Answer is called under the server's lock,
    // so the protocol's memory needs no lock of its own.
    class Protocol {
    public:
        virtual ~Protocol() = default;
        // The length of the request at the front of bytes: 0 while more bytes are needed to
        // tell, -1 when the bytes are no request (the connection is then closed).
        virtual long RequestSize(std::span<const uint8_t> bytes) const = 0;
        // The reply to one whole request; empty for no reply (the connection is then closed).
        virtual std::vector<uint8_t> Answer(std::span<const uint8_t> request) = 0;
        // A reply cut one byte short for --truncate, as well framed as the protocol allows.
        // closeAfter is set when a frame without a length field cannot show the cut otherwise.
        virtual std::vector<uint8_t> Truncate(std::vector<uint8_t> reply, bool* closeAfter) const = 0;

        // State per connection (FINS/TCP's client node): a protocol that keeps some returns a
        // session for each accepted connection, whose Answer then answers that connection's
        // requests (under the server's lock). The session is made and destroyed outside the
        // lock, destroyed when its connection closes. Null, the default, leaves every
        // connection to Answer above.
        class Session {
        public:
            virtual ~Session() = default;
            virtual std::vector<uint8_t> Answer(std::span<const uint8_t> request) = 0;
        };
        virtual std::unique_ptr<Session> OpenSession() { return nullptr; }
    };

    PlcSimulatorServer(Protocol& protocol, const PlcSimulatorFaults& faults) : protocol_(protocol), faults_(faults) {}

    // Listens on 127.0.0.1:port (0 lets the system choose). A port in use by a connection that
    // is closing (a simulator that was just restarted) is taken over.
    bool Listen(uint16_t port);
    uint16_t Port() const { return listener_.LocalPort(); }
    // Accepts and serves connections for ever; returns only when accepting fails.
    void Run();

private:
    void Serve(platform::TcpSocket connection);
    void Log(std::span<const uint8_t> request);

    Protocol& protocol_;
    const PlcSimulatorFaults& faults_;
    platform::TcpSocket listener_;
    std::mutex lock_;        // the protocol's memory
    std::mutex outputLock_;  // whole log lines
};

} // namespace plc

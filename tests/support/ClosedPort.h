#pragma once
// A TCP port of 127.0.0.1 on which nothing listens, and which no other test can take while it
// is held: bound, never listening, so a connection to it is refused at once. A port that was
// only bound and let go, or one free for UDP, may meanwhile get a listener from a test running
// beside this one.
#include "platform/TcpSocket.h"

#include <arpa/inet.h>
#include <cstdint>
#include <netinet/in.h>

namespace testsupport {

class ClosedPort {
public:
    ClosedPort() { socket_.Bind(0, htonl(INADDR_LOOPBACK)); }
    uint16_t Port() const { return socket_.LocalPort(); }

private:
    platform::TcpSocket socket_ = platform::TcpSocket::Create();
};

} // namespace testsupport

#pragma once
// The TCP links of a server as the server object uses them, and how it makes them.
//
// The server object makes the link to its master (ACTIVE mode without simulation), a listening
// socket on its server port and one per sub-server. It hands block requests to the master link
// (OstrelMasterLink::PostBlockWrite) and the changed port values of each publication to every
// listening socket (OstrelListeningSocket::BroadcastPortValues). Both are called from the
// server's threads (bus dispatch, cycle) and must return at once. The server deletes the links
// in its destructor, after its handlers and cycle have stopped.
#include "server/OstrelPortTable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class JexXmlItem;

namespace ostrel {

// A listening socket serving the server's peers.
class OstrelListeningSocket {
public:
    virtual ~OstrelListeningSocket() = default;
    // Sends the changed current values (port -> value) to the connected peers; a socket with a
    // port filter sends only its ports.
    virtual void BroadcastPortValues(const PortValueMap& changes) = 0;
};

// The link to the master server.
class OstrelMasterLink {
public:
    virtual ~OstrelMasterLink() = default;
    // Queues a copy of a block write (its first port and length given) for the master.
    virtual void PostBlockWrite(const JexXmlItem& message, int firstPort, int wordLength) = 0;
};

struct OstrelServerLinks {
    // Makes and opens the link to the master at host:port, filtered to every configured port.
    using MakeClientSocket = std::function<std::unique_ptr<OstrelMasterLink>(
        const std::string& host, int port, const std::vector<int>& portFilter)>;
    // The ports a listening socket serves: none given serves every port; a list serves only its
    // ports, and an empty one none at all (a sub-server whose channels leave the table).
    using PortFilter = std::optional<std::vector<int>>;
    // Makes and opens a listening socket on port, serving the ports of the filter.
    using MakeServerSocket = std::function<std::unique_ptr<OstrelListeningSocket>(int port, const PortFilter& portFilter)>;

    // A link whose factory is empty, or returns null, is not made.
    MakeClientSocket makeClientSocket;
    MakeServerSocket makeServerSocket;

    // The links a running server makes.
    static OstrelServerLinks Default();
};

} // namespace ostrel

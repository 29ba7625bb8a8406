/*
 * Supplies the factories a running server uses for its links. The master link is a client-mode
 * socket given host, port and port filter, then opened. Each listening socket has its port limit
 * applied first, then its port set, and only then is it opened.
 */
#include "server/OstrelServerLinks.h"

#include "server/JexOstrelClientSocket.h"
#include "server/JexOstrelServerSocket.h"

namespace ostrel {

OstrelServerLinks OstrelServerLinks::Default() {
    OstrelServerLinks links;
    links.makeClientSocket = [](const std::string& host, int port, const std::vector<int>& portFilter) {
        auto link = std::make_unique<JexOstrelClientSocket>();
        link->SetClientMode(true);
        link->SetHost(host);
        link->SetPort(port);
        link->SetPortFilter(portFilter);
        link->Open();
        return std::unique_ptr<OstrelMasterLink>(std::move(link));
    };
    links.makeServerSocket = [](int port, const PortFilter& portFilter) {
        auto socket = std::make_unique<JexOstrelServerSocket>();
        // Limited before it opens: a peer that connects at once must not be served as an
        // unlimited socket's peer.
        if (portFilter && portFilter->empty())
            socket->ServeNoPort();
        else if (portFilter)
            socket->SetPortFilter(*portFilter);
        socket->SetPort(port);
        socket->Open();
        return std::unique_ptr<OstrelListeningSocket>(std::move(socket));
    };
    return links;
}

} // namespace ostrel

#pragma once
// One way of carrying FINS frames to a PLC and back: a datagram socket or a FINS/TCP
// connection. The client builds and checks the frames; the link moves them, says which node
// our frames come from, and keeps the reconnect rule: a link that was lost (or failed to open)
// fails every exchange at once with kLinkLost until PlcReconnectGate lets it open again.
#include "platform/plc/FinsFrame.h"

#include <functional>
#include <vector>

namespace plc {

class FinsLink {
public:
    // Tells the link whether a response belongs to the request it carries.
    using ResponseFilter = std::function<bool(const FinsResponseFrame&)>;

    virtual ~FinsLink() = default;
    // Opens the link now, whatever the reconnect rule says: 0, or a negative result of
    // PlcLinkResult.h.
    virtual int Open() = 0;
    // Opens a closed link when the reconnect rule allows (else kLinkLost); 0 when open.
    virtual int EnsureOpen() = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // The node our frames name as their source (SA1); valid while open.
    virtual uint8_t SourceNode() const = 0;
    // Sends one command frame on the open link and waits, at most timeoutMs, for its
    // response: 0 with the response, or a negative result. A link that can no longer be
    // trusted closes itself, and that counts as a loss.
    virtual int Exchange(const std::vector<uint8_t>& command, const ResponseFilter& isOurs, int timeoutMs,
                         FinsResponseFrame* response) = 0;
};

} // namespace plc

#pragma once
// A FINS client: reads and writes words of a PLC's memory areas and reads its controller
// status, over UDP or FINS/TCP (port 9600 unless told otherwise). One request at a time, from
// one thread.
//
// A response counts only when it carries its request's service id, its command and exactly
// the data asked for. Results are those of PlcLinkResult.h, or the PLC's end code (flags
// masked) when it answered with one. A link that was lost fails every call at once until
// PlcReconnectGate lets the next call connect again (over TCP with a new handshake).
#include "platform/plc/FinsFrame.h"
#include "platform/plc/FinsLink.h"

#include <cstdint>
#include <memory>
#include <string>

namespace plc {

enum class FinsProtocol { kUdp, kTcp };

// What a response to our request means: its end code, flags masked, when that is not 0; else
// kBadReply unless its data is exactly expectedSize bytes; else 0.
int FinsResponseResult(const FinsResponseFrame& response, size_t expectedSize);

struct FinsClientSettings {
    std::string host;  // empty: not configured
    uint16_t port = kFinsPort;
    FinsProtocol protocol = FinsProtocol::kUdp;
    FinsAddress destination;  // the PLC: network, node, unit
    // UDP only: the source node of our frames; below 0, the last byte of our local address.
    // Over TCP the handshake gives it.
    int localNode = -1;
    int replyTimeoutMs = 2000;  // a connect waits PlcTcpLink::kConnectTimeoutMs
};

class FinsClient {
public:
    explicit FinsClient(const FinsClientSettings& settings);
    ~FinsClient();
    FinsClient(const FinsClient&) = delete;
    FinsClient& operator=(const FinsClient&) = delete;

    // Opens the link now, whatever the reconnect gate says: 0 or a negative result.
    int Open();
    void Close();
    bool IsOpen() const;
    // The source node of our frames (valid once open).
    uint8_t SourceNode() const;
    // The wait for each later response (tests shorten it between calls).
    void SetReplyTimeoutMs(int ms) { settings_.replyTimeoutMs = ms; }

    // count words from firstWord of the area; the words must lie within 0..65535 (else
    // kDeviceUnavailable, nothing sent). Split into frames of at most kFinsMaxReadWords and
    // kFinsMaxWriteWords words; the first failing frame ends the call with its result.
    int ReadWords(uint8_t area, int firstWord, int count, uint16_t* words);
    int WriteWords(uint8_t area, int firstWord, int count, const uint16_t* words);
    // The status byte of the controller-status response.
    int ReadControllerStatus(uint8_t* status);

private:
    // Sends one command and takes its response's data, which must be expectedSize bytes.
    int Transact(uint16_t command, std::vector<uint8_t> parameters, size_t expectedSize, std::vector<uint8_t>* data);

    FinsClientSettings settings_;
    std::unique_ptr<FinsLink> link_;
    uint8_t nextSid_ = 0;
};

} // namespace plc

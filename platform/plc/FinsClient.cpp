/*
 * Turns word reads and writes and the controller-status read into FINS commands and checks each
 * response. ReadWords and WriteWords split a range into frames and send each through Transact.
 * Transact opens the link when the reconnect gate allows, puts the next service id and our source
 * node into the header, and lets the link wait for the response with that id and command. The link
 * chosen in the constructor, UDP or TCP, moves the bytes, and FinsResponseResult turns the
 * response into a result. nextSid_ is shared by every call.
 */
#include "platform/plc/FinsClient.h"

#include "platform/plc/FinsTcpLink.h"
#include "platform/plc/FinsUdpLink.h"
#include "platform/plc/PlcLinkResult.h"

#include <algorithm>

namespace plc {

namespace {

constexpr int kWordLimit = 0x10000;

// True when count words from firstWord stay within 0..65535. Comparing count with kWordLimit -
// firstWord avoids computing firstWord + count. Example: firstWord 65000 allows count 536 (last
// word 65535) but not 537; a count of 0 or a negative firstWord fails.
bool WordsFit(int firstWord, int count) {
    return firstWord >= 0 && count >= 1 && count <= kWordLimit - firstWord;
}

} // namespace

// The end code is checked before the size, so a PLC error wins over short data. An end code with
// only flag bits set, such as 0x0080, masks to 0 and counts as success.
int FinsResponseResult(const FinsResponseFrame& response, size_t expectedSize) {
    const uint16_t endCode = MaskFinsEndCode(response.endCode);
    if (endCode != 0) return endCode;
    return response.data.size() == expectedSize ? kOk : kBadReply;
}

// The link type is fixed here from the protocol. UDP takes the configured local node; TCP takes
// the reply timeout, which also bounds its handshake.
FinsClient::FinsClient(const FinsClientSettings& settings) : settings_(settings) {
    if (settings_.protocol == FinsProtocol::kUdp)
        link_ = std::make_unique<FinsUdpLink>(settings_.host, settings_.port, settings_.localNode);
    else
        link_ = std::make_unique<FinsTcpLink>(settings_.host, settings_.port, settings_.replyTimeoutMs);
}

FinsClient::~FinsClient() = default;

int FinsClient::Open() {
    // Unlike Transact, which calls EnsureOpen, this goes straight to link_->Open and so ignores
    // the reconnect gate.
    if (settings_.host.empty() || settings_.port == 0) return kNotConfigured;
    return link_->Open();
}

void FinsClient::Close() { link_->Close(); }

bool FinsClient::IsOpen() const { return link_->IsOpen(); }

uint8_t FinsClient::SourceNode() const { return link_->SourceNode(); }

int FinsClient::Transact(uint16_t command, std::vector<uint8_t> parameters, size_t expectedSize,
                         std::vector<uint8_t>* data) {
    if (settings_.host.empty() || settings_.port == 0) return kNotConfigured;
    // The source node is known once the link is open (over TCP, after the handshake).
    const int opened = link_->EnsureOpen();
    if (opened != kOk) return opened;
    // Pre-increment, so the first request carries sid 1; after 255 the uint8_t wraps to 0.
    const uint8_t sid = ++nextSid_;
    const std::vector<uint8_t> frame = EncodeFinsCommand(
        {FinsRequestHeader(settings_.destination, link_->SourceNode(), sid), command, std::move(parameters)});
    // A response with another sid or command, such as a late reply to an earlier request, is not
    // taken as this request's.
    auto isOurs = [sid, command](const FinsResponseFrame& response) {
        return response.header.sid == sid && response.command == command;
    };
    FinsResponseFrame response;
    const int result = link_->Exchange(frame, isOurs, settings_.replyTimeoutMs, &response);
    if (result != kOk) return result;
    const int checked = FinsResponseResult(response, expectedSize);
    // On any failure *data is left as it was, so callers read it only after kOk.
    if (checked == kOk) *data = std::move(response.data);
    return checked;
}

int FinsClient::ReadWords(uint8_t area, int firstWord, int count, uint16_t* words) {
    if (!WordsFit(firstWord, count)) return kDeviceUnavailable;
    std::vector<uint8_t> data;
    for (int done = 0; done < count;) {
        // Example: count 2500 is sent as pieces of 999, 999 and 502 words, starting at firstWord,
        // firstWord + 999 and firstWord + 1998.
        const int piece = std::min(count - done, kFinsMaxReadWords);
        // WordsFit keeps firstWord + done below 65536, so this cast never truncates.
        const auto word = static_cast<uint16_t>(firstWord + done);
        const int result = Transact(kFinsMemoryAreaRead, FinsReadParameters(area, word, static_cast<uint16_t>(piece)),
                                    2 * static_cast<size_t>(piece), &data);
        if (result != kOk) return result;
        // Words from earlier pieces stay in words even when a later piece fails.
        GetFinsWords(data.data(), static_cast<size_t>(piece), words + done);
        done += piece;
    }
    return kOk;
}

int FinsClient::WriteWords(uint8_t area, int firstWord, int count, const uint16_t* words) {
    if (!WordsFit(firstWord, count)) return kDeviceUnavailable;
    std::vector<uint8_t> data;
    for (int done = 0; done < count;) {
        const int piece = std::min(count - done, kFinsMaxWriteWords);
        const auto word = static_cast<uint16_t>(firstWord + done);
        const int result =
            Transact(kFinsMemoryAreaWrite,
                     FinsWriteParameters(area, word, words + done, static_cast<uint16_t>(piece)), 0, &data);
        // Pieces already written stay written on the PLC; a failure here undoes nothing.
        if (result != kOk) return result;
        done += piece;
    }
    return kOk;
}

int FinsClient::ReadControllerStatus(uint8_t* status) {
    std::vector<uint8_t> data;
    const int result = Transact(kFinsControllerStatusRead, {}, kFinsControllerStatusSize, &data);
    // Transact returns kOk only with exactly kFinsControllerStatusSize bytes, so data[0] exists
    // here.
    if (result == kOk) *status = data[0];
    return result;
}

} // namespace plc

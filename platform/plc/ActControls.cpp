/*
 * Opens an MC-protocol client for an Ethernet control, or for a logical station found in a station
 * table, then forwards block and random device reads and writes to it. OpenLink drops any earlier
 * client first. Settings out of range leave no client, and every data call then returns
 * kNotConfigured.
 */
#include "platform/plc/ActControls.h"

#include "platform/plc/MxStationTable.h"

namespace plc {

int32_t ActMcLink::OpenLink(McModel model, const std::string& host, int32_t port, int32_t network, int32_t station) {
    client_.reset();
    if (host.empty() || port < 1 || port > 65535 || network < 0 || network > 255 || station < 0 || station > 255)
        return kNotConfigured;
    // 0xFF addresses the station the link connects to. AJ71E71 takes any nonzero station number;
    // the other models take the station only when a network number is given.
    uint8_t pc = 0xFF;  // this station
    if (model == McModel::kAJ71E71) {
        if (station != 0) pc = static_cast<uint8_t>(station);
    } else if (network != 0) {
        pc = static_cast<uint8_t>(station);
    }
    client_ = std::make_unique<McClient>(model);
    client_->SetTarget(host, static_cast<uint16_t>(port), static_cast<uint8_t>(network), pc);
    return client_->Open();
}

int32_t ActMcLink::Close() {
    // The client is kept after closing, so data calls still go to it rather than returning
    // kNotConfigured.
    if (client_) client_->Close();
    return kOk;
}

int32_t ActMcLink::ReadDeviceBlock(const std::string& device, int32_t count, int32_t* data) {
    return client_ ? client_->ReadDeviceBlock(device, count, data) : kNotConfigured;
}

int32_t ActMcLink::WriteDeviceBlock(const std::string& device, int32_t count, int32_t* data) {
    return client_ ? client_->WriteDeviceBlock(device, count, data) : kNotConfigured;
}

int32_t ActMcLink::WriteDeviceRandom(const std::string& devices, int32_t count, int32_t* data) {
    return client_ ? client_->WriteDeviceRandom(devices, count, data) : kNotConfigured;
}

int32_t ActEthernetControl::Open() {
    return OpenLink(model_, ActHostAddress, ActPortNumber, ActNetworkNumber, ActStationNumber);
}

int32_t TActEasyIF::Open() {
    const std::optional<MxStation> station = MxStation::Find(stationTable_, ActLogicalStationNumber);
    if (!station) return kNotConfigured;
    // These link types are known but not served by this client; kLinkKindUnavailable tells them
    // apart from an unknown type, which gets kNotConfigured.
    if (station->linkType == "MNETH" || station->linkType == "MNETG" || station->linkType == "CC")
        return kLinkKindUnavailable;
    McModel model;
    if (station->linkType == "QJ71E71")
        model = McModel::kQJ71E71;
    else if (station->linkType == "AJ71QE71")
        model = McModel::kAJ71QE71;
    else if (station->linkType == "AJ71E71")
        model = McModel::kAJ71E71;
    else
        return kNotConfigured;
    return OpenLink(model, station->ip, station->port, station->networkNo, station->stationNo);
}

} // namespace plc

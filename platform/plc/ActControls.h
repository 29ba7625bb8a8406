#pragma once
// Stand-ins for the seven MX communication controls that the MX link adapters drive. They keep
// the controls' methods (Open, Close, ReadDeviceBlock, WriteDeviceBlock, WriteDeviceRandom:
// a 32-bit result, 0 for success) and the link-parameter properties the adapters set; what goes
// over the link is ours:
// - the Ethernet controls speak the MC protocol (McClient) to ActHostAddress:ActPortNumber:
//   QJ71E71 and AJ71QE71 the 3E frame (network ActNetworkNumber; PC FF, this station, when the
//   network is 0, else ActStationNumber), AJ71E71 the 1E frame (PC FF for station 0, else
//   ActStationNumber);
// - EasyIF looks its logical station up in the station table (MxStation) and opens it as the
//   Ethernet control of that link type would;
// - the board controls (MELSECNET/H, CC-Link IE, CC-Link) need boards this machine does not
//   have: Open and every transfer give plc::kLinkKindUnavailable.
// Results are those of PlcLinkResult.h, or the PLC's end code. One owner thread at a time.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/plc/McClient.h"
#include "platform/plc/PlcLinkResult.h"

namespace plc {

// What the Ethernet controls and EasyIF share: an MC protocol client and its transfers.
class ActMcLink {
public:
    static constexpr int32_t kDefaultPort = 5002;

    int32_t Close();
    int32_t ReadDeviceBlock(const std::string& device, int32_t count, int32_t* data);
    int32_t WriteDeviceBlock(const std::string& device, int32_t count, int32_t* data);
    int32_t WriteDeviceRandom(const std::string& devices, int32_t count, int32_t* data);

protected:
    // Opens a client of that model: kNotConfigured for a missing address or a number out of
    // range, else the client's Open result.
    int32_t OpenLink(McModel model, const std::string& host, int32_t port, int32_t network, int32_t station);

private:
    std::unique_ptr<McClient> client_;
};

class ActEthernetControl : public ActMcLink {
public:
    std::string ActHostAddress;
    int32_t ActCpuType = 0;
    int32_t ActNetworkNumber = 0;
    int32_t ActStationNumber = 0;
    int32_t ActSourceNetworkNumber = 0;
    int32_t ActSourceStationNumber = 0;
    int32_t ActPortNumber = kDefaultPort;

    int32_t Open();

protected:
    explicit ActEthernetControl(McModel model) : model_(model) {}

private:
    McModel model_;
};

class TActQJ71E71TCP : public ActEthernetControl {
public:
    TActQJ71E71TCP() : ActEthernetControl(McModel::kQJ71E71) {}
};

class TActAJ71QE71TCP : public ActEthernetControl {
public:
    TActAJ71QE71TCP() : ActEthernetControl(McModel::kAJ71QE71) {}
};

class TActAJ71E71TCP : public ActEthernetControl {
public:
    TActAJ71E71TCP() : ActEthernetControl(McModel::kAJ71E71) {}
};

class TActEasyIF : public ActMcLink {
public:
    int32_t ActLogicalStationNumber = 0;

    // The station table to look the logical station up in (set before Open).
    void SetStationTableFile(const std::string& path) { stationTable_ = path; }
    const std::string& StationTableFile() const { return stationTable_; }

    // kNotConfigured when the table has no usable station of that number;
    // kLinkKindUnavailable for a station on a board link.
    int32_t Open();

private:
    std::string stationTable_;
};

class ActBoardControl {
public:
    int32_t ActCpuType = 0;
    int32_t ActPortNumber = 0;
    int32_t ActNetworkNumber = 0;
    int32_t ActStationNumber = 0;

    int32_t Open() { return kLinkKindUnavailable; }
    int32_t Close() { return kOk; }
    int32_t ReadDeviceBlock(const std::string&, int32_t, int32_t*) { return kLinkKindUnavailable; }
    int32_t WriteDeviceBlock(const std::string&, int32_t, int32_t*) { return kLinkKindUnavailable; }
    int32_t WriteDeviceRandom(const std::string&, int32_t, int32_t*) { return kLinkKindUnavailable; }
};

class TActMnetHBD : public ActBoardControl {};

class TActMnetGBD : public ActBoardControl {
public:
    int32_t ActThroughNetworkType = 1;
};

class TActCCBD : public ActBoardControl {};

} // namespace plc

#pragma once
// The logical stations of the EasyIF control: a table in "MxStations.ini", one section per
// logical station number ("[3]"), with the keys "LinkType" (QJ71E71, AJ71QE71, AJ71E71, or a
// board link: MNETH, MNETG, CC), "IP", "Port" (default 5002), "NetworkNo" and "StationNo"
// (default 0 each).
#include <cstdint>
#include <optional>
#include <string>

namespace plc {

struct MxStation {
    std::string linkType;  // upper case
    std::string ip;
    int32_t port = 0;
    int32_t networkNo = 0;
    int32_t stationNo = 0;

    // The station of that number; nullopt when the file, the section or its "LinkType" is
    // missing, or a number in it is no number.
    static std::optional<MxStation> Find(const std::string& tablePath, int32_t logicalStation);
};

} // namespace plc

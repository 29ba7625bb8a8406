/*
 * Reads one logical station's section of the INI table into an MxStation. The link type is
 * upper-cased, and the port and station numbers must each be a whole decimal number.
 */
#include "platform/plc/MxStationTable.h"

#include <charconv>

#include "platform/IniProfile.h"

namespace plc {

namespace {

bool ReadNumber(const std::string& text, int32_t* value) {
    const char* end = text.data() + text.size();
    // An empty or partly numeric text such as "5002 " fails, since the whole text must be
    // consumed.
    const auto [at, error] = std::from_chars(text.data(), end, *value);
    return error == std::errc() && at == end;
}

std::string UpperAscii(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

std::optional<MxStation> MxStation::Find(const std::string& tablePath, int32_t logicalStation) {
    const platform::IniProfile table(tablePath);
    const std::string section = std::to_string(logicalStation);
    MxStation station;
    station.linkType = UpperAscii(table.ReadString(section, "LinkType", ""));
    // An empty link type stands for a missing file, section or key, since "" is the default.
    if (station.linkType.empty()) return std::nullopt;
    station.ip = table.ReadString(section, "IP", "");
    // Defaults apply only to absent keys; a present key whose value is not a number fails the
    // whole lookup.
    if (!ReadNumber(table.ReadString(section, "Port", "5002"), &station.port) ||
        !ReadNumber(table.ReadString(section, "NetworkNo", "0"), &station.networkNo) ||
        !ReadNumber(table.ReadString(section, "StationNo", "0"), &station.stationNo))
        return std::nullopt;
    return station;
}

} // namespace plc

/*
 * Builds a device's one-line settings text by comparing its type with a fixed set of names. The
 * DCON settings and the MODBUS RTU settings share the serial part from SerialText, which takes its
 * parity and stop-bit labels from ParityText and StopBitText.
 */
#include "app/DeviceConfigurationText.h"

#include "common/StringUtils.h"

namespace {

// The serial settings shared by DCON and MODBUS RTU.
std::string SerialText(const DeviceConfigData& s) {
    // For example, COM port 3 at 9600 baud, 8 data bits, parity 2 and stop bit 0 gives
    // "COM3;BaudRate=9600;DataBit=8;Parity=2: Even;StopBit=0: 1".
    return "COM" + ToStr(s.ComPort) + ";BaudRate=" + ToStr(s.BaudRate) + ";DataBit=" + ToStr(s.DataBit) +
           ";Parity=" + DeviceConfigurationText::ParityText(s.Parity) +
           ";StopBit=" + DeviceConfigurationText::StopBitText(s.StopBit);
}

} // namespace

std::string DeviceConfigurationText::Of(const std::string& deviceType, const DeviceConfigData& s) {
    if (deviceType == "MX") return "Station Number=" + ToStr(s.LogicalStationNumber);
    if (deviceType == "OMRON")
        return "CPU=" + s.LinkType + ";NetID=" + ToStr(s.NetID) + ";NodeID=" + ToStr(s.NodeID) +
               ";UnitID=" + ToStr(s.UnitID);
    if (deviceType == "OPC") return "Machine=" + s.OpcMachineName + ";Server=" + s.OpcServerName;
    if (deviceType == "DCON") return SerialText(s);
    // The MODBUS text depends on the link type, and the comparison is exact, so a link type of
    // "rtu" or "Tcp" falls through to the empty result.
    if (deviceType == "MODBUS" && s.LinkType == "RTU") return "LinkType=" + s.LinkType + ";" + SerialText(s);
    if (deviceType == "MODBUS" && s.LinkType == "TCP")
        return "LinkType=" + s.LinkType + ";IP=" + s.IP + ";Port=" + s.Port;
    return "";
}

std::string DeviceConfigurationText::ParityText(int parity) {
    switch (parity) {
    case 0: return "0: None";
    case 1: return "1: Odd";
    case 2: return "2: Even";
    default: return "";
    }
}

std::string DeviceConfigurationText::StopBitText(int stopBit) {
    switch (stopBit) {
    case 0: return "0: 1";
    case 1: return "1: 1.5";
    case 2: return "2: 2";
    default: return "";
    }
}

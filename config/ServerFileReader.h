#pragma once
// The one reader of the server file "OstrelServer.xml". The main form and the server object both
// read the file through it, so the reading rules, the defaults, the refusals and their message
// boxes are the same for both; each keeps what it needs through the hooks.
//
// The reader walks the file in document order: first the server settings (OnSettings), then,
// when "Ports" holds a "Device" as its first child, every device (OnDevice), each of its input
// ranges and then its output ranges (OnRange), and every port of a range (OnPort). A device
// whose OnDevice returns false is skipped: its ranges are not read and its ports claim nothing.
//
// A refusal shows one "OstrelServer Error" box and stops the walk at once, so a hook has seen
// everything before the refused item and nothing after it:
//   - an unsafe server name (before OnSettings), an unsafe device name, a negative device id;
//   - a device name or id read before (also one of a skipped device);
//   - a range reaching outside the port table (before its OnRange);
//   - a port claimed by a range of a device read before, or of this one (before its OnPort).
#include <functional>
#include <string>
#include <vector>

namespace config {

// A port range that a sub-server's listening port passes.
struct ChannelRange {
    int PortNo = 0;
    int Extension = 0;
};

// One extra listening port; Port 0 or less means it is not opened.
struct SubServerData {
    int Port = 0;
    std::vector<ChannelRange> Channels;
};

// Everything of the file but its devices.
struct ServerFileSettings {
    std::string name; // trimmed, upper-cased
    bool activeMode = false;
    bool ignoreMode = false; // simulation
    std::string clientServerAddr;
    int clientPort = 3003;
    int serverPort = 3001;
    std::vector<SubServerData> subServers;
};

struct ServerFileDevice {
    std::string name; // upper-cased, not trimmed
    std::string type; // upper-cased, not trimmed
    int id = 0;
};

struct ServerFileRange {
    int PortNo = 0;
    int Extension = 1;
    bool IsInput = false; // an "Input" range (whatever the simulation flag)
    bool WriteOnly = false;
};

class ServerFileReader {
public:
    static constexpr const char* kErrorCaption = "OstrelServer Error";

    std::function<void(const ServerFileSettings&)> OnSettings;
    std::function<bool(const ServerFileDevice&)> OnDevice;
    std::function<void(const ServerFileDevice&, const ServerFileRange&)> OnRange;
    std::function<void(const ServerFileDevice&, const ServerFileRange&, int port)> OnPort;

    // Reads the file (a missing or empty one reads as an empty tree). False after a refusal.
    bool Read(const std::string& path) const;
};

// Shows one configuration error: no owner, caption "OstrelServer Error", OK, error icon.
void ShowConfigError(const std::string& text);

// The texts of the reader's refusals; the editing commands refuse the same faults with them.
std::string InvalidServerNameText(const std::string& serverName);
std::string InvalidDeviceNameText(const std::string& deviceName);
std::string MultiDeviceNameText(const std::string& deviceName);
std::string InvalidDeviceIdText(const std::string& deviceName);
std::string MultiDeviceIdText(const std::string& deviceName);
std::string InvalidPortText(int portNo, int extension, const std::string& deviceName);
std::string MultiPortText(int port, const std::string& deviceName);

} // namespace config

#pragma once
// The one reader of the server file "OstrelServer.xml". The main form and the server object both
// read the file through it, so the reading rules, the defaults, the refusals and their message
// boxes are the same for both; each keeps what it needs through the hooks.
//
// The reader walks the file in document order: first the server settings (OnSettings), then,
// when "Ports" holds a "Device" as its first child, every device (OnDevice), each of its input
// ranges and then its output ranges (OnRange), and every port of a range (OnPort). A device
// whose OnDevice returns false is skipped: its ranges are checked and claim their ports like any
// other's, but OnRange and OnPort do not see them; OnSkippedDevice gets the device, its ranges and
// its element as written. Elements the reader passes over (children of the root it does not know
// or that are not the first of their tag, every child of "Ports" when the first is no "Device")
// go to OnPassedOver, so that a writer can keep them.
//
// A refusal shows one "OstrelServer Error" box and stops the walk at once, so a hook has seen
// everything before the refused item and nothing after it:
//   - a file that cannot be read, or whose text is not one whole, well-formed element, or one
//     whose address or port settings hold elements or CDATA instead of plain text, or a port past
//     65535 ("Warning! Invalid server configuration file: <path> (<why, with the line>).", the
//     path with ".." resolved), before any hook;
//   - an unsafe server name (before OnSettings), or an empty one where a name is required;
//   - an unsafe device name (one that could change a path, or whose files would be the
//     program's own), a negative device id;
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

// An element as it stands in the file: its tag and its bytes from its '<' to its last '>'.
struct ServerFileElement {
    std::string tag;
    std::string text;
};

// Where an element passed over stood: a child of the root, or a child of "Ports".
enum class ServerFilePlace { Root, Ports };

class ServerFileReader {
public:
    static constexpr const char* kErrorCaption = "OstrelServer Error";

    std::function<void(const ServerFileSettings&)> OnSettings;
    std::function<bool(const ServerFileDevice&)> OnDevice;
    std::function<void(const ServerFileDevice&, const ServerFileRange&)> OnRange;
    std::function<void(const ServerFileDevice&, const ServerFileRange&, int port)> OnPort;
    std::function<void(const ServerFileDevice&, const std::vector<ServerFileRange>&, const ServerFileElement&)>
        OnSkippedDevice;
    std::function<void(ServerFilePlace, const ServerFileElement&)> OnPassedOver;

    // Refuse an empty server name (the server object names its kernel objects after it).
    bool requireServerName = false;

    // Reads the file. False after a refusal, whose text RefusalText() then holds.
    bool Read(const std::string& path);
    const std::string& RefusalText() const { return refusal_; }

private:
    bool Refuse(const std::string& text);

    std::string refusal_;
};

// Shows one configuration error: no owner, caption "OstrelServer Error", OK, error icon.
void ShowConfigError(const std::string& text);

// The texts of the reader's refusals; the editing commands refuse the same faults with them.
std::string InvalidServerFileText(const std::string& path, const std::string& why);
std::string InvalidServerNameText(const std::string& serverName);
std::string InvalidDeviceNameText(const std::string& deviceName);
std::string MultiDeviceNameText(const std::string& deviceName);
std::string InvalidDeviceIdText(const std::string& deviceName);
std::string MultiDeviceIdText(const std::string& deviceName);
std::string InvalidPortText(int portNo, int extension, const std::string& deviceName);
std::string MultiPortText(int port, const std::string& deviceName);

} // namespace config

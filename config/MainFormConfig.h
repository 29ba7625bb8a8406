#pragma once
// The main form's configuration state and the readers and writers of its files: the device-type
// catalogue "MemoryDevice.xml", the server file "OstrelServer.xml" and, through the block-file
// and settings-file steps, the per-device files. GUI-free: the main form inherits it, so the
// members keep their names there (TMainForm::PortData, TMainForm::portOwners, ...).
//
// Threads: everything here runs on the GUI thread; the state has no lock.
#include "config/DeviceConfigData.h"
#include "config/DeviceTypeData.h"
#include "config/ServerFileReader.h"

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

class MainFormConfig {
public:
    // The owner of one port number.
    struct PortData {
        std::string DeviceName;
        int DeviceId = 0;
        int PortNo = 0;
        bool IsInput = false;  // input range while simulation is off
        bool WriteOnly = false;

        bool operator==(const PortData&) const = default;
    };

    // One configured port range of a device, with the block binding it to device addresses.
    struct DevicePortData {
        std::string DeviceName;
        std::string DeviceType;
        std::string Area;  // empty: no block bound
        int DeviceId;
        int PortNo;        // first port; the key in its device's map
        int Extension;     // number of ports
        bool IsInput;
        bool WriteOnly;
        int Address;       // device address of the first port
        bool CheckSum;
        std::string GroupId;
        std::string Tag;
        int Interval;
        int RowCount;
        bool IsArray;
        int SlaveId;

        DevicePortData();
        bool operator==(const DevicePortData&) const = default;
    };

    // A port range that a sub-server's listening port passes, and one extra listening port.
    using ChannelRange = config::ChannelRange;
    using SubServerData = config::SubServerData;

    // An element of the server file that the reader passed over: a device of a type the
    // catalogue does not hold (not run, but kept), every child of "Ports" when the first is no
    // "Device", a child of the root the reader does not know or that is not the first of its
    // tag. Every save writes it back as it stood, so that a save removes nothing the operator did
    // not delete.
    struct KeptElement {
        enum class Place { Root, Ports, Device };
        Place place = Place::Root;
        std::string tag;
        std::string text;  // from its '<' to its last '>', byte for byte
        // Place::Device: the device as the reader saw it.
        std::string deviceName;
        std::string deviceType;
        int deviceId = 0;
    };

    // Why LoadServerConfig returned what it did. Start-up writes a default configuration only
    // for a missing file, never over a file that was refused.
    enum class ServerConfigStatus { Loaded, FileMissing, Refused };

    static const char* const kErrorCaption;      // "OstrelServer Error"
    static const char* const kServerFileName;    // "OstrelServer.xml"
    static const char* const kDeviceTypesFileName; // "MemoryDevice.xml"

    MainFormConfig();
    virtual ~MainFormConfig();
    MainFormConfig(const MainFormConfig&) = delete;
    MainFormConfig& operator=(const MainFormConfig&) = delete;

    // Catalogue: false when the file does not exist (nothing changes), else true.
    bool LoadDeviceTypes();
    // Writes the built-in catalogue when no catalogue file exists; an existing one, even an
    // empty one, is never replaced.
    void WriteDefaultDeviceTypes();

    // Server file and the per-device files. False when the file is missing (after calling
    // OnServerFileMissing; nothing changes) or refused: a file that cannot be read or whose text
    // is not one whole, well-formed element, a duplicate device name, device id or port, a port
    // range outside the port table, a negative device id, a server or device name that could
    // change a path, or a device name whose files would be the program's own. A refusal shows
    // one "OstrelServer Error" box and stops at once; what was read before it stays in the maps.
    // A device of a type the catalogue does not hold is not read into the maps but kept
    // (keptElements); a "Warning" box names it, once per run.
    bool LoadServerConfig(ServerConfigStatus* status = nullptr);
    // Writes the server file, the block files (not one that did not read) and the settings
    // files, in this order, and stops at the first write that fails: its warning is logged and
    // put into writeFailure, the files written before it get their old bytes back (as far as
    // they can be written), and false is returned. Nothing is written (and true returned) when
    // GlobalServerName is empty, and nothing (false, no warning) after a refused read until a
    // read of the file is good again.
    bool SaveServerConfig(std::string* writeFailure = nullptr);

    // After a refused read, until a read is good again: the refusal's text, shown again by
    // every command that would write the file.
    bool ServerFileRefused() const { return serverFileRefused_; }
    const std::string& ServerFileRefusalText() const { return serverFileRefusal_; }
    void ShowServerFileRefusal() const;

    // Per-device block files ("<NAME>.xml", types MX, OMRON, DCON, OPC and MODBUS only).
    // Loading binds the ranges of devicePorts to their blocks and drops every range that no
    // block binds, with its port owners; a device without a block file, or with an empty one,
    // loses all its ranges (without a file it keeps their owners until the next read). A file
    // that holds text but not one whole, well-formed element (cut short, edited by hand) binds
    // nothing and drops nothing: the device keeps its ranges unbound as the server file gives
    // them, a "Warning" box names the file (once per run and fault), the saves leave the file
    // as it is, and BlockFileUnreadable tells the editing commands to leave the device's ranges
    // alone (UnreadableBlockFileText says why). Saving writes one device's file whole; false
    // (errno set) when the write failed.
    void LoadBlockFiles();
    bool BlockFileUnreadable(const std::string& deviceName) const;
    std::string UnreadableBlockFileText(const std::string& deviceName) const;
    bool SaveBlockFile(const std::string& deviceName, const std::string& deviceType,
                       const std::map<int, DevicePortData>& ports);
    // Per-device settings files ("<NAME>.ini"). Loading fills deviceConfigs for every device
    // that has a file; saving sets the known keys one by one, so keys and sections set by hand
    // stay as they are, and stops at the first key that cannot be written (its warning logged
    // and put into writeFailure; false).
    void LoadDeviceConfig();
    bool SaveDeviceConfig(std::string* writeFailure = nullptr);

    // The configuration folder, ending in '/': program folder + "../config/" unless set.
    std::string ConfigFolder() const;
    // Replaces the folder (an empty text restores the default).
    void SetConfigFolder(const std::string& folder);
    // The path of a file of the configuration folder, matched as config::ResolveConfigFile does.
    std::string ConfigFilePath(const std::string& fileName) const;

    // Hooks set by the application before the first read.
    std::function<void()> OnServerFileMissing;
    std::function<void(const std::string& exeName)> OnEndDeviceProcess;
    // The pause after the device processes were ended; tests replace it.
    std::function<void(std::chrono::milliseconds)> Sleep;

    // Server settings (GlobalServerName holds the server name).
    bool activeMode = false;
    bool ignoreMode = false;  // simulation
    std::string clientServerAddr;
    int clientPort = 3003;
    int serverPort = 3001;
    std::vector<SubServerData> subServers;

    // Devices and ports.
    std::map<int, PortData> portOwners;
    std::map<int, std::string> deviceNameById;
    std::map<int, std::string> deviceTypeById;
    std::map<std::string, int> deviceIdByName;
    std::map<std::string, std::map<int, DevicePortData>> devicePorts;
    std::map<std::string, DeviceConfigData> deviceConfigs;

    // What the last good read passed over, and the ports of the kept devices (their names, ids
    // and ports stay taken for the editing commands).
    std::vector<KeptElement> keptElements;
    std::map<int, PortData> keptPortOwners;

    // Catalogue and the area flags of type "MX".
    std::map<std::string, DeviceTypeData> deviceTypeCatalogue;
    std::map<std::string, bool> mxAreaIsHex;
    std::map<std::string, bool> mxAreaIsBit;

private:
    bool ReadServerFile(const std::string& path, std::string& refusal);
    std::list<std::string> ServerFileLines() const;
    std::list<std::string> BlockFileLines(const std::string& deviceType, const std::map<int, DevicePortData>& ports) const;
    void WarnOfKeptDevices();
    void WarnOfUnreadableBlockFile(const std::string& deviceName, const std::string& why);
    // The path of a device's own file (name + extension); empty for a name that could leave
    // the configuration folder or name one of the program's own files.
    std::string DeviceFilePath(const std::string& deviceName, const char* extension) const;

    std::string configFolder_;
    bool serverFileRefused_ = false;
    std::string serverFileRefusal_;
    std::set<std::string> warnedKeptDevices_;  // name + "\n" + type, warned once per run
    std::set<std::string> unreadableBlockFiles_;  // device names, as of the last read
    std::set<std::string> warnedBlockFiles_;      // path + "\n" + fault, warned once per run
};

/*
 * Turns plain structs into server configuration texts, replaces the server's client and listening
 * sockets with objects that write into one shared LinkRecord, and wraps the per-test setup in a
 * gtest fixture. A test writes its files with PutConfig or PutServerFile and then calls
 * MakeServer, whose options carry the recording link factories. What the server made, broadcast,
 * posted and deleted then shows in links_. SetUp points the program-file override and the log
 * viewer suffix at this test's own values and clears GlobalServerName, and TearDown resets them,
 * so each test starts from the same global state.
 */
#pragma once
// Fixture of the server-object tests: a program folder of its own per test (so the server reads
// <temp>/bin/../config/), a unique server name, recorded message boxes and log lines, the fixture
// configuration, and stand-ins for the TCP links that record what the server hands them.
#include "common/JexXmlItem.h"
#include "config/GlobalServerName.h"
#include "platform/LogViewerChannel.h"
#include "platform/ProgramFile.h"
#include "server/JexOstrelServer.h"
#include "server/OstrelBusMessages.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace servertest {

using ostrel::JexOstrelServer;
using ostrel::PortValueMap;

// --- Configuration texts ---

struct Range {
    // Only portNo must be given: {10} is written as PortNo="10" Extension="1" WriteOnly="0".
    int portNo;
    int extension = 1;
    bool writeOnly = false;
};

// name, type and id become attributes of the Device element; inputs and outputs become the Port
// children of Input and Output, in that order.
struct Device {
    std::string name;
    std::string type;
    int id;
    std::vector<Range> inputs;
    std::vector<Range> outputs;
};

// Builds one Device element in a single line with no line break; {"X", "T", 7, {}, {{40, 2,
// true}}} gives <Device Name="X" Type="T" DeviceID="7"><Input></Input><Output><Port PortNo="40"
// Extension="2" WriteOnly="1"/></Output></Device>.
inline std::string DeviceXml(const Device& device) {
    // An empty range list still yields the opening and closing tags, for example <Input></Input>.
    auto list = [](const char* tag, const std::vector<Range>& ranges) {
        std::string text = std::string("<") + tag + ">";
        for (const Range& r : ranges)
            text += "<Port PortNo=\"" + std::to_string(r.portNo) + "\" Extension=\"" + std::to_string(r.extension) +
                    "\" WriteOnly=\"" + (r.writeOnly ? "1" : "0") + "\"/>";
        return text + "</" + tag + ">";
    };
    return "<Device Name=\"" + device.name + "\" Type=\"" + device.type + "\" DeviceID=\"" +
           std::to_string(device.id) + "\">" + list("Input", device.inputs) + list("Output", device.outputs) +
           "</Device>";
}

// The root element's attributes and the elements between the settings and the devices.
struct ServerXml {
    // Both defaults are copied unchanged into the Mode and Ignore attributes of the root element.
    std::string mode = "Passive";
    std::string ignore = "NO";
    std::string settings; // Client, Server, SubServers elements
    std::vector<Device> devices;
};

// The name is passed separately so that each test can put its own unique name into the Name
// attribute; every line ends in CRLF, and the settings text goes in unchanged just before <Ports>.
inline std::string ServerFileText(const std::string& name, const ServerXml& xml) {
    std::string text = "<Ostrel Name=\"" + name + "\" Mode=\"" + xml.mode + "\" Ignore=\"" + xml.ignore + "\">\r\n" +
                       xml.settings + "<Ports>\r\n";
    // Each device takes one line of its own inside Ports.
    for (const Device& device : xml.devices) text += DeviceXml(device) + "\r\n";
    return text + "</Ports>\r\n</Ostrel>\r\n";
}

// The fixture configuration: devices of three types with input, output and write-only ranges
// (MX01 id 2 owns ports 10 and 19 around OM01's 15), a VIRTUAL device, and sub-servers (one on
// port 0, one without channels).
inline const std::vector<Device>& FixtureDevices() {
    // Built once, on the first call, and shared by every caller, so the returned reference stays
    // valid.
    static const std::vector<Device> devices = {
        {"MX01", "MX", 2, {{30, 5}}, {{10}, {19}, {40, 2, true}}},
        {"OM01", "OMRON", 3, {{50, 3, true}}, {{15}, {60}}},
        {"DC01", "DCON", 4, {{80}}, {{70, 10}}},
        {"VR01", "VIRTUAL", 5, {{210}}, {{200, 10}}},
    };
    return devices;
}

inline const char* FixtureSettings() {
    // The client address has spaces around it, the client port is written in hex, and the channel
    // port numbers carry leading zeros. The sub-servers listen on 4002, on 0, and on 4004, which
    // has an empty Channels element.
    return "<Client><ServerAddr> 127.0.0.1 </ServerAddr><Port>0x1A2B</Port></Client>\r\n"
           "<Server><Port>4001</Port></Server>\r\n"
           "<SubServers>\r\n"
           "<SubServer><Port>4002</Port><Channels><Channel PortNo=\"00010\" Extension=\"3\"/>"
           "<Channel PortNo=\"00200\" Extension=\"2\"/></Channels></SubServer>\r\n"
           "<SubServer><Port>0</Port><Channels><Channel PortNo=\"00020\" Extension=\"1\"/></Channels></SubServer>\r\n"
           "<SubServer><Port>4004</Port><Channels></Channels></SubServer>\r\n"
           "</SubServers>\r\n";
}

// Aggregate initialisation follows member order (mode, ignore, settings, devices) and copies the
// fixture devices into each result.
inline ServerXml FixtureXml(const std::string& mode = "Passive", const std::string& ignore = "NO") {
    return ServerXml{mode, ignore, FixtureSettings(), FixtureDevices()};
}

// --- Links ---

// What the server made and handed to its links; shared with the link objects, which may go
// before the test looks.
struct LinkRecord {
    // One socket that the server asked a factory for, in the order it asked.
    struct Made {
        std::string kind; // "client" or "server"
        std::string host;
        int port = 0;
        std::vector<int> filter;
        bool everyPort = true; // no filter was given (the filter is then empty)
    };
    std::mutex lock;
    std::vector<Made> made;
    std::vector<PortValueMap> broadcasts; // of the first listening socket
    std::vector<JexXmlItem> posted;       // to the master
    int deleted = 0;
    bool throwOnBroadcast = false;        // the first listening socket throws

    // Each accessor copies under the lock, so the test reads a consistent snapshot even while link
    // objects may still be writing.
    std::vector<Made> MadeLinks() {
        std::lock_guard<std::mutex> guard(lock);
        return made;
    }
    std::vector<PortValueMap> Broadcasts() {
        std::lock_guard<std::mutex> guard(lock);
        return broadcasts;
    }
    std::vector<JexXmlItem> Posted() {
        std::lock_guard<std::mutex> guard(lock);
        return posted;
    }
};

// Only the socket flagged first records broadcasts or throws. Every socket counts its own
// deletion.
class RecordingListeningSocket : public ostrel::OstrelListeningSocket {
public:
    RecordingListeningSocket(std::shared_ptr<LinkRecord> record, bool first) : record_(std::move(record)), first_(first) {}
    // Shares the deleted counter with RecordingMasterLink, so deleted counts links of both kinds.
    ~RecordingListeningSocket() override {
        std::lock_guard<std::mutex> guard(record_->lock);
        ++record_->deleted;
    }
    void BroadcastPortValues(const PortValueMap& changes) override {
        std::lock_guard<std::mutex> guard(record_->lock);
        // A socket that is not first ignores broadcasts even when throwOnBroadcast is set.
        if (!first_) return;
        // The throw comes before the push, so a failed broadcast is not recorded.
        if (record_->throwOnBroadcast) throw std::runtime_error("socket failed");
        record_->broadcasts.push_back(changes);
    }

private:
    std::shared_ptr<LinkRecord> record_;
    bool first_;
};

// Records every message posted for a block write; the two int arguments are ignored.
class RecordingMasterLink : public ostrel::OstrelMasterLink {
public:
    explicit RecordingMasterLink(std::shared_ptr<LinkRecord> record) : record_(std::move(record)) {}
    ~RecordingMasterLink() override {
        std::lock_guard<std::mutex> guard(record_->lock);
        ++record_->deleted;
    }
    void PostBlockWrite(const JexXmlItem& message, int, int) override {
        std::lock_guard<std::mutex> guard(record_->lock);
        record_->posted.push_back(message);
    }

private:
    std::shared_ptr<LinkRecord> record_;
};

// Each lambda holds its own copy of the shared_ptr, so the record outlives whichever of the test
// and the links goes last.
inline ostrel::OstrelServerLinks RecordingLinks(std::shared_ptr<LinkRecord> record) {
    ostrel::OstrelServerLinks links;
    links.makeClientSocket = [record](const std::string& host, int port, const std::vector<int>& filter) {
        std::lock_guard<std::mutex> guard(record->lock);
        // A client socket always takes the filter as given and records everyPort as false.
        record->made.push_back({"client", host, port, filter, false});
        return std::make_unique<RecordingMasterLink>(record);
    };
    links.makeServerSocket = [record](int port, const ostrel::OstrelServerLinks::PortFilter& filter) {
        std::lock_guard<std::mutex> guard(record->lock);
        // A server socket counts as first when nothing has been made yet or when the link made
        // just before it was a client. For client, server, server only the first server is first;
        // for client, server, client, server both servers are.
        const bool first = record->made.empty() || record->made.back().kind == "client";
        // A missing filter is recorded as an empty vector with everyPort true; a given filter,
        // even an empty one, gives everyPort false.
        record->made.push_back({"server", "", port, filter.value_or(std::vector<int>()), !filter.has_value()});
        return std::make_unique<RecordingListeningSocket>(record, first);
    };
    return links;
}

// --- Fixture ---

class ServerFixture : public ::testing::Test {
protected:
    // The program-file override must point inside dir_ before any server is built, because the
    // server finds its config folder relative to that path.
    void SetUp() override {
        std::filesystem::create_directories(dir_.Path() / "bin");
        std::filesystem::create_directories(dir_.Path() / "config");
        platform::SetProgramFileOverride((dir_.Path() / "bin" / "OstrelServer").string());
        // A unique suffix per test keeps one test's log lines away from the recorders of other
        // tests.
        platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".log"));
        // Cleared so that a name set by an earlier test in the same process does not carry over.
        GlobalServerName.clear();
    }
    // Resets the same globals that SetUp set, so later tests see the defaults.
    void TearDown() override {
        platform::SetLogViewerAddressSuffix("");
        platform::ClearProgramFileOverride();
        GlobalServerName.clear();
    }

    void PutConfig(const std::string& fileName, const std::string& bytes) {
        testsupport::WriteBytes(dir_.Path() / "config" / fileName, bytes);
    }
    // Always writes the fixture's unique name_ into the file.
    void PutServerFile(const ServerXml& xml) { PutConfig("OstrelServer.xml", ServerFileText(name_, xml)); }

    // A server built with recording links; without its timer unless asked.
    std::unique_ptr<JexOstrelServer> MakeServer(bool startCycleTimer = false) {
        // Every server made in one test shares links_, so its record accumulates across all of
        // them.
        JexOstrelServer::Options options;
        options.startCycleTimer = startCycleTimer;
        options.links = RecordingLinks(links_);
        return std::make_unique<JexOstrelServer>(std::move(options));
    }

    testsupport::TempDir dir_{"ostrel_server"};
    // Declared before sweep_, which is built from it; members are initialised in declaration
    // order.
    const std::string name_ = testsupport::UniqueName("SRV");
    testsupport::KernelObjectSweep sweep_{name_}; // after the device programs a test killed
    std::shared_ptr<LinkRecord> links_ = std::make_shared<LinkRecord>();
    testsupport::MessageBoxRecorder boxes_;
};

// --- Messages ---

inline JexXmlItem SetRequest(uint32_t deviceId, uint32_t port, uint32_t wordLength, const std::string& data) {
    // Starts from the server's binary set-request template and fills its fields by name. The size
    // of data is cast to int for SetData.
    JexXmlItem body;
    body.SetXmlText(ostrel::BinarySetRequestTemplateText());
    body.Item("DeviceId").SetU4Value(deviceId);
    body.Item("Port").SetU4Value(port);
    body.Item("WordLength").SetU4Value(wordLength);
    body.Item("Data").SetData(data.data(), static_cast<int>(data.size()));
    return body;
}

inline JexXmlItem GetRequest(uint32_t deviceId, uint32_t port) {
    JexXmlItem body;
    body.SetXmlText(ostrel::BinaryGetRequestTemplateText());
    body.Item("DeviceId").SetU4Value(deviceId);
    body.Item("Port").SetU4Value(port);
    return body;
}

// A negative cycleTime picks the template without CycleTime; 0 or more picks the other template
// and fills CycleTime as well.
inline JexXmlItem Status(uint32_t deviceId, uint32_t connected, uint32_t warning, int cycleTime = -1) {
    JexXmlItem body;
    body.SetXmlText(cycleTime < 0 ? ostrel::DeviceStatusUpdateTemplateText()
                                  : ostrel::DeviceStatusUpdateWithCycleTimeTemplateText());
    body.Item("DeviceId").SetU4Value(deviceId);
    body.Item("IsConnected").SetU4Value(connected);
    body.Item("IsWarning").SetU4Value(warning);
    if (cycleTime >= 0) body.Item("CycleTime").SetU4Value(static_cast<uint32_t>(cycleTime));
    return body;
}

// Words as the bytes of a block, low byte first.
inline std::string WordBytes(const std::vector<uint16_t>& words) {
    std::string bytes;
    for (uint16_t w : words) {
        bytes += static_cast<char>(w & 0xFF);
        bytes += static_cast<char>(w >> 8);
    }
    return bytes;
}

} // namespace servertest

// What protects the operator's server file: a file that does not parse as a whole is refused
// with the line of its fault and never written in that run; what the reader passes over (a device
// of a type the catalogue lacks, elements it does not know) is written back as it stood; a
// write that fails leaves the old file and says why; a save killed part-way is put back by the
// next read.
#include "tests/config/ConfigTestSupport.h"

#include "common/FileUtils.h"
#include "tests/support/FailingWrites.h"
#include "platform/LogViewerChannel.h"
#include "platform/ProgramFile.h"
#include "platform/SystemErrorText.h"
#include "tests/support/LogViewerRecorder.h"
#include "tests/support/TestSupport.h"

#include "common/StringUtils.h"

#include <cerrno>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using configtest::ConfigFixture;
using configtest::CrLf;
using configtest::Golden;
using configtest::Snapshot;
using configtest::WriteBytes;
using Status = MainFormConfig::ServerConfigStatus;
namespace fs = std::filesystem;

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Every regular file of the folder with its bytes (a FIFO would block the reading).
std::map<std::string, std::string> RegularFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (std::error_code unreachable; entry.is_regular_file(unreachable))
            files[entry.path().filename().string()] = configtest::ReadBytes(entry.path());
    return files;
}

// Every file of the folder but the temporary ones a killed write leaves behind (their names
// begin with '.'), which nothing reads.
std::map<std::string, std::string> FilesButTemporary(const fs::path& folder) {
    std::map<std::string, std::string> files = Snapshot(folder);
    std::erase_if(files, [](const auto& file) { return file.first.starts_with("."); });
    return files;
}

using testsupport::FailingWrites;

class ServerFileProtection : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".log"));
        form_.WriteDefaultDeviceTypes();
        ASSERT_TRUE(form_.LoadDeviceTypes());
    }
    void TearDown() override {
        platform::SetLogViewerAddressSuffix("");
        ConfigFixture::TearDown();
    }
    void Prepare(MainFormConfig& form) {
        Hook(form);
        ASSERT_TRUE(form.LoadDeviceTypes());
    }
    // Two MX devices with a range each, bound by their block files: PLC1 10..13 at D1, PLC2 40 at D9.
    void PutTwoDevices() {
        PutFile("OstrelServer.xml",
                configtest::ServerFileWith({configtest::DeviceElement("PLC1", "MX", 1, {{10, 4}}),
                                            configtest::DeviceElement("PLC2", "MX", 2, {{40, 1}})}));
        PutFile("PLC1.xml", "<PLC><Input><Block Device=\"D\" Address=\"1\" Port=\"10\" Extension=\"4\"/></Input></PLC>");
        PutFile("PLC2.xml", "<PLC><Input><Block Device=\"D\" Address=\"9\" Port=\"40\" Extension=\"1\"/></Input></PLC>");
    }
    // The path as the messages show it: ".." resolved.
    std::string Shown(const std::string& name) const { return ConfigFile(name).string(); }
    std::string ServerFilePath() const { return Shown("OstrelServer.xml"); }
    std::string Refusal(const std::string& why) const {
        return "Warning! Invalid server configuration file: " + ServerFilePath() + " (" + why + ").";
    }
};

// A good server file with an MX device, its block file and its settings file.
std::string GoodFile() {
    return CrLf({"<Ostrel Name=\"PLANT\" Mode=\"Passive\" Ignore=\"NO\">", "    <Ports>",
                 "        <Device Name=\"PLC1\" Type=\"MX\" DeviceID=\"1\">",
                 "            <Input>", "                <Port PortNo=\"00010\" Extension=\"4\" WriteOnly=\"0\"/>",
                 "            </Input>", "            <Output>", "            </Output>", "        </Device>",
                 "    </Ports>", "</Ostrel>"});
}

TEST_F(ServerFileProtection, BrokenFilesAreRefusedWithTheirLineAndNeverWritten) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
        bool fifo = false;
        bool linkLoop = false; // there, but cannot be reached: not a missing file made anew
    };
    const std::string golden = Golden("OstrelServer.xml");
    const std::vector<Case> cases = {
        {"a bad closing tag", Replaced(golden, "        </Device>", "        </Devce>"),
         "line 37: the end tag </Devce> does not match <Device> of line 29"},
        {"a stray <<", Replaced(golden, "<Port PortNo=\"00500\"", "<<Port PortNo=\"00500\""),
         "line 32: '<' is not followed by an element name"},
        {"cut to 500 bytes", golden.substr(0, 500), "line 17: the text ends inside <Channels> of line 16"},
        {"empty", "", "line 1: no root element"},
        {"blank lines only", "\r\n\r\n", "line 2: no root element"},
        {"not XML", "PLANT1 ACTIVE 4003 4001\r\n", "line 1: text before the root element"},
        {"binary bytes", std::string("\x7F" "ELF\x02\x01\x01\x00\x00\x00", 10), "line 1: control character 0x02"},
        {"bytes after the root", golden + "</Ostrel>\r\n", "line 55: content after the root element"},
        {"'<' in a device name", Replaced(golden, "Name=\"PUMP\"", "Name=\"PU<MP\""),
         "line 29: '<' inside the value of the attribute Name in the tag <Device>"},
        {"single quotes", Replaced(golden, "DeviceID=\"2\"", "DeviceID='2'"),
         "line 38: the value of the attribute DeviceID in the tag <Device> is not in double quotes"},
        {"a CDATA section as the master's address",
         Replaced(golden, "<ServerAddr>192.168.10.20</ServerAddr>", "<ServerAddr><![CDATA[192.168.10.20]]></ServerAddr>"),
         "line 6: <ServerAddr> in <Client> holds no plain text"},
        {"an element in the listening port", Replaced(golden, "<Port>4001</Port>", "<Port><Value>4001</Value></Port>"),
         "line 10: <Port> in <Server> holds no plain text"},
        {"a CDATA section as a sub-server's port", Replaced(golden, "<Port>4101</Port>", "<Port><![CDATA[4101]]></Port>"),
         "line 13: <Port> in <SubServers> holds no plain text"},
        {"a listening port past 65535", Replaced(golden, "<Port>4001</Port>", "<Port>68537</Port>"),
         "line 10: <Port> in <Server> is past 65535"},
        {"a master's port past 65535", Replaced(golden, "<Port>4003</Port>", "<Port>70001</Port>"),
         "line 6: <Port> in <Client> is past 65535"},
        {"a master's port below 0", Replaced(golden, "<Port>4003</Port>", "<Port>-61535</Port>"),
         "line 6: <Port> in <Client> is below 0"},
        {"a sub-server's port of 65536", Replaced(golden, "<Port>4101</Port>", "<Port>65536</Port>"),
         "line 13: <Port> in <SubServers> is past 65535"},
        {"no regular file", "", "cannot be read: no regular file", true},
        {"a link loop", "", "cannot be read: " + platform::SystemErrorText(ELOOP), false, true},
    };
    WriteBytes(ConfigFile("PLC1.xml"), CrLf({"<PLC>", "    <Input>",
                                              "        <Block Device=\"D\" Address=\"100\" Port=\"00010\" Extension=\"4\" WriteOnly=\"0\"/>",
                                              "    </Input>", "    <Output>", "    </Output>", "</PLC>"}));
    WriteBytes(ConfigFile("PLC1.ini"), "[Config]\r\nInterval=100\r\nT1=7\r\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MainFormConfig form;
        Prepare(form);
        WriteBytes(ConfigFile("OstrelServer.xml"), GoodFile());
        ASSERT_TRUE(form.LoadServerConfig());
        ASSERT_FALSE(form.ServerFileRefused());
        ASSERT_EQ(1u, form.devicePorts.at("PLC1").size());

        fs::remove(ConfigFile("OstrelServer.xml"));
        if (c.fifo)
            ASSERT_EQ(0, mkfifo(ConfigFile("OstrelServer.xml").c_str(), 0600));
        else if (c.linkLoop)
            fs::create_symlink("OstrelServer.xml", ConfigFile("OstrelServer.xml"));
        else
            WriteBytes(ConfigFile("OstrelServer.xml"), c.bytes);
        const auto before = RegularFiles(ConfigPath());
        events_.clear();

        testsupport::MessageBoxRecorder boxes;
        Status status = Status::Loaded;
        EXPECT_FALSE(form.LoadServerConfig(&status));
        EXPECT_EQ(Status::Refused, status);
        const auto shown = boxes.Boxes();
        ASSERT_EQ(1u, shown.size());
        EXPECT_EQ(Refusal(c.why), shown[0].text);
        EXPECT_EQ("OstrelServer Error", shown[0].caption);
        EXPECT_EQ(unsigned(platform::MbOk | platform::MbIconError), shown[0].flags);
        EXPECT_TRUE(form.ServerFileRefused());
        EXPECT_EQ(Refusal(c.why), form.ServerFileRefusalText());
        EXPECT_TRUE(events_.empty()); // no process ended, no pause
        EXPECT_EQ("PLANT", GlobalServerName);

        // Nothing writes the refused file, its block file or its settings file again.
        std::string failure = "unchanged";
        EXPECT_FALSE(form.SaveServerConfig(&failure));
        EXPECT_EQ("", failure);
        form.ShowServerFileRefusal();
        ASSERT_EQ(2u, boxes.Boxes().size());
        EXPECT_EQ(Refusal(c.why), boxes.Boxes()[1].text);
        EXPECT_EQ(before, RegularFiles(ConfigPath()));
        EXPECT_EQ(c.fifo, fs::is_fifo(fs::symlink_status(ConfigFile("OstrelServer.xml"))));
        EXPECT_EQ(c.linkLoop, fs::is_symlink(fs::symlink_status(ConfigFile("OstrelServer.xml"))));

        // Until a read is good again.
        fs::remove(ConfigFile("OstrelServer.xml"));
        WriteBytes(ConfigFile("OstrelServer.xml"), GoodFile());
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_FALSE(form.ServerFileRefused());
        EXPECT_EQ("", form.ServerFileRefusalText());
        form.serverPort = 4444;
        EXPECT_TRUE(form.SaveServerConfig());
        EXPECT_NE(std::string::npos, FileText("OstrelServer.xml").find("<Port>4444</Port>"));
    }
}

// A good file without "Ports" (a new server without devices) reads as good and is written in the
// usual form.
TEST_F(ServerFileProtection, AFileWithoutPortsIsGood) {
    PutFile("OstrelServer.xml", CrLf({"<Ostrel Name=\"NEW\">", "<Server><Port>5001</Port></Server>", "</Ostrel>"}));
    testsupport::MessageBoxRecorder boxes;
    Status status = Status::Refused;
    ASSERT_TRUE(form_.LoadServerConfig(&status));
    EXPECT_EQ(Status::Loaded, status);
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_TRUE(form_.SaveServerConfig());
    EXPECT_EQ(CrLf({"<Ostrel Name=\"NEW\" Mode=\"Passive\" Ignore=\"NO\">", "    <!-- Mode=\"PASSIVE/ACTIVE\"",
                    "        Set Mode=\"ACTIVE\" to activate client mode. Default: PASSIVE",
                    "        Ignore (\"YES\"/\"NO\") tag will be activated simulation for input. Default: NO",
                    "    -->", "    <Client>", "        <Port>3003</Port>", "    </Client>", "    <Server>",
                    "        <Port>5001</Port>", "    </Server>", "    <Ports>", "    </Ports>", "</Ostrel>"}),
              FileText("OstrelServer.xml"));
}

// With the default catalogue, a device of a made-up type and a MODBUS device are not read but
// stay in the file byte for byte, with their files; their names, ids and ports stay taken.
TEST_F(ServerFileProtection, DevicesOfUnknownTypesAndUnknownElementsAreKeptAsWritten) {
    const std::string foobar = "<Device Name=\"Odd1\"  Type=\"FOOBAR\" DeviceID=\"2\" Note=\"by hand\">\r\n"
                               "          <Input><Port PortNo=\"20\" Extension=\"3\"/></Input>\r\n"
                               "          <!-- spare --><Output/>\r\n"
                               "        </Device>";
    const std::string modbus = "<Device Name=\"MB1\" Type=\"MODBUS\" DeviceID=\"4\">\r\n"
                               "            <Input>\r\n"
                               "                <Port PortNo=\"00030\" Extension=\"2\" WriteOnly=\"0\"/>\r\n"
                               "            </Input>\r\n"
                               "            <Output>\r\n"
                               "            </Output>\r\n"
                               "        </Device>";
    const std::string notes = "<Notes owner=\"ops\">line 4 <b>spare</b></Notes>";
    PutFile("OstrelServer.xml", CrLf({"<Ostrel Name=\"PLANT\" Mode=\"Passive\" Ignore=\"NO\">", "    " + notes,
                                      "    <Ports>", "        " + modbus,
                                      "        <Device Name=\"PLC1\" Type=\"MX\" DeviceID=\"3\">",
                                      "            <Input>", "            </Input>", "            <Output>",
                                      "                <Port PortNo=\"00010\" Extension=\"1\" WriteOnly=\"0\"/>",
                                      "            </Output>", "        </Device>", "        " + foobar, "    </Ports>",
                                      "</Ostrel>"}));
    const std::string modbusBlocks = "<PLC><Input><Block Port=\"30\" Extension=\"2\" Device=\"HR\"/></Input></PLC>\r\n";
    const std::string modbusSettings = "[Config]\r\nLinkType=TCP\r\n[TCP]\r\nIP=10.0.0.9\r\n";
    PutFile("MB1.xml", modbusBlocks);
    PutFile("MB1.ini", modbusSettings);
    PutFile("ODD1.ini", "[Config]\r\nExternal=1\r\n");
    PutFile("PLC1.xml", "<PLC><Output><Block Device=\"D\" Address=\"5\" Port=\"10\" Extension=\"1\"/></Output></PLC>");

    testsupport::MessageBoxRecorder boxes;
    ASSERT_TRUE(form_.LoadServerConfig());
    // One warning per kept device, naming it and its type.
    const auto shown = boxes.Boxes();
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ("Warning! Unknown Device Type definition for Device[MB1], Type[MODBUS]: the device stays in the "
              "configuration but does not run.",
              shown[0].text);
    EXPECT_EQ("Warning! Unknown Device Type definition for Device[ODD1], Type[FOOBAR]: the device stays in the "
              "configuration but does not run.",
              shown[1].text);
    for (const auto& box : shown) {
        EXPECT_EQ("Warning", box.caption);
        EXPECT_EQ(unsigned(platform::MbOk | platform::MbIconWarning), box.flags);
    }
    // Not in the maps, so not run; their ports and ids stay taken.
    EXPECT_EQ((std::map<std::string, int>{{"PLC1", 3}}), form_.deviceIdByName);
    EXPECT_EQ(0u, form_.deviceConfigs.count("ODD1"));
    EXPECT_EQ(0u, form_.deviceConfigs.count("MB1"));
    EXPECT_EQ((std::vector<std::string>{"end PLC1.exe", "sleep 1000"}), events_);
    std::vector<int> keptPorts;
    for (const auto& [port, owner] : form_.keptPortOwners) keptPorts.push_back(port);
    EXPECT_EQ((std::vector<int>{20, 21, 22, 30, 31}), keptPorts);
    EXPECT_EQ("ODD1", form_.keptPortOwners.at(21).DeviceName);
    EXPECT_EQ(2, form_.keptPortOwners.at(21).DeviceId);

    ASSERT_TRUE(form_.SaveServerConfig());
    const std::string written = FileText("OstrelServer.xml");
    // In id order among the devices that are read, each as it stood; the unknown root element
    // after "Ports".
    const std::string expected = CrLf({"<Ostrel Name=\"PLANT\" Mode=\"Passive\" Ignore=\"NO\">",
                                       "    <!-- Mode=\"PASSIVE/ACTIVE\"",
                                       "        Set Mode=\"ACTIVE\" to activate client mode. Default: PASSIVE",
                                       "        Ignore (\"YES\"/\"NO\") tag will be activated simulation for input. Default: NO",
                                       "    -->", "    <Client>", "        <Port>3003</Port>", "    </Client>",
                                       "    <Server>", "        <Port>3001</Port>", "    </Server>", "    <Ports>",
                                       "        " + foobar,
                                       "        <Device Name=\"PLC1\" Type=\"MX\" DeviceID=\"3\">",
                                       "            <Input>", "            </Input>", "            <Output>",
                                       "                <Port PortNo=\"00010\" Extension=\"1\" WriteOnly=\"0\"/>",
                                       "            </Output>", "        </Device>", "        " + modbus, "    </Ports>",
                                       "    " + notes, "</Ostrel>"});
    EXPECT_EQ(expected, written);
    EXPECT_EQ(modbusBlocks, FileText("MB1.xml"));
    EXPECT_EQ(modbusSettings, FileText("MB1.ini"));
    EXPECT_EQ("[Config]\r\nExternal=1\r\n", FileText("ODD1.ini"));
    EXPECT_FALSE(fs::exists(ConfigFile("ODD1.xml")));

    // Read back: the same state, no second warning, and the next write gives the same bytes.
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_EQ(2u, boxes.Boxes().size());
    EXPECT_EQ(3u, form_.keptElements.size()); // the two devices and the notes
    ASSERT_TRUE(form_.SaveServerConfig());
    EXPECT_EQ(expected, FileText("OstrelServer.xml"));

    // A kept device's ports are claimed like any other's.
    PutFile("OstrelServer.xml", Replaced(written, "PortNo=\"00010\"", "PortNo=\"00021\""));
    EXPECT_FALSE(form_.LoadServerConfig());
    ASSERT_EQ(3u, boxes.Boxes().size());
    EXPECT_EQ("Warning! Multi port definition for Port[21], Device[PLC1].", boxes.Boxes()[2].text);
}

// Kept children never change which devices a read sees.
TEST_F(ServerFileProtection, KeptElementsKeepTheirPlaceInPorts) {
    struct Case {
        const char* name;
        std::vector<std::string> ports; // children of Ports as written
        std::vector<std::string> kept;  // how the write lists them
    };
    const std::string dev = "<Device Name=\"V\" Type=\"VIRTUAL\" DeviceID=\"5\"/>";
    const std::string vLines = "        <Device Name=\"V\" Type=\"VIRTUAL\" DeviceID=\"5\">\r\n"
                               "            <Input>\r\n            </Input>\r\n            <Output>\r\n"
                               "            </Output>\r\n        </Device>";
    const std::vector<Case> cases = {
        // The first child hid every device: it stays first, and the rest as they were.
        {"hidden devices", {"<Remark/>", dev}, {"        <Remark/>", "        " + dev}},
        // A kept device of another tag with the lowest id goes after the first "Device".
        {"another tag", {dev, "<Machine Name=\"M\" Type=\"S7\" DeviceID=\"1\"/>"},
         {vLines, "        <Machine Name=\"M\" Type=\"S7\" DeviceID=\"1\"/>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> lines = {"<Ostrel Name=\"S\">", "<Ports>"};
        lines.insert(lines.end(), c.ports.begin(), c.ports.end());
        lines.push_back("</Ports>");
        lines.push_back("</Ostrel>");
        PutFile("OstrelServer.xml", CrLf(lines));
        MainFormConfig form;
        Prepare(form);
        testsupport::MessageBoxRecorder boxes;
        ASSERT_TRUE(form.LoadServerConfig());
        const auto devices = form.deviceIdByName;
        ASSERT_TRUE(form.SaveServerConfig());
        std::string text = FileText("OstrelServer.xml");
        const size_t from = text.find("    <Ports>\r\n") + 13;
        EXPECT_EQ(CrLf(c.kept), text.substr(from, text.find("    </Ports>") - from));
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_EQ(devices, form.deviceIdByName);
    }
}

TEST_F(ServerFileProtection, AFailedWriteLeavesTheOldFilesAndSaysWhy) {
    PutFile("OstrelServer.xml", GoodFile());
    PutFile("PLC1.xml", "<PLC><Input><Block Device=\"D\" Address=\"1\" Port=\"10\" Extension=\"4\"/></Input></PLC>");
    PutFile("PLC1.ini", "[Config]\r\nInterval=100\r\n");
    ASSERT_TRUE(form_.LoadServerConfig());
    testsupport::LogViewerRecorder log;
    ASSERT_TRUE(log.IsOpen());

    // A full disk: nothing is replaced, no temporary file stays behind.
    form_.serverPort = 4444;
    auto before = Snapshot(ConfigPath());
    {
        FailingWrites full(ENOSPC);
        std::string failure;
        EXPECT_FALSE(form_.SaveServerConfig(&failure));
        EXPECT_EQ("Warning! Could not write " + Shown("OstrelServer.xml") + " (No space left on device).", failure);
        EXPECT_EQ(before, Snapshot(ConfigPath()));
        const auto lines = log.WaitFor(1, std::chrono::seconds(5));
        ASSERT_EQ(1u, lines.size());
        EXPECT_EQ("IOServerLog", lines[0].logName);
        EXPECT_EQ(3, lines[0].level);
        EXPECT_EQ(failure, lines[0].text);
    }

    // A block file or a settings file that cannot be replaced stops the save there.
    fs::remove(ConfigFile("PLC1.xml"));
    fs::create_directory(ConfigFile("PLC1.xml"));
    std::string failure;
    EXPECT_FALSE(form_.SaveServerConfig(&failure));
    EXPECT_EQ("Warning! Could not write " + Shown("PLC1.xml") + " (Is a directory).", failure);
    EXPECT_EQ("[Config]\r\nInterval=100\r\n", FileText("PLC1.ini"));
    fs::remove(ConfigFile("PLC1.xml"));
    fs::remove(ConfigFile("PLC1.ini"));
    fs::create_directory(ConfigFile("PLC1.ini"));
    EXPECT_FALSE(form_.SaveServerConfig(&failure));
    EXPECT_EQ(0u, failure.rfind("Warning! Could not write " + Shown("PLC1.ini") + " (", 0)) << failure;
    EXPECT_EQ(3u, log.WaitFor(3, std::chrono::seconds(5)).size());

    // The default catalogue that cannot be written is logged too.
    fs::remove(ConfigFile("MemoryDevice.xml"));
    {
        FailingWrites full(ENOSPC);
        form_.WriteDefaultDeviceTypes();
    }
    const auto lines = log.WaitFor(4, std::chrono::seconds(5));
    ASSERT_EQ(4u, lines.size());
    EXPECT_EQ("Warning! Could not write " + Shown("MemoryDevice.xml") + " (No space left on device).", lines[3].text);
    EXPECT_FALSE(fs::exists(ConfigFile("MemoryDevice.xml")));
}

// Fails the n-th file write from now on and lets every other one through (each of these small
// files is written in one call); with andLater, every write after it fails too (a full disk).
class FailingNthWrite {
public:
    FailingNthWrite(int n, int error, bool andLater = false) {
        left = n;
        failure = error;
        later = andLater;
        SetFileWriteFunctionForTest([](int fd, const void* data, size_t size) -> ssize_t {
            if (--left == 0 || (later && left < 0)) {
                errno = failure;
                return -1;
            }
            return ::write(fd, data, size);
        });
    }
    ~FailingNthWrite() { SetFileWriteFunctionForTest(nullptr); }
    FailingNthWrite(const FailingNthWrite&) = delete;
    FailingNthWrite& operator=(const FailingNthWrite&) = delete;

private:
    static inline int left = 0;
    static inline int failure = 0;
    static inline bool later = false;
};

// A block file that cannot be written after the server file was: the files written before it
// get their old bytes back, so the read after the save still finds the edited device's old
// range bound, and nothing is lost.
TEST_F(ServerFileProtection, AFailedBlockFileWritePutsBackWhatTheSaveHadWritten) {
    struct Case {
        const char* name;
        int failingWrite; // 1 the save's journal, 2 the server file, then the block files in id order
        std::string failingFile;
    };
    const Case cases[] = {
        {"the edited device's block file", 3, "PLC1.xml"},
        {"a later device's block file", 4, "PLC2.xml"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutTwoDevices();
        MainFormConfig form;
        Prepare(form);
        ASSERT_TRUE(form.LoadServerConfig());
        ASSERT_TRUE(form.SaveServerConfig());
        ASSERT_TRUE(form.LoadServerConfig());
        const auto before = Snapshot(ConfigPath());
        ASSERT_EQ(1u, form.devicePorts.at("PLC1").count(10));

        // The range 10..13 moved to 20..23, as the port editor does it.
        MainFormConfig::DevicePortData moved = form.devicePorts.at("PLC1").at(10);
        moved.PortNo = 20;
        form.devicePorts.at("PLC1").erase(10);
        form.devicePorts.at("PLC1")[20] = moved;
        std::string failure;
        {
            FailingNthWrite fails(c.failingWrite, EIO);
            EXPECT_FALSE(form.SaveServerConfig(&failure));
        }
        EXPECT_EQ("Warning! Could not write " + Shown(c.failingFile) + " (Input/output error).", failure);
        EXPECT_EQ(before, Snapshot(ConfigPath()));

        // The read after the failed save, and the save after it, keep the range.
        ASSERT_TRUE(form.LoadServerConfig());
        ASSERT_EQ(1u, form.devicePorts.at("PLC1").count(10));
        EXPECT_EQ(0u, form.devicePorts.at("PLC1").count(20));
        EXPECT_EQ(4, form.devicePorts.at("PLC1").at(10).Extension);
        ASSERT_TRUE(form.SaveServerConfig());
        EXPECT_EQ(before, Snapshot(ConfigPath()));
    }
}

// A settings file shared through a symbolic link is written through the link; when a later file
// of the save cannot be written, the put-back goes through the link too: the shared file gets its
// old bytes back and the link stays a link.
TEST_F(ServerFileProtection, AFailedSavePutsBackALinkedSettingsFileThroughItsLink) {
    PutTwoDevices();
    const fs::path shared = ConfigPath() / "shared";
    fs::create_directory(shared);
    configtest::WriteBytes(shared / "PLC1.ini", "[Config]\r\nInterval=200\r\n");
    fs::create_symlink(shared / "PLC1.ini", ConfigFile("PLC1.ini"));
    PutFile("PLC2.ini", "[Config]\r\nInterval=300\r\n");
    MainFormConfig form;
    Prepare(form);
    ASSERT_TRUE(form.LoadServerConfig());
    ASSERT_EQ(200, form.deviceConfigs.at("PLC1").Interval);
    const std::string sharedBefore = configtest::ReadBytes(shared / "PLC1.ini");

    // The later device's settings file cannot be replaced (a folder in its place).
    fs::remove(ConfigFile("PLC2.ini"));
    fs::create_directory(ConfigFile("PLC2.ini"));
    form.deviceConfigs.at("PLC1").Interval = 999;
    form.deviceConfigs.at("PLC2").Interval = 777;
    std::string failure;
    EXPECT_FALSE(form.SaveServerConfig(&failure));
    EXPECT_EQ(0u, failure.rfind("Warning! Could not write " + Shown("PLC2.ini") + " (", 0)) << failure;
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ConfigFile("PLC1.ini"))));
    EXPECT_EQ(sharedBefore, configtest::ReadBytes(shared / "PLC1.ini"));

    // A save that can write every file writes the shared one through the link.
    fs::remove(ConfigFile("PLC2.ini"));
    EXPECT_TRUE(form.SaveServerConfig());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ConfigFile("PLC1.ini"))));
    EXPECT_NE(std::string::npos, configtest::ReadBytes(shared / "PLC1.ini").find("Interval=999\r\n"));
}

// A save killed part-way (the program ended by SIGKILL, as by a power cut) is put back by the
// next read: the files never disagree, so the moved range is found at its old place, or at its
// new one after a whole save, and the save after that read keeps it.
TEST_F(ServerFileProtection, ASaveKilledPartWayIsPutBackByTheNextRead) {
    struct Case {
        const char* name;
        int killAt; // the file write the save dies at: 1 the journal, 2 the server file, 3 PLC1.xml...
        int port;   // where the range is found then
    };
    const Case cases[] = {
        {"before the journal", 1, 10},          {"before the server file", 2, 10},
        {"before the edited block file", 3, 10}, {"before a later block file", 4, 10},
        {"not at all", 0, 20},
    };
    auto files = [this] { return FilesButTemporary(ConfigPath()); };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutTwoDevices();
        PutFile("PLC1.ini", "[Config]\r\nInterval=100\r\n");
        PutFile("PLC2.ini", "[Config]\r\nInterval=100\r\n");
        MainFormConfig form;
        Prepare(form);
        ASSERT_TRUE(form.LoadServerConfig());
        ASSERT_TRUE(form.SaveServerConfig());
        const auto before = files();

        testsupport::ChildProcess save("config_save_cut", {platform::GetProgramFile(), "PLC1", "10", "20",
                                                           std::to_string(c.killAt)});
        ASSERT_EQ(save.Wait(), c.killAt == 0 ? 0 : 128 + SIGKILL);

        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_FALSE(fs::exists(ConfigFile("OstrelServer.xml.saving")));
        if (c.port == 10) {
            EXPECT_EQ(before, files());
        }
        const auto check = [&] {
            const auto& ranges = form.devicePorts.at("PLC1");
            ASSERT_EQ(1u, ranges.count(c.port));
            EXPECT_EQ(4, ranges.at(c.port).Extension);
            EXPECT_EQ("D", ranges.at(c.port).Area);
            EXPECT_EQ(1, ranges.at(c.port).Address);
            EXPECT_EQ(1u, form.devicePorts.at("PLC2").count(40));
        };
        check();
        // As every start does: the read, its save straight back, and the read after it.
        ASSERT_TRUE(form.SaveServerConfig());
        ASSERT_TRUE(form.LoadServerConfig());
        check();
    }
}

// A save that fails on a full disk after the server file was written cannot put that file back
// either: the journal stays, a read meanwhile is refused (the files disagree) and writes nothing,
// and the first read once there is room puts every file back, range and all.
TEST_F(ServerFileProtection, FilesThatCannotBePutBackStayInTheJournalUntilTheyCanBe) {
    PutFile("OstrelServer.xml", configtest::ServerFileWith({configtest::DeviceElement("PLC1", "MX", 1, {{10, 4}})}));
    PutFile("PLC1.xml", "<PLC><Input><Block Device=\"D\" Address=\"1\" Port=\"10\" Extension=\"4\"/></Input></PLC>");
    MainFormConfig form;
    Prepare(form);
    ASSERT_TRUE(form.LoadServerConfig());
    ASSERT_TRUE(form.SaveServerConfig());
    const auto before = FilesButTemporary(ConfigPath());
    MainFormConfig::DevicePortData moved = form.devicePorts.at("PLC1").at(10);
    moved.PortNo = 20;
    form.devicePorts.at("PLC1").erase(10);
    form.devicePorts.at("PLC1")[20] = moved;
    {
        FailingNthWrite full(3, ENOSPC, true); // the journal and the server file are written
        EXPECT_FALSE(form.SaveServerConfig());
        EXPECT_NE(before, FilesButTemporary(ConfigPath())) << "the server file names the range at 20";
        ASSERT_TRUE(fs::exists(ConfigFile("OstrelServer.xml.saving")));

        testsupport::MessageBoxRecorder boxes;
        Status status = Status::Loaded;
        EXPECT_FALSE(form.LoadServerConfig(&status));
        EXPECT_EQ(Status::Refused, status);
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ("Warning! A save of the configuration was cut short, and its files could not be put back as they "
                  "were (" + Shown("OstrelServer.xml.saving") + ").",
                  boxes.Boxes()[0].text);
        EXPECT_FALSE(form.SaveServerConfig());
        EXPECT_TRUE(fs::exists(ConfigFile("OstrelServer.xml.saving")));
    }
    ASSERT_TRUE(form.LoadServerConfig());
    EXPECT_FALSE(fs::exists(ConfigFile("OstrelServer.xml.saving")));
    EXPECT_EQ(before, FilesButTemporary(ConfigPath()));
    ASSERT_EQ(1u, form.devicePorts.at("PLC1").count(10));
    EXPECT_EQ("D", form.devicePorts.at("PLC1").at(10).Area);
}

// What the read finds of a journal: one that reads puts its files back (a file that was not there
// goes again); one that does not read as a whole, or names a file outside the folder, puts
// nothing back. Either way it goes.
TEST_F(ServerFileProtection, TheReadTakesAJournalOnlyAsAWholeAndOnlyForFilesOfTheFolder) {
    struct Case {
        const char* name;
        std::string journal;
        bool putBack; // PLC1.xml gets "old" again and PLC9.xml goes
    };
    const std::string header = "OstrelServer save journal\n";
    const std::string good = "1 8 3\nPLC1.xmlold0 8 0\nPLC9.xml";
    const Case cases[] = {
        {"a whole journal", header + good, true},
        {"another header", "OstrelServer save journal 2\n" + good, false},
        {"cut short", header + good.substr(0, good.size() - 2), false},
        {"a length past the end", header + "1 8 300\nPLC1.xmlold", false},
        {"not a number", header + "1 8 x\nPLC1.xmlold", false},
        {"a path", header + "1 11 3\n../PLC1.xmlold", false},
        {"a folder's name", header + "1 2 3\n..old", false},
    };
    const fs::path outside = ConfigPath().parent_path() / "PLC1.xml";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFile("OstrelServer.xml", GoodFile());
        PutFile("PLC1.xml", "new");
        PutFile("PLC9.xml", "new");
        WriteBytes(outside, "outside");
        WriteBytes(ConfigFile("OstrelServer.xml.saving"), c.journal);
        MainFormConfig form;
        Prepare(form);
        testsupport::LogViewerRecorder log;
        ASSERT_TRUE(log.IsOpen());
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_FALSE(fs::exists(ConfigFile("OstrelServer.xml.saving")));
        EXPECT_EQ(c.putBack ? "old" : "new", FileText("PLC1.xml"));
        EXPECT_EQ(!c.putBack, fs::exists(ConfigFile("PLC9.xml")));
        EXPECT_EQ("outside", configtest::ReadBytes(outside));
        // The log says which it was.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return !log.Warnings("IOServerLog", "journal").empty() ||
                                                        !log.Warnings("IOServerLog", "put back as").empty(); }));
        const std::string said = c.putBack ? "Warning! A save of the configuration was cut short: its files are put "
                                             "back as they were before it."
                                           : "Warning! A save of the configuration was cut short, and its journal (" +
                                                 Shown("OstrelServer.xml.saving") + ") did not read: nothing was put back.";
        EXPECT_EQ(log.Warnings("IOServerLog", "cut short"), std::vector<std::string>{said});
    }
}

// A device whose files would be the program's own ("<NAME>.xml", "<NAME>.ini" matched as names
// are matched in the folder, letter case aside) is refused like an unsafe name: its block file
// would replace the catalogue or the server file, its settings the options or the station table.
TEST_F(ServerFileProtection, DevicesNamedAfterTheProgramsOwnFilesAreRefused) {
    struct Case {
        std::string name;
        const char* type;
    };
    const Case cases[] = {{"MemoryDevice", "MX"},  {"memorydevice", "OMRON"}, {"OSTRELSERVER", "MX"},
                          {"OstrelServer", "VIRTUAL"}, {"MxStations", "MX"}, {"MXSTATIONS", "OTHERS"}};
    PutFile("OstrelServer.ini", "[COMMON]\r\nAutoStartup=1\r\n");
    PutFile("MxStations.ini", "[3]\r\nLinkType=QJ71E71\r\nIP=10.0.0.3\r\n");
    PutFile("PLC1.xml", "<PLC><Input><Block Device=\"D\" Address=\"1\" Port=\"10\" Extension=\"4\"/></Input></PLC>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFile("OstrelServer.xml",
                configtest::ServerFileWith({configtest::DeviceElement("PLC1", "MX", 1, {{10, 4}}),
                                            configtest::DeviceElement(c.name, c.type, 2, {{30, 1}})}));
        const auto before = Snapshot(ConfigPath());
        MainFormConfig form;
        Prepare(form);
        testsupport::MessageBoxRecorder boxes;
        Status status = Status::Loaded;
        EXPECT_FALSE(form.LoadServerConfig(&status));
        EXPECT_EQ(Status::Refused, status);
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ("Warning! Invalid Device Name definition for Device[" + UpperCase(c.name) + "].", boxes.Boxes()[0].text);
        EXPECT_EQ("OstrelServer Error", boxes.Boxes()[0].caption);
        EXPECT_FALSE(form.SaveServerConfig());
        EXPECT_EQ(before, Snapshot(ConfigPath()));
    }

    // Names that only begin like them are devices like any other.
    PutFile("OstrelServer.xml", configtest::ServerFileWith({configtest::DeviceElement("MEMORYDEVICE1", "VIRTUAL", 2, {}),
                                                            configtest::DeviceElement("MXSTATION", "VIRTUAL", 3, {})}));
    testsupport::MessageBoxRecorder boxes;
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_TRUE(boxes.Boxes().empty());
    EXPECT_EQ((std::map<std::string, int>{{"MEMORYDEVICE1", 2}, {"MXSTATION", 3}}), form_.deviceIdByName);

    // Nor does a save write such a device's files, however the name got into the maps.
    const std::string catalogue = FileText("MemoryDevice.xml");
    form_.deviceNameById[4] = "MEMORYDEVICE";
    form_.deviceTypeById[4] = "MX";
    form_.deviceIdByName["MEMORYDEVICE"] = 4;
    form_.devicePorts["MEMORYDEVICE"] = {};
    form_.deviceConfigs["MEMORYDEVICE"] = DeviceConfigData();
    ASSERT_TRUE(form_.SaveServerConfig());
    EXPECT_EQ(catalogue, FileText("MemoryDevice.xml"));
    EXPECT_FALSE(fs::exists(ConfigFile("MEMORYDEVICE.ini")));
}

// Of "Ports", "Client", "Server" and "SubServers" the reader takes the first element; a second
// one is kept as it stood, like an element it does not know.
TEST_F(ServerFileProtection, ASecondElementOfAKnownTagIsKept) {
    const std::vector<std::string> seconds = {
        "<Ports>\r\n        <Device Name=\"SPARE\" Type=\"VIRTUAL\" DeviceID=\"9\"/>\r\n    </Ports>",
        "<Client><ServerAddr>10.9.9.9</ServerAddr><Port>5003</Port></Client>",
        "<Server><Port>5001</Port></Server>",
        "<SubServers><SubServer><Port>5101</Port></SubServer></SubServers>",
    };
    for (const std::string& second : seconds) {
        SCOPED_TRACE(second);
        PutFile("OstrelServer.xml", CrLf({"<Ostrel Name=\"PLANT\">", "    <Client><Port>4003</Port></Client>",
                                          "    <Server><Port>4001</Port></Server>",
                                          "    <SubServers><SubServer><Port>4101</Port></SubServer></SubServers>",
                                          "    <Ports>", "        " + configtest::DeviceElement("V1", "VIRTUAL", 1, {{10}}),
                                          "    </Ports>", "    " + second, "</Ostrel>"}));
        MainFormConfig form;
        Prepare(form);
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_EQ(4003, form.clientPort);
        EXPECT_EQ(4001, form.serverPort);
        ASSERT_EQ(1u, form.subServers.size());
        EXPECT_EQ(4101, form.subServers[0].Port);
        EXPECT_EQ((std::map<std::string, int>{{"V1", 1}}), form.deviceIdByName);

        ASSERT_TRUE(form.SaveServerConfig());
        const std::string written = FileText("OstrelServer.xml");
        EXPECT_NE(std::string::npos, written.find("\r\n    " + second + "\r\n</Ostrel>")) << written;
        // And it stays through the next read and save, which reads the same.
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_EQ(4003, form.clientPort);
        EXPECT_EQ(4001, form.serverPort);
        EXPECT_EQ((std::map<std::string, int>{{"V1", 1}}), form.deviceIdByName);
        ASSERT_TRUE(form.SaveServerConfig());
        EXPECT_EQ(written, FileText("OstrelServer.xml"));
    }
}

// As root a read-only folder is written all the same; the test runs where it is not.
// A block file that holds text but does not read as one whole element (cut short, a '>' or a
// line break in a value, a '-->' no comment opened, no regular file), or that is there but
// cannot be reached (a link loop), binds nothing: the device keeps its ranges, unbound, with
// their owners, one box says so, and no save writes the file or drops the ranges from the
// server file until the file reads again. An empty file still binds nothing and loses the ranges.
TEST_F(ServerFileProtection, ABlockFileThatDoesNotReadKeepsItsDevicesRangesAndIsNeverWritten) {
    const std::vector<std::string> goodLines = {
        "<PLC>", "    <Input>", "        <Block Device=\"D\" Address=\"100\" Port=\"00010\" Extension=\"4\" WriteOnly=\"0\"/>",
        "    </Input>", "    <Output>", "        <Block Device=\"M\" Address=\"0\" Port=\"00030\" Extension=\"2\" WriteOnly=\"0\"/>",
        "    </Output>", "</PLC>"};
    const std::string good = CrLf(goodLines);
    struct Case {
        const char* name;
        std::string bytes;
        std::string why;
        bool fifo = false;
        bool linkLoop = false;
    };
    const Case cases[] = {
        {"cut short", good.substr(0, good.find("    </Input>")), "line 3: the text ends inside <Input> of line 2"},
        {"'>' in a value", Replaced(good, "Device=\"M\"", "Device=\"M>\""),
         "line 6: '>' inside the value of the attribute Device in the tag <Block>"},
        // A block switched on again with its closer left: the reader would read the later
        // comment as elements.
        {"a stray '-->'", Replaced(good, "    </Input>", "-->\r\n    </Input><!-- spare -->"),
         "line 4: '-->' outside a comment, before a comment"},
        // The reader would take out the block up to the later comment's end.
        {"'<!--' in a CDATA section",
         Replaced(Replaced(good, "    <Input>", "    <Input><![CDATA[ <!-- ]]>"), "    </Output>",
                  "    </Output><!-- spare -->"),
         "line 2: '<!--' inside a CDATA section"},
        // An editor's wrapped line: the reader would lose the value and Extension after it.
        {"a value over a line break", Replaced(good, "Device=\"D\"", "Device=\"\r\nD\""),
         "line 3: a line break inside the value of the attribute Device in the tag <Block>"},
        {"no regular file", "", "cannot be read: no regular file", true},
        {"a link loop", "", "cannot be read: " + platform::SystemErrorText(ELOOP), false, true},
    };
    const std::string serverFile =
        configtest::ServerFileWith({configtest::DeviceElement("PLC1", "MX", 1, {{10, 4}}, {{30, 2}}),
                                    configtest::DeviceElement("PLC2", "MX", 2, {{40, 1}})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PutFile("OstrelServer.xml", serverFile);
        PutFile("PLC2.xml", "<PLC><Input><Block Device=\"D\" Address=\"9\" Port=\"40\" Extension=\"1\"/></Input></PLC>");
        fs::remove(ConfigFile("PLC1.xml"));
        if (c.fifo)
            ASSERT_EQ(0, mkfifo(ConfigFile("PLC1.xml").c_str(), 0600));
        else if (c.linkLoop)
            fs::create_symlink("PLC1.xml", ConfigFile("PLC1.xml"));
        else
            PutFile("PLC1.xml", c.bytes);
        MainFormConfig form;
        Prepare(form);

        testsupport::MessageBoxRecorder boxes;
        ASSERT_TRUE(form.LoadServerConfig());
        ASSERT_EQ(1u, boxes.Boxes().size());
        EXPECT_EQ("Warning! Block file " + Shown("PLC1.xml") + " of Device[PLC1] can not be read (" + c.why +
                      "): the device's port ranges stay as they are, unbound, and the file is not written until "
                      "it reads again.",
                  boxes.Boxes()[0].text);
        EXPECT_EQ("Warning", boxes.Boxes()[0].caption);
        EXPECT_EQ(unsigned(platform::MbOk | platform::MbIconWarning), boxes.Boxes()[0].flags);
        EXPECT_TRUE(form.BlockFileUnreadable("PLC1"));
        EXPECT_FALSE(form.BlockFileUnreadable("PLC2"));
        EXPECT_EQ("Warning! Block file " + Shown("PLC1.xml") +
                      " of Device[PLC1] can not be read: its port ranges can not be changed until it reads again!",
                  form.UnreadableBlockFileText("PLC1"));

        auto expectKept = [&] {
            const auto& ranges = form.devicePorts.at("PLC1");
            ASSERT_EQ(2u, ranges.size());
            EXPECT_EQ(4, ranges.at(10).Extension);
            EXPECT_TRUE(ranges.at(10).IsInput);
            EXPECT_EQ(2, ranges.at(30).Extension);
            EXPECT_FALSE(ranges.at(30).IsInput);
            for (const auto& [port, range] : ranges) EXPECT_EQ("", range.Area) << port;
            for (int port : {10, 11, 12, 13, 30, 31}) EXPECT_EQ("PLC1", form.portOwners.at(port).DeviceName) << port;
            EXPECT_EQ("D", form.devicePorts.at("PLC2").at(40).Area);
        };
        expectKept();

        // A save (the other device's edit) writes the ranges back and leaves the file alone;
        // the read after it finds them again, and the box is not shown a second time.
        form.devicePorts.at("PLC2").at(40).Address = 11;
        ASSERT_TRUE(form.SaveServerConfig());
        EXPECT_EQ(c.fifo, fs::is_fifo(fs::symlink_status(ConfigFile("PLC1.xml"))));
        EXPECT_EQ(c.linkLoop, fs::is_symlink(fs::symlink_status(ConfigFile("PLC1.xml"))));
        if (!c.fifo && !c.linkLoop) {
            EXPECT_EQ(c.bytes, FileText("PLC1.xml"));
        }
        EXPECT_NE(std::string::npos, FileText("PLC2.xml").find("Address=\"11\""));
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_EQ(1u, boxes.Boxes().size());
        expectKept();
        EXPECT_EQ(11, form.devicePorts.at("PLC2").at(40).Address);

        // Once the file reads, the ranges are bound and the file is written again.
        fs::remove(ConfigFile("PLC1.xml"));
        PutFile("PLC1.xml", good);
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_FALSE(form.BlockFileUnreadable("PLC1"));
        EXPECT_EQ("D", form.devicePorts.at("PLC1").at(10).Area);
        EXPECT_EQ("M", form.devicePorts.at("PLC1").at(30).Area);
        form.devicePorts.at("PLC1").at(10).Address = 200;
        ASSERT_TRUE(form.SaveServerConfig());
        EXPECT_NE(std::string::npos, FileText("PLC1.xml").find("Address=\"200\""));
    }
}

// A configuration file is found under another letter case too (a copy from a case-insensitive
// file system): one that is there under such a name but cannot be reached is refused as under
// its own name, never taken for missing; a file that reads, under any case, is still the one read.
TEST_F(ServerFileProtection, AFileThatCannotBeReachedUnderAnotherLetterCaseIsNotTakenForMissing) {
    {
        SCOPED_TRACE("the server file");
        fs::remove(ConfigFile("OstrelServer.xml"));
        fs::create_symlink("ostrelserver.xml", ConfigFile("ostrelserver.xml"));
        MainFormConfig form;
        Prepare(form);
        testsupport::MessageBoxRecorder boxes;
        Status status = Status::Loaded;
        EXPECT_FALSE(form.LoadServerConfig(&status));
        EXPECT_EQ(Status::Refused, status);
        EXPECT_FALSE(fs::exists(fs::symlink_status(ConfigFile("OstrelServer.xml"))));

        // A readable file under another case is read before one that cannot be reached.
        WriteBytes(ConfigFile("OSTRELSERVER.xml"), GoodFile());
        EXPECT_TRUE(form.LoadServerConfig(&status));
        EXPECT_EQ(1u, form.deviceIdByName.count("PLC1"));
        fs::remove(ConfigFile("OSTRELSERVER.xml"));
        fs::remove(ConfigFile("ostrelserver.xml"));
    }
    {
        SCOPED_TRACE("a block file");
        PutFile("OstrelServer.xml", configtest::ServerFileWith({configtest::DeviceElement("PLC1", "MX", 1, {{10, 4}})}));
        fs::remove(ConfigFile("PLC1.xml"));
        fs::create_symlink("plc1.xml", ConfigFile("plc1.xml"));
        MainFormConfig form;
        Prepare(form);
        testsupport::MessageBoxRecorder boxes;
        ASSERT_TRUE(form.LoadServerConfig());
        EXPECT_TRUE(form.BlockFileUnreadable("PLC1"));
        ASSERT_TRUE(form.SaveServerConfig()); // as start-up does after its read
        EXPECT_NE(std::string::npos, FileText("OstrelServer.xml").find("PortNo=\"00010\""));
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(ConfigFile("plc1.xml"))));
        EXPECT_FALSE(fs::exists(fs::symlink_status(ConfigFile("PLC1.xml"))));
    }
}

TEST_F(ServerFileProtection, AReadOnlyFolderIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders; the write hook covers this";
    PutFile("OstrelServer.xml", GoodFile());
    ASSERT_TRUE(form_.LoadServerConfig());
    const auto before = Snapshot(ConfigPath());
    fs::permissions(ConfigPath(), fs::perms::owner_read | fs::perms::owner_exec);
    std::string failure;
    EXPECT_FALSE(form_.SaveServerConfig(&failure));
    fs::permissions(ConfigPath(), fs::perms::owner_all);
    EXPECT_EQ("Warning! Could not write " + Shown("OstrelServer.xml") + " (Permission denied).", failure);
    EXPECT_EQ(before, Snapshot(ConfigPath()));
}

} // namespace

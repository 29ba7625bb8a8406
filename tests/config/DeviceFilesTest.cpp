// The server file with every device's block and settings file together: one device of each
// type saves and reads back to the same state, in the order the steps must run.
#include "tests/config/ConfigTestSupport.h"

namespace {

using configtest::ConfigFixture;
using configtest::DeviceElement;
using configtest::ServerFileWith;
using configtest::Snapshot;
using Range = MainFormConfig::DevicePortData;

// Builds the form's state by hand, the way the reader would fill it, so a save can be checked
// against what a later read makes of it.
class DeviceFiles : public ConfigFixture {
protected:
    void SetUp() override {
        ConfigFixture::SetUp();
        // LoadSevenTypes also writes MemoryDevice.xml into the configuration folder, which is why
        // the snapshots below count the catalogue.
        LoadSevenTypes(form_);
    }
    // Fills the three lookup maps consistently; the subscript on devicePorts creates an empty
    // range map, so a device without ranges still has an entry.
    void AddDevice(const std::string& name, const std::string& type, int id) {
        form_.deviceNameById[id] = name;
        form_.deviceTypeById[id] = type;
        form_.deviceIdByName[name] = id;
        form_.devicePorts[name];
    }
    // A range as the reader makes it: Address is PortNo unless a block gives another.
    Range& AddRange(const std::string& name, int portNo, int extension, bool isInput,
                    bool writeOnly = false) {
        Range range;
        range.DeviceName = name;
        range.DeviceId = form_.deviceIdByName.at(name);
        range.DeviceType = form_.deviceTypeById.at(range.DeviceId);
        range.PortNo = portNo;
        range.Extension = extension;
        range.IsInput = isInput;
        range.WriteOnly = writeOnly;
        range.Address = portNo;
        // Every port of the range, from PortNo to PortNo + Extension - 1, is owned by the device:
        // a range at 10 with extension 4 owns ports 10 to 13.
        for (int p = portNo; p < portNo + extension; ++p)
            form_.portOwners[p] = {name, range.DeviceId, p, isInput, writeOnly};
        // The returned reference points into a std::map, whose elements keep their address when
        // other entries are added, so the Range pointers the test keeps stay valid.
        return form_.devicePorts[name][portNo] = range;
    }
    DeviceConfigData& AddConfig(const std::string& name, const std::string& linkType) {
        DeviceConfigData& data = form_.deviceConfigs[name];
        data.LinkType = linkType;
        // 600 is what the reader yields for a settings file without a usable TimeoutValue, so
        // records not given another value compare equal after reading back.
        data.TimeoutValue = 600;
        return data;
    }
};

// Every type-specific field is set away from its default, so any field the writer or the reader
// drops shows up as a difference after the round trip.
TEST_F(DeviceFiles, OneDeviceOfEachTypeSavesAndReadsBackToTheSameState) {
    GlobalServerName = "PLANT";
    AddDevice("MX1", "MX", 0);
    Range* r = &AddRange("MX1", 10, 4, true);
    r->Area = "X";
    // An Address other than PortNo checks that the block file carries it back, instead of the
    // reader's PortNo default.
    r->Address = 0x1F;
    r = &AddRange("MX1", 20, 1, false, true);
    r->Area = "D";
    r->Address = 31;
    DeviceConfigData* c = &AddConfig("MX1", "EasyIF");
    c->Interval = 150;
    c->External = true;
    c->AutoRestart = true;
    c->TimeoutValue = 30;
    c->LogicalStationNumber = 5;

    AddDevice("OMRON1", "OMRON", 1);
    r = &AddRange("OMRON1", 30, 2, true);
    r->Area = "DM";
    r->Address = 100;
    r = &AddRange("OMRON1", 40, 1, false);
    r->Area = "CIO";
    r->Address = 16;
    c = &AddConfig("OMRON1", "CV");
    c->Simulator = true;
    c->NetID = 1;
    c->NodeID = 2;
    c->UnitID = 3;

    AddDevice("VIRT", "VIRTUAL", 2);
    AddRange("VIRT", 50, 3, true);
    AddConfig("VIRT", "Others");

    AddDevice("OTH", "OTHERS", 3);
    AddRange("OTH", 60, 1, false, true);
    AddConfig("OTH", "Others").External = true;

    AddDevice("DCON1", "DCON", 4);
    r = &AddRange("DCON1", 70, 2, true);
    r->Area = "M1";
    r->Address = 5;
    r->CheckSum = true;
    r = &AddRange("DCON1", 80, 1, false);
    r->Area = "M2";
    r->Address = 6;
    c = &AddConfig("DCON1", "");
    c->ComPort = 3;
    c->BaudRate = 38400;
    c->Parity = 2;
    c->DataBit = 7;
    c->StopBit = 2;

    AddDevice("OPC1", "OPC", 5);
    // OPC ranges carry group, tag, interval, array and row fields instead of a plain address, and
    // two groups with different intervals are used.
    r = &AddRange("OPC1", 90, 8, true);
    r->Area = "A";
    r->GroupId = "G1";
    r->Interval = 250;
    r->IsArray = true;
    r->RowCount = 2;
    r->Tag = "Channel1.Device1.Text";
    r = &AddRange("OPC1", 100, 1, true);
    r->Area = "I4";
    r->GroupId = "G0";
    r->Interval = 100;
    r->Tag = "T.a";
    r = &AddRange("OPC1", 110, 1, false, true);
    r->Area = "F8";
    r->GroupId = "G1";
    r->Interval = 250;
    r->Tag = "T.b";
    c = &AddConfig("OPC1", "");
    c->OpcMachineName = "10.0.0.5";
    c->OpcServerName = "Vendor.Server.2";

    AddDevice("MODBUS1", "MODBUS", 6);
    r = &AddRange("MODBUS1", 120, 10, true);
    r->Area = "HR";
    r->Address = 40001;
    r->SlaveId = 3;
    r = &AddRange("MODBUS1", 130, 2, false);
    r->Area = "CO";
    r->SlaveId = 4;
    r->Address = 0;
    c = &AddConfig("MODBUS1", "TCP");
    c->ComPort = 4;
    c->BaudRate = 19200;
    c->Parity = 1;
    c->DataBit = 8;
    c->StopBit = 1;
    c->IP = "192.168.0.9";
    c->Port = "502";

    form_.SaveServerConfig();
    const auto written = Snapshot(ConfigPath());
    for (const char* name : {"MX1", "OMRON1", "DCON1", "OPC1", "MODBUS1"})
        EXPECT_EQ(1u, written.count(std::string(name) + ".xml")) << name;
    // VIRTUAL and OTHERS devices get a settings file but no block file.
    for (const char* name : {"VIRT", "OTH"}) EXPECT_EQ(0u, written.count(std::string(name) + ".xml"));
    EXPECT_EQ(7u + 5u + 2u, written.size());  // settings files, block files, catalogue, server

    // A second form reads the files; Hook makes its process-end and pause hooks record into
    // events_ instead of acting.
    MainFormConfig read;
    Hook(read);
    ASSERT_TRUE(read.LoadDeviceTypes());
    ASSERT_TRUE(read.LoadServerConfig());
    EXPECT_EQ("PLANT", GlobalServerName);
    EXPECT_EQ(form_.deviceNameById, read.deviceNameById);
    EXPECT_EQ(form_.deviceTypeById, read.deviceTypeById);
    EXPECT_EQ(form_.deviceIdByName, read.deviceIdByName);
    EXPECT_EQ(form_.portOwners, read.portOwners);
    for (const auto& [name, ranges] : form_.devicePorts) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1u, read.devicePorts.count(name));
        for (const auto& [portNo, range] : ranges) {
            SCOPED_TRACE(portNo);
            ASSERT_EQ(1u, read.devicePorts.at(name).count(portNo));
            EXPECT_TRUE(range == read.devicePorts.at(name).at(portNo));
        }
        // Sizes are compared too, so a range or record the reader invents is caught, not only a
        // missing one.
        EXPECT_EQ(ranges.size(), read.devicePorts.at(name).size());
    }
    for (const auto& [name, data] : form_.deviceConfigs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(1u, read.deviceConfigs.count(name));
        EXPECT_TRUE(data == read.deviceConfigs.at(name));
    }
    EXPECT_EQ(form_.deviceConfigs.size(), read.deviceConfigs.size());

    // The state read writes the same bytes again.
    read.SaveServerConfig();
    // Equal snapshots mean the same file names holding the same bytes.
    EXPECT_EQ(written, Snapshot(ConfigPath()));

    // Without a server name no file at all is written, the per-device ones included.
    std::filesystem::remove_all(ConfigPath());
    GlobalServerName.clear();
    form_.SaveServerConfig();
    EXPECT_FALSE(std::filesystem::exists(ConfigPath()));
}

// The block files are applied before the device processes are ended, the settings files are
// read after the pause.
TEST_F(DeviceFiles, ReadingRunsBlocksThenProcessesThenSettings) {
    // The server file gives PLC1 ranges at ports 10 and 20, while its block file describes only
    // port 10.
    PutFile("OstrelServer.xml", ServerFileWith({DeviceElement("PLC1", "MX", 1, {{10}, {20}})}));
    PutFile("PLC1.xml", "<PLC><Input><Block Device=\"D\" Port=\"10\" Extension=\"1\"/></Input></PLC>");
    PutFile("PLC1.ini", "[Config]\r\nInterval=300\r\n");
    // Replaces the fixture's hook so the process-end call records how many ranges PLC1 has and how
    // many settings records exist at that moment.
    form_.OnEndDeviceProcess = [this](const std::string& exe) {
        events_.push_back("end " + exe + " ranges " +
                          std::to_string(form_.devicePorts.at("PLC1").size()) + " configs " +
                          std::to_string(form_.deviceConfigs.size()));
    };
    ASSERT_TRUE(form_.LoadServerConfig());
    // One range and no records at the end call show that the block file was already applied and no
    // settings file read yet; the 1000 ms pause comes after it.
    EXPECT_EQ((std::vector<std::string>{"end PLC1.exe ranges 1 configs 0", "sleep 1000"}), events_);
    EXPECT_EQ(300, form_.deviceConfigs.at("PLC1").Interval);
}

// Files copied from a case-insensitive file system are read and rewritten under their names.
TEST_F(DeviceFiles, DeviceFilesOfAnotherLetterCaseAreUsedInPlace) {
    PutFile("OstrelServer.xml", ServerFileWith({DeviceElement("PLC1", "MX", 1, {{10}})}));
    // Both per-device files exist only under letter cases other than the device name's.
    PutFile("plc1.XML", "<PLC><Input><Block Device=\"D\" Port=\"10\" Extension=\"1\"/></Input></PLC>");
    PutFile("Plc1.ini", "[Config]\r\nInterval=300\r\n");
    ASSERT_TRUE(form_.LoadServerConfig());
    EXPECT_EQ("D", form_.devicePorts.at("PLC1").at(10).Area);
    EXPECT_EQ(300, form_.deviceConfigs.at("PLC1").Interval);
    form_.deviceConfigs.at("PLC1").Interval = 400;
    form_.SaveServerConfig();

    std::vector<std::string> names;
    for (const auto& [name, bytes] : Snapshot(ConfigPath())) names.push_back(name);
    // Snapshot keys are in byte order, so capitals sort before lowercase; no PLC1.ini or PLC1.xml
    // appeared beside the files that were found.
    EXPECT_EQ((std::vector<std::string>{"MemoryDevice.xml", "OstrelServer.xml", "Plc1.ini",
                                        "plc1.XML"}),
              names);
    EXPECT_NE(std::string::npos, FileText("Plc1.ini").find("Interval=400\r\n"));
}

// A device name that could leave the configuration folder (one set by code, not read: the
// reader refuses such names) gets no per-device file anywhere.
TEST_F(DeviceFiles, UnsafeDeviceNameGetsNoDeviceFiles) {
    GlobalServerName = "S";
    // From the configuration folder, ../EVIL.xml would land directly in the temporary folder,
    // which is where the checks look.
    const std::string name = "../EVIL";
    AddDevice(name, "MX", 1);
    AddRange(name, 10, 1, true).Area = "D";
    AddConfig(name, "EasyIF");
    form_.SaveServerConfig();
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "EVIL.xml"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() / "EVIL.ini"));
    EXPECT_EQ(2u, Snapshot(ConfigPath()).size());  // catalogue and server file
}

} // namespace

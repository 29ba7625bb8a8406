// The server-name, AutoStartup and device commands through their buttons and the device
// dialog: what they store and write, what they refuse, and that the maps always equal a fresh
// read of the files afterwards.
#include "app/AddDeviceFormUnit.h"
#include "app/AddMemoryPortFormUnit.h"
#include "app/SpinEdit.h"
#include "common/JexIniFile.h"
#include "common/StringUtils.h"
#include "config/GlobalServerName.h"
#include "platform/MessageBox.h"
#include "platform/SerialPorts.h"
#include "tests/app/support/EditingTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>

namespace {

using apptest::Choose;
using apptest::ClickBox;
using apptest::ExpectMapsEqualFreshRead;
using apptest::FolderBytes;
using servertest::Device;
namespace fs = std::filesystem;

using Boxes = std::vector<std::pair<std::string, std::string>>;

// Each test builds its form through the editing helpers and watches the ini, xml and program files
// under configDir and appDir. The device and port commands run their dialog or box synchronously
// inside Click, so a test sets up the dialog's filling, the Yes/No answers or the prompt hook
// before it clicks.
class MainFormEditingTest : public apptest::EditingTest {
protected:
    MainFormEditingTest() {
        fs::create_directories(tty.Path() / "ttyUSB0");
        platform::SetTtyClassFolder(tty.Str());
    }
    // Runs before the member tty is destroyed, since members outlive the destructor body. The
    // global setting is reset before the folder goes, so no later test reads a removed folder.
    ~MainFormEditingTest() override { platform::SetTtyClassFolder(""); }

    // Reads one key of a device's ini file afresh from disk. A missing key returns "<absent>", so
    // a key that was never written fails the comparison visibly and does not match an empty value.
    std::string Ini(const std::string& device, const char* section, const char* key) const {
        return JexIniFile((configDir / (device + ".ini")).string()).ReadString(section, key, "<absent>");
    }

    testsupport::TempDir tty{"tty"};
};

TEST_F(MainFormEditingTest, AddStoresTheSettingsRecordOfEachType) {
    // MX01 already holds id 0, so every device added below must take another free id.
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {}, {}}});

    struct Case {
        std::string name;
        std::function<void(TAddDeviceForm&)> fill;
        std::function<void(const DeviceConfigData&)> check;
    };
    // Each case fills the Add dialog through its widgets, then checks the stored settings record;
    // the names follow the type and the chosen id.
    const Case cases[] = {
        {"MX02",
         [](TAddDeviceForm& d) {
             Choose(d.ComboDeviceType, "MX");
             d.EditInterval->setValue(0);  // stored as 200
             ClickBox(d.CheckExternalFlag); // unchecked: in-process
             ClickBox(d.CheckAutoRestartFlag);
             d.EditTimeoutMin->setValue(10);
             d.EditTimeoutSecond->setValue(30);
             d.EditMxStationNo->setValue(7);
             ClickBox(d.CheckSimulatorFlag);
         },
         [](const DeviceConfigData& s) {
             EXPECT_EQ(s.LinkType, "EasyIF");
             EXPECT_EQ(s.Interval, 200);
             EXPECT_FALSE(s.External);
             EXPECT_FALSE(s.AutoRestart); // only an external device restarts
             // The timeout is stored in seconds, minutes times 60 plus seconds: 10 min 30 s gives
             // 10 × 60 + 30 = 630. The OMRON case traces the same way, 1 × 60 + 5 = 65.
             EXPECT_EQ(s.TimeoutValue, 630);
             EXPECT_EQ(s.LogicalStationNumber, 7);
             EXPECT_TRUE(s.Simulator);
         }},
        {"OMRON03",
         [](TAddDeviceForm& d) {
             Choose(d.ComboDeviceType, "MX");
             // The box is clicked while MX is the type and is then greyed by the change to OMRON;
             // the stored External must still come out true.
             ClickBox(d.CheckExternalFlag); // unchecked, then disabled by OMRON
             Choose(d.ComboDeviceType, "OMRON");
             Choose(d.ComboDeviceId, "2");
             ClickBox(d.CheckAutoRestartFlag);
             d.EditTimeoutMin->setValue(1);
             d.EditTimeoutSecond->setValue(5);
             Choose(d.ComboOmronCPUTypes, "CS1");
             d.EditOmronNetId->setValue(1);
             d.EditOmronNodeId->setValue(2);
             d.EditOmronUnitId->setValue(3);
         },
         [](const DeviceConfigData& s) {
             EXPECT_TRUE(s.External);
             EXPECT_TRUE(s.AutoRestart);
             EXPECT_EQ(s.TimeoutValue, 65);
             EXPECT_EQ(s.LinkType, "CS1");
             EXPECT_EQ(s.NetID, 1);
             EXPECT_EQ(s.NodeID, 2);
             EXPECT_EQ(s.UnitID, 3);
         }},
        {"DCON04",
         [](TAddDeviceForm& d) {
             Choose(d.ComboDeviceType, "DCON");
             Choose(d.ComboDeviceId, "3");
             Choose(d.ComboRS232ComPort, "101");
             Choose(d.ComboRS232BaudRate, "9600");
             Choose(d.ComboRS232Parity, "1 : Odd");
             Choose(d.ComboRS232DataBit, "7");
             Choose(d.ComboRS232StopBit, "2 : 2");
         },
         [](const DeviceConfigData& s) {
             EXPECT_TRUE(s.External);
             EXPECT_EQ(s.ComPort, 101);
             EXPECT_EQ(s.BaudRate, 9600);
             EXPECT_EQ(s.Parity, 1);
             EXPECT_EQ(s.DataBit, 7);
             EXPECT_EQ(s.StopBit, 2);
         }},
        {"MODBUS05",
         [](TAddDeviceForm& d) {
             Choose(d.ComboDeviceType, "MODBUS");
             Choose(d.ComboDeviceId, "4");
             Choose(d.ComboLinkType, "TCP");
             d.EditIp->setText("10.1.2.3");
             d.EditTcpIpPort->setText("502");
         },
         [](const DeviceConfigData& s) {
             EXPECT_EQ(s.LinkType, "TCP");
             EXPECT_EQ(s.IP, "10.1.2.3");
             EXPECT_EQ(s.Port, "502");
         }},
        {"OPC06",
         [](TAddDeviceForm& d) {
             Choose(d.ComboDeviceType, "OPC");
             Choose(d.ComboDeviceId, "5");
             // keyClicks types the names in lower case, and the checks expect them stored
             // upper-cased.
             QTest::keyClicks(d.EdiOpcMachineName, "host1");
             QTest::keyClicks(d.EdiOpcServerName, "sim.1");
         },
         [](const DeviceConfigData& s) {
             EXPECT_EQ(s.OpcMachineName, "HOST1");
             EXPECT_EQ(s.OpcServerName, "SIM.1");
         }},
        {"OTHERS07",
         [](TAddDeviceForm& d) {
             Choose(d.ComboDeviceType, "OTHERS");
             Choose(d.ComboDeviceId, "6");
         },
         [](const DeviceConfigData& s) { EXPECT_EQ(s.LinkType, "Others"); }},
    };
    // The cases build on each other: every device stays, so after the loop MX01 and the six added
    // devices make seven.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Registers the filling for the next dialog only; the Add click runs the dialog at once
        // and applies the filling before OK.
        OnDeviceDialog(c.fill);
        Click(f.BtnAddDevice);
        EXPECT_TRUE(TakeBoxes().empty());
        ASSERT_EQ(f.deviceConfigs.count(c.name), 1u);
        c.check(f.deviceConfigs.at(c.name));
        EXPECT_TRUE(fs::exists(configDir / (c.name + ".ini")));
        // After an Add the tree's selection is back on the device root.
        EXPECT_EQ(SelectedNode(), f.deviceRootNode);
        // The in-memory maps must match a fresh read of configDir after each single command, not
        // only at the end of the test.
        ExpectMapsEqualFreshRead(f, configDir);
    }
    EXPECT_EQ(Ini("OMRON03", "CS1", "NodeID"), "2");
    EXPECT_EQ(Ini("MODBUS05", "TCP", "IP"), "10.1.2.3");
    EXPECT_EQ(f.deviceNameById.size(), 7u);
    // The second top-level tree item is the one that holds one node per device, seven here.
    EXPECT_EQ(f.TreeView1->topLevelItem(1)->childCount(), 7);
}

// A VIRTUAL device has no settings record: the test checks that no ini is written and that the
// server file still gets its Device element.
TEST_F(MainFormEditingTest, AddedVirtualDeviceHasNoSettingsRecord) {
    TMainForm& f = MakeEditingForm({});
    OnDeviceDialog([](TAddDeviceForm& d) { Choose(d.ComboDeviceType, "VIRTUAL"); });
    Click(f.BtnAddDevice);
    // On an empty list the lowest free id, 0, is given, and the name is made from the type and a
    // number.
    EXPECT_EQ(f.deviceNameById, (std::map<int, std::string>{{0, "VIRTUAL01"}}));
    EXPECT_EQ(f.deviceTypeById.at(0), "VIRTUAL");
    EXPECT_TRUE(f.devicePorts.at("VIRTUAL01").empty());
    EXPECT_EQ(f.deviceConfigs.count("VIRTUAL01"), 0u);
    EXPECT_FALSE(fs::exists(configDir / "VIRTUAL01.ini"));
    EXPECT_NE(ConfigBytes("OstrelServer.xml").find("<Device Name=\"VIRTUAL01\" Type=\"VIRTUAL\" DeviceID=\"0\">"),
              std::string::npos);
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(MainFormEditingTest, ReservedNameCancelAndRefusedNamesChangeNothing) {
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {}, {}}, {"VR01", "VIRTUAL", 5, {{100, 3}}, {}}});
    // Snapshot of maps and files taken before any case. Each case must leave both exactly as they
    // were.
    const Snapshot before = TakeSnapshot();

    struct Case {
        const char* what;
        std::function<void(TAddDeviceForm&)> fill;
        bool ok;
        Boxes boxes;
    };
    const Case cases[] = {
        {"typed ostrelserver", [](TAddDeviceForm& d) {
             d.EditDeviceName->clear();
             QTest::keyClicks(d.EditDeviceName, "ostrelserver");
         }, true, {}},
        {"OstrelServer in mixed case", [](TAddDeviceForm& d) { d.EditDeviceName->setText("OstrelServer"); }, true, {}},
        {"cancelled", nullptr, false, {}},
        {"empty", [](TAddDeviceForm& d) { d.EditDeviceName->clear(); }, true,
         {{"Warning! Invalid Device Name definition for Device[].", "OstrelServer Error"}}},
        {"a path", [](TAddDeviceForm& d) { d.EditDeviceName->setText("../X"); }, true,
         {{"Warning! Invalid Device Name definition for Device[../X].", "OstrelServer Error"}}},
        {"a quote", [](TAddDeviceForm& d) { d.EditDeviceName->setText("A\"B"); }, true,
         {{"Warning! Invalid Device Name definition for Device[A\"B].", "OstrelServer Error"}}},
        {"another device's", [](TAddDeviceForm& d) { d.EditDeviceName->setText("VR01"); }, true,
         {{"Warning! Multi Device Name definition for Device[VR01].", "OstrelServer Error"}}},
        {"another device's in lower case", [](TAddDeviceForm& d) { d.EditDeviceName->setText("mx01"); }, true,
         {{"Warning! Multi Device Name definition for Device[mx01].", "OstrelServer Error"}}},
        // Its files would be the catalogue and the MX station table.
        {"the catalogue's name", [](TAddDeviceForm& d) { d.EditDeviceName->setText("MEMORYDEVICE"); }, true,
         {{"Warning! Invalid Device Name definition for Device[MEMORYDEVICE].", "OstrelServer Error"}}},
        {"the station table's name", [](TAddDeviceForm& d) { d.EditDeviceName->setText("MxStations"); }, true,
         {{"Warning! Invalid Device Name definition for Device[MxStations].", "OstrelServer Error"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // c.ok false makes the dialog end with Cancel. The reserved names end with OK yet show no
        // box and change nothing.
        OnDeviceDialog(c.fill, c.ok);
        Click(f.BtnAddDevice);
        EXPECT_EQ(TakeBoxes(), c.boxes);
        ExpectUnchanged(before);
    }
    // One dialog per case, the cancelled one included: 10 runs. The refusals happen after the
    // dialog closes and do not run it again.
    EXPECT_EQ(dialogsRun, 10);
}

TEST_F(MainFormEditingTest, AddWithEveryIdTakenShowsNoDialog) {
    std::vector<Device> devices;
    // Ids 0 through 15, sixteen devices, fill every id the Add command offers.
    for (int id = 0; id < 16; ++id) devices.push_back({"V" + std::to_string(id), "VIRTUAL", id, {}, {}});
    TMainForm& f = MakeEditingForm(devices);
    const auto files = FolderBytes(configDir);
    OnDeviceDialog(nullptr);
    Click(f.BtnAddDevice);
    // The free id is checked before the dialog is built, so the dialog never runs and only the
    // warning box appears.
    EXPECT_EQ(dialogsRun, 0);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "Warning! No free Device ID!");
    EXPECT_EQ(prompts.boxes[0].caption, "Warning");
    EXPECT_EQ(prompts.boxes[0].flags, platform::MbOk | platform::MbIconWarning);
    // Byte for byte, no file of configDir was touched by the refused Add.
    EXPECT_EQ(FolderBytes(configDir), files);
    EXPECT_EQ(f.deviceNameById.size(), 16u);
}

TEST_F(MainFormEditingTest, EditKeepsTheRangesOfTheSameTypeAndDropsThemForAnother) {
    PutConfig("MX01.xml", "<PLC><Input><Block Device=\"D\" Address=\"0\" Port=\"10\" Extension=\"2\" WriteOnly=\"0\"/>"
                          "</Input><Output></Output></PLC>");
    // MX01's xml holds one input block at port 10 with extension 2. Together with the server
    // file's range this covers ports 10 and 11.
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {{10, 2}}, {}}, {"VR01", "VIRTUAL", 5, {{100, 3}}, {}}});

    // Same type, another id and name, interval 0: the ranges go with the device.
    SelectDeviceRow("MX01");
    // Runs on the Edit dialog filled from the selected row: the title and the name field show that
    // it is the edit path, not the add path.
    OnDeviceDialog([](TAddDeviceForm& d) {
        EXPECT_EQ(d.windowTitle(), "Edit Device");
        EXPECT_EQ(d.EditDeviceName->text(), "MX01");
        Choose(d.ComboDeviceId, "8");
        d.EditDeviceName->setText("MX09");
        d.EditInterval->setValue(0);
    });
    Click(f.BtnEditDevice);
    EXPECT_EQ(dialogsRun, 1);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(f.deviceNameById, (std::map<int, std::string>{{5, "VR01"}, {8, "MX09"}}));
    EXPECT_EQ(f.deviceIdByName.count("MX01"), 0u);
    // Renaming removes every entry under the old name. No map may keep an MX01 key beside the new
    // MX09.
    EXPECT_EQ(f.devicePorts.count("MX01"), 0u);
    EXPECT_EQ(f.deviceConfigs.count("MX01"), 0u);
    ASSERT_EQ(f.devicePorts.at("MX09").count(10), 1u);
    EXPECT_EQ(f.devicePorts.at("MX09").at(10).Extension, 2);
    // The second port of the range, 11, is owned by the renamed device too, so the whole range of
    // 10 + 2 ports moved with it.
    EXPECT_EQ(f.portOwners.at(11).DeviceName, "MX09");
    // Interval 0 is stored as 200 on Edit too, as it is on Add.
    EXPECT_EQ(f.deviceConfigs.at("MX09").Interval, 200);
    EXPECT_EQ(SelectedNode(), f.deviceRootNode);
    ExpectMapsEqualFreshRead(f, configDir);

    // Another type: the device starts without ranges and its ports are free again.
    SelectDeviceRow("VR01");
    OnDeviceDialog([](TAddDeviceForm& d) {
        Choose(d.ComboDeviceType, "OTHERS");
        d.EditDeviceName->setText("VR01");
    });
    Click(f.BtnEditDevice);
    EXPECT_EQ(f.deviceTypeById.at(5), "OTHERS");
    // A type change starts the device with no ranges. Port 100, which was VR01's range start, has
    // no owner left in portOwners.
    EXPECT_TRUE(f.devicePorts.at("VR01").empty());
    EXPECT_EQ(f.portOwners.count(100), 0u);
    EXPECT_EQ(f.deviceConfigs.at("VR01").LinkType, "Others");
    ExpectMapsEqualFreshRead(f, configDir);

    // Without a selected row nothing happens.
    f.DeviceListView->clearSelection();
    Click(f.BtnEditDevice);
    // Still 2 dialogs: with no selected row the Edit button runs none.
    EXPECT_EQ(dialogsRun, 2);
}

// The files are 8-bit text: a name or tag in Latin-1 or Big5 (files made on other systems) is
// not UTF-8. Editing such a device or range without changing anything must write back its
// bytes and keep its ranges, and the device's node must still find its ports.
TEST_F(MainFormEditingTest, EightBitNamesAndTagsSurviveAnEditThatChangesNothing) {
    // Raw bytes that are not valid UTF-8: a Latin-1 name and Big5 names, tag and group, used both
    // as names and as file names.
    const std::string latin1 = "PUMP\xC4";
    const std::string big5 = "\xB4\xFA\xB8\xD5";
    const std::string big5Tag = "\xB4\xFA.T1";
    const std::string big5Group = "G\xB8\xD5";
    PutConfig(big5 + ".xml", "<PLC><Input><Block Device=\"D\" Address=\"0\" Port=\"30\" Extension=\"2\" "
                             "WriteOnly=\"0\"/></Input><Output></Output></PLC>");
    // The Big5 device's ini carries the current server name, so an Edit reads a settings file it
    // wrote itself.
    PutConfig(big5 + ".ini", apptest::IniText({"[Config]", "ServerName=" + serverName}));
    PutConfig("OPC01.xml", "<PLC><Input><Group ID=\"" + big5Group + "\" Interval=\"100\"><Block Port=\"40\" "
                           "Extension=\"1\" Type=\"I4\" Tag=\"" + big5Tag + "\"/></Group></Input><Output></Output></PLC>");
    TMainForm& f = MakeEditingForm({{latin1, "VIRTUAL", 3, {{10, 3}}, {{20, 2}}},
                                    {big5, "MX", 4, {{30, 2}}, {}},
                                    {"OPC01", "OPC", 5, {{40}}, {}}});
    ASSERT_EQ(f.devicePorts.at("OPC01").at(40).Tag, big5Tag);
    // Copy of every map taken before any edit; each Edit that changes nothing must leave all of
    // them equal to it.
    const auto maps = apptest::ConfigMaps::Of(f);

    for (const std::string& name : {latin1, big5}) {
        SCOPED_TRACE(name);
        SelectDeviceRow(name);
        // A null filling accepts the dialog exactly as it was filled from the stored device.
        OnDeviceDialog(nullptr);
        Click(f.BtnEditDevice);
        EXPECT_TRUE(TakeBoxes().empty());
        apptest::ExpectSameMaps(apptest::ConfigMaps::Of(f), maps);
        ExpectMapsEqualFreshRead(f, configDir);

        SelectDevice(name);
        // The device's node must list as many port rows as its stored ranges; a name re-encoded by
        // the edit would find no ports and list none.
        EXPECT_EQ(f.MemoryListView->rowCount(), static_cast<int>(maps.devicePorts.at(name).size()));
    }

    // Port 40 is OPC01's one block, whose tag and group are the Big5 bytes.
    SelectPortRow("OPC01", 40);
    OnPortDialog(nullptr);
    Click(f.BtnEditMemory);
    EXPECT_TRUE(TakeBoxes().empty());
    apptest::ExpectSameMaps(apptest::ConfigMaps::Of(f), maps);
    // The xml is searched for the exact original bytes, not for any re-encoded form of them.
    EXPECT_NE(ConfigBytes("OPC01.xml").find("Tag=\"" + big5Tag + "\""), std::string::npos);
    EXPECT_NE(ConfigBytes("OPC01.xml").find("ID=\"" + big5Group + "\""), std::string::npos);
    EXPECT_NE(ConfigBytes("OstrelServer.xml").find("Name=\"" + latin1 + "\""), std::string::npos);
    // Two device edits and one port edit: 3 dialogs.
    EXPECT_EQ(dialogsRun, 3);
}

TEST_F(MainFormEditingTest, EditKeepsTheStoredComPortWhenItIsGone) {
    // The stored ports 7 and 8 are not among the ports the dialog lists.
    PutConfig("DCON01.ini", apptest::IniText({"[Config]", "ComPort=7", "BaudRate=9600"}));
    PutConfig("MODBUS01.ini", apptest::IniText({"[Config]", "LinkType=RTU", "[RTU]", "ComPort=8"}));
    TMainForm& f = MakeEditingForm({{"DCON01", "DCON", 0, {}, {}}, {"MODBUS01", "MODBUS", 1, {}, {}}});
    struct Case {
        const char* name;
        const char* section;
        int port;
    };
    for (const Case& c : {Case{"DCON01", "Config", 7}, Case{"MODBUS01", "RTU", 8}}) {
        SCOPED_TRACE(c.name);
        SelectDeviceRow(c.name);
        // With the stored port missing from the list, the combo has no current entry (-1), and
        // accepting must not replace the stored port with anything.
        OnDeviceDialog([](TAddDeviceForm& d) { EXPECT_EQ(d.ComboRS232ComPort->currentIndex(), -1); });
        Click(f.BtnEditDevice);
        EXPECT_EQ(f.deviceConfigs.at(c.name).ComPort, c.port);
        // DCON keeps its port in [Config], MODBUS RTU in its [RTU] section; each file is checked
        // in its own section.
        EXPECT_EQ(Ini(c.name, c.section, "ComPort"), std::to_string(c.port));
        ExpectMapsEqualFreshRead(f, configDir);
    }
    // A port chosen in the list replaces it.
    SelectDeviceRow("DCON01");
    OnDeviceDialog([](TAddDeviceForm& d) { Choose(d.ComboRS232ComPort, "101"); });
    Click(f.BtnEditDevice);
    // Only a port chosen in the list replaces the stored one: 7 becomes 101.
    EXPECT_EQ(f.deviceConfigs.at("DCON01").ComPort, 101);
}

// The supervisor copies a device's program only when it is missing: a device given another type
// under its name, or a new device under a deleted one's name, would otherwise be started with
// the program copied for what had the name before, for good.
TEST_F(MainFormEditingTest, AnotherTypeOrANewDeviceRemovesTheProgramCopiedForWhatHadTheName) {
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {}, {}}, {"MX02", "MX", 1, {}, {}}, {"VR01", "VIRTUAL", 5, {}, {}}});
    // The path a device's program copy takes in appDir: the server name, an underscore, the device
    // name and ".exe".
    auto copy = [this](const std::string& device) { return appDir / (serverName + "_" + device + ".exe"); };
    // MX03's is left by a deleted device of that name.
    for (const char* device : {"MX01", "MX02", "VR01", "MX03"}) testsupport::WriteBytes(copy(device), "program");
    struct Case {
        const char* what;
        const char* device;
        const char* type;
        const char* name;
        bool removed;
    };
    const Case cases[] = {
        {"another type under the same name", "MX01", "OMRON", "MX01", true},
        {"the same type under another name", "MX02", "MX", "MX03", false},
        {"from a type without a program of the catalogue", "VR01", "OTHERS", "VR01", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectDeviceRow(c.device);
        OnDeviceDialog([&c](TAddDeviceForm& d) {
            Choose(d.ComboDeviceType, c.type);
            d.EditDeviceName->setText(c.name);
        });
        Click(f.BtnEditDevice);
        // Looked up by the new name, so the check holds for the renamed MX03 as well.
        EXPECT_EQ(f.deviceTypeById.at(f.deviceIdByName.at(c.name)), c.type);
        // Only the type change from MX to OMRON removes the old copy. A rename within MX, or a
        // change from VIRTUAL, leaves the file under the old name.
        EXPECT_EQ(fs::exists(copy(c.device)), !c.removed);
    }
    // MX02 renamed to MX03 also removes the leftover file under MX03, since the renamed device
    // must not pick up that stale copy.
    EXPECT_FALSE(fs::exists(copy("MX03"))) << "the leftover under the name MX02 took";
    // A new device under the name of a deleted one; the file of a type without a program of the
    // catalogue may be the operator's, and stays.
    for (const char* type : {"OMRON", "OTHERS"}) {
        SCOPED_TRACE(type);
        const std::string name = std::string("NEW") + type;
        testsupport::WriteBytes(copy(name), "program");
        OnDeviceDialog([&](TAddDeviceForm& d) {
            Choose(d.ComboDeviceType, type);
            d.EditDeviceName->setText(QString::fromStdString(name));
        });
        Click(f.BtnAddDevice);
        ASSERT_EQ(f.deviceIdByName.count(name), 1u);
        // The leftover under the new name is removed for OMRON and kept for OTHERS.
        EXPECT_EQ(fs::exists(copy(name)), std::string(type) == "OTHERS");
    }
}

// A setting the dialog's list lacks, or holds in another case (a file edited by hand; the device
// programs read it in any case), is written back as it was by an Edit that changes nothing.
TEST_F(MainFormEditingTest, EditKeepsStoredListSettingsTheListLacksOrHoldsInAnotherCase) {
    PutConfig("OMRON01.ini", apptest::IniText({"[Config]", "LinkType=cs1", "[cs1]", "NodeID=4"}));
    PutConfig("OMRON02.ini", apptest::IniText({"[Config]", "LinkType=CJ9", "[CJ9]", "NodeID=5"}));
    // Values the dialog lists cannot hold: baud 14400, 6 data bits, parity 3 and stop bit 4.
    PutConfig("DCON01.ini", apptest::IniText({"[Config]", "ComPort=7", "BaudRate=14400", "DataBit=6", "Parity=3", "StopBit=4"}));
    PutConfig("MODBUS01.ini", apptest::IniText({"[Config]", "LinkType=tcp", "[TCP]", "IP=10.0.0.9", "Port=502", "[RTU]",
                                                "Parity=4", "StopBit=3"}));
    TMainForm& f = MakeEditingForm({{"OMRON01", "OMRON", 0, {}, {}},
                                    {"OMRON02", "OMRON", 1, {}, {}},
                                    {"DCON01", "DCON", 2, {}, {}},
                                    {"MODBUS01", "MODBUS", 3, {}, {}}});
    std::string shot;
    // device is copied each round and captured by reference; the lambda runs inside this round's
    // Click, while the copy still exists.
    for (const std::string device : {"OMRON01", "OMRON02", "DCON01", "MODBUS01"}) {
        SelectDeviceRow(device);
        OnDeviceDialog([&](TAddDeviceForm& d) {
            // The screenshot is taken only for OMRON02, whose link type CJ9 the list lacks, to
            // show what the dialog displays then.
            if (device == "OMRON02") shot = apptest::DialogScreenshot(d, "edit-device-kept-link-type");
        });
        Click(f.BtnEditDevice);
    }
    // A non-empty path proves that the OMRON02 dialog ran and that its screenshot was written.
    EXPECT_FALSE(shot.empty());
    // The check is case-blind: the lower-case cs1 may be written back in either case, but not as
    // another link type.
    EXPECT_EQ(UpperCase(f.deviceConfigs.at("OMRON01").LinkType), "CS1");
    EXPECT_EQ(UpperCase(Ini("OMRON01", "Config", "LinkType")), "CS1");
    EXPECT_EQ(Ini("OMRON01", "CS1", "NodeID"), "4");
    EXPECT_EQ(Ini("OMRON02", "Config", "LinkType"), "CJ9");
    EXPECT_EQ(Ini("OMRON02", "CJ9", "NodeID"), "5");
    EXPECT_EQ(Ini("DCON01", "Config", "BaudRate"), "14400");
    EXPECT_EQ(Ini("DCON01", "Config", "DataBit"), "6");
    EXPECT_EQ(Ini("DCON01", "Config", "Parity"), "3");
    EXPECT_EQ(Ini("DCON01", "Config", "StopBit"), "4");
    EXPECT_EQ(Ini("MODBUS01", "RTU", "Parity"), "4");
    EXPECT_EQ(Ini("MODBUS01", "RTU", "StopBit"), "3");
    // MODBUS01's lower-case tcp must still select its [TCP] section, whose IP is checked next.
    EXPECT_EQ(UpperCase(Ini("MODBUS01", "Config", "LinkType")), "TCP");
    EXPECT_EQ(Ini("MODBUS01", "TCP", "IP"), "10.0.0.9");
    ExpectMapsEqualFreshRead(f, configDir);
}

// Numbers a settings file holds beyond what the dialog lets be typed are written back as they
// were by an Edit that changes nothing.
TEST_F(MainFormEditingTest, EditKeepsStoredNumbersBeyondTheDialogsBounds) {
    // Interval, timeout and station number far above what the dialog accepts, so a value clamped
    // by the dialog would show in the file.
    PutConfig("MX01.ini", apptest::IniText({"[Config]", "Interval=150000", "TimeoutValue=6000090", "[EasyIF]",
                                            "LogicalStationNumber=200000"}));
    PutConfig("OMRON01.ini",
              apptest::IniText({"[Config]", "LinkType=CS1", "[CS1]", "NetID=100001", "NodeID=200000", "UnitID=300000"}));
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {}, {}}, {"OMRON01", "OMRON", 1, {}, {}}});
    for (const std::string device : {"MX01", "OMRON01"}) {
        SelectDeviceRow(device);
        OnDeviceDialog([](TAddDeviceForm&) {});
        Click(f.BtnEditDevice);
    }
    // Both the in-memory record and the file must hold the stored numbers.
    EXPECT_EQ(f.deviceConfigs.at("MX01").Interval, 150000);
    EXPECT_EQ(f.deviceConfigs.at("OMRON01").NodeID, 200000);
    EXPECT_EQ(Ini("MX01", "Config", "Interval"), "150000");
    EXPECT_EQ(Ini("MX01", "Config", "TimeoutValue"), "6000090");
    EXPECT_EQ(Ini("MX01", "EasyIF", "LogicalStationNumber"), "200000");
    EXPECT_EQ(Ini("OMRON01", "CS1", "NetID"), "100001");
    EXPECT_EQ(Ini("OMRON01", "CS1", "NodeID"), "200000");
    EXPECT_EQ(Ini("OMRON01", "CS1", "UnitID"), "300000");
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(MainFormEditingTest, EditRefusesNamesAsAddDoes) {
    // MX01 has a range at port 10, which a refused rename must also leave with MX01.
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {{10, 2}}, {}}, {"VR01", "VIRTUAL", 5, {}, {}}});
    const Snapshot before = TakeSnapshot();
    struct Case {
        const char* what;
        const char* name;
        Boxes boxes;
    };
    // The reserved name shows no box yet must still leave everything unchanged, as in the Add
    // test.
    const Case cases[] = {
        {"reserved", "ostrelserver", {}},
        {"empty", "", {{"Warning! Invalid Device Name definition for Device[].", "OstrelServer Error"}}},
        {"unsafe", "A/B", {{"Warning! Invalid Device Name definition for Device[A/B].", "OstrelServer Error"}}},
        {"another device's", "VR01", {{"Warning! Multi Device Name definition for Device[VR01].", "OstrelServer Error"}}},
        {"the catalogue's", "MEMORYDEVICE",
         {{"Warning! Invalid Device Name definition for Device[MEMORYDEVICE].", "OstrelServer Error"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SelectDeviceRow("MX01");
        OnDeviceDialog([&c](TAddDeviceForm& d) { d.EditDeviceName->setText(c.name); });
        Click(f.BtnEditDevice);
        EXPECT_EQ(TakeBoxes(), c.boxes);
        ExpectUnchanged(before);
    }
    // One dialog per case: the refusals come after the dialog, not instead of it.
    EXPECT_EQ(dialogsRun, 5);
}

TEST_F(MainFormEditingTest, DeleteAsksAndYesRemovesTheDeviceButNotItsFiles) {
    PutConfig("MX01.ini", apptest::IniText({"[Config]", "Interval=300"}));
    PutConfig("MX01.xml", "<PLC><Input><Block Device=\"D\" Address=\"0\" Port=\"10\" Extension=\"2\" WriteOnly=\"0\"/>"
                          "</Input><Output></Output></PLC>");
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {{10, 2}}, {}}, {"VR01", "VIRTUAL", 5, {{100, 3}}, {}}});
    ASSERT_EQ(f.portOwners.at(10).DeviceName, "MX01");
    const Snapshot before = TakeSnapshot();
    // The question names the device; a Yes or No is taken from prompts.answers in order.
    const Boxes question{{"The device 'MX01' will be deleted!\n\nAre you sure?", "Warning"}};

    // No: nothing changes.
    SelectDeviceRow("MX01");
    prompts.answers.push_back(platform::IdNo);
    Click(f.BtnDeleteDevice);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    // The box asks with Yes and No buttons and a warning icon, and the answer queued above is the
    // one returned.
    EXPECT_EQ(prompts.boxes[0].flags, platform::MbYesNo | platform::MbIconWarning);
    EXPECT_EQ(TakeBoxes(), question);
    ExpectUnchanged(before);

    // Yes: gone from the five maps and the server file; its own files stay.
    SelectDeviceRow("MX01");
    prompts.answers.push_back(platform::IdYes);
    Click(f.BtnDeleteDevice);
    EXPECT_EQ(TakeBoxes(), question);
    EXPECT_EQ(f.deviceNameById, (std::map<int, std::string>{{5, "VR01"}}));
    // The device's id must be gone from deviceTypeById as well as from the other maps.
    EXPECT_EQ(f.deviceTypeById.count(0), 0u);
    EXPECT_EQ(f.deviceIdByName.count("MX01"), 0u);
    EXPECT_EQ(f.devicePorts.count("MX01"), 0u);
    EXPECT_EQ(f.deviceConfigs.count("MX01"), 0u);
    EXPECT_EQ(f.portOwners.count(10), 0u);
    // Only MX01's ports are freed; VR01's port 100 keeps its owner.
    EXPECT_EQ(f.portOwners.at(100).DeviceName, "VR01");
    EXPECT_EQ(ConfigBytes("OstrelServer.xml").find("MX01"), std::string::npos);
    EXPECT_TRUE(fs::exists(configDir / "MX01.ini"));
    EXPECT_TRUE(fs::exists(configDir / "MX01.xml"));
    // Every file whose name starts with "MX01." must keep its bytes: rfind with position 0 matches
    // only at the start of the name.
    for (const auto& [file, bytes] : before.files) {
        if (file.rfind("MX01.", 0) != 0) continue;
        EXPECT_EQ(ConfigBytes(file), bytes) << file;
    }
    EXPECT_EQ(SelectedNode(), f.deviceRootNode);
    ExpectMapsEqualFreshRead(f, configDir);
}

// The tray menu works while a device or port command's dialog or box is open (the supervisor's
// tick runs there). A Start chosen then would run the server on files the command is about to
// rewrite, and a renamed or deleted device's program would outlive every Stop: the tray's Start is
// greyed out and refused until the command has ended, and works again afterwards.
TEST_F(MainFormEditingTest, NoStartWhileADeviceOrPortCommandHasItsDialogOrBoxOpen) {
    TMainForm& f = MakeEditingForm({{"VR01", "VIRTUAL", 5, {{100, 3}}, {}}, {"VR02", "VIRTUAL", 6, {{200, 2}}, {}}});
    // Counts every attempt; each case must make exactly one, so a dialog or box that never ran
    // shows up as a wrong count.
    int tries = 0;
    auto tryToStart = [&] {
        ++tries;
        EXPECT_FALSE(f.TrayPopupMenuStart->isEnabled());
        f.TrayPopupMenuStart->trigger();
        // The slot is called directly, since trigger on a disabled action does nothing and would
        // test only the greying.
        f.BtnStartServerClick(); // as a tray that would deliver a greyed entry
        // A tick lets any start that was wrongly accepted take effect before running and server
        // are checked.
        Tick();
        EXPECT_FALSE(f.running);
        EXPECT_EQ(f.server, nullptr);
    };
    auto answerYes = [&] {
        prompts.answers.push_back(platform::IdYes);
        // A Delete has no dialog, so the attempt is made while its Yes/No box is open, through the
        // prompt hook.
        prompts.onAsk = [&](const apptest::ScriptedPrompts::Box&) { tryToStart(); };
    };
    struct Case {
        const char* what;
        std::function<void()> run;
    };
    const Case cases[] = {
        {"add device",
         [&] {
             OnDeviceDialog([&](TAddDeviceForm& d) {
                 tryToStart();
                 Choose(d.ComboDeviceType, "VIRTUAL");
                 d.EditDeviceName->setText("VR03");
             });
             Click(f.BtnAddDevice);
         }},
        {"edit device",
         [&] {
             SelectDeviceRow("VR01");
             OnDeviceDialog([&](TAddDeviceForm& d) {
                 tryToStart();
                 d.EditDeviceName->setText("VR09");
             });
             Click(f.BtnEditDevice);
         }},
        {"delete device",
         [&] {
             SelectDeviceRow("VR02");
             answerYes();
             Click(f.BtnDeleteDevice);
         }},
        {"add port",
         [&] {
             SelectDevice("VR09");
             OnPortDialog([&](TAddMemoryPortForm& d) {
                 tryToStart();
                 d.SpinPortNumber->setValue(300);
             });
             Click(f.BtnAddMemory);
         }},
        {"edit port",
         [&] {
             SelectPortRow("VR09", 300);
             OnPortDialog([&](TAddMemoryPortForm& d) {
                 tryToStart();
                 d.SpinPortNumber->setValue(310);
             });
             Click(f.BtnEditMemory);
         }},
        {"delete port",
         [&] {
             SelectPortRow("VR09", 100);
             answerYes();
             Click(f.BtnDeleteMemory);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int before = tries;
        c.run();
        // Cleared so the hook cannot fire during a later case's box.
        prompts.onAsk = nullptr;
        EXPECT_EQ(tries, before + 1);
        // Once the command has ended the tray's Start is enabled again.
        EXPECT_TRUE(f.TrayPopupMenuStart->isEnabled());
        EXPECT_FALSE(f.running);
        ExpectMapsEqualFreshRead(f, configDir);
    }
    // Every command did what it was asked.
    EXPECT_EQ(f.deviceNameById, (std::map<int, std::string>{{0, "VR03"}, {5, "VR09"}}));
    ASSERT_EQ(f.devicePorts.count("VR09"), 1u);
    std::vector<int> ports;
    for (const auto& [port, range] : f.devicePorts.at("VR09")) ports.push_back(port);
    // Port 300 was added, moved to 310, and VR09's range at 100 was deleted, leaving only 310.
    EXPECT_EQ(ports, std::vector<int>{310});

    f.TrayPopupMenuStart->trigger();
    // Triggered with no command open, Start now runs.
    EXPECT_TRUE(f.running);
    f.BtnStopServer->click();
    // Stopped, and the tick lets the stop take effect, so the fixture does not end with a running
    // server.
    Tick();
}

TEST_F(MainFormEditingTest, ServerNameUpdateWritesAtOnceAndCancelRestores) {
    PutConfig("MX01.ini", apptest::IniText({"[Config]", "ServerName=" + serverName, "T4=5000"}));
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {}, {}}});
    // The server file's bytes before the cancelled change; the cancel must write nothing.
    const std::string before = ConfigBytes("OstrelServer.xml");

    // Change, type, Cancel: the earlier name again, nothing written.
    Click(f.BtnChangeServerName);
    EXPECT_EQ(f.BtnChangeServerName->text(), "Update");
    EXPECT_FALSE(f.BtnCancelServerName->isHidden());
    EXPECT_TRUE(f.EditServerName->isEnabled());
    f.EditServerName->clear();
    QTest::keyClicks(f.EditServerName, "other");
    Click(f.BtnCancelServerName);
    EXPECT_EQ(f.EditServerName->text().toStdString(), serverName);
    EXPECT_EQ(f.BtnChangeServerName->text(), "Change");
    EXPECT_TRUE(f.BtnCancelServerName->isHidden());
    EXPECT_FALSE(f.EditServerName->isEnabled());
    EXPECT_EQ(ConfigBytes("OstrelServer.xml"), before);
    EXPECT_EQ(GlobalServerName, serverName);

    // An unsafe name is refused and the edit stays open.
    const auto files = FolderBytes(configDir);
    Click(f.BtnChangeServerName);
    f.EditServerName->setText("A:B");
    Click(f.BtnChangeServerName);
    EXPECT_EQ(TakeBoxes(), (Boxes{{"Warning! Invalid Server Name definition for Server[A:B].", "OstrelServer Error"}}));
    EXPECT_EQ(f.BtnChangeServerName->text(), "Update");
    EXPECT_FALSE(f.BtnCancelServerName->isHidden());
    EXPECT_EQ(FolderBytes(configDir), files);
    EXPECT_EQ(GlobalServerName, serverName);

    // Update: the files under the new name at once, hand-set keys kept; nothing read back.
    const std::string newName = serverName + "X";
    f.EditServerName->setText(QString::fromStdString(newName));
    Click(f.BtnChangeServerName);
    EXPECT_EQ(GlobalServerName, newName);
    EXPECT_EQ(f.serverNameText, newName);
    EXPECT_EQ(f.BtnChangeServerName->text(), "Change");
    EXPECT_FALSE(f.EditServerName->isEnabled());
    // rfind at position 0 checks that the file starts with the Ostrel element carrying the new
    // name.
    EXPECT_EQ(ConfigBytes("OstrelServer.xml").rfind("<Ostrel Name=\"" + newName + "\"", 0), 0u);
    EXPECT_EQ(Ini("MX01", "Config", "ServerName"), newName);
    // T4 was set by hand in MX01's ini and must survive the rewrite of ServerName.
    EXPECT_EQ(Ini("MX01", "Config", "T4"), "5000");
    ExpectMapsEqualFreshRead(f, configDir);

    // An empty name is refused as well: with it no write would happen, and every later edit
    // would be dropped without a word.
    const auto written = FolderBytes(configDir);
    Click(f.BtnChangeServerName);
    f.EditServerName->clear();
    Click(f.BtnChangeServerName);
    EXPECT_EQ(TakeBoxes(), (Boxes{{"Warning! Invalid Server Name definition for Server[].", "OstrelServer Error"}}));
    EXPECT_EQ(f.BtnChangeServerName->text(), "Update");
    EXPECT_EQ(GlobalServerName, newName);
    EXPECT_EQ(FolderBytes(configDir), written);
    Click(f.BtnCancelServerName);
    EXPECT_EQ(f.EditServerName->text().toStdString(), newName);

    // Blanks around the name are not part of it, as the reader reads the file.
    Click(f.BtnChangeServerName);
    f.EditServerName->setText(QString::fromStdString(" " + newName + "Y "));
    Click(f.BtnChangeServerName);
    // The blanks on both sides are dropped: " nameXY " is stored as "nameXY" in the global and in
    // MX01's ini.
    EXPECT_EQ(GlobalServerName, newName + "Y");
    EXPECT_EQ(Ini("MX01", "Config", "ServerName"), newName + "Y");
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(MainFormEditingTest, AutoStartupBoxWritesOnlyItsKey) {
    // A comment line and keys the form does not write, to show that the rest of the file is kept.
    PutOptions({"; hand-written", "RunVirodEzo=0", "AutoStartup=0", "Extra=keep"});
    TMainForm& f = MakeEditingForm({});
    const std::string before = ConfigBytes("OstrelServer.ini");
    ClickBox(f.CheckAutoStartServer);
    EXPECT_TRUE(f.autoStartup);
    std::string expected = before;
    // 13 is the length of "AutoStartup=0", so only the value's one character changes in the
    // expected bytes.
    expected.replace(expected.find("AutoStartup=0"), 13, "AutoStartup=1");
    EXPECT_EQ(ConfigBytes("OstrelServer.ini"), expected);
    ClickBox(f.CheckAutoStartServer);
    EXPECT_FALSE(f.autoStartup);
    // Clicking again restores the original bytes exactly, comment and order included.
    EXPECT_EQ(ConfigBytes("OstrelServer.ini"), before);
}

} // namespace

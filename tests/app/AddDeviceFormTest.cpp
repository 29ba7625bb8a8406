// The device dialog on real widgets: free ids and the name proposal, the type pages, the
// External box, the edit dialog's filling from a settings record, the COM list.
#include "app/AddDeviceFormUnit.h"
#include "app/SpinEdit.h"
#include "platform/SerialPorts.h"
#include "tests/app/support/EditingTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using apptest::Choose;
using apptest::ClickBox;
namespace fs = std::filesystem;

// Lists a combo box's item texts in order, so a test compares the whole list, order included, in
// one check.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

// A machine whose tty class folder lists ttyS0 (no UART), ttyS1 (a UART), ttyUSB0 and ttyACM2.
class AddDeviceFormTest : public ::testing::Test {
protected:
    // Builds a tty class folder in which only ttyS0 and ttyS1 have a type file, with 0 and 4. The
    // tests then expect the COM list 2, 101, 203, without ttyS0.
    AddDeviceFormTest() {
        for (const char* name : {"ttyS0", "ttyS1", "ttyUSB0", "ttyACM2"}) fs::create_directories(tty.Path() / name);
        testsupport::WriteBytes(tty.Path() / "ttyS0" / "type", "0\n");
        testsupport::WriteBytes(tty.Path() / "ttyS1" / "type", "4\n");
        platform::SetTtyClassFolder(tty.Str());
    }
    // Resets the folder setting so no later test reads this fixture's temporary folder.
    ~AddDeviceFormTest() override { platform::SetTtyClassFolder(""); }

    // Copies only the named types out of the full catalogue; at throws on an unknown name, so a
    // misspelled type fails the test at once.
    std::map<std::string, DeviceTypeData> Catalogue(std::initializer_list<const char*> types) const {
        std::map<std::string, DeviceTypeData> catalogue;
        for (const char* type : types) catalogue[type] = full.at(type);
        return catalogue;
    }

    // The visible type pages' names.
    static std::vector<std::string> ShownPages(const TAddDeviceForm& dialog) {
        // Tests isHidden, not isVisible, so the check works on a dialog that was never shown and
        // reports only the pages the dialog itself hid.
        std::vector<std::string> shown;
        for (const QGroupBox* page : {dialog.MxSetupPage, dialog.OmronSetupPage, dialog.OpcSetupPage,
                                      dialog.RS232SetupPage, dialog.TcpIpSetupPage, dialog.OthersSetupPage})
            if (!page->isHidden()) shown.push_back(page->objectName().toStdString());
        return shown;
    }

    // The temporary folder the constructor registers as the tty class folder.
    testsupport::TempDir tty{"tty"};
    const std::map<std::string, DeviceTypeData> full = apptest::FullCatalogue();
    // The three maps the dialog's constructors take; AddDevice fills them together so they always
    // agree with each other.
    std::map<int, std::string> idToName;
    std::map<int, std::string> idToType;
    std::map<std::string, int> nameToId;

    void AddDevice(const std::string& name, const std::string& type, int id) {
        idToName[id] = name;
        idToType[id] = type;
        nameToId[name] = id;
    }
};

// The catalogue is a map, so its types list alphabetically whatever order they are named in; the
// first, DCON, is chosen and picks both the name DCON01 and the RS232 page.
TEST_F(AddDeviceFormTest, AddDialogStartsWithTheDesignSettingsAndTheFirstType) {
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, Catalogue({"OMRON", "MX", "DCON"}));

    EXPECT_EQ(dialog.windowTitle(), "Add Device");
    EXPECT_EQ(Entries(dialog.ComboDeviceType), (QStringList{"DCON", "MX", "OMRON"}));
    EXPECT_EQ(dialog.ComboDeviceType->currentText(), "DCON");
    // With no device added, all 16 ids are offered and the list starts at 0.
    EXPECT_EQ(dialog.ComboDeviceId->count(), 16);
    EXPECT_EQ(dialog.ComboDeviceId->currentText(), "0");
    EXPECT_EQ(dialog.EditDeviceName->text(), "DCON01");
    EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{"RS232SetupPage"}));
    EXPECT_TRUE(dialog.labLinkType->isHidden());
    EXPECT_TRUE(dialog.ComboLinkType->isHidden());

    EXPECT_EQ(dialog.EditInterval->value(), 200);
    EXPECT_EQ(dialog.EditInterval->singleStep(), 50);
    EXPECT_EQ(dialog.EditInterval->maximum(), 100000);
    EXPECT_EQ(dialog.ComboRS232BaudRate->currentText(), "115200");
    EXPECT_EQ(dialog.ComboRS232DataBit->currentText(), "8");
    EXPECT_EQ(dialog.ComboRS232Parity->currentText(), "0 : None");
    EXPECT_EQ(dialog.ComboRS232StopBit->currentText(), "0 : 1");
    EXPECT_EQ(dialog.EditIp->text(), "127.0.0.1");
    EXPECT_EQ(dialog.EditTcpIpPort->text(), "5000");
    EXPECT_EQ(dialog.ComboOmronCPUTypes->currentText(), "C");

    // The watchdog: external, not restarting, 10 min 0 s with the spins off.
    EXPECT_TRUE(dialog.CheckExternalFlag->isChecked());
    // DCON keeps External checked but disabled, as the type table below shows for every type but
    // MX.
    EXPECT_FALSE(dialog.CheckExternalFlag->isEnabled()); // DCON
    EXPECT_FALSE(dialog.CheckSimulatorFlag->isChecked());
    EXPECT_FALSE(dialog.ConnectedTimeoutSetupPage->isHidden());
    EXPECT_FALSE(dialog.CheckAutoRestartFlag->isChecked());
    EXPECT_EQ(dialog.EditTimeoutMin->value(), 10);
    EXPECT_EQ(dialog.EditTimeoutSecond->value(), 0);
    EXPECT_FALSE(dialog.EditTimeoutMin->isEnabled());
    // Checking auto restart is what enables the two timeout spins.
    ClickBox(dialog.CheckAutoRestartFlag);
    EXPECT_TRUE(dialog.EditTimeoutMin->isEnabled());
    EXPECT_TRUE(dialog.EditTimeoutSecond->isEnabled());

    // The COM list comes from the machine: a UART, a USB adapter, a modem.
    EXPECT_EQ(Entries(dialog.ComboRS232ComPort), (QStringList{"2", "101", "203"}));

    // Typed text is upper-cased.
    dialog.EditDeviceName->clear();
    // Typed key by key through QTest, so this checks real keyboard input and not only a
    // programmatic setText.
    QTest::keyClicks(dialog.EditDeviceName, "plc_a1");
    EXPECT_EQ(dialog.EditDeviceName->text(), "PLC_A1");
}

// MX01 and MX01_0 are taken, so the proposal for id 0 appends "_0" until the name is free: MX01,
// then MX01_0, then MX01_0_0.
TEST_F(AddDeviceFormTest, ProposedNameSkipsTakenNames) {
    AddDevice("MX01", "MX", 3);
    AddDevice("MX01_0", "MX", 4);
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, Catalogue({"MX", "OMRON"}));
    EXPECT_EQ(dialog.ComboDeviceId->currentText(), "0");
    EXPECT_EQ(dialog.EditDeviceName->text(), "MX01_0_0");
    // Id 3 belongs to MX01 and is not offered.
    EXPECT_FALSE(Entries(dialog.ComboDeviceId).contains("3"));

    // Id 9 proposes MX10: the number in the name is the id plus one, as id 0 gave MX01 and DCON01.
    Choose(dialog.ComboDeviceId, "9");
    EXPECT_EQ(dialog.EditDeviceName->text(), "MX10");
    // Another type proposes anew, over what was typed.
    dialog.EditDeviceName->setText("TYPED");
    Choose(dialog.ComboDeviceType, "OMRON");
    // The new type keeps id 9's number with its own name.
    EXPECT_EQ(dialog.EditDeviceName->text(), "OMRON10");
}

// With every id taken the id list is empty, yet a name is still proposed from the only type with
// number 01.
TEST_F(AddDeviceFormTest, WithEveryIdTakenTheListIsEmpty) {
    for (int id = 0; id < 16; ++id) AddDevice("D" + std::to_string(id), "MX", id);
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, Catalogue({"MX"}));
    EXPECT_EQ(dialog.ComboDeviceId->count(), 0);
    EXPECT_EQ(dialog.EditDeviceName->text(), "MX01");
}

TEST_F(AddDeviceFormTest, EachTypeShowsItsPageAndOnlyMxLeavesExternalEnabled) {
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, full);
    struct Case {
        const char* type;
        const char* page;
        bool externalEnabled;
        bool linkType;
    };
    // Each row gives the type, the one page it shows, whether External stays enabled and whether
    // the link-type label and box show; only MODBUS has a link type.
    const Case cases[] = {
        {"MX", "MxSetupPage", true, false},         {"OMRON", "OmronSetupPage", false, false},
        {"OPC", "OpcSetupPage", false, false},      {"DCON", "RS232SetupPage", false, false},
        {"MODBUS", "RS232SetupPage", false, true},  {"VIRTUAL", "OthersSetupPage", false, false},
        {"OTHERS", "OthersSetupPage", false, false},
    };
    for (const Case& c : cases) {
        // Names the type in any failure inside the loop, since every row runs in the same test.
        SCOPED_TRACE(c.type);
        Choose(dialog.ComboDeviceType, c.type);
        EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{c.page}));
        EXPECT_EQ(dialog.CheckExternalFlag->isEnabled(), c.externalEnabled);
        EXPECT_EQ(dialog.labLinkType->isHidden(), !c.linkType);
        EXPECT_EQ(dialog.ComboLinkType->isHidden(), !c.linkType);
    }

    // MODBUS: the link type picks the serial or the TCP page.
    Choose(dialog.ComboDeviceType, "MODBUS");
    EXPECT_EQ(Entries(dialog.ComboLinkType), (QStringList{"RTU", "TCP"}));
    EXPECT_EQ(dialog.ComboLinkType->currentText(), "RTU");
    // Switching the link type swaps the page while the device type stays MODBUS.
    Choose(dialog.ComboLinkType, "TCP");
    EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{"TcpIpSetupPage"}));
    Choose(dialog.ComboLinkType, "RTU");
    EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{"RS232SetupPage"}));

    // External unchecked on MX stays unchecked, but disabled, on OMRON.
    Choose(dialog.ComboDeviceType, "MX");
    // Unchecking External on MX hides the connected-timeout page.
    ClickBox(dialog.CheckExternalFlag);
    EXPECT_FALSE(dialog.CheckExternalFlag->isChecked());
    EXPECT_TRUE(dialog.ConnectedTimeoutSetupPage->isHidden());
    // Moving to OMRON disables External but does not check it again; the user's choice survives
    // the type change.
    Choose(dialog.ComboDeviceType, "OMRON");
    EXPECT_FALSE(dialog.CheckExternalFlag->isChecked());
    EXPECT_FALSE(dialog.CheckExternalFlag->isEnabled());
}

// The COM port chosen under DCON survives the switch to MODBUS, which shows the same RS232 page.
TEST_F(AddDeviceFormTest, DconKeepsTheChosenComPortAcrossTypeChanges) {
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, full);
    Choose(dialog.ComboDeviceType, "DCON");
    // With nothing chosen yet the index is -1, even though the list has three entries.
    EXPECT_EQ(dialog.ComboRS232ComPort->currentIndex(), -1); // none chosen before
    Choose(dialog.ComboRS232ComPort, "101");
    Choose(dialog.ComboDeviceType, "MODBUS");
    EXPECT_EQ(dialog.ComboRS232ComPort->currentText(), "101");
    EXPECT_EQ(dialog.ChosenComPort(), 101);
}

TEST_F(AddDeviceFormTest, EditDialogShowsTheDeviceAndItsSettings) {
    AddDevice("MX01", "MX", 0);
    AddDevice("MX01_0", "MX", 4);
    AddDevice("OM07", "OMRON", 6);
    std::map<std::string, DeviceConfigData> settings;
    DeviceConfigData& mx = settings["MX01"];
    mx.LinkType = "EasyIF";
    mx.Interval = 350;
    mx.External = false;
    mx.Simulator = true;
    mx.AutoRestart = true;
    // 630 seconds are expected to show as 10 min and 30 s in the two spins.
    mx.TimeoutValue = 630;
    mx.LogicalStationNumber = 7;

    // The constructor with a settings map and an id opens the edit dialog for that id's device,
    // here MX01 at id 0.
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, settings, 0, full);
    EXPECT_EQ(dialog.windowTitle(), "Edit Device");
    EXPECT_EQ(dialog.ComboDeviceId->currentText(), "0");
    // Id 4 belongs to MX01_0, another device, so it stays out of the list, while the edited
    // device's own id 0 is offered and chosen.
    EXPECT_FALSE(Entries(dialog.ComboDeviceId).contains("4"));
    EXPECT_EQ(dialog.ComboDeviceType->currentText(), "MX");
    EXPECT_EQ(dialog.EditDeviceName->text(), "MX01");
    EXPECT_EQ(dialog.EditInterval->value(), 350);
    EXPECT_EQ(dialog.EditMxStationNo->value(), 7);
    EXPECT_TRUE(dialog.CheckSimulatorFlag->isChecked());
    EXPECT_FALSE(dialog.CheckExternalFlag->isChecked());
    EXPECT_TRUE(dialog.CheckExternalFlag->isEnabled());
    EXPECT_TRUE(dialog.ConnectedTimeoutSetupPage->isHidden());
    EXPECT_TRUE(dialog.CheckAutoRestartFlag->isChecked());
    EXPECT_TRUE(dialog.EditTimeoutMin->isEnabled());
    EXPECT_EQ(dialog.EditTimeoutMin->value(), 10);
    EXPECT_EQ(dialog.EditTimeoutSecond->value(), 30);
    // The edited device is removed from the dialog's copies of the maps, which is why its own id
    // and name count as free.
    EXPECT_EQ(dialog.idToName.count(0), 0u);
    EXPECT_EQ(dialog.nameToId.count("MX01"), 0u);

    // Its own name counts as free: the type chosen again proposes it.
    Choose(dialog.ComboDeviceType, "MX");
    EXPECT_EQ(dialog.EditDeviceName->text(), "MX01");
}

TEST_F(AddDeviceFormTest, EditDialogFillsEachTypesPage) {
    AddDevice("OM01", "OMRON", 1);
    AddDevice("OPC01", "OPC", 2);
    AddDevice("DC01", "DCON", 3);
    AddDevice("MB01", "MODBUS", 4);
    AddDevice("VR01", "VIRTUAL", 5);
    std::map<std::string, DeviceConfigData> settings;
    DeviceConfigData& omron = settings["OM01"];
    omron.LinkType = "CV";
    omron.NetID = 1;
    omron.NodeID = 2;
    omron.UnitID = 3;
    settings["OPC01"].OpcMachineName = "HOST";
    settings["OPC01"].OpcServerName = "SIM.1";
    for (const char* serial : {"DC01", "MB01"}) {
        DeviceConfigData& s = settings[serial];
        s.ComPort = 5; // gone from the machine
        s.BaudRate = 9600;
        s.Parity = 2;
        s.DataBit = 7;
        s.StopBit = 1;
    }
    settings["MB01"].LinkType = "TCP";
    settings["MB01"].IP = "10.0.0.9";
    settings["MB01"].Port = "502";

    {
        // The OMRON CPU type is read from the record's LinkType field: "CV" is chosen from it.
        TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, settings, 1, full);
        EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{"OmronSetupPage"}));
        EXPECT_EQ(dialog.ComboOmronCPUTypes->currentText(), "CV");
        EXPECT_EQ(dialog.EditOmronNetId->value(), 1);
        EXPECT_EQ(dialog.EditOmronNodeId->value(), 2);
        EXPECT_EQ(dialog.EditOmronUnitId->value(), 3);
        EXPECT_TRUE(dialog.CheckExternalFlag->isChecked());
        EXPECT_FALSE(dialog.CheckExternalFlag->isEnabled());
    }
    {
        TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, settings, 2, full);
        EXPECT_EQ(dialog.EdiOpcMachineName->text(), "HOST");
        EXPECT_EQ(dialog.EdiOpcServerName->text(), "SIM.1");
    }
    {
        // The stored COM port is gone: nothing chosen, and the stored number is kept.
        TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, settings, 3, full);
        EXPECT_EQ(Entries(dialog.ComboRS232ComPort), (QStringList{"2", "101", "203"}));
        EXPECT_EQ(dialog.ComboRS232ComPort->currentIndex(), -1);
        // ChosenComPort gives the stored 5 while no list entry is chosen, and the chosen entry's
        // number once one is.
        EXPECT_EQ(dialog.ChosenComPort(), 5);
        EXPECT_EQ(dialog.ComboRS232BaudRate->currentText(), "9600");
        // Parity 2 and stop bit 1 pick the entries that start with those numbers: "2 : Even" and
        // "1 : 1.5".
        EXPECT_EQ(dialog.ComboRS232Parity->currentText(), "2 : Even");
        EXPECT_EQ(dialog.ComboRS232DataBit->currentText(), "7");
        EXPECT_EQ(dialog.ComboRS232StopBit->currentText(), "1 : 1.5");
        Choose(dialog.ComboRS232ComPort, "203");
        EXPECT_EQ(dialog.ChosenComPort(), 203);
    }
    {
        // MODBUS over TCP shows the TCP page at once.
        TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, settings, 4, full);
        EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{"TcpIpSetupPage"}));
        EXPECT_EQ(dialog.ComboLinkType->currentText(), "TCP");
        EXPECT_EQ(dialog.EditIp->text(), "10.0.0.9");
        EXPECT_EQ(dialog.EditTcpIpPort->text(), "502");
        // The stored COM port is kept even though the TCP page is the one shown.
        EXPECT_EQ(dialog.ChosenComPort(), 5);
    }
    {
        // Without a record the controls keep their design settings.
        TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, settings, 5, full);
        EXPECT_EQ(dialog.EditDeviceName->text(), "VR01");
        EXPECT_EQ(ShownPages(dialog), (std::vector<std::string>{"OthersSetupPage"}));
        // VR01 has no settings record, so the interval stays at the design value 200.
        EXPECT_EQ(dialog.EditInterval->value(), 200);
        EXPECT_FALSE(dialog.CheckExternalFlag->isEnabled());
    }
}

// Made with only a parent, the dialog gets no catalogue and no maps: no types, no page, empty
// maps.
TEST_F(AddDeviceFormTest, PlainDialogShowsNoPage) {
    TAddDeviceForm dialog(nullptr);
    EXPECT_TRUE(ShownPages(dialog).empty());
    EXPECT_EQ(dialog.ComboDeviceType->count(), 0);
    EXPECT_TRUE(dialog.idToName.empty());
}

// The same dialog is shown twice, and each button closes it with its own result. OK is the default
// button, so Enter accepts.
TEST_F(AddDeviceFormTest, OkAndCancelCloseWithTheirResults) {
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, full);
    dialog.show();
    QTest::mouseClick(dialog.BtnOk, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(dialog.BtnOk->isDefault());
    dialog.show();
    QTest::mouseClick(dialog.BtnCancel, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
}

TEST_F(AddDeviceFormTest, PictureOfEachTypePage) {
    TAddDeviceForm dialog(nullptr, idToName, idToType, nameToId, full);
    // The size before any type change; every page shot below must keep it.
    const QSize frame = dialog.size();
    struct Shot {
        const char* type;
        const char* linkType;
        const char* name;
    };
    const Shot shots[] = {
        {"MX", nullptr, "device_dialog_mx"},          {"OMRON", nullptr, "device_dialog_omron"},
        {"OPC", nullptr, "device_dialog_opc"},        {"DCON", nullptr, "device_dialog_dcon"},
        {"MODBUS", "RTU", "device_dialog_modbus_rtu"}, {"MODBUS", "TCP", "device_dialog_modbus_tcp"},
        {"VIRTUAL", nullptr, "device_dialog_virtual"}, {"OTHERS", nullptr, "device_dialog_others"},
    };
    for (const Shot& shot : shots) {
        Choose(dialog.ComboDeviceType, shot.type);
        // MODBUS is shot twice, once per link type, because each link type shows a different page.
        if (shot.linkType) Choose(dialog.ComboLinkType, shot.linkType);
        // DialogScreenshot returns the path of the file it wrote, which must exist after each
        // shot.
        EXPECT_TRUE(fs::exists(apptest::DialogScreenshot(dialog, shot.name)));
        EXPECT_EQ(dialog.size(), frame) << shot.name; // a fixed frame
    }
}

} // namespace

// The port range commands through their buttons and the port dialog: the MX alignment, the OPC
// tag and group checks, the overlap check, the range check, and that the maps equal a fresh
// read of the files afterwards with the device's node selected again.
#include "app/AddDeviceFormUnit.h"
#include "app/AddMemoryPortFormUnit.h"
#include "app/SpinEdit.h"
#include "app/UiPrompts.h"
#include "platform/MessageBox.h"
#include "tests/app/support/EditingTestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <gtest/gtest.h>

namespace {

using apptest::Choose;
using apptest::ClickBox;
using apptest::ExpectMapsEqualFreshRead;
using apptest::FolderBytes;
namespace fs = std::filesystem;

using Boxes = std::vector<std::pair<std::string, std::string>>;

const std::string kGroupWarning = "Warning! Group ID 'G1' Is Definition!\n\n Please check is OK or Not!";

class PortRangeEditingTest : public apptest::EditingTest {
protected:
    // MX01 and OPC01 without ranges; VR01 owns ports 12 and 100 to 102.
    TMainForm& MakeForm3() {
        return MakeEditingForm({{"MX01", "MX", 0, {}, {}},
                                {"OPC01", "OPC", 1, {}, {}},
                                {"VR01", "VIRTUAL", 5, {{12}, {100, 3}}, {}}});
    }

    // Adds a range to the selected device through the Add button.
    void AddRange(int port, int extension, bool input, std::function<void(TAddMemoryPortForm&)> more = nullptr) {
        OnPortDialog([=](TAddMemoryPortForm& d) {
            d.SpinPortNumber->setValue(port);
            ClickBox(input ? d.CheckIsInputInput : d.CheckIsInputOutput);
            d.SpinExtension->setValue(extension);
            if (more) more(d);
        });
        Click(form->BtnAddMemory);
    }

    void AddOpcRange(int port, bool input, const char* group, const char* tag) {
        AddRange(port, 1, input, [=](TAddMemoryPortForm& d) {
            d.EditOpcGroupId->setText(group);
            d.EditOpcTag->setText(tag);
        });
    }

    void ExpectDeviceSelected(const std::string& name) {
        ASSERT_NE(SelectedNode(), nullptr);
        EXPECT_EQ(SelectedNode()->text(0).toStdString(), name);
    }
};

TEST_F(PortRangeEditingTest, MxBitAreaAddressIsAlignedToSixteen) {
    TMainForm& f = MakeForm3();
    SelectDevice("MX01");
    AddRange(20, 16, true, [](TAddMemoryPortForm& d) {
        Choose(d.ComboDeviceArea, "X");
        d.SpinDeviceAddress->setValue(0x13);
    });
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "Warning! [X0x00000013] is not allowed!\n\nIt should be in the base of 16!");
    EXPECT_EQ(prompts.boxes[0].caption, "Warning");
    EXPECT_EQ(prompts.boxes[0].flags, platform::MbOk | platform::MbIconWarning);
    const MainFormConfig::DevicePortData& range = f.devicePorts.at("MX01").at(20);
    EXPECT_EQ(range.Area, "X");
    EXPECT_EQ(range.Address, 0x10);
    EXPECT_EQ(range.Extension, 16);
    EXPECT_TRUE(range.IsInput);
    EXPECT_NE(ConfigBytes("MX01.xml").find("<Block Device=\"X\" Address=\"0x10\" Port=\"00020\" Extension=\"16\""),
              std::string::npos);
    ExpectDeviceSelected("MX01");
    ExpectMapsEqualFreshRead(f, configDir);

    // A word area takes any address; an aligned bit address shows nothing.
    prompts.boxes.clear();
    AddRange(40, 2, false, [](TAddMemoryPortForm& d) {
        Choose(d.ComboDeviceArea, "D");
        d.SpinDeviceAddress->setValue(0x13);
    });
    AddRange(50, 1, false, [](TAddMemoryPortForm& d) {
        Choose(d.ComboDeviceArea, "Y");
        d.SpinDeviceAddress->setValue(0x20);
    });
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(f.devicePorts.at("MX01").at(40).Address, 0x13);
    EXPECT_EQ(f.devicePorts.at("MX01").at(50).Address, 0x20);
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(PortRangeEditingTest, OpcTagMustBeNewAndGroupOfTheOtherDirectionWarnsOnce) {
    TMainForm& f = MakeForm3();
    SelectDevice("OPC01");
    AddOpcRange(200, false, "G1", "T1");
    AddOpcRange(201, false, "G1", "T2");
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(f.devicePorts.at("OPC01").size(), 2u);

    // Two output ranges of group G1: one warning for the input range, which is stored.
    AddOpcRange(300, true, "G1", "T3");
    EXPECT_EQ(TakeBoxes(), (Boxes{{kGroupWarning, "Warning"}}));
    ASSERT_EQ(f.devicePorts.at("OPC01").count(300), 1u);
    EXPECT_EQ(f.devicePorts.at("OPC01").at(300).GroupId, "G1");
    EXPECT_EQ(f.devicePorts.at("OPC01").at(300).Tag, "T3");
    ExpectMapsEqualFreshRead(f, configDir);

    // A tag in use is refused, and so is an empty tag while another range (VR01's) has none.
    const auto ports = f.devicePorts;
    AddOpcRange(400, true, "G2", "T1");
    EXPECT_EQ(TakeBoxes(), (Boxes{{"Warning! Tag 'T1' Is Definition!\n\n Please check is OK or Not!", "Warning"}}));
    AddOpcRange(400, true, "G2", "");
    EXPECT_EQ(TakeBoxes(), (Boxes{{"Warning! Tag '' Is Definition!\n\n Please check is OK or Not!", "Warning"}}));
    EXPECT_EQ(f.devicePorts, ports);
    ExpectDeviceSelected("OPC01");
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(PortRangeEditingTest, EditWarnsForEveryGroupRangeOfTheOtherDirection) {
    TMainForm& f = MakeForm3();
    SelectDevice("OPC01");
    AddOpcRange(200, false, "G1", "T1");
    AddOpcRange(201, false, "G1", "T2");
    AddOpcRange(300, true, "G2", "T3");
    EXPECT_TRUE(TakeBoxes().empty());

    // The dialog shows the range; moving it into group G1 warns once per output range.
    SelectPortRow("OPC01", 300);
    OnPortDialog([](TAddMemoryPortForm& d) {
        EXPECT_EQ(d.windowTitle(), "Edit Memory Port");
        EXPECT_EQ(d.SpinPortNumber->value(), 300);
        EXPECT_TRUE(d.InputChosen());
        EXPECT_EQ(d.EditOpcTag->text(), "T3");
        d.EditOpcGroupId->setText("G1");
        d.SpinPortNumber->setValue(301);
    });
    Click(f.BtnEditMemory);
    EXPECT_EQ(TakeBoxes(), (Boxes{{kGroupWarning, "Warning"}, {kGroupWarning, "Warning"}}));
    EXPECT_EQ(f.devicePorts.at("OPC01").count(300), 0u);
    EXPECT_EQ(f.devicePorts.at("OPC01").at(301).GroupId, "G1");
    EXPECT_EQ(f.devicePorts.at("OPC01").at(301).Tag, "T3"); // its own tag is not a clash
    ExpectDeviceSelected("OPC01");
    ExpectMapsEqualFreshRead(f, configDir);

    // Another range's tag is refused.
    const auto ports = f.devicePorts;
    SelectPortRow("OPC01", 301);
    OnPortDialog([](TAddMemoryPortForm& d) { d.EditOpcTag->setText("T1"); });
    Click(f.BtnEditMemory);
    const Boxes boxes = TakeBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), (std::pair<std::string, std::string>{
                                "Warning! Tag 'T1' Is Definition!\n\n Please check is OK or Not!", "Warning"}));
    EXPECT_EQ(f.devicePorts, ports);
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(PortRangeEditingTest, EditedRangeMayOverlapItsOwnPorts) {
    PutConfig("MX01.xml", "<PLC><Input><Block Device=\"D\" Address=\"0\" Port=\"10\" Extension=\"5\" WriteOnly=\"0\"/>"
                          "</Input><Output></Output></PLC>");
    TMainForm& f = MakeEditingForm({{"MX01", "MX", 0, {{10, 5}}, {}}, {"VR01", "VIRTUAL", 5, {{100, 3}}, {}}});

    // 10..14 into 12..16: 15 and 16 are free.
    SelectPortRow("MX01", 10);
    OnPortDialog([](TAddMemoryPortForm& d) {
        EXPECT_EQ(d.SpinExtension->value(), 5);
        EXPECT_EQ(d.ComboDeviceArea->currentText(), "D");
        d.SpinPortNumber->setValue(12);
    });
    Click(f.BtnEditMemory);
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(f.devicePorts.at("MX01").count(10), 0u);
    EXPECT_EQ(f.devicePorts.at("MX01").at(12).Extension, 5);
    EXPECT_EQ(f.portOwners.count(10), 0u);
    EXPECT_EQ(f.portOwners.at(16).DeviceName, "MX01");
    ExpectDeviceSelected("MX01");
    ExpectMapsEqualFreshRead(f, configDir);

    // Into another device's ports: refused at the first, nothing stored.
    const auto ports = f.devicePorts;
    SelectPortRow("MX01", 12);
    OnPortDialog([](TAddMemoryPortForm& d) { d.SpinPortNumber->setValue(98); });
    Click(f.BtnEditMemory);
    EXPECT_EQ(TakeBoxes(), (Boxes{{"Warning! Multi port definition for Port[100], Device[MX01].", "OstrelServer Error"}}));
    EXPECT_EQ(f.devicePorts, ports);
    ExpectMapsEqualFreshRead(f, configDir);
}

// The dialog offers the areas of the range's direction only; an edit shows the stored area
// whichever direction it serves, and OK without a change writes the range back as it was.
TEST_F(PortRangeEditingTest, EditShowsAndKeepsTheAreaOfARangeOfEitherDirection) {
    PutConfig(MainFormConfig::kDeviceTypesFileName, apptest::FullCatalogueText());
    servertest::ServerXml xml;
    xml.devices = {{"MB1", "MODBUS", 0, {{10, 2}}, {{30, 2}, {40}, {50}, {60}}}};
    PutServerFile(xml);
    PutConfig("MB1.xml", "<PLC><Input><Block Device=\"IR\" Address=\"3\" Port=\"10\" Extension=\"2\" SlaveId=\"1\"/></Input>"
                         "<Output><Block Device=\"CO\" Address=\"7\" Port=\"30\" Extension=\"2\" SlaveId=\"1\"/>"
                         "<Block Device=\"HR\" Address=\"9\" Port=\"40\" Extension=\"1\" SlaveId=\"1\"/>"
                         "<Block Device=\"co\" Address=\"1\" Port=\"50\" Extension=\"1\" SlaveId=\"1\"/>"
                         "<Block Device=\"DI\" Address=\"2\" Port=\"60\" Extension=\"1\" SlaveId=\"1\"/></Output></PLC>");
    TMainForm& f = MakeForm();
    ASSERT_EQ(TakeBoxes(), Boxes{});
    const auto ports = f.devicePorts;

    const struct {
        int port;
        const char* area; // IR serves inputs only, CO outputs only, HR both; the list lacks co and DI
        bool input;
    } ranges[] = {{10, "IR", true}, {30, "CO", false}, {40, "HR", false}, {50, "co", false}, {60, "DI", false}};
    for (const auto& range : ranges) {
        SCOPED_TRACE(range.area);
        SelectPortRow("MB1", range.port);
        OnPortDialog([&](TAddMemoryPortForm& d) {
            EXPECT_EQ(d.ComboDeviceArea->currentText().toStdString(), range.area);
            EXPECT_EQ(d.InputChosen(), range.input);
        });
        Click(f.BtnEditMemory);
        EXPECT_EQ(TakeBoxes(), Boxes{});
        EXPECT_EQ(f.devicePorts.at("MB1").at(range.port).Area, range.area);
    }
    EXPECT_EQ(f.devicePorts, ports);
    ExpectMapsEqualFreshRead(f, configDir);
}

// Numbers a block file holds beyond what the dialog lets be typed (a range wider than 65535
// ports, an address past the catalogue's maximum) are shown, and kept by an edit that changes
// nothing.
TEST_F(PortRangeEditingTest, EditKeepsStoredNumbersBeyondTheDialogsBounds) {
    PutConfig(MainFormConfig::kDeviceTypesFileName, apptest::FullCatalogueText());
    servertest::ServerXml xml;
    xml.devices = {{"MB1", "MODBUS", 0, {}, {{100, 70000}}}};
    PutServerFile(xml);
    PutConfig("MB1.xml", "<PLC><Output><Block Device=\"HR\" Address=\"70000\" Port=\"100\" Extension=\"70000\" "
                         "SlaveId=\"200000\"/></Output></PLC>");
    TMainForm& f = MakeForm();
    ASSERT_EQ(TakeBoxes(), Boxes{});
    const auto ports = f.devicePorts;

    SelectPortRow("MB1", 100);
    OnPortDialog([&](TAddMemoryPortForm& d) {
        EXPECT_EQ(d.SpinExtension->value(), 70000);
        EXPECT_EQ(d.SpinDeviceAddress->value(), 70000);
        EXPECT_EQ(d.SpinModbusSlaveId->value(), 200000);
    });
    Click(f.BtnEditMemory);
    EXPECT_EQ(TakeBoxes(), Boxes{});
    EXPECT_EQ(f.devicePorts, ports);
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(PortRangeEditingTest, DeleteAsksAndYesRemovesTheRange) {
    TMainForm& f = MakeForm3();
    const Snapshot before = TakeSnapshot();
    const Boxes question{{"Port[100] on device 'VR01' will be deleted!\n\nAre you sure?", "Warning"}};

    SelectPortRow("VR01", 100);
    prompts.answers.push_back(platform::IdNo);
    Click(f.BtnDeleteMemory);
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].flags, platform::MbYesNo | platform::MbIconWarning);
    EXPECT_EQ(TakeBoxes(), question);
    ExpectUnchanged(before);

    SelectPortRow("VR01", 100);
    prompts.answers.push_back(platform::IdYes);
    Click(f.BtnDeleteMemory);
    EXPECT_EQ(TakeBoxes(), question);
    EXPECT_EQ(f.devicePorts.at("VR01").count(100), 0u);
    EXPECT_EQ(f.devicePorts.at("VR01").count(12), 1u);
    EXPECT_EQ(f.portOwners.count(101), 0u);
    ExpectDeviceSelected("VR01");
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(PortRangeEditingTest, OverlappingRangeIsRefusedAtItsFirstTakenPort) {
    TMainForm& f = MakeForm3();
    SelectDevice("MX01");
    const auto ports = f.devicePorts;
    AddRange(10, 5, true, [](TAddMemoryPortForm& d) { Choose(d.ComboDeviceArea, "D"); });
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text, "Warning! Multi port definition for Port[12], Device[MX01].");
    EXPECT_EQ(prompts.boxes[0].caption, "OstrelServer Error");
    EXPECT_EQ(prompts.boxes[0].flags, platform::MbOk | platform::MbIconError);
    EXPECT_EQ(f.devicePorts, ports);
    EXPECT_EQ(f.portOwners.at(12).DeviceName, "VR01");
    EXPECT_EQ(f.portOwners.count(10), 0u);
    ExpectDeviceSelected("MX01");
    ExpectMapsEqualFreshRead(f, configDir);
}

TEST_F(PortRangeEditingTest, RangeOutsideThePortTableIsRefusedAndNothingWritten) {
    TMainForm& f = MakeForm3();
    SelectDevice("MX01");
    const Snapshot before = TakeSnapshot();
    struct Case {
        int port, extension;
        const char* text;
    };
    const Case cases[] = {
        {100000, 1, "Warning! Invalid port definition for Port[100000], Extension[1], Device[MX01]."},
        {99998, 5, "Warning! Invalid port definition for Port[99998], Extension[5], Device[MX01]."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        AddRange(c.port, c.extension, false, [](TAddMemoryPortForm& d) { Choose(d.ComboDeviceArea, "D"); });
        EXPECT_EQ(TakeBoxes(), (Boxes{{c.text, "OstrelServer Error"}}));
        ExpectUnchanged(before);
    }
    // The last port of the table is fine.
    AddRange(99995, 5, false, [](TAddMemoryPortForm& d) { Choose(d.ComboDeviceArea, "D"); });
    EXPECT_TRUE(TakeBoxes().empty());
    EXPECT_EQ(f.portOwners.at(99999).DeviceName, "MX01");
    ExpectMapsEqualFreshRead(f, configDir);
}

// The real boxes over the scripted dialogs.
class RealBoxes final : public UiPrompts {
public:
    explicit RealBoxes(UiPrompts& dialogs) : dialogs_(dialogs) {}
    int Ask(const std::string& text, const std::string& caption, unsigned flags) override {
        return real_.Ask(text, caption, flags);
    }
    int RunModal(QDialog& dialog) override { return dialogs_.RunModal(dialog); }

private:
    UiPrompts& dialogs_;
    QtPrompts real_;
};

std::string NotAllowed(const std::string& what, const std::string& text) {
    return "Warning! " + what + " '" + text + "' Is Not Allowed!\n\n It may not hold '\"', '<', '>' or control characters!";
}

// The block file holds the OPC tag and group id between double quotes without escaping: with
// '>' its reader could not read it and every range of the device would go, with '"' the value
// would be cut. Such a value is refused where it is typed, and nothing is written.
TEST_F(PortRangeEditingTest, OpcTagOrGroupTheBlockFileCannotHoldIsRefused) {
    TMainForm& f = MakeForm3();
    SelectDevice("OPC01");
    AddOpcRange(200, false, "G1", "T1");
    ASSERT_TRUE(TakeBoxes().empty());
    ASSERT_EQ(f.devicePorts.at("OPC01").count(200), 1u);
    const Snapshot before = TakeSnapshot();

    struct Case {
        const char* group;
        const char* tag;
        std::string box;
    };
    const Case cases[] = {
        {"G1", "A>B", NotAllowed("Tag", "A>B")},
        {"G1", "A<B", NotAllowed("Tag", "A<B")},
        {"G1", "A\"B", NotAllowed("Tag", "A\"B")},
        {"G>1", "T2", NotAllowed("Group ID", "G>1")},
        {"G\"1", "T2", NotAllowed("Group ID", "G\"1")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        AddOpcRange(300, true, c.group, c.tag);
        EXPECT_EQ(TakeBoxes(), (Boxes{{c.box, "Warning"}}));
        ExpectUnchanged(before);

        SelectPortRow("OPC01", 200);
        OnPortDialog([&c](TAddMemoryPortForm& d) {
            d.EditOpcGroupId->setText(c.group);
            d.EditOpcTag->setText(c.tag);
        });
        Click(f.BtnEditMemory);
        EXPECT_EQ(TakeBoxes(), (Boxes{{c.box, "Warning"}}));
        ExpectUnchanged(before);
        SelectDevice("OPC01");
    }

    // The refusal as the operator sees it.
    RealBoxes real(prompts);
    apptest::PromptScope scope(real);
    std::vector<std::string> texts;
    std::string shot;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        texts.push_back(box->text().toStdString());
        shot = apptest::SaveScreenshot(*box, "port_range_opc_tag_refused");
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start(5);
    AddOpcRange(300, true, "G1", "A>B");
    watcher.stop();
    EXPECT_EQ(texts, (std::vector<std::string>{NotAllowed("Tag", "A>B")}));
    EXPECT_TRUE(fs::exists(shot)) << shot;
    ExpectUnchanged(before);
}

TEST_F(PortRangeEditingTest, PortCommandsNeedADeviceNode) {
    TMainForm& f = MakeForm3();
    OnPortDialog(nullptr);
    for (QTreeWidgetItem* node : {f.serverNode, f.deviceRootNode, f.serviceNode}) {
        f.TreeView1->setCurrentItem(node);
        Click(f.BtnAddMemory);
    }
    EXPECT_EQ(dialogsRun, 0);

    // A dialog closed with Cancel changes nothing.
    const auto files = FolderBytes(configDir);
    SelectDevice("MX01");
    OnPortDialog([](TAddMemoryPortForm& d) { d.SpinPortNumber->setValue(500); }, false);
    Click(f.BtnAddMemory);
    EXPECT_EQ(dialogsRun, 1);
    EXPECT_EQ(FolderBytes(configDir), files);
    EXPECT_TRUE(f.devicePorts.at("MX01").empty());
}

// A device whose block file does not read keeps its ranges, unbound, and the file is not written
// over: a change to those ranges, or a new name for the device, could not reach that file and
// would be lost, so the commands refuse it before any dialog or question. Its settings, and
// every other device, can still be edited; those saves keep its ranges and leave its file.
TEST_F(PortRangeEditingTest, ADeviceWhoseBlockFileDoesNotReadKeepsItsRangesAndRefusesChangesToThem) {
    PutConfig(MainFormConfig::kDeviceTypesFileName, apptest::FullCatalogueText());
    servertest::ServerXml xml;
    xml.devices = {{"MX01", "MX", 0, {}, {}}, {"MX02", "MX", 2, {{50, 2}}, {}}};
    PutServerFile(xml);
    const std::string cutShort = "<PLC>\r\n    <Input>\r\n        <Block Device=\"D\" Address=\"7\" Port=\"00050\"";
    PutConfig("MX02.xml", cutShort);
    TMainForm& f = MakeForm();
    const std::string file = (fs::weakly_canonical(configDir) / "MX02.xml").string();
    EXPECT_EQ(TakeBoxes(), (Boxes{{"Warning! Block file " + file +
                                       " of Device[MX02] can not be read (line 3: the text ends inside the tag <Block> of line 3): "
                                       "the device's port ranges stay as they are, unbound, and the file is not written "
                                       "until it reads again.",
                                   "Warning"}}));
    ASSERT_EQ(f.devicePorts.at("MX02").count(50), 1u);
    EXPECT_EQ(f.devicePorts.at("MX02").at(50).Area, "");
    EXPECT_EQ(f.portOwners.at(51).DeviceName, "MX02");

    const Boxes refused{{"Warning! Block file " + file +
                             " of Device[MX02] can not be read: its port ranges can not be changed until it reads again!",
                         "Warning"}};
    const Snapshot before = TakeSnapshot();
    OnPortDialog([](TAddMemoryPortForm& d) { d.SpinPortNumber->setValue(60); });
    SelectDevice("MX02");
    Click(f.BtnAddMemory);
    EXPECT_EQ(TakeBoxes(), refused);
    SelectPortRow("MX02", 50);
    Click(f.BtnEditMemory);
    EXPECT_EQ(TakeBoxes(), refused);
    SelectPortRow("MX02", 50);
    Click(f.BtnDeleteMemory);  // refused before its question
    EXPECT_EQ(TakeBoxes(), refused);
    EXPECT_EQ(dialogsRun, 0);
    ExpectUnchanged(before);

    SelectDeviceRow("MX02");
    OnDeviceDialog([](TAddDeviceForm& d) { d.EditDeviceName->setText("MX03"); });
    Click(f.BtnEditDevice);
    EXPECT_EQ(TakeBoxes(), refused);
    ExpectUnchanged(before);

    // Its settings may change; another device's new range is written as usual.
    SelectDeviceRow("MX02");
    OnDeviceDialog([](TAddDeviceForm& d) { d.EditInterval->setValue(300); });
    Click(f.BtnEditDevice);
    SelectDevice("MX01");
    AddRange(10, 1, true, [](TAddMemoryPortForm& d) { Choose(d.ComboDeviceArea, "D"); });
    EXPECT_EQ(TakeBoxes(), Boxes{});
    EXPECT_EQ(f.deviceConfigs.at("MX02").Interval, 300);
    EXPECT_EQ(f.devicePorts.at("MX02").count(50), 1u);
    EXPECT_EQ(f.devicePorts.at("MX01").at(10).Area, "D");
    EXPECT_EQ(ConfigBytes("MX02.xml"), cutShort);
    EXPECT_NE(ConfigBytes("OstrelServer.xml").find("<Device Name=\"MX02\" Type=\"MX\" DeviceID=\"2\">\r\n"
                                                   "            <Input>\r\n"
                                                   "                <Port PortNo=\"00050\" Extension=\"2\""),
              std::string::npos);
    EXPECT_TRUE(f.BlockFileUnreadable("MX02"));

    // The refusal as the operator sees it.
    RealBoxes real(prompts);
    apptest::PromptScope scope(real);
    std::string shot;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        shot = apptest::SaveScreenshot(*box, "port_range_block_file_unreadable");
        box->button(QMessageBox::Ok)->click();
    });
    watcher.start(5);
    SelectDevice("MX02");
    Click(f.BtnAddMemory);
    watcher.stop();
    EXPECT_TRUE(fs::exists(shot)) << shot;
    EXPECT_EQ(ConfigBytes("MX02.xml"), cutShort);
}

} // namespace

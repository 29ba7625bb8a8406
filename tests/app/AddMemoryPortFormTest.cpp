// The port dialog on real widgets: adapting to the device type, the areas by direction, the
// bounds, the OPC extension rule and the hexadecimal display.
#include "app/AddMemoryPortFormUnit.h"
#include "app/SpinEdit.h"
#include "tests/app/support/EditingTestSupport.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace {

using apptest::Choose;
using apptest::ClickBox;

// Collects the combo box's item texts in list order, so a test can compare the whole list with one
// QStringList; an empty box gives an empty list.
QStringList Entries(const QComboBox* list) {
    QStringList entries;
    for (int i = 0; i < list->count(); ++i) entries << list->itemText(i);
    return entries;
}

// Checks the DCON, OPC, Modbus and Others setup boxes in that fixed order and keeps the object
// names of those not hidden; isHidden, unlike isVisible, gives a useful answer although the dialog
// is never shown.
std::vector<std::string> ShownPages(const TAddMemoryPortForm& dialog) {
    std::vector<std::string> shown;
    for (const QGroupBox* page : {dialog.DconSetupPage, dialog.OpcSetupPage, dialog.ModbusSetupPage, dialog.OthersSetupPage})
        if (!page->isHidden()) shown.push_back(page->objectName().toStdString());
    return shown;
}

class AddMemoryPortFormTest : public ::testing::Test {
protected:
    // Built afresh for each test and keyed by device type name; at() throws on a missing type, so
    // a catalogue without one fails the test at once.
    const std::map<std::string, DeviceTypeData> catalogue = apptest::FullCatalogue();
};

// Before SetDeviceType the dialog keeps its design values: the single "Default" area, an address
// over the whole int range, Input chosen, no setup page and a device type with no areas.
TEST_F(AddMemoryPortFormTest, DesignSettings) {
    TAddMemoryPortForm dialog(nullptr);
    EXPECT_EQ(dialog.windowTitle(), "Add Memory Port");
    EXPECT_EQ(Entries(dialog.ComboDeviceArea), QStringList{"Default"});
    EXPECT_EQ(dialog.ComboDeviceArea->currentText(), "Default");
    EXPECT_EQ(dialog.labDeviceArea->text(), "Area");
    EXPECT_EQ(dialog.SpinPortNumber->value(), 0);
    EXPECT_EQ(dialog.SpinPortNumber->maximum(), 100000);
    EXPECT_EQ(dialog.SpinDeviceAddress->minimum(), std::numeric_limits<int>::min());
    EXPECT_EQ(dialog.SpinDeviceAddress->maximum(), std::numeric_limits<int>::max());
    EXPECT_EQ(dialog.SpinExtension->value(), 1);
    EXPECT_EQ(dialog.SpinExtension->minimum(), 1);
    EXPECT_EQ(dialog.SpinExtension->maximum(), 100000);
    EXPECT_TRUE(dialog.InputChosen());
    EXPECT_EQ(dialog.SpinOpcInterval->value(), 500);
    EXPECT_EQ(dialog.SpinModbusSlaveId->value(), 1);
    EXPECT_TRUE(ShownPages(dialog).empty());
    EXPECT_TRUE(dialog.deviceType.Areas.empty());
}

TEST_F(AddMemoryPortFormTest, EachTypeHasItsLabelPageAndBounds) {
    struct Case {
        const char* type;
        const char* label;
        std::vector<std::string> pages;
        bool addressEnabled;
        int extensionMin, extensionMax;
    };
    // DCON alone caps the extension at 16 and labels the area "Module"; OPC labels it "Type" and
    // disables the address, as VIRTUAL and OTHERS do.
    const Case cases[] = {
        {"MX", "Device", {"OthersSetupPage"}, true, 1, 65535},
        {"OMRON", "Device", {"OthersSetupPage"}, true, 1, 65535},
        {"DCON", "Module", {"DconSetupPage"}, true, 1, 16},
        {"OPC", "Type", {"OpcSetupPage"}, false, 1, 65535},
        {"MODBUS", "Device", {"ModbusSetupPage"}, true, 1, 65535},
        {"VIRTUAL", "Device", {}, false, 1, 65535},
        {"OTHERS", "Device", {}, false, 1, 65535},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        // A new dialog for each case, so nothing set for one type can carry over to the next;
        // SCOPED_TRACE names the failing type.
        TAddMemoryPortForm dialog(nullptr);
        dialog.SetDeviceType(catalogue.at(c.type));
        EXPECT_EQ(dialog.labDeviceArea->text().toStdString(), c.label);
        EXPECT_EQ(ShownPages(dialog), c.pages);
        EXPECT_EQ(dialog.SpinDeviceAddress->isEnabled(), c.addressEnabled);
        EXPECT_EQ(dialog.SpinExtension->minimum(), c.extensionMin);
        EXPECT_EQ(dialog.SpinExtension->maximum(), c.extensionMax);
        // The spin box bound must match the ExtensionMax kept in the dialog's own copy of the
        // device type.
        EXPECT_EQ(dialog.deviceType.ExtensionMax, c.extensionMax);
    }

    // No areas: the design entry stays, with the list and the address off.
    TAddMemoryPortForm virtualDialog(nullptr);
    virtualDialog.SetDeviceType(catalogue.at("VIRTUAL"));
    EXPECT_EQ(Entries(virtualDialog.ComboDeviceArea), QStringList{"Default"});
    EXPECT_FALSE(virtualDialog.ComboDeviceArea->isEnabled());
    EXPECT_FALSE(virtualDialog.SpinDeviceAddress->isEnabled());
    // Switching to Output must not refill the list for a type with no areas either.
    ClickBox(virtualDialog.CheckIsInputOutput);
    EXPECT_EQ(Entries(virtualDialog.ComboDeviceArea), QStringList{"Default"});
    EXPECT_FALSE(virtualDialog.ComboDeviceArea->isEnabled());

    // Address Min and Max 0 set no bound; DCON's 0 to 255 does.
    TAddMemoryPortForm mx(nullptr);
    mx.SetDeviceType(catalogue.at("MX"));
    // Per the comment above, MX's address Min and Max of 0 leave the spin box on the full int
    // range, unlike DCON's 0 to 255.
    EXPECT_EQ(mx.SpinDeviceAddress->minimum(), std::numeric_limits<int>::min());
    EXPECT_EQ(mx.SpinDeviceAddress->maximum(), std::numeric_limits<int>::max());
    TAddMemoryPortForm dcon(nullptr);
    dcon.SetDeviceType(catalogue.at("DCON"));
    EXPECT_EQ(dcon.SpinDeviceAddress->minimum(), 0);
    EXPECT_EQ(dcon.SpinDeviceAddress->maximum(), 255);
    // DCON's first area, M1, is chosen in place of "Default".
    EXPECT_EQ(dcon.ComboDeviceArea->currentText(), "M1");
}

TEST_F(AddMemoryPortFormTest, AreasFollowTheDirection) {
    TAddMemoryPortForm dialog(nullptr);
    dialog.SetDeviceType(catalogue.at("MODBUS"));
    EXPECT_EQ(Entries(dialog.ComboDeviceArea), (QStringList{"HR", "IR"}));
    EXPECT_EQ(dialog.ComboDeviceArea->currentText(), "HR");
    // Called directly, as the Input button's handler, to rebuild the area list and retitle the
    // write-only box "Trigger Read".
    dialog.CheckIsInputClick();
    EXPECT_EQ(dialog.CheckWriteOnly->text(), "Trigger Read");

    // A still-offered area is kept; the write-only box is cleared on every switch.
    ClickBox(dialog.CheckWriteOnly);
    ASSERT_TRUE(dialog.CheckWriteOnly->isChecked());
    // HR is offered for both directions, so it stays chosen when the list changes to HR and CO.
    ClickBox(dialog.CheckIsInputOutput);
    EXPECT_FALSE(dialog.InputChosen());
    EXPECT_EQ(Entries(dialog.ComboDeviceArea), (QStringList{"HR", "CO"}));
    EXPECT_EQ(dialog.ComboDeviceArea->currentText(), "HR");
    EXPECT_EQ(dialog.CheckWriteOnly->text(), "Write Only");
    EXPECT_FALSE(dialog.CheckWriteOnly->isChecked());

    // An area no longer offered gives way to the first.
    Choose(dialog.ComboDeviceArea, "CO");
    ClickBox(dialog.CheckWriteOnly);
    ClickBox(dialog.CheckIsInputInput);
    EXPECT_EQ(Entries(dialog.ComboDeviceArea), (QStringList{"HR", "IR"}));
    EXPECT_EQ(dialog.ComboDeviceArea->currentText(), "HR");
    EXPECT_EQ(dialog.CheckWriteOnly->text(), "Trigger Read");
    EXPECT_FALSE(dialog.CheckWriteOnly->isChecked());
}

TEST_F(AddMemoryPortFormTest, OpcExtensionFollowsTheValueType) {
    TAddMemoryPortForm opc(nullptr);
    opc.SetDeviceType(catalogue.at("OPC"));
    const std::pair<const char*, int> cases[] = {{"F8", 4}, {"U4", 2}, {"I4", 2}, {"BOOL", 1}, {"I2", 1}};
    for (const auto& [area, extension] : cases) {
        // Reset to 9 before each choice, so a match shows the area choice set the extension: F8
        // gives 4, U4 and I4 give 2, BOOL and I2 give 1.
        opc.SpinExtension->setValue(9);
        Choose(opc.ComboDeviceArea, area);
        EXPECT_EQ(opc.SpinExtension->value(), extension) << area;
    }
    // With OPC the hexadecimal address box is off.
    EXPECT_FALSE(opc.CheckIsHex->isEnabled());

    // Other types leave the extension alone.
    TAddMemoryPortForm mx(nullptr);
    mx.SetDeviceType(catalogue.at("MX"));
    mx.SpinExtension->setValue(9);
    Choose(mx.ComboDeviceArea, "D");
    // For MX choosing an area leaves the typed 9 as it is.
    EXPECT_EQ(mx.SpinExtension->value(), 9);
}

TEST_F(AddMemoryPortFormTest, HexDisplayKeepsTheValue) {
    TAddMemoryPortForm dialog(nullptr);
    dialog.SetDeviceType(catalogue.at("MX"));
    dialog.SpinDeviceAddress->setValue(255);
    ClickBox(dialog.CheckIsHex);
    EXPECT_TRUE(dialog.SpinDeviceAddress->HexDisplay());
    // The display changes to "FF" while the value stays 255.
    EXPECT_EQ(dialog.SpinDeviceAddress->text(), "FF");
    EXPECT_EQ(dialog.SpinDeviceAddress->value(), 255);

    // Typed in hexadecimal, read as the number.
    dialog.SpinDeviceAddress->selectAll();
    QTest::keyClicks(dialog.SpinDeviceAddress, "1a0");
    // interpretText parses the typed "1a0" without a focus change, so the value reads as 0x1A0,
    // that is 416.
    dialog.SpinDeviceAddress->interpretText();
    EXPECT_EQ(dialog.SpinDeviceAddress->value(), 0x1A0);

    // The array box re-applies the address display and changes nothing else.
    ClickBox(dialog.CheckOpcIsArray);
    // Still hexadecimal after the array box; clearing the hex box then shows the same value in
    // decimal, "416".
    EXPECT_EQ(dialog.SpinDeviceAddress->text(), "1A0");
    ClickBox(dialog.CheckIsHex);
    EXPECT_EQ(dialog.SpinDeviceAddress->text(), "416");

    // 100000 is the port maximum; in hexadecimal it shows as "186A0", since 0x186A0 = 65536 +
    // 32768 + 1536 + 160 = 100000.
    dialog.SpinPortNumber->setValue(100000);
    ClickBox(dialog.CheckPortNoIsHex);
    EXPECT_EQ(dialog.SpinPortNumber->text(), "186A0");
    EXPECT_EQ(dialog.SpinPortNumber->value(), 100000);
}

TEST_F(AddMemoryPortFormTest, PictureForEachType) {
    for (const char* type : {"MX", "OMRON", "DCON", "OPC", "MODBUS", "VIRTUAL", "OTHERS"}) {
        TAddMemoryPortForm dialog(nullptr);
        dialog.SetDeviceType(catalogue.at(type));
        // The Input handler runs first so each picture shows the area list filled for that type.
        dialog.CheckIsInputClick();
        // The lower-cased type gives the file name, for example "port_dialog_mx"; the test checks
        // the file exists at the returned path.
        const std::string name = "port_dialog_" + QString(type).toLower().toStdString();
        EXPECT_TRUE(std::filesystem::exists(apptest::DialogScreenshot(dialog, name)));
    }
}

} // namespace

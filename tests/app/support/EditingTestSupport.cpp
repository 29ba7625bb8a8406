/*
 * Drives the application's editing widgets as an operator would and checks what the commands leave
 * behind. FullCatalogueText writes the built-in device catalogue through MainFormConfig and adds
 * the DCON, OPC and MODBUS types to it, and FullCatalogue loads that text back into records.
 * EditingTest builds a stopped main form over that catalogue, scripts the dialogs through
 * prompts.onDialog, and selects tree nodes and list rows. A Snapshot joins the config folder's
 * bytes with the form's maps, so a test can show a command changed neither.
 * ExpectMapsEqualFreshRead instead compares the form's maps with those that a new config object
 * reads from the files.
 */
#include "tests/app/support/EditingTestSupport.h"

#include "app/AddDeviceFormUnit.h"
#include "app/AddMemoryPortFormUnit.h"
#include "app/EightBitText.h"
#include "config/GlobalServerName.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>
#include <QComboBox>
#include <QTableWidget>
#include <QTreeWidget>
#include <QWidget>

#include <gtest/gtest.h>

namespace apptest {

void Choose(QComboBox* list, const QString& text) {
    const int index = list->findText(text);
    // ASSERT_GE returns only from this helper on failure; the calling test goes on.
    ASSERT_GE(index, 0) << text.toStdString() << " is not an entry of " << list->objectName().toStdString();
    list->setCurrentIndex(index);
    // setCurrentIndex does not emit activated, which signals an operator's choice, so it is
    // emitted by hand to run the same slots.
    Q_EMIT list->activated(index);
}

void ClickBox(QAbstractButton* box) {
    // The click lands 6 pixels in from the left at mid-height, where the indicator is drawn.
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier, QPoint(6, box->height() / 2));
}

std::string FullCatalogueText() {
    testsupport::TempDir dir("catalogue");
    MainFormConfig config;
    config.SetConfigFolder(dir.Str());
    // The built-in catalogue is written to a throwaway folder and read back, so the text is
    // exactly what the program itself writes.
    config.WriteDefaultDeviceTypes();
    std::string text = testsupport::ReadBytes(dir.Path() / MainFormConfig::kDeviceTypesFileName);
    const std::string extra =
        "    <DCON External=\"OstrelDconDevice\">\r\n"
        "        <Areas><Area ID=\"M1\"/><Area ID=\"M2\"/></Areas>\r\n"
        "        <Address Min=\"0\" Max=\"255\"/>\r\n"
        "        <Extension Min=\"1\" Max=\"16\"/>\r\n"
        "    </DCON>\r\n"
        "    <OPC External=\"OstrelOpcDevice\">\r\n"
        "        <Areas><Area ID=\"I2\"/><Area ID=\"I4\"/><Area ID=\"U4\"/><Area ID=\"F8\"/><Area ID=\"BOOL\"/></Areas>\r\n"
        "    </OPC>\r\n"
        "    <MODBUS External=\"OstrelModbusDevice\">\r\n"
        "        <Areas><Area ID=\"HR\"/><Area ID=\"IR\" InputOnly=\"1\"/><Area ID=\"CO\" OutputOnly=\"1\"/></Areas>\r\n"
        "        <Address Min=\"0\" Max=\"65535\"/>\r\n"
        "    </MODBUS>\r\n";
    const size_t end = text.find("</Devices>");
    // The extra types go just before the closing tag; if that tag is missing they are appended at
    // the end.
    text.insert(end == std::string::npos ? text.size() : end, extra);
    return text;
}

std::map<std::string, DeviceTypeData> FullCatalogue() {
    testsupport::TempDir dir("catalogue");
    // The text is loaded by the same loader the form uses, so the records match what a form over
    // this catalogue holds.
    testsupport::WriteBytes(dir.Path() / MainFormConfig::kDeviceTypesFileName, FullCatalogueText());
    MainFormConfig config;
    config.SetConfigFolder(dir.Str());
    config.LoadDeviceTypes();
    return config.deviceTypeCatalogue;
}

std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file()) files[entry.path().filename().string()] = testsupport::ReadBytes(entry.path());
    return files;
}

ConfigMaps ConfigMaps::Of(const MainFormConfig& config) {
    return ConfigMaps{config.portOwners,     config.deviceNameById, config.deviceTypeById,
                      config.deviceIdByName, config.devicePorts,    config.deviceConfigs};
}

void ExpectSameMaps(const ConfigMaps& actual, const ConfigMaps& expected) {
    EXPECT_EQ(actual.portOwners, expected.portOwners);
    EXPECT_EQ(actual.deviceNameById, expected.deviceNameById);
    EXPECT_EQ(actual.deviceTypeById, expected.deviceTypeById);
    EXPECT_EQ(actual.deviceIdByName, expected.deviceIdByName);
    EXPECT_EQ(actual.devicePorts, expected.devicePorts);
    EXPECT_EQ(actual.deviceConfigs, expected.deviceConfigs);
}

void ExpectMapsEqualFreshRead(const MainFormConfig& form, const std::filesystem::path& configFolder) {
    // LoadServerConfig may set the global server name, so it is saved first, checked after the
    // read, and then put back, so a mismatch does not carry over into later checks.
    const std::string serverName = GlobalServerName;
    MainFormConfig fresh;
    fresh.SetConfigFolder(configFolder.string());
    fresh.Sleep = nullptr;
    // The form's catalogue is given to the fresh object, so the two can differ only in what is
    // read from the folder.
    fresh.deviceTypeCatalogue = form.deviceTypeCatalogue;
    EXPECT_TRUE(fresh.LoadServerConfig());
    EXPECT_EQ(GlobalServerName, serverName);
    GlobalServerName = serverName;
    ExpectSameMaps(ConfigMaps::Of(form), ConfigMaps::Of(fresh));
}

std::string DialogScreenshot(QWidget& dialog, const std::string& name) {
    dialog.show();
    // One round of events lets the shown dialog lay itself out before its picture is grabbed.
    QApplication::processEvents();
    const std::string path = SaveScreenshot(dialog, name);
    dialog.hide();
    return path;
}

TMainForm& EditingTest::MakeEditingForm(const std::vector<servertest::Device>& devices) {
    PutConfig(MainFormConfig::kDeviceTypesFileName, FullCatalogueText());
    servertest::ServerXml xml;
    xml.devices = devices;
    PutServerFile(xml);
    TMainForm& f = MakeForm();
    // The form must start stopped and without any box, so later boxes and states come from the
    // commands under test.
    EXPECT_FALSE(f.running);
    EXPECT_TRUE(prompts.boxes.empty());
    return f;
}

void EditingTest::OnDeviceDialog(std::function<void(TAddDeviceForm&)> fill, bool ok) {
    // The handler stays set, so it answers every later dialog until another call replaces it, and
    // dialogsRun counts each one. A dialog of another type fails the expectation but is still
    // closed with ok's result.
    prompts.onDialog = [this, fill, ok](QDialog& dialog) {
        ++dialogsRun;
        auto* device = dynamic_cast<TAddDeviceForm*>(&dialog);
        EXPECT_NE(device, nullptr);
        if (device && fill) fill(*device);
        return ok ? QDialog::Accepted : QDialog::Rejected;
    };
}

void EditingTest::OnPortDialog(std::function<void(TAddMemoryPortForm&)> fill, bool ok) {
    prompts.onDialog = [this, fill, ok](QDialog& dialog) {
        ++dialogsRun;
        auto* port = dynamic_cast<TAddMemoryPortForm*>(&dialog);
        EXPECT_NE(port, nullptr);
        if (port && fill) fill(*port);
        return ok ? QDialog::Accepted : QDialog::Rejected;
    };
}

void EditingTest::Click(QWidget* button) {
    // A disabled button would ignore the click, so the test stops here with the button's name.
    ASSERT_TRUE(button->isEnabled()) << button->objectName().toStdString();
    QTest::mouseClick(button, Qt::LeftButton);
}

void EditingTest::SelectDevice(const std::string& name) {
    const QList<QTreeWidgetItem*> found =
        form->TreeView1->findItems(EightBitText::ToQString(name), Qt::MatchExactly | Qt::MatchRecursive);
    ASSERT_EQ(found.size(), 1) << name;
    form->TreeView1->setCurrentItem(found.front());
}

QTreeWidgetItem* EditingTest::SelectedNode() const { return form->TreeView1->currentItem(); }

namespace {

void SelectRowWithCaption(QTableWidget* list, const std::string& caption) {
    const QList<QTableWidgetItem*> found = list->findItems(EightBitText::ToQString(caption), Qt::MatchExactly);
    for (const QTableWidgetItem* cell : found) {
        // Only a match in the first column selects its row; matches in other columns are passed
        // over. No match is recorded as a failure without ending the test.
        if (cell->column() != 0) continue;
        list->selectRow(cell->row());
        return;
    }
    ADD_FAILURE() << caption << " is not a row of " << list->objectName().toStdString();
}

} // namespace

void EditingTest::SelectDeviceRow(const std::string& name) {
    // Selecting the root node makes the form show the device list before its row is sought.
    form->TreeView1->setCurrentItem(form->deviceRootNode);
    SelectRowWithCaption(form->DeviceListView, name);
}

void EditingTest::SelectPortRow(const std::string& device, int port) {
    SelectDevice(device);
    // Port rows are captioned by their start port in decimal, as std::to_string gives it.
    SelectRowWithCaption(form->MemoryListView, std::to_string(port));
}

EditingTest::Snapshot EditingTest::TakeSnapshot() const {
    return Snapshot{FolderBytes(configDir), ConfigMaps::Of(*form)};
}

void EditingTest::ExpectUnchanged(const Snapshot& before) const {
    EXPECT_EQ(FolderBytes(configDir), before.files);
    ExpectSameMaps(ConfigMaps::Of(*form), before.maps);
}

std::vector<std::pair<std::string, std::string>> EditingTest::TakeBoxes() {
    std::vector<std::pair<std::string, std::string>> boxes;
    // The list is cleared after copying, so each call returns only the boxes shown since the last
    // one.
    for (const ScriptedPrompts::Box& box : prompts.boxes) boxes.emplace_back(box.text, box.caption);
    prompts.boxes.clear();
    return boxes;
}

} // namespace apptest

#pragma once
// Shared parts of the dialog and editing-command tests: choosing list entries as the operator
// does, a catalogue with every device type, snapshots of the configuration folder, and the
// comparison of the main form's maps with a fresh read of the files.
#include "config/DeviceTypeData.h"
#include "config/MainFormConfig.h"
#include "tests/app/support/AppTestSupport.h"

#include <QString>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

class QAbstractButton;
class QComboBox;
class QTreeWidgetItem;
class QWidget;
class TAddDeviceForm;
class TAddMemoryPortForm;

namespace apptest {

// Selects the entry with that text and reports it chosen (the list's "activated").
void Choose(QComboBox* list, const QString& text);

// Clicks a check box or radio button on its indicator (a click in the middle of a wide box
// misses its label).
void ClickBox(QAbstractButton* box);

// The built-in catalogue (MX, OMRON, VIRTUAL, OTHERS) with DCON, OPC and MODBUS types added:
// DCON modules M1, M2 (addresses 0 to 255, extensions 1 to 16); OPC types I2, I4, U4, F8, BOOL;
// MODBUS areas HR, IR (input only), CO (output only), addresses 0 to 65535.
std::string FullCatalogueText();
// The records of that catalogue.
std::map<std::string, DeviceTypeData> FullCatalogue();

// Every file of the folder with its bytes.
std::map<std::string, std::string> FolderBytes(const std::filesystem::path& folder);

// The maps the editing commands change.
struct ConfigMaps {
    std::map<int, MainFormConfig::PortData> portOwners;
    std::map<int, std::string> deviceNameById;
    std::map<int, std::string> deviceTypeById;
    std::map<std::string, int> deviceIdByName;
    std::map<std::string, std::map<int, MainFormConfig::DevicePortData>> devicePorts;
    std::map<std::string, DeviceConfigData> deviceConfigs;

    static ConfigMaps Of(const MainFormConfig& config);
};
void ExpectSameMaps(const ConfigMaps& actual, const ConfigMaps& expected);

// Expects the form's maps to equal what a fresh read of the folder's files gives.
void ExpectMapsEqualFreshRead(const MainFormConfig& form, const std::filesystem::path& configFolder);

// Shows a dialog on the (offscreen) screen, saves its picture, hides it; returns the path.
std::string DialogScreenshot(QWidget& dialog, const std::string& name);

// A stopped main form over the full catalogue and the given devices, with helpers to run the
// editing commands through their buttons and to fill their dialogs.
class EditingTest : public FormTest {
protected:
    TMainForm& MakeEditingForm(const std::vector<servertest::Device>& devices);

    // The next dialog is filled by fill and closed with OK (or Cancel).
    void OnDeviceDialog(std::function<void(TAddDeviceForm&)> fill, bool ok = true);
    void OnPortDialog(std::function<void(TAddMemoryPortForm&)> fill, bool ok = true);
    int dialogsRun = 0;

    void Click(QWidget* button);
    // Selects the device's node in the tree.
    void SelectDevice(const std::string& name);
    QTreeWidgetItem* SelectedNode() const;
    // Shows the device list and selects the device's row.
    void SelectDeviceRow(const std::string& name);
    // Shows the device's port list and selects the row of the range that starts at the port.
    void SelectPortRow(const std::string& device, int port);

    // The configuration folder's bytes and the form's maps, to show that a command changed nothing.
    struct Snapshot {
        std::map<std::string, std::string> files;
        ConfigMaps maps;
    };
    Snapshot TakeSnapshot() const;
    void ExpectUnchanged(const Snapshot& before) const;

    // The texts and captions of the boxes shown since the last call.
    std::vector<std::pair<std::string, std::string>> TakeBoxes();
};

} // namespace apptest

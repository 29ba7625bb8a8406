// The commands that change the configuration: the server name, the AutoStartup option, the
// simulation switch, the devices and the port ranges of a device. Each device or port command
// runs its dialog, checks what was entered, changes the maps, writes the whole configuration,
// reads it back and rebuilds the tree, so the maps always hold what a fresh read of the files
// gives. After a refused read of the server file none of them writes it; a write that fails is
// shown in a box.
#include "app/AddDeviceFormUnit.h"
#include "app/AddMemoryPortFormUnit.h"
#include "app/EightBitText.h"
#include "app/MainFormUnit.h"
#include "app/SpinEdit.h"
#include "app/UiPrompts.h"

#include "common/StringUtils.h"
#include "config/ConfigRules.h"
#include "config/GlobalServerName.h"
#include "config/ServerFileReader.h"
#include "platform/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

const char* const kReservedDeviceName = "OSTRELSERVER";
const char* const kWarningCaption = "Warning";
constexpr int kDeviceIdCount = 16;

// ---- Tree positions ----------------------------------------------------------------------

// The node's position in the tree's overall order (every node counts, expanded or not).
int AbsoluteIndex(QTreeWidget* tree, const QTreeWidgetItem* node) {
    int index = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++index)
        if (*it == node) return index;
    return -1;
}

QTreeWidgetItem* NodeAtAbsoluteIndex(QTreeWidget* tree, int index) {
    int position = 0;
    for (QTreeWidgetItemIterator it(tree); *it; ++it, ++position)
        if (position == index) return *it;
    return nullptr;
}

// ---- Device values -----------------------------------------------------------------------

struct DeviceValues {
    std::string name;
    std::string type;
    int id = 0;
    DeviceConfigData settings;
    bool hasSettings = false;  // types without link settings but "OTHERS" store no record
};

int NumberOf(const QComboBox* list) { return AtoL(list->currentText().toStdString()); }
std::string TextOf(const QLineEdit* edit) { return EightBitText::FromQString(edit->text()); }

DeviceValues ReadDeviceValues(const TAddDeviceForm& dialog) {
    DeviceValues values;
    values.name = TextOf(dialog.EditDeviceName);
    values.type = EightBitText::FromQString(dialog.ComboDeviceType->currentText());
    values.id = NumberOf(dialog.ComboDeviceId);

    DeviceConfigData& settings = values.settings;
    settings.Interval = dialog.EditInterval->value() < 1 ? 200 : dialog.EditInterval->value();
    // The dialog disables the box for every type but MX: those always run as programs.
    settings.External = !dialog.CheckExternalFlag->isEnabled() || dialog.CheckExternalFlag->isChecked();
    settings.Simulator = dialog.CheckSimulatorFlag->isChecked();
    settings.AutoRestart = settings.External && dialog.CheckAutoRestartFlag->isChecked();
    settings.TimeoutValue = dialog.EditTimeoutMin->value() * 60 + dialog.EditTimeoutSecond->value();

    auto serial = [&] {
        settings.ComPort = dialog.ChosenComPort();
        settings.BaudRate = NumberOf(dialog.ComboRS232BaudRate);
        settings.DataBit = NumberOf(dialog.ComboRS232DataBit);
        settings.Parity = dialog.ChosenParity();
        settings.StopBit = dialog.ChosenStopBit();
    };
    values.hasSettings = true;
    if (values.type == "MX") {
        settings.LinkType = "EasyIF";
        settings.LogicalStationNumber = dialog.EditMxStationNo->value();
    } else if (values.type == "OMRON") {
        settings.LinkType = EightBitText::FromQString(dialog.ComboOmronCPUTypes->currentText());
        settings.NetID = dialog.EditOmronNetId->value();
        settings.NodeID = dialog.EditOmronNodeId->value();
        settings.UnitID = dialog.EditOmronUnitId->value();
    } else if (values.type == "OPC") {
        settings.OpcMachineName = TextOf(dialog.EdiOpcMachineName);
        settings.OpcServerName = TextOf(dialog.EdiOpcServerName);
    } else if (values.type == "DCON") {
        serial();
    } else if (values.type == "MODBUS") {
        settings.LinkType = EightBitText::FromQString(dialog.ComboLinkType->currentText());
        serial();
        settings.IP = TextOf(dialog.EditIp);
        settings.Port = TextOf(dialog.EditTcpIpPort);
    } else if (values.type == "OTHERS") {
        settings.LinkType = "Others";
    } else {
        values.hasSettings = false;
    }
    return values;
}

// ---- Port values -------------------------------------------------------------------------

struct PortValues {
    int port = 0;
    int extension = 1;
    int address = 0;
    std::string area;
    bool isInput = true;
    bool writeOnly = false;
    bool checkSum = false;
    std::string groupId;
    int interval = 500;
    int rowCount = 0;
    bool isArray = false;
    std::string tag;
    int slaveId = 1;
};

PortValues ReadPortValues(const TAddMemoryPortForm& dialog) {
    PortValues values;
    values.port = dialog.SpinPortNumber->value();
    values.extension = dialog.SpinExtension->value() < 1 ? 1 : dialog.SpinExtension->value();
    values.address = dialog.SpinDeviceAddress->value();
    values.area = EightBitText::FromQString(dialog.ComboDeviceArea->currentText());
    values.isInput = dialog.InputChosen();
    values.writeOnly = dialog.CheckWriteOnly->isChecked();
    values.checkSum = dialog.CheckDconCheckSum->isChecked();
    values.groupId = TextOf(dialog.EditOpcGroupId);
    values.interval = dialog.SpinOpcInterval->value();
    values.rowCount = dialog.SpinOpcRowCount->value();
    values.isArray = dialog.CheckOpcIsArray->isChecked();
    values.tag = TextOf(dialog.EditOpcTag);
    values.slaveId = dialog.SpinModbusSlaveId->value();
    return values;
}

void ShowWarning(const std::string& text) {
    platform::MessageBox(text, kWarningCaption, platform::MbOk | platform::MbIconWarning);
}

// MX bit areas take addresses on a 16-bit boundary: warn, then round down.
void AlignMxBitAddress(const std::map<std::string, bool>& mxAreaIsBit, PortValues& values) {
    const auto bit = mxAreaIsBit.find(values.area);
    if (bit == mxAreaIsBit.end() || !bit->second || values.address % 16 == 0) return;
    ShowWarning("Warning! [" + values.area + "0x" + IntToHex(values.address, 8) + "] is not allowed!\n\n" +
                "It should be in the base of 16!");
    values.address &= ~0xF;
}

void ShowGroupWarning(const std::string& groupId) {
    ShowWarning("Warning! Group ID '" + groupId + "' Is Definition!\n\n Please check is OK or Not!");
}

bool RefuseTag(const std::string& tag) {
    ShowWarning("Warning! Tag '" + tag + "' Is Definition!\n\n Please check is OK or Not!");
    return false;
}

// The OPC tag must be new (a refusal); a group id that ranges of the other direction use is
// only warned about. Editing skips the ranges at the edited range's old port.
bool OpcChecksPass(const std::map<std::string, std::map<int, MainFormConfig::DevicePortData>>& devicePorts,
                   const PortValues& values, std::optional<int> editedPort) {
    bool groupWarned = false;
    for (const auto& [deviceName, ranges] : devicePorts) {
        for (const auto& [portNo, range] : ranges) {
            if (editedPort && portNo == *editedPort) continue;
            const bool tagTaken = range.Tag == values.tag;
            const bool groupShared = range.IsInput != values.isInput && range.GroupId == values.groupId;
            if (editedPort) {
                // Editing: the group warning for every such range, then the tag rule.
                if (groupShared) ShowGroupWarning(values.groupId);
                if (tagTaken) return RefuseTag(values.tag);
            } else {
                // Adding: the tag rule first, the group warning once per command.
                if (tagTaken) return RefuseTag(values.tag);
                if (groupShared && !groupWarned) {
                    ShowGroupWarning(values.groupId);
                    groupWarned = true;
                }
            }
        }
    }
    return true;
}

// ---- Start held back ---------------------------------------------------------------------

// A device or port command runs while the server is stopped, but its dialog or box runs the
// supervisor's tick, and the tray menu works there: a Start then would run the server on the files
// the command is about to rewrite, and a device it renames or deletes would keep its program past
// every Stop and Exit. The tray's Start is greyed out, and Start refused, until the command ends.
class StartHeldBack {
public:
    explicit StartHeldBack(TMainForm& form) : form_(form) {
        ++form_.configurationCommandsOpen;
        form_.TrayPopupMenuStart->setEnabled(false);
    }
    ~StartHeldBack() {
        if (--form_.configurationCommandsOpen == 0) form_.TrayPopupMenuStart->setEnabled(true);
    }
    StartHeldBack(const StartHeldBack&) = delete;
    StartHeldBack& operator=(const StartHeldBack&) = delete;

private:
    TMainForm& form_;
};

// ---- Writing -----------------------------------------------------------------------------

// After a refused read of the server file nothing may write it in this run: a command that
// would shows the refusal again and changes nothing.
bool RefusalRepeated(const TMainForm& form) {
    if (!form.ServerFileRefused()) return false;
    form.ShowServerFileRefusal();
    return true;
}

// A device whose block file did not read keeps its ranges unbound, and that file is not written:
// a change to its ranges, or of its name or type, would be lost, so it is refused.
bool BlockFileRefusal(const TMainForm& form, const std::string& deviceName) {
    if (!form.BlockFileUnreadable(deviceName)) return false;
    ShowWarning(form.UnreadableBlockFileText(deviceName));
    return true;
}

// Writes the configuration; a write that failed (and left the old file whole) is shown in a
// box. False when it failed. Without a server name (a file that named none) nothing would be
// written, and the edit be gone at the next read without a word: refused as the reader of the
// server refuses such a file.
bool SaveConfiguration(TMainForm& form) {
    if (GlobalServerName.empty()) {
        config::ShowConfigError(config::InvalidServerNameText(GlobalServerName));
        return false;
    }
    std::string failure;
    if (form.SaveServerConfig(&failure)) return true;
    if (!failure.empty()) config::ShowConfigError(failure);
    return false;
}

// The device and port maps as an editing command found them. Its write failed and the files
// could not be read back either: the maps go back to these, or the window would show the edit
// the operator was told had failed, and the next save of anything would write it.
class DeviceMaps {
public:
    explicit DeviceMaps(const MainFormConfig& form)
        : portOwners_(form.portOwners), nameById_(form.deviceNameById), typeById_(form.deviceTypeById),
          idByName_(form.deviceIdByName), ports_(form.devicePorts), configs_(form.deviceConfigs),
          kept_(form.keptElements), keptOwners_(form.keptPortOwners) {}
    void PutBack(MainFormConfig& form) const {
        form.portOwners = portOwners_;
        form.deviceNameById = nameById_;
        form.deviceTypeById = typeById_;
        form.deviceIdByName = idByName_;
        form.devicePorts = ports_;
        form.deviceConfigs = configs_;
        form.keptElements = kept_;
        form.keptPortOwners = keptOwners_;
    }

private:
    std::map<int, MainFormConfig::PortData> portOwners_;
    std::map<int, std::string> nameById_;
    std::map<int, std::string> typeById_;
    std::map<std::string, int> idByName_;
    std::map<std::string, std::map<int, MainFormConfig::DevicePortData>> ports_;
    std::map<std::string, DeviceConfigData> configs_;
    std::vector<MainFormConfig::KeptElement> kept_;
    std::map<int, MainFormConfig::PortData> keptOwners_;
};

// ---- Devices kept in the file but not run ------------------------------------------------

// The device maps with the devices that are kept in the server file but not run (a type the
// catalogue does not hold): their names and ids stay taken.
struct TakenDevices {
    std::map<int, std::string> nameById;
    std::map<int, std::string> typeById;
    std::map<std::string, int> idByName;
};

TakenDevices DevicesWithKept(const TMainForm& form) {
    TakenDevices taken{form.deviceNameById, form.deviceTypeById, form.deviceIdByName};
    for (const MainFormConfig::KeptElement& kept : form.keptElements) {
        if (kept.place != MainFormConfig::KeptElement::Place::Device) continue;
        taken.nameById.emplace(kept.deviceId, kept.deviceName);
        taken.typeById.emplace(kept.deviceId, kept.deviceType);
        taken.idByName.emplace(kept.deviceName, kept.deviceId);
    }
    return taken;
}

// The owners of every port, those of kept devices included, for the overlap check.
std::map<int, MainFormConfig::PortData> OwnersWithKept(const TMainForm& form) {
    std::map<int, MainFormConfig::PortData> owners = form.portOwners;
    owners.insert(form.keptPortOwners.begin(), form.keptPortOwners.end());
    return owners;
}

} // namespace

// ---- Server name, AutoStartup and simulation ---------------------------------------------

void TMainForm::ConnectEditingCommands() {
    connect(BtnChangeServerName, &QPushButton::clicked, this, [this] { BtnChangeServerNameClick(); });
    connect(BtnCancelServerName, &QPushButton::clicked, this, [this] { BtnCancelServerNameClick(); });
    connect(CheckAutoStartServer, &QCheckBox::clicked, this, [this] { CheckAutoStartServerClick(); });
    connect(BtnAddDevice, &QPushButton::clicked, this, [this] { BtnAddDeviceClick(); });
    connect(BtnEditDevice, &QPushButton::clicked, this, [this] { BtnEditDeviceClick(); });
    connect(BtnDeleteDevice, &QPushButton::clicked, this, [this] { BtnDeleteDeviceClick(); });
    connect(BtnAddMemory, &QPushButton::clicked, this, [this] { BtnAddMemoryClick(); });
    connect(BtnEditMemory, &QPushButton::clicked, this, [this] { BtnEditMemoryClick(); });
    connect(BtnDeleteMemory, &QPushButton::clicked, this, [this] { BtnDeleteMemoryClick(); });
}

void TMainForm::BtnChangeServerNameClick() {
    if (BtnChangeServerName->text() != "Update") {
        savedServerNameText = TextOf(EditServerName);
        BtnCancelServerName->setVisible(true);
        EditServerName->setEnabled(true);
        BtnChangeServerName->setText("Update");
        return;
    }
    if (RefusalRepeated(*this)) {
        BtnCancelServerNameClick();
        return;
    }
    // Without the blanks around it, as the reader takes it from the file: the name the program
    // goes by now is the one it finds at its next start.
    const std::string name = Trim(TextOf(EditServerName));
    // The name becomes part of file, process and kernel-object names: refused as the reader
    // refuses it, and the edit stays open. Without a name nothing would be written, and every
    // later edit would be lost without a word.
    if (name.empty() || !config::IsSafeConfigName(name)) {
        config::ShowConfigError(config::InvalidServerNameText(name));
        return;
    }
    const std::string previousName = GlobalServerName;
    const std::string previousText = serverNameText;
    serverNameText = name;
    BtnCancelServerName->setVisible(false);
    EditServerName->setEnabled(false);
    BtnChangeServerName->setText("Change");
    GlobalServerName = serverNameText;
    if (!SaveConfiguration(*this)) {
        // The files still name the server as before, and so does the form.
        GlobalServerName = previousName;
        serverNameText = previousText;
        ShowServerNameText(savedServerNameText);
    }
}

void TMainForm::BtnCancelServerNameClick() {
    ShowServerNameText(savedServerNameText);
    BtnCancelServerName->setVisible(false);
    EditServerName->setEnabled(false);
    BtnChangeServerName->setText("Change");
}

void TMainForm::CheckAutoStartServerClick() {
    const bool wanted = CheckAutoStartServer->isChecked();
    if (!SaveOption("AutoStartup", wanted)) {
        CheckAutoStartServer->setChecked(autoStartup);
        return;
    }
    autoStartup = wanted;
}

void TMainForm::CheckSimulationModeClick() {
    if (RefusalRepeated(*this)) {
        CheckSimulationMode->setChecked(ignoreMode);
        return;
    }
    const bool previous = ignoreMode;
    ignoreMode = CheckSimulationMode->isChecked();
    if (!SaveConfiguration(*this)) {
        ignoreMode = previous;
        CheckSimulationMode->setChecked(previous);
    }
}

// ---- Devices -----------------------------------------------------------------------------

namespace {

// The selected row of the device list: caption the name, then the id and the type.
struct DeviceRow {
    std::string name;
    std::string id;
    std::string type;
};

// The selected row of the port list: caption the first port, column "Extension" the extension.
struct PortRow {
    std::string port;
    std::string extension;
};

std::string CellText(const QTableWidget* list, int row, int column) {
    const QTableWidgetItem* cell = list->item(row, column);
    return cell ? EightBitText::FromQString(cell->text()) : std::string();
}

std::optional<DeviceRow> SelectedDeviceRow(const TMainForm& form) {
    const int row = TMainForm::SelectedRow(form.DeviceListView);
    if (row < 0) return std::nullopt;
    return DeviceRow{CellText(form.DeviceListView, row, 0), CellText(form.DeviceListView, row, 1),
                     CellText(form.DeviceListView, row, 2)};
}

std::optional<PortRow> SelectedPortRow(const TMainForm& form) {
    const int row = TMainForm::SelectedRow(form.MemoryListView);
    if (row < 0) return std::nullopt;
    return PortRow{CellText(form.MemoryListView, row, 0), CellText(form.MemoryListView, row, 4)};
}

bool IsReservedDeviceName(const std::string& name) { return UpperCase(name) == kReservedDeviceName; }

// A name that is empty, could change a path, would name the program's own files, or is
// another device's is refused with the reader's texts (the reader would refuse the files
// written with it).
bool DeviceNameRefused(const TMainForm& form, const std::string& name, const std::string& ownName) {
    if (name.empty() || !config::IsSafeDeviceName(name)) {
        config::ShowConfigError(config::InvalidDeviceNameText(name));
        return true;
    }
    const std::string key = UpperCase(name);
    if (key != UpperCase(ownName) && DevicesWithKept(form).idByName.count(key)) {
        config::ShowConfigError(config::MultiDeviceNameText(name));
        return true;
    }
    return false;
}

void StoreDevice(TMainForm& form, const DeviceValues& values, std::map<int, MainFormConfig::DevicePortData> ranges) {
    form.deviceNameById[values.id] = values.name;
    form.deviceTypeById[values.id] = values.type;
    form.deviceIdByName[values.name] = values.id;
    form.devicePorts[values.name] = std::move(ranges);
    if (values.hasSettings) form.deviceConfigs[values.name] = values.settings;
}

// Write, read back, and show the device list again; true when the write went. After a failed
// write the read gives the maps of the files as they were, or, when they cannot be read either
// (their folder gone), the maps go back to what the command found.
bool SaveAndShowDevices(TMainForm& form, const DeviceMaps& before) {
    const bool saved = SaveConfiguration(form);
    if (!form.LoadServerConfig() && !saved) before.PutBack(form);
    form.BuildTree();
    if (form.deviceRootNode) form.TreeView1->setCurrentItem(form.deviceRootNode);
    return saved;
}

} // namespace

void TMainForm::BtnAddDeviceClick() {
    const StartHeldBack held(*this);
    if (RefusalRepeated(*this)) return;
    // With every id taken the dialog would offer none, and the id read would be another
    // device's.
    const TakenDevices taken = DevicesWithKept(*this);
    bool anyFree = false;
    for (int id = 0; id < kDeviceIdCount && !anyFree; ++id) anyFree = !taken.nameById.count(id);
    if (!anyFree) {
        ShowWarning("Warning! No free Device ID!");
        return;
    }
    TAddDeviceForm dialog(this, taken.nameById, taken.typeById, taken.idByName, deviceTypeCatalogue);
    if (CurrentPrompts().RunModal(dialog) != QDialog::Accepted) return;

    const DeviceValues values = ReadDeviceValues(dialog);
    if (IsReservedDeviceName(values.name)) return;
    if (DeviceNameRefused(*this, values.name, std::string())) return;

    const DeviceMaps before(*this);
    StoreDevice(*this, values, {});
    if (SaveAndShowDevices(*this, before)) RemoveCopiedProgram(values.name, values.type); // left by a deleted device of the name
}

void TMainForm::BtnEditDeviceClick() {
    const StartHeldBack held(*this);
    if (RefusalRepeated(*this)) return;
    const std::optional<DeviceRow> row = SelectedDeviceRow(*this);
    if (!row) return;
    const std::string& oldName = row->name;
    const int oldId = AtoL(row->id);

    const TakenDevices taken = DevicesWithKept(*this);
    TAddDeviceForm dialog(this, taken.nameById, taken.typeById, taken.idByName, deviceConfigs, oldId,
                          deviceTypeCatalogue);
    if (CurrentPrompts().RunModal(dialog) != QDialog::Accepted) return;

    const DeviceValues values = ReadDeviceValues(dialog);
    if (IsReservedDeviceName(values.name)) return;
    if (DeviceNameRefused(*this, values.name, oldName)) return;
    // Its settings may change; a new name or type would take its ranges away from the file.
    if ((values.name != oldName || values.type != row->type) && BlockFileRefusal(*this, oldName)) return;

    const DeviceMaps before(*this);
    deviceNameById.erase(oldId);
    deviceTypeById.erase(oldId);
    deviceIdByName.erase(oldName);
    deviceConfigs.erase(oldName);
    // The ranges stay with a device that keeps its type; another type starts without any.
    std::map<int, DevicePortData> ranges;
    if (values.type == row->type) {
        if (const auto kept = devicePorts.find(oldName); kept != devicePorts.end()) ranges = kept->second;
    }
    devicePorts.erase(oldName);

    StoreDevice(*this, values, std::move(ranges));
    // A failed write leaves the device as it was, and its program with it.
    if (!SaveAndShowDevices(*this, before)) return;
    if (values.type != row->type) RemoveCopiedProgram(oldName, row->type);
    if (values.name != oldName) RemoveCopiedProgram(values.name, values.type); // left by a deleted device
}

void TMainForm::BtnDeleteDeviceClick() {
    const StartHeldBack held(*this);
    if (RefusalRepeated(*this)) return;
    const std::optional<DeviceRow> row = SelectedDeviceRow(*this);
    if (!row) return;
    const std::string& name = row->name;
    const int answer = platform::MessageBox("The device '" + name + "' will be deleted!\n\nAre you sure?",
                                            kWarningCaption, platform::MbYesNo | platform::MbIconWarning);
    if (answer != platform::IdYes) return;

    const DeviceMaps before(*this);
    const int id = AtoL(row->id);
    deviceNameById.erase(id);
    deviceTypeById.erase(id);
    deviceIdByName.erase(name);
    devicePorts.erase(name);
    deviceConfigs.erase(name);
    // The device's files stay in the configuration folder.
    SaveAndShowDevices(*this, before);
}

// ---- Port ranges -------------------------------------------------------------------------

namespace {

// The device whose node is selected in the tree, and where that node stands.
struct PortCommandDevice {
    std::string name;
    int id = 0;
    std::string type;
    int nodeIndex = -1;
};

std::optional<PortCommandDevice> DeviceOfPortCommand(const TMainForm& form, bool withLookups) {
    QTreeWidgetItem* node = form.TreeView1->currentItem();
    if (!node || !form.deviceRootNode) return std::nullopt;
    PortCommandDevice device;
    device.nodeIndex = AbsoluteIndex(form.TreeView1, node);
    if (device.nodeIndex <= AbsoluteIndex(form.TreeView1, form.deviceRootNode)) return std::nullopt;
    device.name = EightBitText::FromQString(node->text(0));
    if (!withLookups) return device;
    const auto id = form.deviceIdByName.find(device.name);
    if (id == form.deviceIdByName.end()) return std::nullopt;
    const auto type = form.deviceTypeById.find(id->second);
    if (type == form.deviceTypeById.end()) return std::nullopt;
    device.id = id->second;
    device.type = type->second;
    return device;
}

std::unique_ptr<TAddMemoryPortForm> PreparePortDialog(TMainForm& form, const std::string& type) {
    auto dialog = std::make_unique<TAddMemoryPortForm>(&form);
    if (const auto entry = form.deviceTypeCatalogue.find(type); entry != form.deviceTypeCatalogue.end()) {
        dialog->SetDeviceType(entry->second);
    } else {
        dialog->ComboDeviceArea->setEnabled(false);
        dialog->SpinDeviceAddress->setEnabled(false);
    }
    return dialog;
}

void SelectFirstArea(TAddMemoryPortForm& dialog) {
    if (dialog.ComboDeviceArea->count() > 0) dialog.ComboDeviceArea->setCurrentIndex(0);
}

// A range must lie inside the port table; the reader would refuse the files written with it.
bool PortRangeRefused(const PortValues& values, const std::string& deviceName) {
    if (config::PortRangeFits(values.port, values.extension)) return false;
    config::ShowConfigError(config::InvalidPortText(values.port, values.extension, deviceName));
    return true;
}

// The block file holds the OPC tag and group id between double quotes, without escaping: a '"'
// would cut the value, a '<' or '>' would leave the whole file unreadable and every range of
// the device would be dropped at the next read.
bool OpcTextRefused(const PortCommandDevice& device, const PortValues& values) {
    if (device.type != "OPC") return false;
    const std::pair<const char*, const std::string*> fields[] = {{"Tag", &values.tag}, {"Group ID", &values.groupId}};
    for (const auto& [what, text] : fields) {
        if (config::IsPlainAttributeText(*text)) continue;
        ShowWarning(std::string("Warning! ") + what + " '" + *text +
                    "' Is Not Allowed!\n\n It may not hold '\"', '<', '>' or control characters!");
        return true;
    }
    return false;
}

// The type's checks before the overlap check: the MX alignment, or the OPC tag and group rules.
bool TypeChecksPass(TMainForm& form, const PortCommandDevice& device, PortValues& values,
                    std::optional<int> editedPort) {
    if (device.type == "MX") AlignMxBitAddress(form.mxAreaIsBit, values);
    if (device.type == "OPC") return OpcChecksPass(form.devicePorts, values, editedPort);
    return true;
}

MainFormConfig::DevicePortData RangeOf(const PortCommandDevice& device, const PortValues& values) {
    MainFormConfig::DevicePortData range;
    range.DeviceName = device.name;
    range.DeviceType = device.type;
    range.DeviceId = device.id;
    range.PortNo = values.port;
    range.Extension = values.extension;
    range.IsInput = values.isInput;
    range.WriteOnly = values.writeOnly;
    range.Area = values.area;
    range.Address = values.address;
    range.CheckSum = values.checkSum;
    range.GroupId = values.groupId;
    range.Interval = values.interval;
    range.RowCount = values.rowCount;
    range.IsArray = values.isArray;
    range.Tag = values.tag;
    range.SlaveId = values.slaveId;
    return range;
}

// Write, read back, rebuild the tree and select the device's node again (its port list). A
// failed write is undone as for the devices.
void SaveAndShowPorts(TMainForm& form, int nodeIndex, const DeviceMaps& before) {
    const bool saved = SaveConfiguration(form);
    if (!form.LoadServerConfig() && !saved) before.PutBack(form);
    form.BuildTree();
    if (QTreeWidgetItem* node = NodeAtAbsoluteIndex(form.TreeView1, nodeIndex)) form.TreeView1->setCurrentItem(node);
}

} // namespace

bool TMainForm::CheckPortOverlap(std::map<int, PortData>& owners, const std::string& deviceName, int deviceId,
                                 int portNo, int extension, bool isInput) {
    if (extension < 1) extension = 1;
    for (int64_t p = portNo; p < static_cast<int64_t>(portNo) + extension; ++p) {
        const int port = static_cast<int>(p);
        if (owners.count(port)) {
            config::ShowConfigError(config::MultiPortText(port, deviceName));
            return false;
        }
        owners[port] = PortData{deviceName, deviceId, port, isInput, false};
    }
    return true;
}

void TMainForm::BtnAddMemoryClick() {
    const StartHeldBack held(*this);
    if (RefusalRepeated(*this)) return;
    const std::optional<PortCommandDevice> device = DeviceOfPortCommand(*this, true);
    if (!device || BlockFileRefusal(*this, device->name)) return;
    const std::unique_ptr<TAddMemoryPortForm> dialog = PreparePortDialog(*this, device->type);
    SelectFirstArea(*dialog);
    dialog->CheckIsInputClick();
    if (CurrentPrompts().RunModal(*dialog) != QDialog::Accepted) return;

    PortValues values = ReadPortValues(*dialog);
    if (PortRangeRefused(values, device->name) || OpcTextRefused(*device, values)) return;
    std::map<int, PortData> owners = OwnersWithKept(*this);
    const bool accepted = TypeChecksPass(*this, *device, values, std::nullopt);
    // The overlap check runs (and may show its box) even after a refused OPC check.
    const bool free = CheckPortOverlap(owners, device->name, device->id, values.port, values.extension, values.isInput);
    const DeviceMaps before(*this);
    if (free && accepted) devicePorts[device->name][values.port] = RangeOf(*device, values);
    SaveAndShowPorts(*this, device->nodeIndex, before);
}

void TMainForm::BtnEditMemoryClick() {
    const StartHeldBack held(*this);
    if (RefusalRepeated(*this)) return;
    const std::optional<PortRow> row = SelectedPortRow(*this);
    if (!row) return;
    const std::optional<PortCommandDevice> device = DeviceOfPortCommand(*this, true);
    if (!device || BlockFileRefusal(*this, device->name)) return;
    const std::unique_ptr<TAddMemoryPortForm> dialog = PreparePortDialog(*this, device->type);
    dialog->setWindowTitle("Edit Memory Port");

    const int oldPort = AtoL(row->port);
    const int oldExtension = AtoL(row->extension);
    dialog->SpinPortNumber->setValue(oldPort);
    if (const auto ranges = devicePorts.find(device->name); ranges != devicePorts.end()) {
        if (const auto found = ranges->second.find(oldPort); found != ranges->second.end()) {
            const DevicePortData& range = found->second;
            // The direction first: its area list is the one that holds the range's area (an
            // output-only area is not in the list of inputs the dialog opens with).
            dialog->ChooseInput(range.IsInput);
            dialog->CheckIsInputClick();
            // An area the list lacks (a block file edited by hand, a catalogue changed since)
            // gets an entry of its own, so that OK without a change keeps it.
            const QString area = EightBitText::ToQString(range.Area);
            if (!range.Area.empty() && dialog->ComboDeviceArea->findText(area) < 0) dialog->ComboDeviceArea->addItem(area);
            dialog->ComboDeviceArea->setCurrentIndex(dialog->ComboDeviceArea->findText(area));
            dialog->SpinDeviceAddress->ShowStored(range.Address);
            dialog->SpinExtension->ShowStored(range.Extension);
            dialog->CheckWriteOnly->setChecked(range.WriteOnly);
            dialog->CheckDconCheckSum->setChecked(range.CheckSum);
            dialog->EditOpcGroupId->setText(EightBitText::ToQString(range.GroupId));
            dialog->SpinOpcInterval->ShowStored(range.Interval);
            dialog->SpinOpcRowCount->ShowStored(range.RowCount);
            dialog->CheckOpcIsArray->setChecked(range.IsArray);
            dialog->EditOpcTag->setText(EightBitText::ToQString(range.Tag));
            dialog->SpinModbusSlaveId->ShowStored(range.SlaveId);
        }
    }
    if (dialog->ComboDeviceArea->currentIndex() < 0) SelectFirstArea(*dialog);
    if (CurrentPrompts().RunModal(*dialog) != QDialog::Accepted) return;

    PortValues values = ReadPortValues(*dialog);
    if (PortRangeRefused(values, device->name) || OpcTextRefused(*device, values)) return;
    // The range may keep or overlap its own ports.
    std::map<int, PortData> owners = OwnersWithKept(*this);
    for (int64_t p = oldPort; p < static_cast<int64_t>(oldPort) + oldExtension; ++p) owners.erase(static_cast<int>(p));
    const bool accepted = TypeChecksPass(*this, *device, values, oldPort);
    const bool free = CheckPortOverlap(owners, device->name, device->id, values.port, values.extension, values.isInput);
    const DeviceMaps before(*this);
    if (free && accepted) {
        if (const auto ranges = devicePorts.find(device->name); ranges != devicePorts.end()) ranges->second.erase(oldPort);
        devicePorts[device->name][values.port] = RangeOf(*device, values);
    }
    SaveAndShowPorts(*this, device->nodeIndex, before);
}

void TMainForm::BtnDeleteMemoryClick() {
    const StartHeldBack held(*this);
    if (RefusalRepeated(*this)) return;
    const std::optional<PortRow> row = SelectedPortRow(*this);
    if (!row) return;
    const std::optional<PortCommandDevice> device = DeviceOfPortCommand(*this, false);
    if (!device || BlockFileRefusal(*this, device->name)) return;
    const int port = AtoL(row->port);
    const int answer =
        platform::MessageBox("Port[" + ToStr(port) + "] on device '" + device->name + "' will be deleted!\n\nAre you sure?",
                             kWarningCaption, platform::MbYesNo | platform::MbIconWarning);
    if (answer != platform::IdYes) return;
    const DeviceMaps before(*this);
    if (const auto ranges = devicePorts.find(device->name); ranges != devicePorts.end()) ranges->second.erase(port);
    SaveAndShowPorts(*this, device->nodeIndex, before);
}

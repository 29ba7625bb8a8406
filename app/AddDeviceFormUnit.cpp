/*
 * Three constructors build the same controls through CreateControls. The Add constructor then
 * fills the types and free ids and proposes a name. The Edit constructor first removes the edited
 * device from its copied maps, so that its id and name are offered, and then shows its stored
 * settings. When the type changes, the handler hides every type page, shows the one for the type
 * and re-proposes the name through ComboDeviceIdChange. The link type handler switches MODBUS
 * between the serial page and the TCP page. The three stored* optionals let the Chosen* getters
 * return a device's old serial numbers when the lists cannot show them.
 */
#include "app/AddDeviceFormUnit.h"

#include "app/DialogParts.h"
#include "app/EightBitText.h"
#include "app/SpinEdit.h"
#include "app/UpperCaseInput.h"
#include "common/StringUtils.h"
#include "platform/SerialPorts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <vector>

namespace {

// Ids 0 to 15 are the only ones FillFreeIds offers.
constexpr int kDeviceIdCount = 16;

void SelectText(QComboBox* list, const std::string& text) {
    // findText matches exactly and case-sensitively by default; text that is missing gives -1,
    // which clears the selection.
    list->setCurrentIndex(list->findText(EightBitText::ToQString(text)));
}

// A stored setting: its entry in any case (the programs read these texts in any case), or, when
// the list lacks it (a file edited by hand), an entry of its own, so that an Edit that changes
// nothing writes it back. Nothing is selected for an empty text.
void SelectStoredText(QComboBox* list, const std::string& text) {
    const QString wanted = EightBitText::ToQString(text);
    int index = list->findText(wanted, Qt::MatchFixedString);
    // An empty text adds no blank entry, so the index stays -1 and nothing is selected.
    if (index < 0 && !text.empty()) {
        list->addItem(wanted);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
}

// Zero or a negative number becomes an empty text, which SelectStoredText leaves unselected; 9600
// becomes "9600" and is matched in the list.
std::string StoredNumber(int number) { return number > 0 ? IntToStr(number) : std::string(); }

// Positions outside the list leave nothing selected (the dialog keeps the stored number for OK).
void SelectPosition(QComboBox* list, int position) {
    list->setCurrentIndex(position >= 0 && position < list->count() ? position : -1);
}

std::string TextOf(const QComboBox* list) { return EightBitText::FromQString(list->currentText()); }

} // namespace

// Only the controls exist: the lists are empty, the maps are empty, and no type page has been
// chosen.
TAddDeviceForm::TAddDeviceForm(QWidget* owner) : QDialog(owner) { CreateControls(); }

TAddDeviceForm::TAddDeviceForm(QWidget* owner, const IdToName& idToNameMap, const IdToType& idToTypeMap,
                               const NameToId& nameToIdMap, const Catalogue& catalogue)
    : QDialog(owner) {
    CreateControls();
    // The type list must be filled before ComboDeviceTypeChange reads its current text.
    FillDeviceTypes(catalogue);
    idToName = idToNameMap;
    idToType = idToTypeMap;
    nameToId = nameToIdMap;
    // FillFreeIds reads idToName, so the copy must come before it.
    FillFreeIds();

    CheckAutoRestartFlag->setChecked(false);
    // Programmatic setChecked emits no clicked signal, so the handler is run directly to disable
    // the timeout spins.
    CheckAutoRestartFlagClick();
    EditTimeoutMin->setValue(10);
    EditTimeoutSecond->setValue(0);
    CheckExternalFlag->setChecked(true);
    CheckSimulatorFlag->setChecked(false);
    // External starts checked, so the timeout page is shown.
    ConnectedTimeoutSetupPage->setVisible(CheckExternalFlag->isChecked());

    // The first free id is selected, or nothing when all 16 are taken.
    ComboDeviceId->setCurrentIndex(ComboDeviceId->count() > 0 ? 0 : -1);
    ComboDeviceIdChange();
    // This shows the page for the first type and proposes the name again with that type as its
    // prefix.
    ComboDeviceTypeChange();
}

TAddDeviceForm::TAddDeviceForm(QWidget* owner, const IdToName& idToNameMap, const IdToType& idToTypeMap,
                               const NameToId& nameToIdMap, const Settings& settings, int deviceId,
                               const Catalogue& catalogue)
    : QDialog(owner) {
    CreateControls();
    // This must come after CreateControls, which sets the "Add Device" title.
    setWindowTitle("Edit Device");
    FillDeviceTypes(catalogue);
    idToName = idToNameMap;
    idToType = idToTypeMap;
    nameToId = nameToIdMap;

    // The edited device's id and name count as free.
    std::string name, type;
    // Only the copies are changed. As a result FillFreeIds lists deviceId, and the name check does
    // not append "_0" because of the device's own name.
    if (const auto own = idToName.find(deviceId); own != idToName.end()) {
        name = own->second;
        idToName.erase(own);
        nameToId.erase(name);
    }
    if (const auto own = idToType.find(deviceId); own != idToType.end()) type = own->second;

    FillFreeIds();
    SelectText(ComboDeviceId, IntToStr(deviceId));
    SelectText(ComboDeviceType, type);
    // ComboDeviceTypeChange also proposes a fresh name, so the stored name has to be written after
    // it.
    ComboDeviceTypeChange();
    EditDeviceName->setText(EightBitText::ToQString(name));

    // Without a record (a VIRTUAL device, say) the controls keep their design settings.
    if (const auto record = settings.find(name); record != settings.end()) ShowSettings(record->second, type);
}

// Builds every control and layout and connects the handlers; it selects no type page.
void TAddDeviceForm::CreateControls() {
    setWindowTitle("Add Device");
    setObjectName("AddDeviceForm");

    ComboDeviceType = NamedList("ComboDeviceType", {}, -1);
    ComboDeviceId = NamedList("ComboDeviceId", {}, -1);
    EditDeviceName = UpperCaseEdit("EditDeviceName", "");
    EditInterval = Named<SpinEdit>("EditInterval", 200, 0, 100000, 50);
    CheckExternalFlag = Named<QCheckBox>("CheckExternalFlag", "External");
    CheckExternalFlag->setChecked(true);
    CheckSimulatorFlag = Named<QCheckBox>("CheckSimulatorFlag", "Simulator");
    labLinkType = Named<QLabel>("labLinkType", "Link Type");
    ComboLinkType = NamedList("ComboLinkType", {"RTU", "TCP"}, -1);
    KeepPlaceWhenHidden(labLinkType);
    KeepPlaceWhenHidden(ComboLinkType);
    // The link type row stays hidden until ComboDeviceTypeChange picks MODBUS.
    labLinkType->setVisible(false);
    ComboLinkType->setVisible(false);

    MxSetupPage = NamedPage("MxSetupPage");
    EditMxStationNo = Named<SpinEdit>("EditMxStationNo", 0, 0, 100000);
    auto* mx = new QFormLayout(MxSetupPage);
    mx->addRow("Station Number", EditMxStationNo);

    OmronSetupPage = NamedPage("OmronSetupPage");
    ComboOmronCPUTypes = NamedList("ComboOmronCPUTypes", {"C", "CS1", "CV"}, 0);
    EditOmronNetId = Named<SpinEdit>("EditOmronNetId", 0, 0, 100000);
    EditOmronNodeId = Named<SpinEdit>("EditOmronNodeId", 0, 0, 100000);
    EditOmronUnitId = Named<SpinEdit>("EditOmronUnitId", 0, 0, 100000);
    auto* omron = new QFormLayout(OmronSetupPage);
    omron->addRow("CPU", ComboOmronCPUTypes);
    omron->addRow("Network Number", EditOmronNetId);
    omron->addRow("Node Number", EditOmronNodeId);
    omron->addRow("Unit Number", EditOmronUnitId);

    OpcSetupPage = NamedPage("OpcSetupPage");
    EdiOpcMachineName = UpperCaseEdit("EdiOpcMachineName", "");
    EdiOpcServerName = UpperCaseEdit("EdiOpcServerName", "");
    auto* opc = new QFormLayout(OpcSetupPage);
    opc->addRow("Machine Name", EdiOpcMachineName);
    opc->addRow("Server Name", EdiOpcServerName);

    RS232SetupPage = NamedPage("RS232SetupPage");
    // These two entries are placeholders; RefillComPorts replaces them with the ports present when
    // a serial type is shown.
    ComboRS232ComPort = NamedList("ComboRS232ComPort", {"1", "2"}, -1);
    ComboRS232BaudRate = NamedList("ComboRS232BaudRate",
                                   {"110", "300", "1200", "2400", "4800", "9600", "19200", "38400", "57600",
                                    "115200", "230400", "460800", "921600"},
                                   9);
    ComboRS232DataBit = NamedList("ComboRS232DataBit", {"5", "6", "7", "8"}, 3);
    // The entries are listed in the order of their numbers, because a stored parity is selected by
    // position and ChosenParity returns the position.
    ComboRS232Parity = NamedList("ComboRS232Parity", {"0 : None", "1 : Odd", "2 : Even"}, 0);
    ComboRS232StopBit = NamedList("ComboRS232StopBit", {"0 : 1", "1 : 1.5", "2 : 2"}, 0);
    auto* serial = new QFormLayout(RS232SetupPage);
    serial->addRow("COM", ComboRS232ComPort);
    serial->addRow("BaudRate", ComboRS232BaudRate);
    serial->addRow("Data Bit", ComboRS232DataBit);
    serial->addRow("Parity", ComboRS232Parity);
    serial->addRow("Stop Bit", ComboRS232StopBit);

    TcpIpSetupPage = NamedPage("TcpIpSetupPage");
    EditIp = UpperCaseEdit("EditIp", "127.0.0.1");
    EditTcpIpPort = UpperCaseEdit("EditTcpIpPort", "5000");
    auto* tcp = new QFormLayout(TcpIpSetupPage);
    tcp->addRow("IP", EditIp);
    tcp->addRow("Port", EditTcpIpPort);

    OthersSetupPage = NamedPage("OthersSetupPage");

    ConnectedTimeoutSetupPage = NamedPage("ConnectedTimeoutSetupPage");
    CheckAutoRestartFlag = Named<QCheckBox>("CheckAutoRestartFlag", "AutoRestart");
    EditTimeoutMin = Named<SpinEdit>("EditTimeoutMin", 10, 0, 100000, 50);
    // The 0 to 59 range matches the split of TimeoutValue into minutes and seconds done by % 60.
    EditTimeoutSecond = Named<SpinEdit>("EditTimeoutSecond", 0, 0, 59, 50);
    // Both spins stay disabled until AutoRestart is checked.
    EditTimeoutMin->setEnabled(false);
    EditTimeoutSecond->setEnabled(false);
    auto* timeout = new QGridLayout(ConnectedTimeoutSetupPage);
    timeout->addWidget(CheckAutoRestartFlag, 0, 0, 1, 4);
    timeout->addWidget(new QLabel("Min"), 1, 0);
    timeout->addWidget(EditTimeoutMin, 1, 1);
    timeout->addWidget(new QLabel("Second"), 1, 2);
    timeout->addWidget(EditTimeoutSecond, 1, 3);
    timeout->setColumnStretch(1, 1);
    timeout->setColumnStretch(3, 1);

    auto* general = new QGridLayout;
    general->addWidget(new QLabel("Type"), 0, 0);
    general->addWidget(ComboDeviceType, 0, 1);
    general->addWidget(new QLabel("Device ID"), 1, 0);
    general->addWidget(ComboDeviceId, 1, 1);
    general->addWidget(new QLabel("Device Name"), 2, 0);
    general->addWidget(EditDeviceName, 2, 1);
    general->addWidget(new QLabel("Interval"), 3, 0);
    general->addWidget(EditInterval, 3, 1);
    general->addWidget(CheckExternalFlag, 4, 0);
    general->addWidget(CheckSimulatorFlag, 4, 1);
    general->addWidget(labLinkType, 5, 0);
    general->addWidget(ComboLinkType, 5, 1);
    general->setRowStretch(6, 1);
    general->setColumnMinimumWidth(1, 160);

    auto* settings = new QVBoxLayout;
    settings->addLayout(PagesInOnePlace(
        {MxSetupPage, OmronSetupPage, OpcSetupPage, RS232SetupPage, TcpIpSetupPage, OthersSetupPage}));
    settings->addWidget(ConnectedTimeoutSetupPage);
    settings->addStretch();
    const DialogButtons buttons = LayOutDialog(*this, general, settings);
    BtnOk = buttons.ok;
    BtnCancel = buttons.cancel;

    // activated and clicked fire only on user actions, not on setCurrentIndex or setChecked, so
    // code that changes these controls calls the handlers itself.
    connect(ComboDeviceType, &QComboBox::activated, this, [this] { ComboDeviceTypeChange(); });
    connect(ComboDeviceId, &QComboBox::activated, this, [this] { ComboDeviceIdChange(); });
    connect(ComboLinkType, &QComboBox::activated, this, [this] { ComboLinkTypeChange(); });
    connect(CheckExternalFlag, &QCheckBox::clicked, this, [this] { CheckExternalFlagClick(); });
    connect(CheckAutoRestartFlag, &QCheckBox::clicked, this, [this] { CheckAutoRestartFlagClick(); });
}

void TAddDeviceForm::FillDeviceTypes(const Catalogue& catalogue) {
    ComboDeviceType->clear();
    // A std::map iterates in key order, so the types appear sorted by name and the first one is
    // selected.
    for (const auto& entry : catalogue) ComboDeviceType->addItem(EightBitText::ToQString(entry.first));
    ComboDeviceType->setCurrentIndex(ComboDeviceType->count() > 0 ? 0 : -1);
}

void TAddDeviceForm::FillFreeIds() {
    ComboDeviceId->clear();
    // Free ids are added in ascending order; any id present in idToName is skipped.
    for (int id = 0; id < kDeviceIdCount; ++id)
        if (!idToName.count(id)) ComboDeviceId->addItem(QString::number(id));
}

// Fills the common controls, then the fields of the type's own page, and finally the External flag
// and the visibility of the timeout page.
void TAddDeviceForm::ShowSettings(const DeviceConfigData& settings, const std::string& type) {
    EditInterval->ShowStored(settings.Interval);
    CheckAutoRestartFlag->setChecked(settings.AutoRestart);
    CheckAutoRestartFlagClick();
    EditTimeoutMin->ShowStored(settings.TimeoutValue / 60);
    // A TimeoutValue of 125 shows as 2 minutes and 5 seconds.
    EditTimeoutSecond->setValue(settings.TimeoutValue % 60);

    if (type == "MX") {
        EditMxStationNo->ShowStored(settings.LogicalStationNumber);
    } else if (type == "OMRON") {
        EditOmronNetId->ShowStored(settings.NetID);
        EditOmronNodeId->ShowStored(settings.NodeID);
        EditOmronUnitId->ShowStored(settings.UnitID);
        // For OMRON, the CPU type is read from the LinkType field of the record.
        SelectStoredText(ComboOmronCPUTypes, settings.LinkType);
    } else if (type == "OPC") {
        EdiOpcMachineName->setText(EightBitText::ToQString(settings.OpcMachineName));
        EdiOpcServerName->setText(EightBitText::ToQString(settings.OpcServerName));
    } else if (type == "DCON") {
        ShowSerialSettings(settings);
    } else if (type == "MODBUS") {
        // The page of the stored link type is shown at once.
        SelectStoredText(ComboLinkType, settings.LinkType);
        ComboLinkTypeChange();
        ShowSerialSettings(settings);
        EditIp->setText(EightBitText::ToQString(settings.IP));
        EditTcpIpPort->setText(EightBitText::ToQString(settings.Port));
    }

    CheckSimulatorFlag->setChecked(settings.Simulator);
    // Only MX lets the operator set External; every other type is forced checked and disabled, as
    // ComboDeviceTypeChange also does.
    if (type == "MX") {
        CheckExternalFlag->setChecked(settings.External);
        CheckExternalFlag->setEnabled(true);
    } else {
        CheckExternalFlag->setChecked(true);
        CheckExternalFlag->setEnabled(false);
    }
    // The page is set directly because setChecked does not run CheckExternalFlagClick.
    ConnectedTimeoutSetupPage->setVisible(CheckExternalFlag->isChecked());
}

void TAddDeviceForm::ShowSerialSettings(const DeviceConfigData& settings) {
    // The list is refilled first so that the stored port can be matched against the ports present
    // now. If the port is missing, nothing is selected and storedComPort supplies the value on OK.
    RefillComPorts();
    SelectText(ComboRS232ComPort, IntToStr(settings.ComPort));
    storedComPort = settings.ComPort;
    SelectStoredText(ComboRS232BaudRate, StoredNumber(settings.BaudRate));
    SelectPosition(ComboRS232Parity, settings.Parity);
    storedParity = settings.Parity;
    SelectStoredText(ComboRS232DataBit, StoredNumber(settings.DataBit));
    SelectPosition(ComboRS232StopBit, settings.StopBit);
    storedStopBit = settings.StopBit;
}

void TAddDeviceForm::RefillComPorts() {
    std::vector<int> ports;
    // EnumSerialPorts fills the vector; the first port is selected, or nothing when there are
    // none.
    platform::EnumSerialPorts(ports);
    ComboRS232ComPort->clear();
    for (int port : ports) ComboRS232ComPort->addItem(QString::number(port));
    ComboRS232ComPort->setCurrentIndex(ComboRS232ComPort->count() > 0 ? 0 : -1);
}

void TAddDeviceForm::HideTypePages() {
    for (QGroupBox* page : {MxSetupPage, OmronSetupPage, OpcSetupPage, RS232SetupPage, TcpIpSetupPage, OthersSetupPage})
        page->setVisible(false);
}

void TAddDeviceForm::ComboDeviceTypeChange() {
    HideTypePages();
    labLinkType->setVisible(false);
    ComboLinkType->setVisible(false);
    // Every branch except MX leaves the flag disabled.
    CheckExternalFlag->setEnabled(false);  // the check mark is kept

    const std::string type = TextOf(ComboDeviceType);
    if (type == "MX") {
        MxSetupPage->setVisible(true);
        CheckExternalFlag->setEnabled(true);
    } else if (type == "OMRON") {
        OmronSetupPage->setVisible(true);
    } else if (type == "OPC") {
        OpcSetupPage->setVisible(true);
    } else if (type == "DCON") {
        RS232SetupPage->setVisible(true);
        const std::string chosen = TextOf(ComboRS232ComPort);
        // The chosen port is read, the list is refilled, and the port is selected again; a port
        // that has disappeared leaves nothing selected.
        RefillComPorts();
        SelectText(ComboRS232ComPort, chosen);
    } else if (type == "MODBUS") {
        labLinkType->setVisible(true);
        ComboLinkType->setVisible(true);
        // The list is rebuilt and reset to RTU on every type change; ShowSettings selects a stored
        // link type afterwards.
        ComboLinkType->clear();
        ComboLinkType->addItems({"RTU", "TCP"});
        SelectText(ComboLinkType, "RTU");
        const std::string chosen = TextOf(ComboRS232ComPort);
        RefillComPorts();
        SelectText(ComboRS232ComPort, chosen);
        RS232SetupPage->setVisible(true);
    } else {
        // Any catalogue name not handled above gets the empty Others page.
        OthersSetupPage->setVisible(true);
    }
    // The name is re-proposed with the new type as its prefix.
    ComboDeviceIdChange();
}

void TAddDeviceForm::ComboDeviceIdChange() {
    // Type "MX" with id 3 gives "MX04". If that name is taken it becomes "MX04_0", then
    // "MX04_0_0", and so on.
    const int n = AtoL(TextOf(ComboDeviceId)) + 1;
    char number[16];
    std::snprintf(number, sizeof number, "%02d", n);
    std::string name = TextOf(ComboDeviceType) + number;
    while (nameToId.count(name)) name += "_0";
    EditDeviceName->setText(EightBitText::ToQString(name));
}

void TAddDeviceForm::ComboLinkTypeChange() {
    // The handler does nothing unless the type is MODBUS. A link type that is neither RTU nor TCP,
    // such as a stored entry added by SelectStoredText, shows neither page.
    if (TextOf(ComboDeviceType) != "MODBUS") return;
    RS232SetupPage->setVisible(false);
    TcpIpSetupPage->setVisible(false);
    const std::string linkType = TextOf(ComboLinkType);
    if (linkType == "RTU") RS232SetupPage->setVisible(true);
    if (linkType == "TCP") TcpIpSetupPage->setVisible(true);
}

void TAddDeviceForm::CheckExternalFlagClick() { ConnectedTimeoutSetupPage->setVisible(CheckExternalFlag->isChecked()); }

void TAddDeviceForm::CheckAutoRestartFlagClick() {
    EditTimeoutMin->setEnabled(CheckAutoRestartFlag->isChecked());
    EditTimeoutSecond->setEnabled(CheckAutoRestartFlag->isChecked());
}

int TAddDeviceForm::ChosenComPort() const {
    // The fallback applies only when nothing is selected and ShowSerialSettings has recorded a
    // value.
    if (ComboRS232ComPort->currentIndex() < 0 && storedComPort) return *storedComPort;
    return AtoL(TextOf(ComboRS232ComPort));
}

int TAddDeviceForm::ChosenParity() const {
    if (ComboRS232Parity->currentIndex() < 0 && storedParity) return *storedParity;
    // With no selection and no stored value, the result is -1.
    return ComboRS232Parity->currentIndex();
}

int TAddDeviceForm::ChosenStopBit() const {
    if (ComboRS232StopBit->currentIndex() < 0 && storedStopBit) return *storedStopBit;
    return ComboRS232StopBit->currentIndex();
}

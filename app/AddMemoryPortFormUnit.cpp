/*
 * The constructor builds the range controls, a two-button direction group and four type pages,
 * then wires the handlers. SetDeviceType must be called before use. It copies the catalogue entry,
 * shows one page, relabels the area field, offers only the areas allowed for the current direction
 * and bounds the address and extension. A change of direction refills the areas and keeps the
 * chosen one where it is still offered. For OPC, choosing an area sets the extension from the size
 * code in the area's text.
 */
#include "app/AddMemoryPortFormUnit.h"

#include "app/DialogParts.h"
#include "app/EightBitText.h"
#include "app/SpinEdit.h"
#include "common/StringUtils.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TAddMemoryPortForm::TAddMemoryPortForm(QWidget* owner) : QDialog(owner) {
    setWindowTitle("Add Memory Port");
    setObjectName("AddMemoryPortForm");

    labDeviceArea = Named<QLabel>("labDeviceArea", "Area");
    // The single "Default" entry stays until SetDeviceType refills the list from the catalogue.
    ComboDeviceArea = NamedList("ComboDeviceArea", {"Default"}, 0);
    SpinPortNumber = Named<SpinEdit>("SpinPortNumber", 0, 0, 100000);
    CheckPortNoIsHex = Named<QCheckBox>("CheckPortNoIsHex", "Hex");
    // The range is 0 to 0 until SetDeviceType sets the type's bounds.
    SpinDeviceAddress = Named<SpinEdit>("SpinDeviceAddress", 0, 0, 0);
    CheckIsHex = Named<QCheckBox>("CheckIsHex", "Hex");
    SpinExtension = Named<SpinEdit>("SpinExtension", 1, 1, 100000);

    CheckIsInput = Named<QGroupBox>("CheckIsInput");
    CheckIsInputInput = Named<QRadioButton>("CheckIsInputInput", "Input");
    CheckIsInputOutput = Named<QRadioButton>("CheckIsInputOutput", "Output");
    // The group is exclusive, so checking one button unchecks the other, and its ids 0 and 1 mark
    // Input and Output.
    directionGroup = new QButtonGroup(this);
    directionGroup->addButton(CheckIsInputInput, 0);
    directionGroup->addButton(CheckIsInputOutput, 1);
    CheckIsInputInput->setChecked(true);
    auto* direction = new QHBoxLayout(CheckIsInput);
    direction->addWidget(CheckIsInputInput);
    direction->addWidget(CheckIsInputOutput);
    CheckWriteOnly = Named<QCheckBox>("CheckWriteOnly", "Write Only");

    DconSetupPage = NamedPage("DconSetupPage");
    CheckDconCheckSum = Named<QCheckBox>("CheckDconCheckSum", "Check Sum");
    auto* dcon = new QVBoxLayout(DconSetupPage);
    dcon->addWidget(CheckDconCheckSum);
    dcon->addStretch();

    OpcSetupPage = NamedPage("OpcSetupPage");
    EditOpcGroupId = UpperCaseEdit("EditOpcGroupId", "");
    SpinOpcInterval = Named<SpinEdit>("SpinOpcInterval", 500, 1, 100000);
    CheckOpcIsArray = Named<QCheckBox>("CheckOpcIsArray", "Is Array");
    SpinOpcRowCount = Named<SpinEdit>("SpinOpcRowCount", 0, 0, 100000);
    EditOpcTag = UpperCaseEdit("EditOpcTag", "");
    auto* opc = new QFormLayout(OpcSetupPage);
    opc->addRow("Group ID", EditOpcGroupId);
    opc->addRow("Interval", SpinOpcInterval);
    opc->addRow(CheckOpcIsArray);
    opc->addRow("Row Count", SpinOpcRowCount);
    opc->addRow("Tag", EditOpcTag);

    ModbusSetupPage = NamedPage("ModbusSetupPage");
    SpinModbusSlaveId = Named<SpinEdit>("SpinModbusSlaveId", 1, 1, 100000);
    auto* modbus = new QFormLayout(ModbusSetupPage);
    modbus->addRow("SlaveId", SpinModbusSlaveId);

    OthersSetupPage = NamedPage("OthersSetupPage");

    auto* range = new QGridLayout;
    range->addWidget(new QLabel("Port"), 0, 0);
    range->addWidget(SpinPortNumber, 0, 1);
    range->addWidget(CheckPortNoIsHex, 0, 2);
    range->addWidget(labDeviceArea, 1, 0);
    range->addWidget(ComboDeviceArea, 1, 1);
    range->addWidget(new QLabel("Address"), 2, 0);
    range->addWidget(SpinDeviceAddress, 2, 1);
    range->addWidget(CheckIsHex, 2, 2);
    range->addWidget(new QLabel("Extension"), 3, 0);
    range->addWidget(SpinExtension, 3, 1);
    range->addWidget(CheckIsInput, 4, 0, 1, 3);
    range->addWidget(CheckWriteOnly, 5, 0, 1, 3);
    range->setColumnMinimumWidth(1, 150);
    range->setRowStretch(6, 1);

    const DialogButtons buttons =
        LayOutDialog(*this, range, PagesInOnePlace({DconSetupPage, OpcSetupPage, ModbusSetupPage, OthersSetupPage}));
    BtnOk = buttons.ok;
    BtnCancel = buttons.cancel;

    connect(ComboDeviceArea, &QComboBox::activated, this, [this] { ComboDeviceAreaChange(); });
    connect(CheckPortNoIsHex, &QCheckBox::clicked, this, [this] { CheckPortNoIsHexClick(); });
    connect(CheckIsHex, &QCheckBox::clicked, this, [this] { CheckIsHexClick(); });
    connect(CheckOpcIsArray, &QCheckBox::clicked, this, [this] { CheckIsHexClick(); });
    // idClicked fires only on user clicks, so setting the direction in code needs an explicit
    // CheckIsInputClick.
    connect(directionGroup, &QButtonGroup::idClicked, this, [this] { CheckIsInputClick(); });
}

bool TAddMemoryPortForm::InputChosen() const { return CheckIsInputInput->isChecked(); }

void TAddMemoryPortForm::ChooseInput(bool input) { (input ? CheckIsInputInput : CheckIsInputOutput)->setChecked(true); }

void TAddMemoryPortForm::SetDeviceType(const DeviceTypeData& type) {
    deviceType = type;
    // Address and Hex are re-enabled on each call, so a disabling from an earlier OPC type does
    // not persist.
    SpinDeviceAddress->setEnabled(true);
    CheckIsHex->setEnabled(true);
    for (QGroupBox* page : {DconSetupPage, OpcSetupPage, ModbusSetupPage, OthersSetupPage}) page->setVisible(false);

    const std::string& name = deviceType.Name;
    const char* areaLabel = "Device";
    // MX and OMRON have no settings of their own and show the empty Others page.
    if (name == "MX" || name == "OMRON") {
        OthersSetupPage->setVisible(true);
    } else if (name == "DCON") {
        areaLabel = "Module";
        DconSetupPage->setVisible(true);
    } else if (name == "OPC") {
        areaLabel = "Type";
        OpcSetupPage->setVisible(true);
        // OPC ports have no address, so the address controls are disabled.
        SpinDeviceAddress->setEnabled(false);
        CheckIsHex->setEnabled(false);
    } else if (name == "MODBUS") {
        ModbusSetupPage->setVisible(true);
    }
    labDeviceArea->setText(areaLabel);

    // With no catalogue areas, the area list and address stay disabled for any direction.
    if (deviceType.Areas.empty()) {
        // The list keeps its entries.
        ComboDeviceArea->setEnabled(false);
        SpinDeviceAddress->setEnabled(false);
    } else {
        FillAreasForDirection();
        ComboDeviceArea->setCurrentIndex(ComboDeviceArea->count() > 0 ? 0 : -1);
    }

    SpinDeviceAddress->SetBounds(deviceType.AddressMin, deviceType.AddressMax);
    // Only the copy is adjusted. A catalogue Min 0 and Max 0 gives an extension range of 1 to
    // 65535.
    if (deviceType.ExtensionMax < 1) deviceType.ExtensionMax = 65535;
    if (deviceType.ExtensionMin < 1) deviceType.ExtensionMin = 1;
    SpinExtension->SetBounds(deviceType.ExtensionMin, deviceType.ExtensionMax);
}

void TAddMemoryPortForm::FillAreasForDirection() {
    const bool input = InputChosen();
    // With Areas A, B, C, InputOnly {C} and OutputOnly {B}, Input offers A and C, and Output
    // offers A and B.
    const std::set<std::string>& excluded = input ? deviceType.OutputOnlyAreas : deviceType.InputOnlyAreas;
    ComboDeviceArea->clear();
    for (const std::string& area : deviceType.Areas)
        if (!excluded.count(area)) ComboDeviceArea->addItem(EightBitText::ToQString(area));
}

void TAddMemoryPortForm::CheckIsInputClick() {
    // The check box is relabelled for the new direction and cleared, so a choice made for the
    // other direction does not carry over.
    CheckWriteOnly->setText(InputChosen() ? "Trigger Read" : "Write Only");
    CheckWriteOnly->setChecked(false);
    if (deviceType.Areas.empty()) {
        ComboDeviceArea->setEnabled(false);
        SpinDeviceAddress->setEnabled(false);
        return;
    }
    const QString chosen = ComboDeviceArea->currentText();
    FillAreasForDirection();
    const int index = ComboDeviceArea->findText(chosen);
    // The previous area is kept when it is still offered; otherwise the first one is chosen, or
    // nothing when the list is empty.
    ComboDeviceArea->setCurrentIndex(index >= 0 ? index : (ComboDeviceArea->count() > 0 ? 0 : -1));
}

void TAddMemoryPortForm::CheckIsHexClick() { SpinDeviceAddress->SetHexDisplay(CheckIsHex->isChecked()); }

void TAddMemoryPortForm::CheckPortNoIsHexClick() { SpinPortNumber->SetHexDisplay(CheckPortNoIsHex->isChecked()); }

void TAddMemoryPortForm::ComboDeviceAreaChange() {
    // The handler does nothing for types other than OPC.
    if (deviceType.Name != "OPC") return;
    const std::string area = EightBitText::FromQString(ComboDeviceArea->currentText());
    auto contains = [&area](const char* text) { return FindString(area, text, 0) >= 0; };
    // The 4-byte codes are tested first, so an area containing "I4" sets 2 even if it also
    // contains "F8". An area with none of the codes sets 1.
    if (contains("I4") || contains("U4") || contains("F4"))
        SpinExtension->setValue(2);
    else if (contains("I8") || contains("U8") || contains("F8"))
        SpinExtension->setValue(4);
    else
        SpinExtension->setValue(1);
}

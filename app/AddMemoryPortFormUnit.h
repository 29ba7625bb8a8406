#pragma once
// The port dialog: the operator enters a new port range of a device or changes one (first
// port, extension, direction, the device area and address it is bound to, and the settings
// only some device types use). It adapts itself to the device's catalogue entry: the page
// shown, the area field's label, the areas offered for the direction, the bounds of the
// address and the extension. It checks and stores nothing: the port commands read its
// controls after OK.
//
// The four type pages share one place; once the type is set at most one is visible.
#include "config/DeviceTypeData.h"

#include <QDialog>

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class SpinEdit;

class TAddMemoryPortForm : public QDialog {
public:
    explicit TAddMemoryPortForm(QWidget* owner);

    // Adapts the dialog to the device type (the record is copied).
    void SetDeviceType(const DeviceTypeData& type);

    // Event handlers; the port commands also run CheckIsInputClick after setting the direction.
    void CheckIsInputClick();
    void CheckIsHexClick();
    void CheckPortNoIsHexClick();
    void ComboDeviceAreaChange();

    // The direction radio group: entry 0 "Input", entry 1 "Output".
    bool InputChosen() const;
    void ChooseInput(bool input);

    DeviceTypeData deviceType;

    QLabel* labDeviceArea = nullptr;
    QComboBox* ComboDeviceArea = nullptr;
    SpinEdit* SpinPortNumber = nullptr;
    QCheckBox* CheckPortNoIsHex = nullptr;
    SpinEdit* SpinDeviceAddress = nullptr;
    QCheckBox* CheckIsHex = nullptr;
    SpinEdit* SpinExtension = nullptr;
    QGroupBox* CheckIsInput = nullptr;
    QRadioButton* CheckIsInputInput = nullptr;
    QRadioButton* CheckIsInputOutput = nullptr;
    QCheckBox* CheckWriteOnly = nullptr;
    QGroupBox* DconSetupPage = nullptr;
    QCheckBox* CheckDconCheckSum = nullptr;
    QGroupBox* OpcSetupPage = nullptr;
    QLineEdit* EditOpcGroupId = nullptr;
    SpinEdit* SpinOpcInterval = nullptr;
    QCheckBox* CheckOpcIsArray = nullptr;
    SpinEdit* SpinOpcRowCount = nullptr;
    QLineEdit* EditOpcTag = nullptr;
    QGroupBox* ModbusSetupPage = nullptr;
    SpinEdit* SpinModbusSlaveId = nullptr;
    QGroupBox* OthersSetupPage = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    // The catalogue's areas offered for the chosen direction, in their order.
    void FillAreasForDirection();

    QButtonGroup* directionGroup = nullptr;
};

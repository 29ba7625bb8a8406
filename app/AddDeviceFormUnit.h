#pragma once
// The device dialog: the operator enters a new device or changes one (type, id, name, cycle
// interval, external program and simulation flags, the restart watchdog, and the link settings
// of its type). It proposes a free name and keeps the shown settings page in step with the
// type; it checks and stores nothing: the device commands read its controls after OK.
//
// The six type pages share one place; from the end of construction on at most one is visible.
#include "config/DeviceConfigData.h"
#include "config/DeviceTypeData.h"

#include <QDialog>

#include <map>
#include <optional>
#include <string>

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class SpinEdit;

class TAddDeviceForm : public QDialog {
public:
    using IdToName = std::map<int, std::string>;
    using IdToType = std::map<int, std::string>;
    using NameToId = std::map<std::string, int>;
    using Catalogue = std::map<std::string, DeviceTypeData>;
    using Settings = std::map<std::string, DeviceConfigData>;

    // The form with empty copies and no page shown.
    explicit TAddDeviceForm(QWidget* owner);
    // "Add Device": the free ids, the catalogue's types, a proposed name.
    TAddDeviceForm(QWidget* owner, const IdToName& idToName, const IdToType& idToType, const NameToId& nameToId,
                   const Catalogue& catalogue);
    // "Edit Device": the device's own id and name count as free; its settings record, when
    // there is one, fills the controls.
    TAddDeviceForm(QWidget* owner, const IdToName& idToName, const IdToType& idToType, const NameToId& nameToId,
                   const Settings& settings, int deviceId, const Catalogue& catalogue);

    // Event handlers (the constructors run the first two as well).
    void ComboDeviceTypeChange();
    void ComboDeviceIdChange();
    void ComboLinkTypeChange();
    void CheckExternalFlagClick();
    void CheckAutoRestartFlagClick();

    // The COM port to store: the chosen entry's number, or, when none is chosen in the edit
    // dialog, the port the device had (its adapter may be unplugged just now).
    int ChosenComPort() const;
    // Parity and stop bits to store: the chosen entry's position, or, when none is chosen in the
    // edit dialog, the number the device had (one the list lacks, set by hand).
    int ChosenParity() const;
    int ChosenStopBit() const;

    // Copies of the main form's maps (without the edited device).
    IdToName idToName;
    IdToType idToType;
    NameToId nameToId;

    QComboBox* ComboDeviceType = nullptr;
    QComboBox* ComboDeviceId = nullptr;
    QLineEdit* EditDeviceName = nullptr;
    SpinEdit* EditInterval = nullptr;
    QCheckBox* CheckExternalFlag = nullptr;
    QCheckBox* CheckSimulatorFlag = nullptr;
    QLabel* labLinkType = nullptr;
    QComboBox* ComboLinkType = nullptr;
    QGroupBox* MxSetupPage = nullptr;
    SpinEdit* EditMxStationNo = nullptr;
    QGroupBox* OmronSetupPage = nullptr;
    QComboBox* ComboOmronCPUTypes = nullptr;
    SpinEdit* EditOmronNetId = nullptr;
    SpinEdit* EditOmronNodeId = nullptr;
    SpinEdit* EditOmronUnitId = nullptr;
    QGroupBox* OpcSetupPage = nullptr;
    QLineEdit* EdiOpcMachineName = nullptr;
    QLineEdit* EdiOpcServerName = nullptr;
    QGroupBox* RS232SetupPage = nullptr;
    QComboBox* ComboRS232ComPort = nullptr;
    QComboBox* ComboRS232BaudRate = nullptr;
    QComboBox* ComboRS232DataBit = nullptr;
    QComboBox* ComboRS232Parity = nullptr;
    QComboBox* ComboRS232StopBit = nullptr;
    QGroupBox* TcpIpSetupPage = nullptr;
    QLineEdit* EditIp = nullptr;
    QLineEdit* EditTcpIpPort = nullptr;
    QGroupBox* OthersSetupPage = nullptr;
    QGroupBox* ConnectedTimeoutSetupPage = nullptr;
    QCheckBox* CheckAutoRestartFlag = nullptr;
    SpinEdit* EditTimeoutMin = nullptr;
    SpinEdit* EditTimeoutSecond = nullptr;
    QPushButton* BtnOk = nullptr;
    QPushButton* BtnCancel = nullptr;

private:
    void CreateControls();
    void FillDeviceTypes(const Catalogue& catalogue);
    void FillFreeIds();
    void ShowSettings(const DeviceConfigData& settings, const std::string& type);
    void ShowSerialSettings(const DeviceConfigData& settings);
    void RefillComPorts();
    void HideTypePages();
    void CenterOnScreen();

    std::optional<int> storedComPort;
    std::optional<int> storedParity;
    std::optional<int> storedStopBit;
};

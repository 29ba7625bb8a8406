// What the pages show: the Server Status page, the tree and its handlers, the device list, a
// device's port list, the Device View with its live values and the editor opened from it, and
// the Tools and Help menus. Nothing here changes the configuration; every filling does nothing
// while the window is off ("ShowMainForm" 0).
#include "app/AboutUnit.h"
#include "app/DeviceConfigurationText.h"
#include "app/EditMemoryPortValueForm.h"
#include "app/EightBitText.h"
#include "app/MainFormUnit.h"
#include "app/PortValueListModel.h"
#include "app/UiPrompts.h"

#include "common/StringUtils.h"
#include "platform/Process.h"
#include "platform/SystemErrorText.h"
#include "platform/Tick.h"
#include "server/JexOstrelServer.h"

#include <QAction>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>

#include <mutex>

namespace {

// Makes a tree node and stores its picture index under Qt::UserRole, where NodePicture reads it
// back; the icon itself cannot be compared, so the index is what tells node kinds apart later.
QTreeWidgetItem* Node(const std::string& text, int picture, const QIcon& icon) {
    auto* node = new QTreeWidgetItem(QStringList{EightBitText::ToQString(text)});
    node->setData(0, Qt::UserRole, picture);
    node->setIcon(0, icon);
    return node;
}

// The requested horizontal alignment is always combined with vertical centring, so a cell given
// Qt::AlignRight is right-aligned and vertically centred.
QTableWidgetItem* Cell(const std::string& text, Qt::Alignment alignment = Qt::AlignLeft) {
    auto* cell = new QTableWidgetItem(EightBitText::ToQString(text));
    cell->setTextAlignment(alignment | Qt::AlignVCenter);
    return cell;
}

// Appends a row of cells; the first carries the picture.
void AddRow(QTableWidget* list, const QIcon& picture, const std::vector<QTableWidgetItem*>& cells) {
    // The new row goes after the last one, so rows appear in the order AddRow is called; cells
    // must hold at least one item, since the first one receives the picture.
    const int row = list->rowCount();
    list->insertRow(row);
    cells.front()->setIcon(picture);
    // Cell i goes into column i, so the order of cells must match the list's header columns;
    // setItem hands each item to the table.
    for (int column = 0; column < static_cast<int>(cells.size()); ++column) list->setItem(row, column, cells[static_cast<size_t>(column)]);
}

} // namespace

// The report lists allow only single selection (SetUpReportList), so the first selected row is the
// only one; an empty selection gives -1.
int TMainForm::SelectedRow(const QAbstractItemView* list) {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.front().row();
}

// A name wider than its field shows its start, where names that differ usually differ, not its end.
void TMainForm::ShowServerNameText(const std::string& text) {
    // setText leaves the cursor at the end of the text, so the position is moved back to 0
    // afterwards.
    EditServerName->setText(EightBitText::ToQString(text));
    EditServerName->setCursorPosition(0);
}

// Copies the held state into the page's controls: the name, the AutoStartup flag, ignoreMode into
// the Simulation Mode box, and the start/stop controls for the current running state.
void TMainForm::ShowServerStatus() {
    if (!showMainForm) return;
    ShowServerNameText(serverNameText);
    CheckAutoStartServer->setChecked(autoStartup);
    CheckSimulationMode->setChecked(ignoreMode);
    ShowRunningControls(running);
}

// clear() deletes every old item, so serviceNode, serverNode and deviceRootNode are always
// replaced here before anything uses them again.
void TMainForm::BuildTree() {
    if (!showMainForm) return;
    TreeView1->clear();
    serviceNode = Node("Ostrel Service", 0, ImageList1[0]);
    // Running in simulation gives picture 8, running normally gives 3, and stopped gives 4; for
    // example running with ignoreMode false shows picture 3.
    const int serverPicture = running ? (ignoreMode ? 8 : 3) : 4;
    serverNode = Node("Memory Server", serverPicture, ImageList1[serverPicture]);
    serviceNode->addChild(serverNode);
    deviceRootNode = Node("Memory Device", 1, ImageList1[1]);
    // One node with picture 2 per entry of deviceNameById, in that container's order; the node
    // text is the device name, which TreeView1Change later looks up again.
    for (const auto& [id, name] : deviceNameById) deviceRootNode->addChild(Node(name, 2, ImageList1[2]));
    TreeView1->addTopLevelItem(serviceNode);
    TreeView1->addTopLevelItem(deviceRootNode);
    TreeView1->expandAll();
    // Making the server node current fires currentItemChanged, whose handler in CreateComponents
    // calls TreeView1Change and so brings up the Server Status page.
    TreeView1->setCurrentItem(serverNode);
}

void TMainForm::TreeView1Change(QTreeWidgetItem* node) {
    if (!showMainForm || !node) return;
    if (node == serverNode) {
        ShowServerStatus();
        AdvPageControl1->setCurrentWidget(ServerStatusPage);
    } else if (node == deviceRootNode) {
        ShowDeviceList();
        AdvPageControl1->setCurrentWidget(DeviceSettingsPage);
    } else if (IsDeviceNode(node) && deviceIdByName.count(EightBitText::FromQString(node->text(0))) != 0) {
        const std::string name = EightBitText::FromQString(node->text(0));
        // The name is text, not markup: an '&' or a run of blanks of any kind shows as it stands.
        MemorySettingsPageTitle->setText("<FONT size=\"14\"><B> Memory Settings - <SPAN style=\"white-space:pre\">" +
                                         EightBitText::ToQString(name).toHtmlEscaped() + "</SPAN></B></FONT>");
        ShowPortList(name);
        AdvPageControl1->setCurrentWidget(MemorySettingsPage);
    }
    // The service node and unknown names change nothing.
}

// Nothing happens without a server object; the Restart menu appears only for a device node while
// running, though any clicked node becomes current.
void TMainForm::TreeView1ContextPopup(const QPoint& mousePos) {
    QTreeWidgetItem* node = TreeView1->itemAt(mousePos);
    if (!node || !server) return;
    TreeView1->setCurrentItem(node);
    // The position of a custom context menu request on a scroll area is in viewport coordinates,
    // hence mapToGlobal on the viewport rather than on the tree.
    if (running && IsDeviceNode(node)) OstrelDevicePopupMenu->popup(TreeView1->viewport()->mapToGlobal(mousePos));
}

void TMainForm::ShowDeviceList() {
    if (!showMainForm) return;
    // Emptying the list first means each call rebuilds it from scratch, so a device removed from
    // the configuration also disappears here.
    DeviceListView->setRowCount(0);
    for (const auto& [id, name] : deviceNameById) {
        const auto type = deviceTypeById.find(id);
        // A device with no entry in deviceTypeById is left out of the list; a device with no
        // settings still gets a row, with an empty Configuration column.
        if (type == deviceTypeById.end()) continue;
        const auto settings = deviceConfigs.find(name);
        const std::string configuration =
            settings == deviceConfigs.end() ? "" : DeviceConfigurationText::Of(type->second, settings->second);
        // The four cells follow the header columns set in CreateDeviceSettingsPage: Name, ID,
        // Device Type, Configuration.
        AddRow(DeviceListView, ImageList1[2], {Cell(name), Cell(ToStr(id)), Cell(type->second), Cell(configuration)});
    }
}

void TMainForm::ShowPortList(const std::string& deviceName) {
    if (!showMainForm) return;
    // The list is emptied before the lookup, so an unknown device name shows an empty list rather
    // than the previous device's ports.
    MemoryListView->setRowCount(0);
    const auto ports = devicePorts.find(deviceName);
    if (ports == devicePorts.end()) return;
    for (const auto& [portNo, range] : ports->second) {
        // One row per range, keyed by its first port; the address is shown as eight hex digits and
        // also in decimal (255 gives 000000FF and 255), and Input is shown as "1" or "0".
        AddRow(MemoryListView, ImageList1[5],
               {Cell(ToStr(portNo)), Cell(range.Area, Qt::AlignHCenter), Cell(IntToHex(range.Address, 8), Qt::AlignHCenter),
                Cell(ToStr(range.Address), Qt::AlignRight), Cell(ToStr(range.Extension), Qt::AlignRight),
                Cell(range.IsInput ? "1" : "0", Qt::AlignHCenter)});
    }
}

// Builds one row per port range, each with its device, first port and extension; the model expands
// these into the rows it shows.
void TMainForm::ShowDeviceView(const std::string& deviceName) {
    if (!showMainForm) return;
    std::vector<PortValueListModel::Range> rows;
    const auto add = [&rows](const std::string& name, const std::map<int, DevicePortData>& ranges) {
        for (const auto& [portNo, range] : ranges) rows.push_back({name, portNo, range.Extension});
    };
    // A name that is blank after trimming means every device; an unknown name leaves rows empty,
    // so Fill clears the view.
    if (Trim(deviceName).empty()) {
        for (const auto& [name, ranges] : devicePorts) add(name, ranges);
    } else if (const auto ports = devicePorts.find(deviceName); ports != devicePorts.end()) {
        add(deviceName, ports->second);
    }
    // Repainting is switched off while the model is refilled and switched back on afterwards, so
    // the table is drawn once rather than once per row.
    MemoryPortListView->setUpdatesEnabled(false);
    memoryPortModel->Fill(rows);
    MemoryPortListView->setUpdatesEnabled(true);
}

// Shows at most one range: the range of that device whose first port is exactly port; a blank or
// unknown name, or a port that starts no range, empties the view.
void TMainForm::ShowMemoryView(const std::string& deviceName, int port) {
    if (!showMainForm) return;
    std::vector<PortValueListModel::Range> rows;
    if (!Trim(deviceName).empty()) {
        if (const auto ports = devicePorts.find(deviceName); ports != devicePorts.end())
            if (const auto range = ports->second.find(port); range != ports->second.end())
                rows.push_back({deviceName, port, range->second.Extension});
    }
    MemoryPortListView->setUpdatesEnabled(false);
    memoryPortModel->Fill(rows);
    MemoryPortListView->setUpdatesEnabled(true);
}

// Refreshes only while the Device View page is showing with its table visible, the window is
// enabled and a server object exists.
void TMainForm::RefreshPortValues() {
    if (!showMainForm || !server || !isEnabled() || AdvPageControl1->currentWidget() != DeviceViewPage ||
        MemoryPortListView->isHidden())
        return;
    // Holds the same lock as FillDeviceView, so the values are not refreshed while the rows are
    // being rebuilt.
    std::lock_guard<JexCriticalSection> hold(viewLock);
    MemoryPortListView->setUpdatesEnabled(false);
    // The model asks the server for each of its ports through this callback; the server must stay
    // alive for the duration of the call, which the null check above ensures.
    memoryPortModel->Refresh([this](int port) { return server->GetPortValue(port); });
    MemoryPortListView->setUpdatesEnabled(true);
}

// Fills the Device View under the view lock and shows it; an exception skips the rest.
void TMainForm::FillDeviceView(const std::function<void()>& fill) {
    std::lock_guard<JexCriticalSection> hold(viewLock);
    try {
        fill();
        AdvPageControl1->setCurrentWidget(DeviceViewPage);
    } catch (...) {
    }
}

void TMainForm::BtnViewDeviceClick() {
    const int row = SelectedRow(DeviceListView);
    // With no selected row the name is blank, which ShowDeviceView takes as every device.
    const std::string name = row < 0 ? "" : EightBitText::FromQString(DeviceListView->item(row, 0)->text());
    FillDeviceView([&] { ShowDeviceView(name); });
}

void TMainForm::BtnViewMemoryClick() {
    const int row = SelectedRow(MemoryListView);
    const QTreeWidgetItem* node = TreeView1->currentItem();
    // Needs both a selected port row and a device node current in the tree, because the device
    // name is taken from the tree and the port from the list's first column.
    if (row < 0 || !IsDeviceNode(node)) return;
    const std::string name = EightBitText::FromQString(node->text(0));
    const int port = AtoL(MemoryListView->item(row, 0)->text().toStdString());
    FillDeviceView([&] { ShowMemoryView(name, port); });
}

// Always returns to the Device Settings page, including when the view was opened from a device's
// memory list.
void TMainForm::BtnDeviceViewReturnClick() { AdvPageControl1->setCurrentWidget(DeviceSettingsPage); }

// The editor is created on first use and reused afterwards; it is pointed at the current server
// and then at the port in the selected row's decimal-port column.
void TMainForm::BtnDeviceViewEditClick() {
    const int row = SelectedRow(MemoryPortListView);
    if (!server || row < 0) return;
    CreatePortValueEditor();
    TCEditMemoryPortValueForm::SetServer(server.get());
    portValueEditor->ShowEditor();
    portValueEditor->SetPort(StrToInt(
        memoryPortModel->index(row, PortValueListModel::PortDec).data().toString().toStdString()));
}

void TMainForm::CreatePortValueEditor() {
    if (!portValueEditor) portValueEditor = std::make_unique<TCEditMemoryPortValueForm>();
}

// Shows nothing unless the program's main has supplied the About box.
void TMainForm::About1Click() {
    if (AboutDlg) CurrentPrompts().RunModal(*AboutDlg);
}

// Runs the debug window program from the program folder, with that folder as its working
// directory; a failed start is only logged, with the system's error text.
void TMainForm::VirodEzodow1Click() {
    const std::string path = ProgramFolder() + "VirodEzo.exe";
    const platform::SpawnedProcess process = platform::SpawnProcess(path, {}, ProgramFolder());
    if (!process.Started())
        LogSupervisor("Warning! Debug window program " + path +
                      " could not be started: " + platform::SystemErrorText(process.Error()));
}

// A checkable action has already flipped its own mark when triggered, so a failed save puts the
// mark back to the value that was kept.
void TMainForm::MenuRunWithVirodEzodowClick() {
    const bool wanted = !runVirodEzo;
    if (!SaveOption("RunVirodEzo", wanted)) {
        MenuRunWithVirodEzodow->setChecked(runVirodEzo);
        return;
    }
    runVirodEzo = wanted;
    MenuRunWithVirodEzodow->setChecked(runVirodEzo);
}

// Items made without Node carry no UserRole value and give -1, as a null node does.
int TMainForm::NodePicture(const QTreeWidgetItem* node) {
    if (!node) return -1;
    const QVariant picture = node->data(0, Qt::UserRole);
    return picture.isValid() ? picture.toInt() : -1;
}

QString TMainForm::StatusPanelText() const { return statusPanel0->text(); }

// The Server Status page, the tree, and the Tools menu.
#include "app/MainFormUnit.h"

#include "common/JexIniFile.h"
#include "platform/Process.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

namespace {

QTreeWidgetItem* Node(const std::string& text, int picture, const QIcon& icon) {
    auto* node = new QTreeWidgetItem(QStringList{QString::fromStdString(text)});
    node->setData(0, Qt::UserRole, picture);
    node->setIcon(0, icon);
    return node;
}

} // namespace

void TMainForm::ShowServerStatus() {
    if (!showMainForm) return;
    EditServerName->setText(QString::fromStdString(serverNameText));
    CheckAutoStartServer->setChecked(autoStartup);
    CheckSimulationMode->setChecked(ignoreMode);
    ShowRunningControls(running);
}

void TMainForm::BuildTree() {
    if (!showMainForm) return;
    TreeView1->clear();
    serviceNode = Node("Ostrel Service", 0, ImageList1[0]);
    const int serverPicture = running ? (ignoreMode ? 8 : 3) : 4;
    serverNode = Node("Memory Server", serverPicture, ImageList1[serverPicture]);
    serviceNode->addChild(serverNode);
    deviceRootNode = Node("Memory Device", 1, ImageList1[1]);
    for (const auto& [id, name] : deviceNameById) deviceRootNode->addChild(Node(name, 2, ImageList1[2]));
    TreeView1->addTopLevelItem(serviceNode);
    TreeView1->addTopLevelItem(deviceRootNode);
    TreeView1->expandAll();
    TreeView1->setCurrentItem(serverNode);
}

void TMainForm::VirodEzodow1Click() {
    platform::SpawnProcess(ProgramFolder() + "VirodEzo.exe", {}, ProgramFolder());
}

void TMainForm::MenuRunWithVirodEzodowClick() {
    runVirodEzo = !runVirodEzo;
    MenuRunWithVirodEzodow->setChecked(runVirodEzo);
    JexIniFile(OptionsFilePath()).WriteString("COMMON", "RunVirodEzo", runVirodEzo ? "1" : "0");
}

int TMainForm::NodePicture(const QTreeWidgetItem* node) {
    if (!node) return -1;
    const QVariant picture = node->data(0, Qt::UserRole);
    return picture.isValid() ? picture.toInt() : -1;
}

QString TMainForm::StatusPanelText() const { return statusPanel0->text(); }

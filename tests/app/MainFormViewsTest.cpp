// The main window's views on real widgets: the tree's selection and context menu, the device
// list with its configuration texts, a device's port list, and the Device View with the live
// values of a running server and its periodic refresh.
#include "app/MainFormPictures.h"
#include "app/PortValueListModel.h"
#include "server/JexOstrelServer.h"
#include "tests/app/support/AppTestSupport.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTableView>
#include <QTableWidget>
#include <QTextDocument>
#include <QTreeWidget>

namespace {

using apptest::FormTest;
using servertest::Device;
using servertest::ServerXml;

QTreeWidgetItem* DeviceNode(TMainForm& f, const std::string& name) {
    for (int i = 0; i < f.deviceRootNode->childCount(); ++i)
        if (f.deviceRootNode->child(i)->text(0).toStdString() == name) return f.deviceRootNode->child(i);
    return nullptr;
}

std::vector<std::string> RowTexts(const QAbstractItemModel& model, int row) {
    std::vector<std::string> texts;
    for (int column = 0; column < model.columnCount(); ++column)
        texts.push_back(model.index(row, column).data().toString().toStdString());
    return texts;
}

std::vector<std::string> RowTexts(const QTableWidget& list, int row) { return RowTexts(*list.model(), row); }

std::vector<std::string> HeaderTitles(const QTableView& list) {
    std::vector<std::string> titles;
    for (int column = 0; column < list.model()->columnCount(); ++column)
        titles.push_back(list.model()->headerData(column, Qt::Horizontal).toString().toStdString());
    return titles;
}

bool SamePicture(const QVariant& shown, const QIcon& picture) {
    return shown.canConvert<QIcon>() && shown.value<QIcon>().cacheKey() == picture.cacheKey();
}

// A right click on the tree at the node (or at an empty place).
void RightClick(TMainForm& f, const QTreeWidgetItem* node) {
    const QPoint at = node ? f.TreeView1->visualItemRect(node).center() : QPoint(5, f.TreeView1->viewport()->height() - 5);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, f.TreeView1->viewport()->mapToGlobal(at));
    QCoreApplication::sendEvent(f.TreeView1->viewport(), &event);
}

class MainFormViewsTest : public FormTest {
protected:
    // MX01 (no settings file, so nothing is started for it) with two block-bound ranges, and
    // the VIRTUAL device VR01 whose values the server keeps itself.
    void PutViewConfig() {
        ServerXml xml;
        xml.devices = {Device{"VR01", "VIRTUAL", 2, {{200, 2}}, {{100, 3}, {99999, 1}}},
                       Device{"MX01", "MX", 1, {{20, 4}}, {{10, 2}}}};
        PutServerFile(xml);
        PutConfig("MX01.xml", "<PLC><Input><Block Device=\"X\" Address=\"0x1A0\" Port=\"20\" Extension=\"4\" WriteOnly=\"0\"/>"
                              "</Input><Output><Block Device=\"D\" Address=\"1000\" Port=\"10\" Extension=\"2\" WriteOnly=\"0\"/>"
                              "</Output></PLC>");
    }

    TMainForm& MakeShownForm() {
        TMainForm& f = MakeForm();
        f.show();
        return f;
    }

    void StartServer() {
        form->BtnStartServer->click();
        Tick();
        ASSERT_NE(form->server, nullptr);
    }

    // Sets a port through the server and waits until its cycle has applied the value.
    void SetPort(int port, uint16_t value) {
        form->server->SetPortValue(port, value);
        ASSERT_TRUE(testsupport::WaitUntil([&] { return form->server->GetPortValue(port) == value; }));
    }

    // A tick late enough for the Device View's refresh.
    void RefreshTick() {
        tick.Advance(static_cast<uint32_t>(form->SpinScanTime->value()));
        Tick();
    }

    std::vector<std::string> ViewRow(int row) { return RowTexts(*form->memoryPortModel, row); }
};

TEST_F(MainFormViewsTest, ListsHaveTheirColumnsAndTheScanTimeItsRange) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    struct Column {
        std::string title;
        int width;
        Qt::Alignment alignment;
    };
    const auto check = [](QTableWidget* list, const std::vector<Column>& columns) {
        SCOPED_TRACE(list->objectName().toStdString());
        ASSERT_EQ(list->columnCount(), static_cast<int>(columns.size()));
        for (int i = 0; i < list->columnCount(); ++i) {
            EXPECT_EQ(list->horizontalHeaderItem(i)->text().toStdString(), columns[static_cast<size_t>(i)].title);
            // The last column takes the rest of the width.
            if (i + 1 < list->columnCount()) {
                EXPECT_EQ(list->columnWidth(i), columns[static_cast<size_t>(i)].width);
            } else {
                EXPECT_GE(list->columnWidth(i), columns[static_cast<size_t>(i)].width);
            }
            EXPECT_EQ(Qt::Alignment(list->horizontalHeaderItem(i)->textAlignment()) & Qt::AlignHorizontal_Mask,
                      columns[static_cast<size_t>(i)].alignment);
        }
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_EQ(list->editTriggers(), QAbstractItemView::NoEditTriggers);
        EXPECT_TRUE(list->showGrid());
    };
    check(f.DeviceListView, {{"Name", 120, Qt::AlignLeft}, {"ID", 50, Qt::AlignLeft},
                             {"Device Type", 120, Qt::AlignLeft}, {"Configuration", 270, Qt::AlignLeft}});
    check(f.MemoryListView, {{"Port", 100, Qt::AlignLeft}, {"Area", 70, Qt::AlignHCenter},
                             {"Address (Hex)", 120, Qt::AlignHCenter}, {"Address (Dec)", 120, Qt::AlignRight},
                             {"Extension", 90, Qt::AlignRight}, {"Input", 80, Qt::AlignHCenter}});
    EXPECT_EQ(HeaderTitles(*f.MemoryPortListView),
              (std::vector<std::string>{"Device Name", "Port (Dec)", "Port (Hex)", "Value (Dec)", "Value (Hex)",
                                        "Value (Ascii)", "Value (Bin)"}));
    EXPECT_GE(f.MemoryPortListView->columnWidth(PortValueListModel::ValueBin), 150);
    EXPECT_EQ(f.MemoryPortListView->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(f.SpinScanTime->value(), 1000);
    EXPECT_EQ(f.SpinScanTime->minimum(), 1);
    EXPECT_EQ(f.SpinScanTime->maximum(), 10000);
    EXPECT_NE(f.DeviceViewPage->findChild<QLabel*>("LabelMillisecond"), nullptr);
    EXPECT_EQ(f.DeviceViewPage->findChild<QLabel*>("LabelMillisecond")->text(), "Millisecond");
}

TEST_F(MainFormViewsTest, TreeSelectionChoosesThePage) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    ASSERT_EQ(f.AdvPageControl1->currentWidget(), f.ServerStatusPage);
    // A node named like no configured device (as after a rename that was not read back).
    auto* stranger = new QTreeWidgetItem(QStringList{"GHOST"});
    f.deviceRootNode->addChild(stranger);

    struct Case {
        const char* what;
        QTreeWidgetItem* node;
        QWidget* page; // null: the page stays
    };
    const Case cases[] = {
        {"device root", f.deviceRootNode, f.DeviceSettingsPage},
        {"server", f.serverNode, f.ServerStatusPage},
        {"device MX01", DeviceNode(f, "MX01"), f.MemorySettingsPage},
        {"unknown device name", stranger, nullptr},
        {"device root again", f.deviceRootNode, f.DeviceSettingsPage},
        {"service", f.serviceNode, nullptr},
        {"device VR01", DeviceNode(f, "VR01"), f.MemorySettingsPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* before = f.AdvPageControl1->currentWidget();
        f.TreeView1->setCurrentItem(c.node);
        EXPECT_EQ(f.AdvPageControl1->currentWidget(), c.page ? c.page : before);
    }

    // What the pages were filled with: the device list in id order, the last device's title.
    ASSERT_EQ(f.DeviceListView->rowCount(), 2);
    EXPECT_EQ(f.DeviceListView->item(0, 0)->text(), "MX01");
    EXPECT_EQ(f.DeviceListView->item(1, 0)->text(), "VR01");
    EXPECT_EQ(f.MemorySettingsPageTitle->text(), "<FONT size=\"14\"><B> Memory Settings - <SPAN style=\"white-space:pre\">VR01</SPAN></B></FONT>");
    EXPECT_EQ(f.MemorySettingsPageTitle->textFormat(), Qt::RichText);
    EXPECT_EQ(f.MemoryListView->rowCount(), 3);
}

// A device's name shows in its page's title as it stands, markup characters and blanks as well,
// and a long one neither widens the window nor squeezes the tree to its pictures.
TEST_F(MainFormViewsTest, TheMemoryTitleShowsAnyNameAsItStandsWithinTheWindow) {
    const std::string entity = "R&AMP;D  LINE\xE3\x80\x80\xE3\x80\x80" "A"; // two ideographic spaces too
    const std::string longName = "CONVEYOR_LINE_04_" + std::string(47, 'X');
    ServerXml xml;
    xml.devices = {Device{entity, "VIRTUAL", 1, {}, {{100, 1}}}, Device{longName, "VIRTUAL", 2, {}, {{200, 1}}}};
    PutServerFile(xml);
    TMainForm& f = MakeShownForm();
    QCoreApplication::processEvents();
    const int treeWidth = f.TreeView1->width();
    for (const std::string& name : {entity, longName}) {
        SCOPED_TRACE(name);
        ASSERT_NE(DeviceNode(f, name), nullptr);
        f.TreeView1->setCurrentItem(DeviceNode(f, name));
        apptest::SettleLayouts();
        QTextDocument shown;
        shown.setHtml(f.MemorySettingsPageTitle->text());
        EXPECT_EQ(shown.toPlainText().trimmed().toStdString(), "Memory Settings - " + name);
        EXPECT_LE(f.minimumSizeHint().width(), TMainForm::kWidth);
        EXPECT_EQ(f.width(), TMainForm::kWidth);
        EXPECT_EQ(f.TreeView1->width(), treeWidth);
    }
    apptest::SaveScreenshot(f, "views_long_device_name");
}

// A long server name stays readable at a larger desktop font: the field takes the page's spare
// width, and a name wider still shows its start.
TEST_F(MainFormViewsTest, TheServerNameShowsWholeAtALargerFont) {
    const apptest::LargerFont larger(14);
    serverName = "PRESS_LINE_04_" + serverName; // nothing is started: no kernel object takes it
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    f.TreeView1->setCurrentItem(f.serverNode);
    apptest::SettleLayouts();
    ASSERT_EQ(f.EditServerName->text().toStdString(), serverName);
    EXPECT_TRUE(apptest::ShowsWholeText(*f.EditServerName));
    EXPECT_EQ(f.width(), TMainForm::kWidth);
    EXPECT_EQ(f.EditServerName->cursorPosition(), 0);
    apptest::SaveScreenshot(f, "views_server_status_large_font");
}

TEST_F(MainFormViewsTest, TheDeviceMenuOpensOnDeviceNodesWhileRunning) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    // No server object: the click selects nothing and opens nothing.
    f.TreeView1->setCurrentItem(f.serviceNode);
    RightClick(f, DeviceNode(f, "MX01"));
    EXPECT_EQ(f.TreeView1->currentItem(), f.serviceNode);
    EXPECT_FALSE(f.OstrelDevicePopupMenu->isVisible());

    StartServer();
    struct Case {
        const char* what;
        QTreeWidgetItem* node;
        bool menu;
    };
    const Case cases[] = {
        {"device", DeviceNode(f, "MX01"), true},
        {"server", f.serverNode, false},
        {"device root", f.deviceRootNode, false},
        {"other device", DeviceNode(f, "VR01"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RightClick(f, c.node);
        EXPECT_EQ(f.TreeView1->currentItem(), c.node); // selected either way
        EXPECT_EQ(f.OstrelDevicePopupMenu->isVisible(), c.menu);
        f.OstrelDevicePopupMenu->hide();
    }
    RightClick(f, nullptr); // no node under the mouse
    EXPECT_FALSE(f.OstrelDevicePopupMenu->isVisible());

    // Stopped: the server object lives until the next tick, but the menu is for a running server.
    f.BtnStopServer->click();
    RightClick(f, DeviceNode(f, "MX01"));
    EXPECT_EQ(f.TreeView1->currentItem(), DeviceNode(f, "MX01"));
    EXPECT_FALSE(f.OstrelDevicePopupMenu->isVisible());
    Tick();
    RightClick(f, DeviceNode(f, "VR01"));
    EXPECT_EQ(f.TreeView1->currentItem(), DeviceNode(f, "MX01"));
}

TEST_F(MainFormViewsTest, DeviceListShowsEachDevicesConfiguration) {
    struct Case {
        std::string name;
        std::string type;
        std::vector<std::string> settings; // none: no settings file
        std::string text;
    };
    const std::vector<Case> cases = {
        {"MX1", "MX", {"[Config]", "[EasyIF]", "LogicalStationNumber=3"}, "Station Number=3"},
        {"OM1", "OMRON", {"[Config]", "LinkType=CV", "[CV]", "NetID=1", "NodeID=2", "UnitID=3"},
         "CPU=CV;NetID=1;NodeID=2;UnitID=3"},
        {"OPC1", "OPC", {"[Config]", "OpcMachineName=HOST1", "OpcServerName=SIM.1"}, "Machine=HOST1;Server=SIM.1"},
        {"DC1", "DCON", {"[Config]", "ComPort=3", "BaudRate=9600", "Parity=2", "DataBit=7", "StopBit=1"},
         "COM3;BaudRate=9600;DataBit=7;Parity=2: Even;StopBit=1: 1.5"},
        {"RTU1", "MODBUS", {"[Config]", "LinkType=RTU", "[RTU]", "ComPort=4", "BaudRate=19200", "Parity=1", "DataBit=8", "StopBit=2"},
         "LinkType=RTU;COM4;BaudRate=19200;DataBit=8;Parity=1: Odd;StopBit=2: 2"},
        {"TCP1", "MODBUS", {"[Config]", "LinkType=TCP", "[TCP]", "IP=10.0.0.5", "Port=502"}, "LinkType=TCP;IP=10.0.0.5;Port=502"},
        {"OT1", "OTHERS", {"[Config]", "ComPort=5"}, ""},
        {"NOINI", "DCON", {}, ""},
        {"DC2", "DCON", {"[Config]", "Parity=7", "StopBit=0"}, "COM1;BaudRate=115200;DataBit=8;Parity=;StopBit=0: 1"},
        {"DC3", "DCON", {"[Config]", "Parity=0", "StopBit=3"}, "COM1;BaudRate=115200;DataBit=8;Parity=0: None;StopBit="},
    };
    PutConfig("MemoryDevice.xml", "<Devices>\r\n<MX>\r\n</MX>\r\n<OMRON>\r\n</OMRON>\r\n<OPC>\r\n</OPC>\r\n"
                                  "<DCON>\r\n</DCON>\r\n<MODBUS>\r\n</MODBUS>\r\n<OTHERS>\r\n</OTHERS>\r\n</Devices>\r\n");
    ServerXml xml;
    for (size_t i = 0; i < cases.size(); ++i) {
        xml.devices.push_back(Device{cases[i].name, cases[i].type, static_cast<int>(i) + 1, {}, {}});
        if (!cases[i].settings.empty()) PutConfig(cases[i].name + ".ini", apptest::IniText(cases[i].settings));
    }
    PutServerFile(xml);
    TMainForm& f = MakeShownForm();
    f.TreeView1->setCurrentItem(f.deviceRootNode);

    ASSERT_EQ(f.DeviceListView->rowCount(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const int row = static_cast<int>(i);
        EXPECT_EQ(RowTexts(*f.DeviceListView, row),
                  (std::vector<std::string>{cases[i].name, std::to_string(i + 1), cases[i].type, cases[i].text}));
        EXPECT_TRUE(SamePicture(f.DeviceListView->item(row, 0)->data(Qt::DecorationRole), f.ImageList1[2]));
    }
    f.DeviceListView->selectRow(3);
    apptest::SaveScreenshot(f, "views_device_list");
}

TEST_F(MainFormViewsTest, PortListShowsTheRangesOfTheSelectedDevice) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    f.TreeView1->setCurrentItem(DeviceNode(f, "MX01"));
    ASSERT_EQ(f.MemoryListView->rowCount(), 2);
    EXPECT_EQ(RowTexts(*f.MemoryListView, 0), (std::vector<std::string>{"10", "D", "000003E8", "1000", "2", "0"}));
    EXPECT_EQ(RowTexts(*f.MemoryListView, 1), (std::vector<std::string>{"20", "X", "000001A0", "416", "4", "1"}));
    const Qt::Alignment alignments[] = {Qt::AlignLeft, Qt::AlignHCenter, Qt::AlignHCenter, Qt::AlignRight, Qt::AlignRight, Qt::AlignHCenter};
    for (int column = 0; column < 6; ++column)
        EXPECT_EQ(Qt::Alignment(f.MemoryListView->item(0, column)->textAlignment()) & Qt::AlignHorizontal_Mask, alignments[column])
            << column;
    EXPECT_TRUE(SamePicture(f.MemoryListView->item(1, 0)->data(Qt::DecorationRole), f.ImageList1[5]));
    f.MemoryListView->selectRow(0);
    apptest::SaveScreenshot(f, "views_port_list");

    // A device without ranges: an empty list.
    f.devicePorts.erase("MX01");
    f.TreeView1->setCurrentItem(f.serverNode);
    f.TreeView1->setCurrentItem(DeviceNode(f, "MX01"));
    EXPECT_EQ(f.MemoryListView->rowCount(), 0);
}

TEST_F(MainFormViewsTest, DeviceViewShowsPortsAndTheirLiveValues) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    StartServer();
    ASSERT_EQ(f.AdvPageControl1->currentWidget(), f.ServerStatusPage);
    apptest::SaveScreenshot(f, "views_server_status");
    f.TreeView1->setCurrentItem(f.deviceRootNode);
    f.DeviceListView->selectRow(1); // VR01
    f.BtnViewDevice->click();
    ASSERT_EQ(f.AdvPageControl1->currentWidget(), f.DeviceViewPage);

    // One row per port of every range, in port order, with placeholders until the first refresh.
    ASSERT_EQ(f.memoryPortModel->rowCount(), 6);
    EXPECT_EQ(ViewRow(0), (std::vector<std::string>{"VR01", "100", "0064", "-1", "FFFF", "--", "1111 1111 1111 1111"}));
    EXPECT_EQ(ViewRow(1)[2], "0065");
    EXPECT_EQ(ViewRow(2)[2], "0066");
    EXPECT_EQ(ViewRow(3)[1], "200");
    EXPECT_EQ(ViewRow(5), (std::vector<std::string>{"VR01", "99999", "1869F", "-1", "FFFF", "--", "1111 1111 1111 1111"}));

    SetPort(100, 0x4142);
    SetPort(101, 0x4100);
    RefreshTick();
    EXPECT_EQ(ViewRow(0), (std::vector<std::string>{"VR01", "100", "0064", "16706", "4142", "BA", "0100 0001 0100 0010"}));
    EXPECT_EQ(ViewRow(1)[5], "");
    EXPECT_EQ(ViewRow(2), (std::vector<std::string>{"VR01", "102", "0066", "0", "0000", "", "0000 0000 0000 0000"}));
    for (int row = 0; row < 6; ++row) EXPECT_TRUE(f.memoryPortModel->Changed(row)) << row; // all left "-1"
    EXPECT_TRUE(SamePicture(f.memoryPortModel->index(0, 0).data(Qt::DecorationRole), f.ImageList1[10]));

    // A refresh every SpinScanTime ms: the next three ticks are too early.
    SetPort(102, 0x0041);
    Ticks(3);
    EXPECT_EQ(ViewRow(2)[3], "0");
    Tick();
    EXPECT_EQ(ViewRow(2)[5], "A");
    EXPECT_TRUE(f.memoryPortModel->Changed(2));
    EXPECT_FALSE(f.memoryPortModel->Changed(0)); // read the same: no picture
    EXPECT_FALSE(f.memoryPortModel->index(0, 0).data(Qt::DecorationRole).isValid());
    apptest::SaveScreenshot(f, "views_device_view");

    RefreshTick();
    EXPECT_FALSE(f.memoryPortModel->Changed(2));
    SetPort(102, 0x0042);
    RefreshTick();
    EXPECT_TRUE(f.memoryPortModel->Changed(2)); // changed again: the picture again
    EXPECT_EQ(ViewRow(2)[5], "B");

    // Another page active: no refresh.
    f.BtnDeviceViewReturn->click();
    EXPECT_EQ(f.AdvPageControl1->currentWidget(), f.DeviceSettingsPage);
    SetPort(100, 7);
    RefreshTick();
    EXPECT_EQ(ViewRow(0)[3], "16706");
}

TEST_F(MainFormViewsTest, ViewButtonsWithAndWithoutASelectedRow) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    // The device list's View with no row: every device in name order, each range in port order.
    f.TreeView1->setCurrentItem(f.deviceRootNode);
    f.BtnViewDevice->click();
    ASSERT_EQ(f.AdvPageControl1->currentWidget(), f.DeviceViewPage);
    std::vector<std::string> ports;
    for (int row = 0; row < f.memoryPortModel->rowCount(); ++row) ports.push_back(ViewRow(row)[0] + ":" + ViewRow(row)[1]);
    EXPECT_EQ(ports, (std::vector<std::string>{"MX01:10", "MX01:11", "MX01:20", "MX01:21", "MX01:22", "MX01:23",
                                               "VR01:100", "VR01:101", "VR01:102", "VR01:200", "VR01:201", "VR01:99999"}));

    // The port list's View with no row: nothing; with a row: that range only.
    f.TreeView1->setCurrentItem(DeviceNode(f, "VR01"));
    f.BtnViewMemory->click();
    EXPECT_EQ(f.AdvPageControl1->currentWidget(), f.MemorySettingsPage);
    EXPECT_EQ(f.memoryPortModel->rowCount(), 12);
    f.MemoryListView->selectRow(1); // port 200
    f.BtnViewMemory->click();
    EXPECT_EQ(f.AdvPageControl1->currentWidget(), f.DeviceViewPage);
    ASSERT_EQ(f.memoryPortModel->rowCount(), 2);
    EXPECT_EQ(ViewRow(0)[1], "200");
    EXPECT_EQ(ViewRow(1)[1], "201");

    // Direct calls: a blank name is no device for a range; an unknown range gives no rows.
    f.ShowMemoryView(" \t", 200);
    EXPECT_EQ(f.memoryPortModel->rowCount(), 0);
    f.ShowMemoryView("VR01", 201);
    EXPECT_EQ(f.memoryPortModel->rowCount(), 0);
    f.ShowDeviceView("\r\n ");
    EXPECT_EQ(f.memoryPortModel->rowCount(), 12);
}

// A refresh reads every row but reports only the rows that changed: a row whose value changed,
// or one whose picture goes.
TEST_F(MainFormViewsTest, ARefreshOfAllPortsReportsOnlyTheChangedRow) {
    ServerXml xml;
    xml.devices = {Device{"BIG", "VIRTUAL", 1, {}, {{0, 100000}}}};
    PutServerFile(xml);
    TMainForm& f = MakeShownForm();
    StartServer();
    f.SpinScanTime->setValue(1);
    f.TreeView1->setCurrentItem(f.deviceRootNode);
    f.BtnViewDevice->click();
    ASSERT_EQ(f.memoryPortModel->rowCount(), 100000);

    QSignalSpy spy(f.memoryPortModel, &QAbstractItemModel::dataChanged);
    RefreshTick(); // every row leaves "-1": one run of all rows
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(spy.at(0).at(1).value<QModelIndex>().row(), 99999);
    RefreshTick(); // every picture goes
    ASSERT_EQ(spy.count(), 2);
    RefreshTick(); // nothing changed
    ASSERT_EQ(spy.count(), 2);

    SetPort(54321, 4711);
    spy.clear();
    RefreshTick();
    ASSERT_EQ(spy.count(), 1);
    EXPECT_EQ(spy.at(0).at(0).value<QModelIndex>().row(), 54321);
    EXPECT_EQ(spy.at(0).at(1).value<QModelIndex>().row(), 54321);
    EXPECT_EQ(ViewRow(54321)[3], "4711");
    EXPECT_TRUE(f.memoryPortModel->Changed(54321));
    EXPECT_FALSE(f.memoryPortModel->Changed(54320));
}

// The refresh goes on after the tick count wraps.
TEST_F(MainFormViewsTest, TheRefreshGoesOnAfterTheTickCountWraps) {
    PutViewConfig();
    TMainForm& f = MakeShownForm();
    StartServer();
    f.TreeView1->setCurrentItem(f.deviceRootNode);
    f.BtnViewDevice->click();
    ASSERT_EQ(ViewRow(6)[1], "100");
    tick.Set(0xFFFFF000u);
    Tick();
    ASSERT_EQ(ViewRow(6)[3], "0");
    SetPort(100, 5);
    tick.Set(0x100u); // wrapped
    Tick();
    EXPECT_EQ(ViewRow(6)[3], "5");
}

TEST_F(MainFormViewsTest, FillingDoesNothingWithoutTheWindow) {
    PutViewConfig();
    PutOptions({"ShowMainForm=0"});
    TMainForm& f = MakeForm();
    f.ShowDeviceList();
    f.ShowPortList("MX01");
    f.ShowDeviceView("");
    f.TreeView1Change(f.serverNode);
    EXPECT_EQ(f.DeviceListView->rowCount(), 0);
    EXPECT_EQ(f.MemoryListView->rowCount(), 0);
    EXPECT_EQ(f.memoryPortModel->rowCount(), 0);
    EXPECT_EQ(f.TreeView1->topLevelItemCount(), 0);
}

} // namespace

// The main window's components: menus, tray icon, the tree, the four pages and the status bar.
// Every component carries its name as objectName, so tests and tools find it by name.
#include "app/EightBitText.h"
#include "app/MainFormPictures.h"
#include "app/MainFormUnit.h"
#include "app/PortValueListModel.h"
#include "app/UpperCaseInput.h"

#include <QAction>
#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Creates a widget from the forwarded constructor arguments and sets its object name; the widget
// has no owner until it is given a parent or is added to a layout or a container.
template <class Widget, class... Args>
Widget* Named(const char* name, Args&&... args) {
    auto* widget = new Widget(std::forward<Args>(args)...);
    widget->setObjectName(name);
    return widget;
}

// The action is parented to the given object, so it is deleted with its menu or with the form.
QAction* NamedAction(QObject* parent, const char* name, const char* text) {
    auto* action = new QAction(QString::fromUtf8(text), parent);
    action->setObjectName(name);
    return action;
}

// Page titles use the label's default font, 4 points larger and bold.
QLabel* PageTitle(const char* name, const QString& text) {
    auto* title = Named<QLabel>(name, text);
    QFont font = title->font();
    font.setPointSize(font.pointSize() + 4);
    font.setBold(true);
    title->setFont(font);
    return title;
}

// A column of a report list: its title, designed width and alignment.
struct ListColumn {
    const char* title;
    int width;
    // Only ReportList uses the alignment, for the header text; SetUpReportList reads just the
    // widths.
    Qt::Alignment alignment = Qt::AlignLeft;
};

// The list views' common look: whole rows selected, one at a time, read-only, grid lines, no
// row numbers, and the designed column widths.
void SetUpReportList(QTableView* list, const std::vector<ListColumn>& columns) {
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setShowGrid(true);
    list->setWordWrap(false);
    list->setIconSize(QSize(16, 16));
    list->verticalHeader()->setVisible(false);
    list->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Every row has a fixed height of the font height plus 8 pixels, whatever its contents.
    list->verticalHeader()->setDefaultSectionSize(list->fontMetrics().height() + 8);
    // The last column stretches to fill the remaining width, so its designed width gives way to
    // that stretch.
    list->horizontalHeader()->setStretchLastSection(true);
    list->horizontalHeader()->setHighlightSections(false);
    // Widths are set by index, so the columns must already exist: from the constructor for a
    // QTableWidget, or from the model for a QTableView.
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) list->setColumnWidth(i, columns[static_cast<size_t>(i)].width);
}

QTableWidget* ReportList(const char* name, const std::vector<ListColumn>& columns) {
    // Created with no rows and one column per entry; rows are added later by AddRow.
    auto* list = Named<QTableWidget>(name, 0, static_cast<int>(columns.size()));
    for (int i = 0; i < static_cast<int>(columns.size()); ++i) {
        auto* header = new QTableWidgetItem(QString::fromUtf8(columns[static_cast<size_t>(i)].title));
        header->setTextAlignment(columns[static_cast<size_t>(i)].alignment | Qt::AlignVCenter);
        list->setHorizontalHeaderItem(i, header);
    }
    SetUpReportList(list, columns);
    return list;
}

} // namespace

void TMainForm::CreateComponents() {
    // The window starts at its designed size, centred on the available area of its screen; for an
    // area of 0,0 to 1920x1040 the centres are (959,519) and (534,236), which moves the window to
    // (425,283).
    setWindowTitle(kCaption);
    setObjectName("MainForm");
    resize(kWidth, kHeight);
    if (const QScreen* screen = this->screen()) move(screen->availableGeometry().center() - rect().center());

    // The picture lists have to exist before CreateTray and CreateDeviceViewPage, which use
    // PopupImageList[1] and ImageList1[10].
    ImageList1 = MakeTreePictures();
    PopupImageList = MakeTrayPictures();
    // The window starts with picture 1, the stopped picture, matching trayPicture's starting value
    // of 1.
    setWindowIcon(PopupImageList[1]);

    CreateMenus();
    CreateTray();

    TreeView1 = Named<QTreeWidget>("TreeView1");
    TreeView1->setHeaderHidden(true);
    TreeView1->setIconSize(QSize(24, 24));
    TreeView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    TreeView1->setContextMenuPolicy(Qt::CustomContextMenu);
    // currentItemChanged also passes the previous item; only the new current item is passed on,
    // and it may be null when the tree is cleared.
    connect(TreeView1, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) { TreeView1Change(node); });
    connect(TreeView1, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& at) { TreeView1ContextPopup(at); });

    AdvPageControl1 = Named<QStackedWidget>("AdvPageControl1");
    ServerStatusPage = CreateServerStatusPage();
    DeviceSettingsPage = CreateDeviceSettingsPage();
    MemorySettingsPage = CreateMemorySettingsPage();
    DeviceViewPage = CreateDeviceViewPage();
    for (QWidget* page : {ServerStatusPage, DeviceSettingsPage, MemorySettingsPage, DeviceViewPage})
        AdvPageControl1->addWidget(page);

    auto* splitter = Named<QSplitter>("MainSplitter", Qt::Horizontal);
    splitter->addWidget(TreeView1);
    splitter->addWidget(AdvPageControl1);
    splitter->setStretchFactor(1, 1);
    // The tree starts 260 pixels wide and the pages take the rest; stretch factor 1 on the pages
    // gives them all later growth of the window.
    splitter->setSizes({260, kWidth - 260});
    setCentralWidget(splitter);

    AdvOfficeStatusBar1 = Named<QStatusBar>("AdvOfficeStatusBar1");
    // The panel whose text StatusPanelText returns.
    statusPanel0 = Named<QLabel>("AdvOfficeStatusBar1Panel0");
    statusPanel0->setMinimumWidth(300);
    AdvOfficeStatusBar1->addWidget(statusPanel0);
    setStatusBar(AdvOfficeStatusBar1);

    // The device nodes' context menu, which TreeView1ContextPopup opens while the server runs.
    OstrelDevicePopupMenu = Named<QMenu>("OstrelDevicePopupMenu", this);
    Restart1 = NamedAction(OstrelDevicePopupMenu, "Restart1", "&Restart");
    OstrelDevicePopupMenu->addAction(Restart1);
    connect(Restart1, &QAction::triggered, this, [this] { Restart1Click(); });

    // Comes last because it connects the editing buttons, which exist only once the pages have
    // been created.
    ConnectEditingCommands();
}

void TMainForm::CreateMenus() {
    // menuBar() creates the window's menu bar on its first call.
    QMenuBar* AdvMainMenu1 = menuBar();
    AdvMainMenu1->setObjectName("AdvMainMenu1");

    QMenu* file = AdvMainMenu1->addMenu("&File");
    file->setObjectName("File1");
    eXit1 = NamedAction(this, "eXit1", "&Exit");
    file->addAction(eXit1);
    connect(eXit1, &QAction::triggered, this, [this] { eXit1Click(); });

    QMenu* tools = AdvMainMenu1->addMenu("&Tools");
    tools->setObjectName("Tools1");
    VirodEzodow1 = NamedAction(this, "VirodEzodow1", "&Debug Window");
    MenuRunWithVirodEzodow = NamedAction(this, "MenuRunWithVirodEzodow", "Run with Debug Window");
    // Checkable so that it shows the option's state; MenuRunWithVirodEzodowClick sets the mark
    // after each save.
    MenuRunWithVirodEzodow->setCheckable(true);
    tools->addAction(VirodEzodow1);
    tools->addSeparator();
    tools->addAction(MenuRunWithVirodEzodow);
    connect(VirodEzodow1, &QAction::triggered, this, [this] { VirodEzodow1Click(); });
    connect(MenuRunWithVirodEzodow, &QAction::triggered, this, [this] { MenuRunWithVirodEzodowClick(); });

    QMenu* help = AdvMainMenu1->addMenu("&Help");
    help->setObjectName("Help1");
    About1 = NamedAction(this, "About1", "&About");
    help->addAction(About1);
    connect(About1, &QAction::triggered, this, [this] { About1Click(); });
}

// The tray menu and its actions are built even where there is no tray; only TrayIcon1 depends on
// the tray check at the end.
void TMainForm::CreateTray() {
    TrayPopupMenu = Named<QMenu>("TrayPopupMenu", this);
    TrayPopupMenuStart = NamedAction(TrayPopupMenu, "TrayPopupMenuStart", "&Start");
    TrayPopupMenuStop = NamedAction(TrayPopupMenu, "TrayPopupMenuStop", "Sto&p");
    Exit2 = NamedAction(TrayPopupMenu, "Exit2", "&Exit");
    TrayPopupMenuStart->setCheckable(true);
    TrayPopupMenuStop->setCheckable(true);
    // Stop starts checked, because the server starts stopped.
    TrayPopupMenuStop->setChecked(true);
    TrayPopupMenu->addAction(TrayPopupMenuStart);
    TrayPopupMenu->addAction(TrayPopupMenuStop);
    TrayPopupMenu->addSeparator();
    TrayPopupMenu->addAction(Exit2);
    // A menu action never changes its own check mark; the commands set both marks.
    connect(TrayPopupMenuStart, &QAction::triggered, this, [this] {
        // By the time triggered arrives, Qt has flipped the mark; it is put back to match the
        // actual state before the command runs.
        TrayPopupMenuStart->setChecked(running);
        BtnStartServerClick();
    });
    connect(TrayPopupMenuStop, &QAction::triggered, this, [this] {
        TrayPopupMenuStop->setChecked(!running);
        BtnStopServerClick();
    });
    connect(Exit2, &QAction::triggered, this, [this] { eXit1Click(); });
    connect(TrayPopupMenu, &QMenu::aboutToShow, this, [this] { TrayPopupMenuPopup(); });

    // A missing trayAvailable function counts as no tray; TrayIcon1 then stays null and every use
    // of it must check for null.
    if (!env.trayAvailable || !env.trayAvailable()) return;
    TrayIcon1 = new QSystemTrayIcon(PopupImageList[1], this);
    TrayIcon1->setObjectName("TrayIcon1");
    TrayIcon1->setToolTip(kCaption);
    TrayIcon1->setContextMenu(TrayPopupMenu);
    // A single click goes to TrayIcon1Click and a double click to TrayIcon1Restore; other
    // activation reasons do nothing, and the context menu comes from setContextMenu.
    connect(TrayIcon1, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) TrayIcon1Click();
        if (reason == QSystemTrayIcon::DoubleClick) TrayIcon1Restore();
    });
}

QWidget* TMainForm::CreateServerStatusPage() {
    auto* page = Named<QWidget>("ServerStatusPage");
    auto* title = PageTitle("ServerStatusPageTitle", "Server Status");

    EditServerName = Named<QLineEdit>("EditServerName");
    // The name field stays disabled until the Change command makes it editable; MakeUpperCaseInput
    // governs what is typed into it.
    EditServerName->setEnabled(false);
    MakeUpperCaseInput(EditServerName);
    BtnChangeServerName = Named<QPushButton>("BtnChangeServerName", "Change");
    BtnCancelServerName = Named<QPushButton>("BtnCancelServerName", "Cancel");
    BtnCancelServerName->setVisible(false);

    EditStatus = Named<QLineEdit>("EditStatus");
    EditStatus->setEnabled(false);
    ImageRun = Named<QLabel>("ImageRun");
    ImageRun->setPixmap(MakeRunPicture(true));
    ImageStop = Named<QLabel>("ImageStop");
    ImageStop->setPixmap(MakeRunPicture(false));
    // Only the stop picture shows at first; ShowRunningControls swaps the two pictures as the
    // state changes.
    ImageRun->setVisible(false);

    BtnStartServer = Named<QPushButton>("BtnStartServer", "Start");
    BtnStopServer = Named<QPushButton>("BtnStopServer", "Stop");
    CheckAutoStartServer = Named<QCheckBox>("CheckAutoStartServer", "Auto Start Server");
    CheckSimulationMode = Named<QCheckBox>("CheckSimulationMode", "Simulation Mode");

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Server Name"), 0, 0);
    grid->addWidget(EditServerName, 0, 1);
    grid->addWidget(BtnChangeServerName, 0, 2);
    grid->addWidget(BtnCancelServerName, 0, 3);
    grid->addWidget(new QLabel("Status"), 1, 0);
    grid->addWidget(EditStatus, 1, 1);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(ImageRun);
    pictures->addWidget(ImageStop);
    pictures->addStretch();
    grid->addLayout(pictures, 1, 2, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(BtnStartServer);
    buttons->addWidget(BtnStopServer);
    buttons->addStretch();
    grid->addLayout(buttons, 2, 1);
    grid->addWidget(CheckAutoStartServer, 3, 1, Qt::AlignLeft);
    grid->addWidget(CheckSimulationMode, 4, 1, Qt::AlignLeft);
    // The spare width goes to the fields: a long server name stays readable with a larger font.
    grid->setColumnStretch(1, 1);

    auto* layout = new QVBoxLayout(page);
    layout->addWidget(title);
    layout->addLayout(grid);
    layout->addStretch();

    // Only Start, Stop and Simulation Mode are connected here; Change, Cancel and AutoStartup are
    // connected by ConnectEditingCommands.
    connect(BtnStartServer, &QPushButton::clicked, this, [this] { BtnStartServerClick(); });
    connect(BtnStopServer, &QPushButton::clicked, this, [this] { BtnStopServerClick(); });
    connect(CheckSimulationMode, &QCheckBox::clicked, this, [this] { CheckSimulationModeClick(); });
    return page;
}

QWidget* TMainForm::CreateDeviceSettingsPage() {
    auto* page = Named<QWidget>("DeviceSettingsPage");
    DeviceSettingsPageTitle = PageTitle("DeviceSettingsPageTitle", "Device Settings");
    BtnAddDevice = Named<QPushButton>("BtnAddDevice", "Add");
    BtnEditDevice = Named<QPushButton>("BtnEditDevice", "Edit");
    BtnDeleteDevice = Named<QPushButton>("BtnDeleteDevice", "Delete");
    BtnViewDevice = Named<QPushButton>("BtnViewDevice", "View");
    // The four columns must match the four cells ShowDeviceList adds to each row.
    DeviceListView = ReportList("DeviceListView", {{"Name", 120}, {"ID", 50}, {"Device Type", 120}, {"Configuration", 270}});

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("DeviceSettingsButtons");
    for (QPushButton* button : {BtnAddDevice, BtnEditDevice, BtnDeleteDevice, BtnViewDevice}) buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName("DeviceSettingsLayout");
    layout->addWidget(DeviceSettingsPageTitle);
    layout->addLayout(buttons);
    layout->addWidget(DeviceListView, 1);
    // Only View is connected here; Add, Edit and Delete are connected by ConnectEditingCommands.
    connect(BtnViewDevice, &QPushButton::clicked, this, [this] { BtnViewDeviceClick(); });
    return page;
}

QWidget* TMainForm::CreateMemorySettingsPage() {
    auto* page = Named<QWidget>("MemorySettingsPage");
    MemorySettingsPageTitle = Named<QLabel>("MemorySettingsPageTitle");
    // Rich text, because TreeView1Change sets an HTML title with the escaped device name.
    MemorySettingsPageTitle->setTextFormat(Qt::RichText);
    // The title holds a device name of any length: its end is cut off rather than the window
    // forced wider than the screen and the tree squeezed to its pictures.
    MemorySettingsPageTitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    BtnAddMemory = Named<QPushButton>("BtnAddMemory", "Add");
    BtnEditMemory = Named<QPushButton>("BtnEditMemory", "Edit");
    BtnDeleteMemory = Named<QPushButton>("BtnDeleteMemory", "Delete");
    BtnViewMemory = Named<QPushButton>("BtnViewMemory", "View");
    // The six columns must match the six cells ShowPortList adds to each row, in the same order.
    MemoryListView = ReportList("MemoryListView", {{"Port", 100},
                                                   {"Area", 70, Qt::AlignHCenter},
                                                   {"Address (Hex)", 120, Qt::AlignHCenter},
                                                   {"Address (Dec)", 120, Qt::AlignRight},
                                                   {"Extension", 90, Qt::AlignRight},
                                                   {"Input", 80, Qt::AlignHCenter}});

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("MemorySettingsButtons");
    for (QPushButton* button : {BtnAddMemory, BtnEditMemory, BtnDeleteMemory, BtnViewMemory}) buttons->addWidget(button);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName("MemorySettingsLayout");
    layout->addWidget(MemorySettingsPageTitle);
    layout->addLayout(buttons);
    layout->addWidget(MemoryListView, 1);
    // As on the device page, the other three buttons are connected by ConnectEditingCommands.
    connect(BtnViewMemory, &QPushButton::clicked, this, [this] { BtnViewMemoryClick(); });
    return page;
}

QWidget* TMainForm::CreateDeviceViewPage() {
    auto* page = Named<QWidget>("DeviceViewPage");
    DeviceViewPageTitle = PageTitle("DeviceViewPageTitle", "Device View");
    BtnDeviceViewReturn = Named<QPushButton>("BtnDeviceViewReturn", "Return");
    BtnDeviceViewEdit = Named<QPushButton>("BtnDeviceViewEdit", "Edit");
    SpinScanTime = Named<QSpinBox>("SpinScanTime");
    // The scan time runs from 1 to 10000 milliseconds and starts at 1000.
    SpinScanTime->setRange(1, 10000);
    SpinScanTime->setValue(1000);
    memoryPortModel = new PortValueListModel(ImageList1[10], this);
    MemoryPortListView = Named<QTableView>("MemoryPortListView");
    // The model has to be set before SetUpReportList, because the seven column widths apply to the
    // model's columns.
    MemoryPortListView->setModel(memoryPortModel);
    SetUpReportList(MemoryPortListView, {{"Device Name", 110}, {"Port (Dec)", 80}, {"Port (Hex)", 80},
                                         {"Value (Dec)", 85}, {"Value (Hex)", 85}, {"Value (Ascii)", 90},
                                         {"Value (Bin)", 150}});

    auto* buttons = new QHBoxLayout;
    buttons->setObjectName("DeviceViewButtons");
    buttons->addWidget(BtnDeviceViewReturn);
    buttons->addWidget(BtnDeviceViewEdit);
    buttons->addStretch();
    buttons->addWidget(SpinScanTime);
    buttons->addWidget(Named<QLabel>("LabelMillisecond", "Millisecond"));
    auto* layout = new QVBoxLayout(page);
    layout->setObjectName("DeviceViewLayout");
    layout->addWidget(DeviceViewPageTitle);
    layout->addLayout(buttons);
    layout->addWidget(MemoryPortListView, 1);
    connect(BtnDeviceViewReturn, &QPushButton::clicked, this, [this] { BtnDeviceViewReturnClick(); });
    connect(BtnDeviceViewEdit, &QPushButton::clicked, this, [this] { BtnDeviceViewEditClick(); });
    return page;
}

void TMainForm::SetTrayPicture(int index) {
    // The index is stored even without a tray, so TrayPicture still reports it; the window icon
    // follows the same picture, 0 for running and 1 for stopped.
    trayPicture = index;
    if (TrayIcon1) TrayIcon1->setIcon(PopupImageList[index]);
    setWindowIcon(PopupImageList[index]);
}

void TMainForm::SetTrayHint(const std::string& hint) {
    // The hint is stored even without a tray, so TrayHint still reports it.
    trayHint = hint;
    if (TrayIcon1) TrayIcon1->setToolTip(EightBitText::ToQString(hint));
}

// The six editing buttons work only while the server is stopped.
void TMainForm::SetEditingButtonsEnabled(bool enabled) {
    // View and the Server Status controls are not affected; they are handled separately.
    for (QPushButton* button : {BtnAddDevice, BtnEditDevice, BtnDeleteDevice, BtnAddMemory, BtnEditMemory, BtnDeleteMemory})
        button->setEnabled(enabled);
}

// The Server Status page's controls for a running or a stopped server.
void TMainForm::ShowRunningControls(bool runningNow) {
    // Going to running ends any name edit on screen: Cancel is hidden, the field disabled, and
    // Change gets its own text back and is disabled.
    if (runningNow) {
        BtnCancelServerName->setVisible(false);
        EditServerName->setEnabled(false);
        BtnChangeServerName->setText("Change");
        BtnChangeServerName->setEnabled(false);
    } else {
        // Going to stopped only re-enables Change; the field and Cancel stay as they were until
        // the Change command alters them.
        BtnChangeServerName->setEnabled(true);
    }
    BtnStartServer->setEnabled(!runningNow);
    BtnStopServer->setEnabled(runningNow);
    EditStatus->setText(runningNow ? "Running" : "Stopped");
    ImageRun->setVisible(runningNow);
    ImageStop->setVisible(!runningNow);
    // Simulation Mode can be changed only while the server is stopped.
    CheckSimulationMode->setEnabled(!runningNow);
}

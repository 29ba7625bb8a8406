/*
 * Builds the debug window around a bounded line model seen through a level filter, and feeds it
 * from a log viewer receiver. The constructor tries once to bind the viewer's address, and a
 * one-second timer retries until that succeeds. After that, a socket notifier on the receiver's
 * descriptor calls ReceiveRecords, which turns records into lines stamped with their receive time.
 * While Pause is checked the lines go to held_, capped at the model's bound, and resuming passes
 * them through ShowLines like fresh ones. ShowLines and the level spin box keep a view that was at
 * its end on the newest line.
 */
#include "tools/debug-window/TDebugCenterMainForm.h"

#include "common/JexDateTime.h"
#include "platform/LogViewerChannel.h"
#include "tools/debug-window/DebugCenterLevelFilter.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

TDebugCenterMainForm::TDebugCenterMainForm(size_t maxLines, QWidget* parent) : QMainWindow(parent) {
    setObjectName(platform::kLogViewerWindowClass);
    setWindowTitle(platform::kLogViewerWindowTitle);
    resize(960, 480);

    lines = new DebugCenterLines(maxLines, this);
    levelFilter = new DebugCenterLevelFilter(this);
    levelFilter->setSourceModel(lines);

    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel("Lowest level:", central));
    SpinLowestLevel = new QSpinBox(central);
    SpinLowestLevel->setObjectName("SpinLowestLevel");
    // The minimum, 0, reads "all" through the special value text, and the filter then passes every
    // level.
    SpinLowestLevel->setRange(0, 255);
    SpinLowestLevel->setSpecialValueText("all");
    controls->addWidget(SpinLowestLevel);
    BtnPause = new QPushButton("&Pause", central);
    BtnPause->setObjectName("BtnPause");
    BtnPause->setCheckable(true);
    controls->addWidget(BtnPause);
    BtnClear = new QPushButton("&Clear", central);
    BtnClear->setObjectName("BtnClear");
    controls->addWidget(BtnClear);
    controls->addStretch(1);
    layout->addLayout(controls);

    LogListView = new QTableView(central);
    LogListView->setObjectName("LogListView");
    LogListView->setModel(levelFilter);
    LogListView->setSelectionBehavior(QAbstractItemView::SelectRows);
    LogListView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    LogListView->setWordWrap(false);
    LogListView->setItemDelegateForColumn(DebugCenterLines::kText, new DebugCenterLines::ShortText(LogListView));
    LogListView->verticalHeader()->hide();
    // One default row height, taken from the font plus 6 pixels.
    LogListView->verticalHeader()->setDefaultSectionSize(LogListView->fontMetrics().height() + 6);
    LogListView->horizontalHeader()->setStretchLastSection(true);
    LogListView->setColumnWidth(DebugCenterLines::kTime, 180);
    LogListView->setColumnWidth(DebugCenterLines::kSource, 170);
    LogListView->setColumnWidth(DebugCenterLines::kLog, 150);
    LogListView->setColumnWidth(DebugCenterLines::kLevel, 50);
    layout->addWidget(LogListView, 1);
    setCentralWidget(central);

    stateLabel_ = new QLabel(this);
    statusBar()->addWidget(stateLabel_, 1);

    connect(SpinLowestLevel, &QSpinBox::valueChanged, this, [this](int level) {
        // Lines shown again above the view would leave it behind the newest.
        const bool atEnd = AtEnd();
        levelFilter->SetLowestLevel(level);
        if (atEnd) LogListView->scrollToBottom();
        ShowState();
    });
    connect(BtnPause, &QPushButton::toggled, this, [this](bool paused) { BtnPauseClick(paused); });
    connect(BtnClear, &QPushButton::clicked, this, [this] { BtnClearClick(); });
    retryTimer_.setInterval(kRetryIntervalMs);
    connect(&retryTimer_, &QTimer::timeout, this, [this] { TryToReceive(); });

    // A failed first attempt starts the retry timer inside TryToReceive.
    TryToReceive();
}

TDebugCenterMainForm::~TDebugCenterMainForm() {
    notifier_.reset(); // before the socket it watches
}

bool TDebugCenterMainForm::IsReceiving() const { return receiver_ && receiver_->IsOpen(); }

void TDebugCenterMainForm::TryToReceive() {
    if (IsReceiving()) return;
    // A fresh receiver is built on each attempt and kept only when it opened; otherwise it is
    // discarded and the timer tries again.
    auto receiver = std::make_unique<platform::LogViewerReceiver>(platform::LogViewerAddress());
    if (receiver->IsOpen()) {
        receiver_ = std::move(receiver);
        notifier_ = std::make_unique<QSocketNotifier>(receiver_->Descriptor(), QSocketNotifier::Read);
        connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { ReceiveRecords(); });
        // Once the address is held the timer stops, since IsReceiving would make each further call
        // return at once.
        retryTimer_.stop();
    } else {
        retryTimer_.start();
    }
    ShowState();
}

void TDebugCenterMainForm::ReceiveRecords() {
    if (!IsReceiving()) return;
    std::vector<DebugCenterLines::Line> received;
    std::vector<unsigned char> record;
    // A timeout of 0 never blocks: the loop ends at the first empty receive or after
    // kRecordsPerCall lines, leaving the rest in the socket for later.
    while (static_cast<int>(received.size()) < kRecordsPerCall && receiver_->Receive(record, 0)) {
        const std::optional<DebugCenterLine> line = DebugCenterLine::Read(record.data(), record.size());
        // Unreadable records are skipped and do not count toward kRecordsPerCall.
        if (!line) continue; // no record of a sender of ours
        // The time is when the record was read here, not when it was sent.
        received.push_back(DebugCenterLines::FromRecord(*line, QString::fromStdString(Now().GetDateTimeTextMs())));
    }
    if (received.empty()) return;
    if (BtnPause->isChecked()) {
        held_.insert(held_.end(), received.begin(), received.end());
        // Example: bound 10000, 9800 held and 500 arriving gives 10300, so the oldest 300 are
        // erased.
        if (held_.size() > lines->MaxLines())
            held_.erase(held_.begin(), held_.end() - static_cast<std::ptrdiff_t>(lines->MaxLines()));
        ShowState();
        return;
    }
    ShowLines(received);
}

bool TDebugCenterMainForm::AtEnd() const {
    const QScrollBar* bar = LogListView->verticalScrollBar();
    return bar->value() == bar->maximum();
}

void TDebugCenterMainForm::ShowLines(const std::vector<DebugCenterLines::Line>& received) {
    const bool atEnd = AtEnd();
    // The top visible row is remembered only for a view scrolled back, mapped through the filter
    // to its source row.
    const QModelIndex top = atEnd ? QModelIndex() : levelFilter->mapToSource(LogListView->indexAt(QPoint(0, 0)));
    const int dropped = static_cast<int>(lines->Append(received));
    if (atEnd) {
        LogListView->scrollToBottom();
    } else if (top.isValid() && top.row() >= dropped) {
        const QModelIndex sameLine = levelFilter->mapFromSource(lines->index(top.row() - dropped, 0));
        LogListView->scrollTo(sameLine, QAbstractItemView::PositionAtTop);
    }
    ShowState();
}

void TDebugCenterMainForm::BtnPauseClick(bool paused) {
    BtnPause->setText(paused ? "&Resume" : "&Pause");
    if (!paused && !held_.empty()) {
        // held_ is cleared after the move because a moved-from vector is left valid but
        // unspecified.
        const std::vector<DebugCenterLines::Line> released = std::move(held_);
        held_.clear();
        ShowLines(released);
        return;
    }
    ShowState();
}

void TDebugCenterMainForm::BtnClearClick() {
    lines->Clear();
    // Clear also discards lines held during a pause.
    held_.clear();
    ShowState();
}

QString TDebugCenterMainForm::StateText() const {
    QString text = IsReceiving() ? "Receiving the log of this user's programs."
                                 : "Another log viewer receives the log; this window takes over when it ends.";
    // "Shown" counts the rows that pass the level filter, while "kept" counts every line in the
    // model.
    text += QString(" %1 lines shown, %2 kept (at most %3).")
                .arg(levelFilter->rowCount())
                .arg(lines->rowCount())
                .arg(lines->MaxLines());
    if (BtnPause->isChecked()) text += QString(" Paused: %1 lines held.").arg(held_.size());
    return text;
}

void TDebugCenterMainForm::ShowState() { stateLabel_->setText(StateText()); }

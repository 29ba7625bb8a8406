#pragma once
// The debug window: the log records that this user's servers, device programs and loggers send
// to the log viewer, shown live as one line each (time received, source, log name, level, text;
// control characters written out as the terminal viewer prints them).
//
// It plays the log viewer: it receives at the viewer's address while it holds it. It opens
// whether or not a server runs; when another viewer already holds the address, the window says
// so and tries again every second, taking over once that viewer ends.
//
// Controls: the lowest level shown (lines below it are hidden, and shown again when it is
// lowered), Pause (records that arrive meanwhile are held, and shown on resume), Clear, and a
// bound on the lines kept: the oldest go first, held lines included.
#include "tools/debug-window/DebugCenterLines.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <vector>

class DebugCenterLevelFilter;
class QLabel;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QTableView;

namespace platform {
class LogViewerReceiver;
}

class TDebugCenterMainForm : public QMainWindow {
public:
    static constexpr size_t kDefaultMaxLines = 10000;
    static constexpr int kRetryIntervalMs = 1000;
    // Records taken per call, so a flood of them never holds up the window.
    static constexpr int kRecordsPerCall = 500;

    explicit TDebugCenterMainForm(size_t maxLines = kDefaultMaxLines, QWidget* parent = nullptr);
    ~TDebugCenterMainForm() override;

    // Takes the records waiting at the viewer's address (the window's event loop calls it).
    void ReceiveRecords();
    // The window holds the viewer's address.
    bool IsReceiving() const;
    size_t HeldLines() const { return held_.size(); }
    // The status bar's text.
    QString StateText() const;

    DebugCenterLines* lines = nullptr;
    DebugCenterLevelFilter* levelFilter = nullptr;
    QTableView* LogListView = nullptr;
    QSpinBox* SpinLowestLevel = nullptr;
    QPushButton* BtnPause = nullptr; // checkable
    QPushButton* BtnClear = nullptr;

private:
    // Binds the viewer's address when it is free.
    void TryToReceive();
    void BtnPauseClick(bool paused);
    void BtnClearClick();
    // Shows the lines, following the newest while the view is at its end; a view scrolled back
    // keeps its top line in place while the oldest lines go.
    void ShowLines(const std::vector<DebugCenterLines::Line>& received);
    bool AtEnd() const;
    void ShowState();

    std::unique_ptr<platform::LogViewerReceiver> receiver_;
    std::unique_ptr<QSocketNotifier> notifier_;
    QTimer retryTimer_;
    std::vector<DebugCenterLines::Line> held_;
    QLabel* stateLabel_ = nullptr;
};

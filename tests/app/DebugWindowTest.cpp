// The debug window on real widgets: records sent through the log function appear live with their
// fields; the lowest level hides the lines below it; Pause holds what arrives, Clear empties, the
// bound keeps the newest lines; the window opens while another viewer holds the address and takes
// over when it ends. And the program the Tools menu starts, beside the server program, opens with
// no server running and ends with exit code 0 on SIGTERM.
#include "platform/LogViewerChannel.h"
#include "tests/app/support/AppTestSupport.h"
#include "tools/debug-window/DebugCenterLevelFilter.h"
#include "tools/debug-window/TDebugCenterMainForm.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class DebugWindowTest : public ::testing::Test {
protected:
    DebugWindowTest() { platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".dbg")); }
    ~DebugWindowTest() override { platform::SetLogViewerAddressSuffix(""); }

    // Processes the window's events until the condition holds (at most 5 s).
    static bool Shown(const std::function<bool()>& condition) {
        return testsupport::WaitUntil([&] {
            QApplication::processEvents();
            return condition();
        }, 5s);
    }
    // The texts of the lines the view shows, in order.
    static std::vector<std::string> ShownTexts(const TDebugCenterMainForm& window) {
        std::vector<std::string> texts;
        const QAbstractItemModel* view = window.LogListView->model();
        for (int row = 0; row < view->rowCount(); ++row)
            texts.push_back(view->index(row, DebugCenterLines::kText).data().toString().toStdString());
        return texts;
    }
    static void Send(int first, int last) {
        for (int i = first; i <= last; ++i) DebugCenterLog("IOTrace", "r" + std::to_string(i), 1);
    }
    // Sends lines ten at a time (the socket's queue), each batch shown before the next; levels
    // 1 and 3 by turns when mixed.
    static bool SendShown(const TDebugCenterMainForm& window, int first, int last, bool mixed = false) {
        for (int batch = first; batch <= last; batch += 10) {
            const int end = std::min(last, batch + 9);
            for (int i = batch; i <= end; ++i) DebugCenterLog("IOTrace", "r" + std::to_string(i), mixed && i % 2 ? 3 : 1);
            if (!Shown([&] {
                    const int rows = window.lines->rowCount();
                    return rows > 0 && window.lines->At(rows - 1).text.toStdString() == "r" + std::to_string(end);
                }))
                return false;
        }
        return true;
    }
    static std::string TopLine(const TDebugCenterMainForm& window) {
        return window.LogListView->indexAt(QPoint(0, 0)).siblingAtColumn(DebugCenterLines::kText).data().toString().toStdString();
    }
    static bool AtEnd(const TDebugCenterMainForm& window) {
        const QScrollBar* bar = window.LogListView->verticalScrollBar();
        return bar->value() == bar->maximum();
    }
};

TEST_F(DebugWindowTest, RecordsAppearWithTheirFieldsAndTheLowestLevelHidesTheLowerOnes) {
    TDebugCenterMainForm window;
    window.show();
    ASSERT_TRUE(window.IsReceiving());
    EXPECT_EQ(window.windowTitle().toStdString(), "Jex Systems Debug Center");

    DebugCenterLog("IOServerLog", "Jex Ostrel Server started", 3);
    DebugCenterLog("IOTrace", "00100:0001 00101:0000", 1);
    DebugCenterLog("PLANT1_OMRON01", "Opening PLC: CS1", 5);
    DebugCenterLog("IOServerLog", "OMRON setup finished.\nStatus: 0", 3);
    ASSERT_TRUE(Shown([&] { return window.lines->rowCount() == 4; }));

    const std::string program = fs::read_symlink("/proc/self/exe").filename().string();
    const QRegularExpression time("^\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3}$");
    const QAbstractItemModel* view = window.LogListView->model();
    struct Row {
        std::string log;
        int level;
        std::string text;
    };
    const Row expected[] = {{"IOServerLog", 3, "Jex Ostrel Server started"},
                            {"IOTrace", 1, "00100:0001 00101:0000"},
                            {"PLANT1_OMRON01", 5, "Opening PLC: CS1"},
                            {"IOServerLog", 3, "OMRON setup finished.\\nStatus: 0"}};
    for (int row = 0; row < 4; ++row) {
        SCOPED_TRACE(row);
        auto cell = [&](int column) { return view->index(row, column).data(); };
        EXPECT_TRUE(time.match(cell(DebugCenterLines::kTime).toString()).hasMatch())
            << cell(DebugCenterLines::kTime).toString().toStdString();
        EXPECT_EQ(cell(DebugCenterLines::kSource).toString().toStdString(), program);
        EXPECT_EQ(cell(DebugCenterLines::kLog).toString().toStdString(), expected[row].log);
        EXPECT_EQ(cell(DebugCenterLines::kLevel).toInt(), expected[row].level);
        EXPECT_EQ(cell(DebugCenterLines::kText).toString().toStdString(), expected[row].text);
    }
    apptest::SaveScreenshot(window, "debug_window");

    struct Filter {
        int lowest;
        std::vector<std::string> shown;
    };
    const Filter filters[] = {
        {3, {"Jex Ostrel Server started", "Opening PLC: CS1", "OMRON setup finished.\\nStatus: 0"}},
        {5, {"Opening PLC: CS1"}},
        {6, {}},
        {0, {"Jex Ostrel Server started", "00100:0001 00101:0000", "Opening PLC: CS1", "OMRON setup finished.\\nStatus: 0"}},
    };
    for (const Filter& filter : filters) {
        SCOPED_TRACE(filter.lowest);
        window.SpinLowestLevel->setValue(filter.lowest);
        EXPECT_EQ(ShownTexts(window), filter.shown);
    }
    // A line that arrives while the filter is set is hidden as well.
    window.SpinLowestLevel->setValue(3);
    apptest::SaveScreenshot(window, "debug_window_level_3");
    DebugCenterLog("IOTrace", "00100:0002", 1);
    DebugCenterLog("IOServerLog", "Warning!", 3);
    ASSERT_TRUE(Shown([&] { return window.lines->rowCount() == 6; }));
    EXPECT_EQ(ShownTexts(window).back(), "Warning!");
    EXPECT_EQ(ShownTexts(window).size(), 4u);
}

TEST_F(DebugWindowTest, PauseHoldsClearEmptiesAndTheBoundKeepsTheNewestLines) {
    TDebugCenterMainForm window(5);
    window.show();
    Send(1, 3);
    ASSERT_TRUE(Shown([&] { return window.lines->rowCount() == 3; }));

    QTest::mouseClick(window.BtnPause, Qt::LeftButton);
    EXPECT_TRUE(window.BtnPause->isChecked());
    Send(4, 7);
    ASSERT_TRUE(Shown([&] { return window.HeldLines() == 4; }));
    EXPECT_EQ(ShownTexts(window), (std::vector<std::string>{"r1", "r2", "r3"}));
    EXPECT_NE(window.StateText().toStdString().find("Paused: 4 lines held"), std::string::npos);
    QTest::mouseClick(window.BtnPause, Qt::LeftButton);
    EXPECT_EQ(window.HeldLines(), 0u);
    EXPECT_EQ(ShownTexts(window), (std::vector<std::string>{"r3", "r4", "r5", "r6", "r7"}));

    QTest::mouseClick(window.BtnClear, Qt::LeftButton);
    EXPECT_TRUE(ShownTexts(window).empty());
    // Held lines are bounded as well. (The sends wait for no reader: at most ten at a time, the
    // socket's queue.)
    QTest::mouseClick(window.BtnPause, Qt::LeftButton);
    Send(8, 15);
    ASSERT_TRUE(Shown([&] { return window.HeldLines() == 5; }));
    QTest::qWait(100);
    EXPECT_EQ(window.lines->rowCount(), 0);
    QTest::mouseClick(window.BtnPause, Qt::LeftButton);
    EXPECT_EQ(ShownTexts(window), (std::vector<std::string>{"r11", "r12", "r13", "r14", "r15"}));
}

// A view scrolled back to read stays on its lines while the oldest go at the bound; a view at its
// end follows the newest, also when a lower level shows lines again above it; and a long text is
// shown cut (whole in its tip), as its layout at every repaint would hold the window.
TEST_F(DebugWindowTest, AScrolledBackViewStaysOnItsLinesAndAFollowingOneKeepsFollowing) {
    TDebugCenterMainForm window(200);
    window.resize(900, 400);
    window.show();
    ASSERT_TRUE(SendShown(window, 1, 200));
    window.LogListView->scrollTo(window.LogListView->model()->index(99, 0), QAbstractItemView::PositionAtTop);
    QApplication::processEvents();
    ASSERT_EQ(TopLine(window), "r100");
    ASSERT_TRUE(SendShown(window, 201, 240));
    EXPECT_EQ(window.lines->rowCount(), 200);
    EXPECT_EQ(TopLine(window), "r100") << "the view drifted as the oldest lines went";
    apptest::SaveScreenshot(window, "debug_window_scrolled_back");

    QTest::mouseClick(window.BtnClear, Qt::LeftButton);
    ASSERT_TRUE(SendShown(window, 1, 120, true));
    ASSERT_TRUE(AtEnd(window));
    window.SpinLowestLevel->setValue(3);
    QApplication::processEvents();
    EXPECT_TRUE(AtEnd(window));
    window.SpinLowestLevel->setValue(0);
    QApplication::processEvents();
    EXPECT_TRUE(AtEnd(window)) << "the lines shown again left the view behind";
    ASSERT_TRUE(SendShown(window, 121, 130, true));
    EXPECT_TRUE(AtEnd(window));

    const std::string longText(3000, 'x');
    DebugCenterLog("IOTrace", longText, 1);
    ASSERT_TRUE(Shown([&] { return window.lines->At(window.lines->rowCount() - 1).text.size() == 3000; }));
    const QModelIndex cell = window.LogListView->model()->index(window.LogListView->model()->rowCount() - 1,
                                                               DebugCenterLines::kText);
    const QAbstractItemDelegate* delegate = window.LogListView->itemDelegateForColumn(DebugCenterLines::kText);
    ASSERT_NE(delegate, nullptr);
    EXPECT_EQ(static_cast<const QStyledItemDelegate*>(delegate)->displayText(cell.data(), QLocale()).toStdString(),
              std::string(DebugCenterLines::kShownTextLength, 'x') + "...");
    // A copy and the tip take the whole text.
    EXPECT_EQ(cell.data().toString().toStdString(), longText);
    EXPECT_EQ(cell.data(Qt::ToolTipRole).toString().toStdString(), longText);
}

TEST_F(DebugWindowTest, ItOpensBesideAnotherViewerAndTakesOverWhenThatOneEnds) {
    auto other = std::make_unique<platform::LogViewerReceiver>(platform::LogViewerAddress());
    ASSERT_TRUE(other->IsOpen());
    TDebugCenterMainForm window;
    window.show();
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.IsReceiving());
    EXPECT_NE(window.StateText().toStdString().find("Another log viewer"), std::string::npos);

    other.reset();
    ASSERT_TRUE(Shown([&] { return window.IsReceiving(); }));
    DebugCenterLog("IOServerLog", "now here", 3);
    ASSERT_TRUE(Shown([&] { return window.lines->rowCount() == 1; }));
    EXPECT_EQ(ShownTexts(window), std::vector<std::string>{"now here"});
}

// The program itself, as the Tools menu starts it from the server's program folder.
TEST(DebugWindowProgramTest, BesideTheServerItOpensWithNoServerAndEndsOnSigterm) {
    const fs::path program = fs::path(OSTREL_SERVER_PROGRAM).parent_path() / "VirodEzo.exe";
    ASSERT_TRUE(fs::exists(program));
    testsupport::ChildProcess window(program.string(), {});
    EXPECT_EQ(window.Wait(1500ms), -1) << "still open";
    window.Kill(SIGTERM);
    EXPECT_EQ(window.Wait(5s), 0);
}

} // namespace

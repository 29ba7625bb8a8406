// The prompt runners and the routing of platform::MessageBox through them.
#include "app/UiPrompts.h"
#include "platform/GuiLoop.h"
#include "platform/LogViewerChannel.h"
#include "platform/MessageBox.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/LogViewerRecorder.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

namespace {

using apptest::PromptScope;
using apptest::ScriptedPrompts;

// Runs `act` on the next modal widget once it is shown.
void OnNextModal(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start(5);
}

TEST(UiPromptsTest, QtBoxesArePlainTextWithYesAsTheDefault) {
    QtPrompts prompts;
    QMessageBox* seen = nullptr;
    Qt::TextFormat format = Qt::AutoText;
    QString defaultText;
    OnNextModal([&](QWidget* modal) {
        seen = qobject_cast<QMessageBox*>(modal);
        if (!seen) {
            modal->close();
            return;
        }
        format = seen->textFormat();
        defaultText = seen->defaultButton() ? seen->defaultButton()->text() : QString();
        seen->defaultButton()->click();
    });
    EXPECT_EQ(prompts.Ask("<b>The device 'X' will be deleted!</b>", "Warning", platform::MbYesNo | platform::MbIconWarning),
              platform::IdYes);
    ASSERT_NE(seen, nullptr);
    EXPECT_EQ(format, Qt::PlainText);
    EXPECT_EQ(defaultText, QMessageBox().addButton(QMessageBox::Yes)->text());

    OnNextModal([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::No)->click(); });
    EXPECT_EQ(prompts.Ask("Sure?", "Warning", platform::MbYesNo), platform::IdNo);
    OnNextModal([](QWidget* modal) { qobject_cast<QMessageBox*>(modal)->button(QMessageBox::Ok)->click(); });
    EXPECT_EQ(prompts.Ask("Done", "Info", platform::MbOk), platform::IdOk);

    QDialog dialog;
    OnNextModal([](QWidget* modal) { static_cast<QDialog*>(modal)->accept(); });
    EXPECT_EQ(prompts.RunModal(dialog), QDialog::Accepted);
}

TEST(UiPromptsTest, HeadlessBoxesAreLogLinesWithTheSafeAnswer) {
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".log"));
    {
        testsupport::LogViewerRecorder log;
        HeadlessPrompts prompts;
        EXPECT_EQ(prompts.Ask("Warning! Can not find configuration xml file!", "OstrelServer Error",
                              platform::MbIconError),
                  platform::IdOk);
        EXPECT_EQ(prompts.Ask("Are you sure?", "Warning", platform::MbYesNo | platform::MbIconWarning), platform::IdNo);
        QDialog dialog;
        EXPECT_EQ(prompts.RunModal(dialog), QDialog::Rejected);
        const auto lines = log.WaitFor(2);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].logName, "IOServerLog");
        EXPECT_EQ(lines[0].level, 3);
        EXPECT_EQ(lines[0].text, "[OstrelServer Error] Warning! Can not find configuration xml file!");
        EXPECT_EQ(lines[1].text, "[Warning] Are you sure?");
    }
    platform::SetLogViewerAddressSuffix("");
}

TEST(UiPromptsTest, MessageBoxesOfOtherThreadsAnswerAtOnceAndShowLater) {
    ScriptedPrompts prompts;
    prompts.defaultAnswer = platform::IdNo;
    PromptScope scope(prompts);

    EXPECT_EQ(platform::MessageBox("on the GUI thread", "A", platform::MbYesNo), platform::IdNo);
    ASSERT_EQ(prompts.boxes.size(), 1u);

    std::atomic<int> answer{0};
    std::thread worker([&] { answer = platform::MessageBox("from a worker", "B", platform::MbYesNo); });
    worker.join();
    EXPECT_EQ(answer, platform::IdOk);
    EXPECT_EQ(prompts.boxes.size(), 1u) << "not shown on the worker";
    platform::ProcessMessages();
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[1].text, "from a worker");
    EXPECT_EQ(prompts.boxes[1].caption, "B");
}

} // namespace

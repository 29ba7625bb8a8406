/*
 * Turns platform message-box flags into Qt boxes and answers them, or logs them when no one can
 * answer. It holds the process-wide runner that CurrentPrompts returns. It also installs the
 * handler that sends each platform box to that runner, straight away on the GUI thread or posted
 * there from other threads.
 */
#include "app/UiPrompts.h"

#include "app/EightBitText.h"

#include "platform/GuiLoop.h"
#include "platform/MessageBox.h"
#include "transport/MmfJexDebugCenterLogger.h"

#include <QDialog>
#include <QMessageBox>

#include <atomic>
#include <cstdio>

namespace {

QMessageBox::Icon IconOf(unsigned flags) {
    // The high nibble of flags selects the icon and the low nibble the buttons; an icon value not
    // listed gives a box without an icon.
    switch (flags & 0xF0) {
    case platform::MbIconError: return QMessageBox::Critical;
    case platform::MbIconQuestion: return QMessageBox::Question;
    case platform::MbIconWarning: return QMessageBox::Warning;
    case platform::MbIconInformation: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

HeadlessPrompts& DefaultPrompts() {
    static HeadlessPrompts* prompts = new HeadlessPrompts; // lives until the process ends
    return *prompts;
}

// Null means no runner is installed, so CurrentPrompts falls back to the headless one.
std::atomic<UiPrompts*> current{nullptr};

} // namespace

int QtPrompts::Ask(const std::string& text, const std::string& caption, unsigned flags) {
    QMessageBox box(IconOf(flags), EightBitText::ToQString(caption), EightBitText::ToQString(text));
    box.setTextFormat(Qt::PlainText);
    switch (flags & 0x0F) {
    case platform::MbYesNo:
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        box.setDefaultButton(QMessageBox::Yes);
        break;
    case platform::MbOkCancel:
        box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
        box.setDefaultButton(QMessageBox::Ok);
        break;
    default:
        box.setStandardButtons(QMessageBox::Ok);
        break;
    }
    // Yes, No and Cancel map to their results; any other button, Ok included, maps to IdOk.
    switch (box.exec()) {
    case QMessageBox::Yes: return platform::IdYes;
    case QMessageBox::No: return platform::IdNo;
    case QMessageBox::Cancel: return platform::IdCancel;
    default: return platform::IdOk;
    }
}

int QtPrompts::RunModal(QDialog& dialog) { return dialog.exec(); }

int HeadlessPrompts::Ask(const std::string& text, const std::string& caption, unsigned flags) {
    const std::string line = "[" + caption + "] " + text;
    DebugCenterLog("IOServerLog", line, 3);
    std::fprintf(stderr, "%s\n", line.c_str());
    return (flags & 0x0F) == platform::MbYesNo ? platform::IdNo : platform::IdOk;
}

int HeadlessPrompts::RunModal(QDialog&) { return QDialog::Rejected; }

UiPrompts& CurrentPrompts() {
    UiPrompts* prompts = current.load(std::memory_order_acquire);
    return prompts ? *prompts : DefaultPrompts();
}

// The exchange releases the new runner to readers that load it with acquire, and hands back the
// old runner so the caller can restore it.
UiPrompts* SetCurrentPrompts(UiPrompts* prompts) { return current.exchange(prompts, std::memory_order_acq_rel); }

void InstallPromptMessageBoxes() {
    platform::SetMessageBoxHandler([](const std::string& text, const std::string& caption, unsigned flags) {
        // The posted work holds its own copies of text and caption, because the referenced strings
        // may be gone by the time the GUI thread runs it.
        if (platform::IsGuiThread()) return CurrentPrompts().Ask(text, caption, flags);
        platform::CurrentGuiLoop().Post([text, caption, flags] { CurrentPrompts().Ask(text, caption, flags); });
        return static_cast<int>(platform::IdOk);
    });
}

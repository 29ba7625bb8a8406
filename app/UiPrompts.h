#pragma once
// Who answers the program's questions: message boxes and modal dialogs go through one prompt
// runner. On a desktop the runner shows Qt boxes and runs dialogs modally; headless, nobody can
// answer, so each box becomes a log line on standard error with the default answer and each
// dialog counts as cancelled; tests install a runner of their own that scripts the answers.
//
// The runner is used on the GUI thread only. platform::MessageBox calls from other threads get
// IdOk at once; their box is shown later on the GUI thread (a worker is never blocked by it).
#include <string>

class QDialog;

class UiPrompts {
public:
    virtual ~UiPrompts() = default;
    // A box with the text (plain text, never markup), caption, buttons and icon of flags
    // (platform::MessageBoxFlags); the answer as platform::MessageBoxResult.
    virtual int Ask(const std::string& text, const std::string& caption, unsigned flags) = 0;
    // Runs the dialog modally; QDialog::Accepted (1) or QDialog::Rejected (0).
    virtual int RunModal(QDialog& dialog) = 0;
};

// Qt boxes (Yes is the default button of a Yes/No box) and QDialog::exec.
class QtPrompts final : public UiPrompts {
public:
    int Ask(const std::string& text, const std::string& caption, unsigned flags) override;
    int RunModal(QDialog& dialog) override;
};

// No one to ask: each box is a log line ("IOServerLog", level 3) and a line on standard error,
// answered IdOk (IdNo for a Yes/No box, so nothing is deleted unasked); dialogs are Rejected.
class HeadlessPrompts final : public UiPrompts {
public:
    int Ask(const std::string& text, const std::string& caption, unsigned flags) override;
    int RunModal(QDialog& dialog) override;
};

// The process-wide runner (headless until one is installed) and its installation; returns the
// previous runner. Install before the GUI starts.
UiPrompts& CurrentPrompts();
UiPrompts* SetCurrentPrompts(UiPrompts* prompts);

// Routes platform::MessageBox to the current runner as described above. Needs the GUI loop.
void InstallPromptMessageBoxes();

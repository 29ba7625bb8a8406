#pragma once
// Shared parts of the application's tests: scripted prompts, a program folder of the test's own
// with its configuration, a main form on an injected tick, clock and sleeper, screenshots, and
// the processes of a program folder.
#include "app/MainFormUnit.h"
#include "app/UiPrompts.h"
#include "tests/server/ServerTestSupport.h"
#include "tests/support/FakeTick.h"
#include "tests/support/ManualClock.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <QFont>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QWidget;

namespace apptest {

namespace fs = std::filesystem;

// Answers boxes from a script (then a default) and runs dialogs through a handler; records
// every box.
class ScriptedPrompts final : public UiPrompts {
public:
    struct Box {
        std::string text;
        std::string caption;
        unsigned flags;
    };
    int Ask(const std::string& text, const std::string& caption, unsigned flags) override;
    int RunModal(QDialog& dialog) override;

    std::vector<Box> boxes;
    std::deque<int> answers;
    int defaultAnswer = 1; // IdOk
    std::function<int(QDialog&)> onDialog;
    std::function<void(const Box&)> onAsk; // runs while the box "is shown"
};

// Installs the prompts (and routes message boxes to them) while it lives.
class PromptScope {
public:
    explicit PromptScope(UiPrompts& prompts);
    ~PromptScope();

private:
    UiPrompts* previous_;
};

// A TCP port of 127.0.0.1 that was free a moment ago.
uint16_t FreeTcpPort();

// Saves the widget's picture as <build>/screenshots/<name>.png; returns the path.
std::string SaveScreenshot(QWidget& widget, const std::string& name);

// The application's font at a larger point size while it lives, as a desktop set so would give.
class LargerFont {
public:
    explicit LargerFont(int pointSize);
    ~LargerFont();
    LargerFont(const LargerFont&) = delete;
    LargerFont& operator=(const LargerFont&) = delete;

private:
    QFont before_;
};

// Whether the field shows its whole text at its font, within its frame and margins.
bool ShowsWholeText(const QLineEdit& field);

// The layouts of shown windows settle level by level, one round of posted events each.
void SettleLayouts();

// The pids of this user's processes whose program file is folder/name.
std::vector<pid_t> ProcessesOf(const fs::path& folder, const std::string& name);

// A device settings file's lines (section "Config" first).
std::string IniText(const std::vector<std::string>& lines);

// A program folder <temp>/app with <temp>/config beside it, a unique server name, and a main form
// made on demand with a fake tick, a manual clock and sleeps that are only recorded (and seen by
// onSleep when set).
class FormTest : public ::testing::Test {
protected:
    FormTest();
    ~FormTest() override;

    MainFormEnvironment Environment();
    TMainForm& MakeForm();
    // One supervisor tick through the GUI loop (the tick advanced by the timer's interval).
    void Tick();
    void Ticks(int count);

    void PutConfig(const std::string& fileName, const std::string& bytes);
    std::string ConfigBytes(const std::string& fileName) const;
    // "OstrelServer.xml" with the test's server name, listening on a free port.
    void PutServerFile(servertest::ServerXml xml);
    void PutOptions(const std::vector<std::string>& commonLines);
    // A catalogue whose OTHERS devices run the external program "OstrelDemoDevice".
    void PutTestCatalogue();
    // Places a program as Devices/<name>.exe.
    void PutDevicesProgram(const std::string& name, const std::string& sourcePath);

    uint64_t SleptMs() const;

    testsupport::TempDir temp{"ostrelapp"};
    fs::path appDir;
    fs::path configDir;
    std::string serverName;
    testsupport::KernelObjectSweep sweep{serverName}; // what killed programs left
    testsupport::FakeTick tick{100000};
    testsupport::ManualClock clock{testsupport::At(2026, 3, 2, 11, 40, 0)}; // a Monday
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void(std::chrono::milliseconds)> onSleep; // runs at each sleep, after it is recorded
    int quits = 0;
    std::vector<int> endedWith;
    ScriptedPrompts prompts;
    std::unique_ptr<PromptScope> promptScope;
    std::unique_ptr<TMainForm> form;
};

} // namespace apptest

/*
 * Gives the application tests their shared helpers. ScriptedPrompts records each box and answers
 * it from a queue, and PromptScope installs such prompts and routes message boxes through them.
 * FormTest gives each test its own app and config folders, a unique server name and a main form
 * built over an injected sleeper, clock, quit and process end. Its constructor sets process-wide
 * state: the program file override, the log channel suffix, the global server name and the
 * prompts. Its destructor first destroys the form and kills device programs left in the folder,
 * then undoes that state. The rest are free helpers for ports, screenshots, fonts, text fit and
 * /proc process lookup.
 */
#include "tests/app/support/AppTestSupport.h"

#include "common/StringUtils.h"
#include "config/GlobalServerName.h"
#include "platform/GuiLoop.h"
#include "platform/MessageBox.h"
#include "platform/LogViewerChannel.h"
#include "platform/Process.h"
#include "platform/ProgramFile.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QWidget>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace apptest {

// Every box is recorded before it is answered, and onAsk sees it then, so a handler can act as if
// the box were on screen. Answers come from the front of the queue, and once it is empty every box
// gets defaultAnswer: answers {IdYes} with the default IdOk gives IdYes, then IdOk, IdOk.
int ScriptedPrompts::Ask(const std::string& text, const std::string& caption, unsigned flags) {
    boxes.push_back({text, caption, flags});
    if (onAsk) onAsk(boxes.back());
    if (answers.empty()) return defaultAnswer;
    const int answer = answers.front();
    answers.pop_front();
    return answer;
}

// Without onDialog every dialog counts as cancelled, so no dialog's input is applied unless a test
// scripts it.
int ScriptedPrompts::RunModal(QDialog& dialog) { return onDialog ? onDialog(dialog) : QDialog::Rejected; }

// SetCurrentPrompts returns the prompts it replaces, which are kept so the destructor can put them
// back; nested scopes must therefore end in reverse order.
PromptScope::PromptScope(UiPrompts& prompts) : previous_(SetCurrentPrompts(&prompts)) { InstallPromptMessageBoxes(); }

PromptScope::~PromptScope() {
    // The routing set up by InstallPromptMessageBoxes is cleared before the previous prompts are
    // restored.
    platform::SetMessageBoxHandler(nullptr);
    SetCurrentPrompts(previous_);
}

uint16_t FreeTcpPort() {
    // Binding port 0 (address{} zeroes sin_port) lets the kernel pick a free loopback port, which
    // getsockname reads back. Closing the socket frees the port again, so another program may take
    // it before the test does. If bind or getsockname fails, the result stays 0.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

std::string SaveScreenshot(QWidget& widget, const std::string& name) {
    fs::create_directories(OSTREL_SCREENSHOT_DIR);
    const std::string path = std::string(OSTREL_SCREENSHOT_DIR) + "/" + name + ".png";
    widget.grab().save(QString::fromStdString(path));
    return path;
}

// The previous application font is kept whole, so the destructor restores it exactly; only the
// point size is changed meanwhile.
LargerFont::LargerFont(int pointSize) : before_(QApplication::font()) {
    QFont larger = before_;
    larger.setPointSize(pointSize);
    QApplication::setFont(larger);
}

LargerFont::~LargerFont() { QApplication::setFont(before_); }

bool ShowsWholeText(const QLineEdit& field) {
    constexpr int kSideMargins = 2 * 2; // the field's own margins beside the text
    QStyleOptionFrame option;
    option.initFrom(&field);
    option.lineWidth = field.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &field);
    // The frame width is put into the option first because the contents rectangle the style gives
    // depends on it.
    const QRect inner = field.style()->subElementRect(QStyle::SE_LineEditContents, &option, &field);
    // The text fits when its advance plus the 4 pixels of margins is at most the contents width:
    // 96 pixels of text fit a 100-pixel rectangle exactly, while 97 do not.
    return field.fontMetrics().horizontalAdvance(field.text()) + kSideMargins <= inner.width();
}

void SettleLayouts() {
    // Each round runs the events that the previous round's layout changes posted, so layouts
    // nested up to five levels deep settle.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

std::vector<pid_t> ProcessesOf(const fs::path& folder, const std::string& name) {
    std::vector<pid_t> pids;
    std::error_code error;
    // weakly_canonical resolves links and dots so the target matches the absolute path the exe
    // link gives. On error it is empty and no process matches.
    const fs::path target = fs::weakly_canonical(folder / name, error);
    DIR* proc = opendir("/proc");
    if (!proc) return pids;
    while (dirent* entry = readdir(proc)) {
        const std::string pidText = entry->d_name;
        // Only all-digit entries of /proc are processes; names such as "self" are skipped.
        if (pidText.empty() || pidText.find_first_not_of("0123456789") != std::string::npos) continue;
        char buffer[4096];
        // readlink writes no terminator, so the length n builds the string. The call fails for
        // processes this user may not inspect, and those are skipped.
        const ssize_t n = readlink(("/proc/" + pidText + "/exe").c_str(), buffer, sizeof buffer - 1);
        if (n <= 0) continue;
        std::string program(buffer, static_cast<size_t>(n));
        const std::string deleted = " (deleted)";
        // Linux appends " (deleted)" to the link of a program whose file was replaced or removed;
        // stripping it still matches a program the test overwrote while it ran.
        if (program.size() > deleted.size() && program.ends_with(deleted)) program.resize(program.size() - deleted.size());
        if (program == target.string()) pids.push_back(static_cast<pid_t>(std::stol(pidText)));
    }
    closedir(proc);
    return pids;
}

std::string IniText(const std::vector<std::string>& lines) {
    std::string text;
    // Every line ends in CRLF, the last included; an empty list gives an empty text.
    for (const std::string& line : lines) text += line + "\r\n";
    return text;
}

// temp is declared first, so its folder exists before appDir and configDir are built from it.
// serverName is declared before sweep, so sweep receives the finished name.
FormTest::FormTest()
    : appDir(temp.Path() / "app"), configDir(temp.Path() / "config"),
      serverName(UpperCase(testsupport::UniqueName("T"))) {
    fs::create_directories(appDir);
    fs::create_directories(configDir);
    // Code that asks for the program's file is told it is appDir/OstrelServer.
    platform::SetProgramFileOverride((appDir / "OstrelServer").string());
    platform::SetLogViewerAddressSuffix(testsupport::UniqueName(".log"));
    // The global server name is process-wide, so it is cleared here and in the destructor to keep
    // tests from seeing each other's names.
    GlobalServerName.clear();
    // Held by pointer so that the destructor can end the scope at a chosen point, after the form
    // is gone.
    promptScope = std::make_unique<PromptScope>(prompts);
}

FormTest::~FormTest() {
    // The form goes first, before the prompts and overrides it may still use are removed.
    form.reset();
    // Device programs the form left running end with the test, as the supervisor ends them.
    for (const auto& entry : fs::directory_iterator(appDir))
        if (entry.path().extension() == ".exe") platform::KillProcessByName(entry.path().filename().string(), appDir.string());
    promptScope.reset();
    platform::SetLogViewerAddressSuffix("");
    platform::ClearProgramFileOverride();
    GlobalServerName.clear();
}

MainFormEnvironment FormTest::Environment() {
    MainFormEnvironment environment;
    // Sleeps are only recorded, so supervisor pauses take no real time; onSleep sees each pause
    // after it is recorded.
    environment.sleep = [this](std::chrono::milliseconds pause) {
        sleeps.push_back(pause);
        if (onSleep) onSleep(pause);
    };
    environment.clock = clock.Source();
    // No tray, and quit and endProcess only count or record, so the test process keeps running
    // whatever the form decides.
    environment.trayAvailable = [] { return false; };
    environment.quit = [this] { ++quits; };
    environment.endProcess = [this](int code) { endedWith.push_back(code); };
    return environment;
}

TMainForm& FormTest::MakeForm() {
    form = std::make_unique<TMainForm>(Environment());
    return *form;
}

void FormTest::Tick() {
    // The fake tick moves on by exactly one timer interval before the queued messages run, so the
    // work they do sees one interval pass.
    tick.Advance(TMainForm::kTimerInterval);
    platform::ProcessMessages();
}

void FormTest::Ticks(int count) {
    for (int i = 0; i < count; ++i) Tick();
}

void FormTest::PutConfig(const std::string& fileName, const std::string& bytes) {
    testsupport::WriteBytes(configDir / fileName, bytes);
}

std::string FormTest::ConfigBytes(const std::string& fileName) const {
    return testsupport::ReadBytes(configDir / fileName);
}

void FormTest::PutServerFile(servertest::ServerXml xml) {
    // The port goes in its own Server element ahead of the test's settings, so every form listens
    // on a port that was free just before.
    xml.settings = "<Server><Port>" + std::to_string(FreeTcpPort()) + "</Port></Server>\r\n" + xml.settings;
    PutConfig("OstrelServer.xml", servertest::ServerFileText(serverName, xml));
}

void FormTest::PutOptions(const std::vector<std::string>& commonLines) {
    std::vector<std::string> lines = {"[COMMON]"};
    lines.insert(lines.end(), commonLines.begin(), commonLines.end());
    PutConfig("OstrelServer.ini", IniText(lines));
}

void FormTest::PutTestCatalogue() {
    PutConfig("MemoryDevice.xml", "<Devices>\r\n    <OTHERS External=\"OstrelDemoDevice\">\r\n    </OTHERS>\r\n"
                                  "    <VIRTUAL>\r\n    </VIRTUAL>\r\n</Devices>\r\n");
}

void FormTest::PutDevicesProgram(const std::string& name, const std::string& sourcePath) {
    fs::create_directories(appDir / "Devices");
    // Overwriting lets a test place a program again under the same name.
    fs::copy_file(sourcePath, appDir / "Devices" / (name + ".exe"), fs::copy_options::overwrite_existing);
}

uint64_t FormTest::SleptMs() const {
    uint64_t total = 0;
    // The pauses are summed in milliseconds as 64-bit values.
    for (auto pause : sleeps) total += static_cast<uint64_t>(pause.count());
    return total;
}

} // namespace apptest

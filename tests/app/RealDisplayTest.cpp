// The server program on a real X display: an Xvfb server, Qt's xcb platform. The window opens,
// the server starts automatically, a screenshot of the screen is saved, and Exit (through
// SIGTERM) ends the program with exit code 0. Skipped where Xvfb is not installed.
#include "common/StringUtils.h"
#include "server/OstrelPortTable.h"
#include "tests/app/support/AppTestSupport.h"
#include "tests/support/PipedChild.h"

#include <QImage>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <thread>

namespace {

namespace fs = std::filesystem;
using servertest::Device;
using servertest::ServerXml;

const char* const kXvfb = "/usr/bin/Xvfb";

// A connection to an X display, with what the test asks of it.
class XDisplay {
public:
    // xcb_connect returns a connection object even when it fails, so success is recorded by
    // setting screen_, taken from the first root of the setup, only when no error is flagged.
    explicit XDisplay(const std::string& name) : connection_(xcb_connect(name.c_str(), nullptr)) {
        if (xcb_connection_has_error(connection_) == 0) screen_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    }
    // Runs whether or not the connect succeeded, since connection_ is always set.
    ~XDisplay() { xcb_disconnect(connection_); }
    // Copies are forbidden so that two destructors never disconnect the same connection.
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;

    bool Connected() const { return screen_ != nullptr; }

    // Whether a top-level window of that title is mapped and viewable.
    bool WindowShown(const std::string& title) {
        // The root's children are the top-level windows; a failed query reads as "not shown".
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
        if (!tree) return false;
        bool shown = false;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !shown; ++i) {
            // A window that is gone by the time this request runs gives a null reply, which counts
            // as not viewable.
            auto* attributes = xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            // xcb replies are malloc'd and must be released with free, including the ones above
            // and below.
            free(attributes);
            if (viewable && Title(children[i]) == title) shown = true;
        }
        free(tree);
        return shown;
    }

    // The whole screen as a PNG.
    bool SaveScreen(const std::string& path) {
        // Z pixmap with plane mask ~0u asks for every plane of the whole root window in one reply.
        auto* image = xcb_get_image_reply(connection_,
                                          xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, 0, 0,
                                                        screen_->width_in_pixels, screen_->height_in_pixels, ~0u),
                                          nullptr);
        if (!image) return false;
        const int width = screen_->width_in_pixels, height = screen_->height_in_pixels;
        // The image is read as 4 bytes per pixel, so at 1280x720 it needs at least 3,686,400
        // bytes; a shorter reply saves nothing.
        const bool fits = xcb_get_image_data_length(image) >= width * height * 4;
        bool saved = false;
        if (fits) {
            // QImage does not own the buffer here, and copy() makes a deep copy before the reply
            // is freed.
            QImage picture(xcb_get_image_data(image), width, height, width * 4, QImage::Format_RGB32);
            saved = picture.copy().save(QString::fromStdString(path));
        }
        free(image);
        return saved;
    }

private:
    std::string Title(xcb_window_t window) {
        auto* reply = xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, window, XCB_ATOM_WM_NAME, XCB_ATOM_ANY, 0, 256), nullptr);
        std::string title;
        if (reply) title.assign(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
        free(reply);
        return title;
    }

    xcb_connection_t* connection_;
    // WindowShown and SaveScreen dereference this without checking, so they need Connected() to be
    // true first.
    xcb_screen_t* screen_ = nullptr;
};

// Sets an environment variable (or removes it, for nullopt) for the test's lifetime.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string, since the pointer getenv returns may not survive
        // setenv or unsetenv.
        if (const char* old = getenv(name)) old_ = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    // Restores the earlier value, or removes the variable if it had none.
    ~ScopedEnv() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; here every name is a literal.
    const char* name_;
    std::optional<std::string> old_;
};

TEST(RealDisplayTest, TheWindowOpensOnXAndExitEndsTheProgram) {
    if (!fs::exists(kXvfb)) GTEST_SKIP() << "Xvfb is not installed";
    const auto slack = testsupport::TimingSlack();

    // -displayfd 1 makes Xvfb pick a free display and write its number to standard output, e.g.
    // "99", which becomes ":99".
    testsupport::PipedChild xvfb(kXvfb, {"-displayfd", "1", "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
    const auto number = xvfb.ReadLine(std::chrono::seconds(20));
    ASSERT_TRUE(number) << "Xvfb did not start";
    const std::string display = ":" + *number;
    XDisplay x(display);
    ASSERT_TRUE(x.Connected());

    testsupport::TempDir temp("ostrelx");
    const fs::path appDir = temp.Path() / "app", configDir = temp.Path() / "config";
    fs::create_directories(appDir);
    fs::copy_file(OSTREL_SERVER_PROGRAM, appDir / "OstrelServer");
    // The port table is found by this name, so a unique one keeps parallel runs apart.
    const std::string serverName = UpperCase(testsupport::UniqueName("X"));
    ServerXml xml;
    xml.settings = "<Server><Port>" + std::to_string(apptest::FreeTcpPort()) + "</Port></Server>";
    xml.devices = {Device{"VR01", "VIRTUAL", 1, {}, {{100, 4}}}};
    testsupport::WriteBytes(configDir / "OstrelServer.xml", servertest::ServerFileText(serverName, xml));
    testsupport::WriteBytes(configDir / "OstrelServer.ini", apptest::IniText({"[COMMON]", "AutoStartup=1"}));

    // These are set before the server is spawned so that it inherits them; they are restored in
    // reverse order when the test ends.
    ScopedEnv displayVariable("DISPLAY", display);
    ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    // Under AddressSanitizer: what Qt's platform libraries keep for the process's lifetime.
    ScopedEnv leaks("LSAN_OPTIONS", std::string("suppressions=") + OSTREL_QT_LEAK_SUPPRESSIONS);
    testsupport::ChildProcess server((appDir / "OstrelServer").string(), {});

    const std::string title = "Jex Ostrel Server";
    EXPECT_TRUE(testsupport::WaitUntil([&] { return x.WindowShown(title); }, std::chrono::seconds(20 * slack)));
    EXPECT_TRUE(testsupport::WaitUntil(
        [&] {
            ostrel::OstrelPortTable table;
            // Attach succeeds only once the server has made its port table.
            return table.Attach(serverName);
        },
        std::chrono::seconds(20 * slack)));
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the first paint
    fs::create_directories(OSTREL_SCREENSHOT_DIR);
    EXPECT_TRUE(x.SaveScreen(std::string(OSTREL_SCREENSHOT_DIR) + "/xvfb_server_running.png"));

    server.Kill(SIGTERM);
    EXPECT_EQ(server.Wait(std::chrono::seconds(20 * slack)), 0);
    ostrel::OstrelPortTable table;
    // After a clean exit, attaching must fail, because the table went with the server.
    EXPECT_FALSE(table.Attach(serverName));
}

} // namespace

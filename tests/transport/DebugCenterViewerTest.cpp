// The terminal log viewer ends in order however its session goes, its sockets and its published
// handle with it, and says why when it cannot run or write. Each case runs the real viewer in a mount namespace of its own with a
// private /dev/shm, so it never meets the user's own viewer or another test run's.
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace {

// Prints "exit=<code>" of the viewer, "said=<its last line on standard error>" and "left=<names>"
// of what is still in /dev/shm: its sockets, or the shared block with its handle in it, stay
// there when it did not end in order; "no namespace" when none can be made here.
//   $1 viewer, $2 line sender, $3 how the session ends: hangup, nohup, closed-output,
//   closed-output-idle, started-closed or no-room
constexpr const char* kScript = R"sh(
viewer=$1 sender=$2 how=$3
room=; [ "$how" = no-room ] && room=-onr_inodes=4
mount -t tmpfs $room tmpfs /dev/shm 2>/dev/null || { echo "no namespace"; exit 0; }
err=/dev/shm/err; : > $err
WaitUntilUp() {
  n=0
  until [ -e "/dev/shm/jex.logviewer.$(id -u).hwnd.$1" ]; do
    n=$((n + 1)); [ $n -le 400 ] || { echo "exit=not up"; exit 0; }
    sleep 0.05
  done
}
case $how in
  hangup)
    "$viewer" --publish-handle >/dev/null 2>$err & v=$!
    WaitUntilUp $v
    kill -HUP $v ;;
  nohup)
    trap '' HUP
    "$viewer" --publish-handle >/dev/null 2>$err & v=$!
    WaitUntilUp $v
    kill -HUP $v
    sleep 0.3
    kill -0 $v 2>/dev/null && echo "ran on after SIGHUP"
    kill -TERM $v ;;
  closed-output|closed-output-idle)
    mkfifo /dev/shm/out
    "$viewer" --publish-handle >/dev/shm/out 2>$err & v=$!
    exec 3</dev/shm/out
    WaitUntilUp $v
    exec 3<&-
    rm /dev/shm/out
    if [ "$how" = closed-output ]; then
      "$sender" "a line nobody reads"
    else
      n=0
      while [ $n -lt 50 ] && kill -0 $v 2>/dev/null; do n=$((n + 1)); sleep 0.1; done
      kill -0 $v 2>/dev/null && { echo "ran on after its output closed"; kill -TERM $v; }
    fi ;;
  started-closed)
    "$viewer" >&- 2>$err & v=$! ;;
  no-room)
    i=0; while [ $i -lt 20 ] && touch /dev/shm/fill$i 2>/dev/null; do i=$((i + 1)); done
    "$viewer" >/dev/null 2>$err & v=$! ;;
esac
wait $v
echo "exit=$?"
echo "said=$(tail -n 1 $err)"
rm -f $err /dev/shm/fill*
echo "left=$(ls -A /dev/shm | tr '\n' ' ')"
)sh";

// The lines the script printed, by key; nullopt where no namespace could be made.
std::optional<std::map<std::string, std::string>> RunViewer(const std::string& how) {
    testsupport::PipedChild script("/usr/bin/unshare",
                                   {"--map-root-user", "--mount", "sh", "-c", kScript, "sh",
                                    testsupport::ToolPath("DebugCenterViewer"),
                                    testsupport::HelperPath("debug_center_line"), how});
    std::map<std::string, std::string> said;
    while (const std::optional<std::string> line = script.ReadLine(std::chrono::seconds(30))) {
        if (*line == "no namespace") return std::nullopt;
        const size_t equals = line->find('=');
        said[line->substr(0, equals)] = equals == std::string::npos ? "" : line->substr(equals + 1);
    }
    script.Wait();
    return said;
}

struct EndCase {
    const char* how;
    const char* exitCode;
    const char* said;
};

TEST(DebugCenterViewer, EndsInOrderWhenItsTerminalOrItsOutputGoesAndSaysWhyItCannotRun) {
    if (!std::filesystem::exists("/usr/bin/unshare")) GTEST_SKIP() << "no unshare here";
    const EndCase cases[] = {
        // its terminal closed
        {"hangup", "0", "DebugCenterViewer: waiting for log lines (Ctrl+C ends)"},
        // started with SIGHUP ignored: runs on, ends by SIGTERM
        {"nohup", "0", "DebugCenterViewer: waiting for log lines (Ctrl+C ends)"},
        // `| tee` gone: the next line cannot be written
        {"closed-output", "1", "DebugCenterViewer: could not write to standard output (Broken pipe)"},
        // `| head` done while no line comes: seen without a line, within 5 s
        {"closed-output-idle", "1", "DebugCenterViewer: could not write to standard output (Broken pipe)"},
        // started with its output closed: it would only hold the address from a real viewer
        {"started-closed", "1", "DebugCenterViewer: standard output is closed"},
        // no room for its socket: not taken for another viewer that runs
        {"no-room", "1", "DebugCenterViewer: could not open the log viewer's address (No space left on device)"},
    };
    for (const EndCase& c : cases) {
        SCOPED_TRACE(c.how);
        const auto said = RunViewer(c.how);
        if (!said) GTEST_SKIP() << "no mount namespace can be made here";
        EXPECT_EQ(said->count("ran on after SIGHUP"), std::string(c.how) == "nohup" ? 1u : 0u);
        EXPECT_EQ(said->count("ran on after its output closed"), 0u);
        EXPECT_EQ(said->count("exit") ? said->at("exit") : "none", c.exitCode);
        EXPECT_EQ(said->count("said") ? said->at("said") : "none", c.said);
        EXPECT_EQ(said->count("left") ? said->at("left") : "none", "");
    }
}

} // namespace

/*
 * Checks how kernel object names become POSIX names: Posix adds a per-kind tag, drops one exact
 * "Global\\" prefix and percent-escapes bytes, FilePath places the result under /dev/shm, and
 * Escape cuts overlong results to a fixed length.
 */
#include "platform/KernelObjectName.h"

#include <gtest/gtest.h>
#include <set>

using platform::KernelObjectKind;
using platform::KernelObjectName;

TEST(KernelObjectName, MapsNamesToPosixNames) {
    struct Case {
        KernelObjectKind kind;
        std::string name;
        std::string expected;
    };
    // Only '/', '%', space, tab and bytes 0x7F and above are escaped here; letters keep their
    // case, and only a single, case-exact "Global\\" prefix is dropped, so "Global\\Global\\x"
    // keeps one.
    const Case cases[] = {
        {KernelObjectKind::SharedMemory, "Global\\PLANT1OSTREL_FILE", "/jex.shm.PLANT1OSTREL_FILE"},
        {KernelObjectKind::Mutex, "Global\\PLANT1OSTREL_FILE_MUTEX", "/jex.mtx.PLANT1OSTREL_FILE_MUTEX"},
        {KernelObjectKind::Event, "Global\\__JEX_PLANT1OSTREL_PORT_SET_EVENT",
         "/jex.evt.__JEX_PLANT1OSTREL_PORT_SET_EVENT"},
        {KernelObjectKind::Lock, "Global\\Plant1.exe", "/jex.lck.Plant1.exe"}, // case kept
        {KernelObjectKind::Mutex, "NULL_JEXAPP_EVENT_BUS_GROUP", "/jex.mtx.NULL_JEXAPP_EVENT_BUS_GROUP"},
        {KernelObjectKind::SharedMemory, "a/b%c d", "/jex.shm.a%2Fb%25c%20d"},
        {KernelObjectKind::SharedMemory, std::string("x\x7F\xFF\ty", 5), "/jex.shm.x%7F%FF%09y"},
        {KernelObjectKind::SharedMemory, "global\\x", "/jex.shm.global\\x"}, // only the exact prefix
        {KernelObjectKind::SharedMemory, "Global\\Global\\x", "/jex.shm.Global\\x"},
        {KernelObjectKind::SharedMemory, "1.01X_JEX_MMF_EVENT_MASTER_FILE", "/jex.shm.1.01X_JEX_MMF_EVENT_MASTER_FILE"},
    };
    for (const Case& c : cases) EXPECT_EQ(KernelObjectName::Posix(c.kind, c.name), c.expected) << c.name;
    // The file path is the POSIX name without its leading slash, placed in /dev/shm.
    EXPECT_EQ(KernelObjectName::FilePath(KernelObjectKind::Event, "Global\\E"), "/dev/shm/jex.evt.E");
    // A name with and without the prefix must reach the same object.
    EXPECT_EQ(KernelObjectName::Posix(KernelObjectKind::Event, "Global\\E"),
              KernelObjectName::Posix(KernelObjectKind::Event, "E"));
}

TEST(KernelObjectName, LongNamesAreCutToAFixedLengthAndStayDistinct) {
    const std::string base(300, 'A');
    std::set<std::string> seen;
    // The 150 slashes escape to 450 characters, so all four inputs are cut.
    for (const std::string& name : {base, base + "B", base + "C", std::string(150, '/')}) {
        std::string escaped = KernelObjectName::Escape(name);
        EXPECT_EQ(escaped.size(), KernelObjectName::kMaxEscapedLength);
        // A cut name ends in "%h" and 16 more characters, which keep cut names that share a long
        // start apart.
        EXPECT_EQ(escaped.substr(escaped.size() - 18, 2), "%h");
        EXPECT_TRUE(seen.insert(escaped).second) << "two names mapped alike";
        EXPECT_EQ(escaped, KernelObjectName::Escape(name)); // stable
    }
    // A name exactly at the limit passes through uncut.
    const std::string exact(KernelObjectName::kMaxEscapedLength, 'Z');
    EXPECT_EQ(KernelObjectName::Escape(exact), exact);
}

/*
 * Tests SharedMemory blocks kept as files under a kernel object folder. A block held by a live
 * child is opened with its contents, while one left by a killed holder, or one of another size, is
 * made anew and zeroed. Holders are kernel_objects helper children started through ReadyChild, and
 * the file goes away when the last holder closes. Other tests check the file mode set from
 * SecurityAttributes under a strict umask, close-on-exec descriptors, and the reasons given when a
 * block cannot be sized or has no room.
 */
#include "platform/SharedMemory.h"

#include "tests/support/FileSizeLimit.h"
#include "tests/support/TestSupport.h"
#include "tests/support/PipedChild.h"
#include "tests/support/ReadyChild.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

using platform::KernelObjectKind;
using platform::KernelObjectName;
using platform::SecurityAttributes;
using platform::SharedMemory;

namespace {

// Null-DACL attributes; blocks made with them get mode 0660 in the mode test.
const SecurityAttributes kEveryone = SecurityAttributes::NullDacl();

// Uses lstat, so a link counts as present even when its target is gone.
bool FileExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Checks every byte of the mapping, over the full Size().
bool AllBytes(const SharedMemory& memory, unsigned char value) {
    auto* p = static_cast<const unsigned char*>(memory.Data());
    return std::all_of(p, p + memory.Size(), [value](unsigned char c) { return c == value; });
}

// Whether every descriptor of this process that refers to a kernel object is close-on-exec.
bool KernelObjectDescriptorsCloseOnExec(int& count) {
    // count ends as the number of descriptors whose link target starts with /dev/shm/jex.; every
    // other descriptor is skipped.
    count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
        if (ec || target.rfind("/dev/shm/jex.", 0) != 0) continue;
        ++count;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        std::string key, value;
        while (info >> key >> value) {
            // fdinfo prints the flags in octal, hence base 8 before O_CLOEXEC is tested.
            if (key == "flags:" && (std::stoul(value, nullptr, 8) & O_CLOEXEC) == 0) return false;
        }
    }
    return true;
}

// A child that creates the block, fills it with a byte and keeps it until killed.
std::unique_ptr<testsupport::ReadyChild> StartHolder(const std::string& name, std::size_t size, int byte) {
    auto child = std::make_unique<testsupport::ReadyChild>(
        "kernel_objects",
        std::vector<std::string>{"shm-hold", name, std::to_string(size), std::to_string(byte), "{ready}"});
    // EXPECT, not ASSERT, because gtest's ASSERT only works in functions that return void.
    EXPECT_TRUE(child->WaitReady()) << "the holder did not come up";
    return child;
}

} // namespace

TEST(SharedMemory, ObjectOfALiveProcessIsOpenedAndOneOfACrashedProcessComesBackFresh) {
    const std::string name = testsupport::UniqueName("Global\\shm_life");
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name);
    const std::size_t size = 70000;

    auto holder = StartHolder(name, size, 0xAB);
    {
        SharedMemory opened;
        ASSERT_TRUE(opened.Open(name, size, SharedMemory::Access::ReadOnly));
        EXPECT_TRUE(AllBytes(opened, 0xAB));
        // size + 1 bytes does not match the held block, so the open-only call fails instead of
        // resizing it.
        EXPECT_FALSE(SharedMemory().Open(name, size + 1)) << "a block of another size counts as absent";
        SharedMemory created;
        ASSERT_TRUE(created.Create(name, size, &kEveryone));
        EXPECT_TRUE(created.AlreadyExisted()) << "held by a live process: opened, not re-created";
        EXPECT_TRUE(AllBytes(created, 0xAB));
    }
    holder->Kill();
    holder->Wait();
    // A kill gives the holder no chance to unmap or remove anything, so its file stays.
    ASSERT_TRUE(FileExists(path)) << "a crashed holder leaves its file behind";
    {
        SharedMemory fresh;
        // Create finds no live holder behind the file and makes the block again, zeroed.
        ASSERT_TRUE(fresh.Create(name, size, &kEveryone));
        EXPECT_FALSE(fresh.AlreadyExisted()) << "no live holder: counts as created";
        EXPECT_TRUE(AllBytes(fresh, 0));
        static_cast<unsigned char*>(fresh.Data())[5] = 1;
    }
    // Leaving the scope closes the only holder, which removes both the object file and its guard
    // file.
    EXPECT_FALSE(FileExists(path)) << "the last holder removes the object";
    EXPECT_FALSE(FileExists(KernelObjectName::GuardPath(KernelObjectKind::SharedMemory, name)));

    // The holder is killed right after filling the block with 0xCD, leaving a stale file; the test
    // expects the failed open-only call to leave no file either.
    holder = StartHolder(name, size, 0xCD);
    holder->Kill();
    holder->Wait();
    SharedMemory stale;
    EXPECT_FALSE(stale.Open(name, size)) << "open-only fails without a live holder";
    EXPECT_FALSE(FileExists(path));
}

TEST(SharedMemory, BlockOfAnotherSizeCountsAsAbsentForTheCreator) {
    const std::string name = testsupport::UniqueName("Global\\shm_size");
    auto holder = StartHolder(name, 4096, 0x11);
    SharedMemory bigger;
    // The child holds 4096 bytes and this call asks for 8192, so the creator treats the held block
    // as absent and starts from zeros.
    ASSERT_TRUE(bigger.Create(name, 8192, &kEveryone));
    EXPECT_FALSE(bigger.AlreadyExisted());
    EXPECT_TRUE(AllBytes(bigger, 0));
    SharedMemory again;
    ASSERT_TRUE(again.Create(name, 8192, &kEveryone));
    EXPECT_TRUE(again.AlreadyExisted());
    // The last of the 8192 bytes is written through one mapping and read through the other, so
    // both map the same block.
    static_cast<unsigned char*>(bigger.Data())[8191] = 7;
    EXPECT_EQ(static_cast<unsigned char*>(again.Data())[8191], 7);
}

TEST(SharedMemory, ModeFollowsTheSecurityAttributesWhateverTheUmask) {
    struct Case {
        const SecurityAttributes* security;
        mode_t mode;
        std::string suffix;
    };
    const SecurityAttributes defaults;
    const Case cases[] = {{nullptr, 0600, ""},
                          {&defaults, 0600, ""},
                          {&kEveryone, 0660, ""},
                          {&kEveryone, 0660, std::string(300, 'L')}}; // a name that is cut
    // umask 077 would clear the group bits of 0660, so the mode must come from the attributes
    // alone.
    mode_t previous = umask(077);
    for (const Case& c : cases) {
        // The 300-character suffix gives a name that is cut; the stat below must still find the
        // file at FilePath's path.
        const std::string name = testsupport::UniqueName("Global\\shm_mode") + c.suffix;
        SharedMemory memory;
        ASSERT_TRUE(memory.Create(name, 64, c.security));
        struct stat st {};
        ASSERT_EQ(stat(KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        int count = 0;
        EXPECT_TRUE(KernelObjectDescriptorsCloseOnExec(count));
        // At least the block just made is open, and every such descriptor must be close-on-exec.
        EXPECT_GE(count, 1);
    }
    umask(previous);
}

// A block that cannot be given its size (here: past the process's file size limit) is not made,
// and says why, so the log can tell the operator.
TEST(SharedMemory, ABlockThatCannotBeSizedSaysWhy) {
    const std::string name = testsupport::UniqueName("shmsize");
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name);
    SharedMemory memory;
    bool made = true;
    {
        // The 4096-byte file size limit holds only within this scope, so the checks after it run
        // without it.
        testsupport::FileSizeLimit small(4096);
        ASSERT_TRUE(small.InForce());
        made = memory.Create(name, 64 * 1024, &kEveryone);
    }
    EXPECT_FALSE(made);
    // The reason names the object, its file and the system's error text for EFBIG.
    EXPECT_EQ(memory.FailureReason(), "Kernel object \"" + name + "\" (" + path + ") could not be sized: File too large");
    EXPECT_FALSE(FileExists(path));
}

// A block the objects' folder has no room for is not made: writing into it would end the process
// (SIGBUS) instead of failing where the caller can say so.
TEST(SharedMemory, ABlockTheFolderHasNoRoomForIsNotMade) {
    struct Case {
        const char* name;
        std::size_t size;
        const char* expected;
    };
    // 64 KiB fits and is written; 4 MiB does not, and it fails with the ENOSPC text.
    const Case cases[] = {{"room for it", 64 * 1024, "written"}, {"no room for it", 4 * 1024 * 1024, "failed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::PipedChild child("kernel_objects",
                                      {"shm-small", testsupport::UniqueName("shmroom"), std::to_string(c.size), "1m"});
        const std::optional<std::string> line = child.ReadLine();
        ASSERT_TRUE(line.has_value()) << "exit " << child.Wait();
        // The child answers unavailable when it cannot make a mount namespace; the test is then
        // skipped, not failed.
        if (*line == "unavailable") GTEST_SKIP() << "no mount namespace may be made here";
        // Only the first word of the child's line is compared.
        EXPECT_EQ(line->substr(0, line->find(' ')), c.expected) << *line;
        if (std::string(c.expected) == "failed") {
            EXPECT_NE(line->find("No space left on device"), std::string::npos) << *line;
        }
        EXPECT_EQ(child.Wait(), 0);
    }
}

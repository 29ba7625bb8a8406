// Kernel objects that someone else made first under one of our names: another user's file (or
// one that grants others access) is refused with its name and the reason and left exactly as it
// was; a member of our group is trusted; a guard lock held too long ends the wait after 5 s.
//
// Run as root, the planting child really becomes a second user (uid 65534) or a member of our
// group; otherwise it plants as this user and the check is told to count this process as
// another user (the injected identity).
#include "platform/KernelObjectTrust.h"

#include "platform/KernelObjectName.h"
#include "platform/NamedEvent.h"
#include "platform/NamedMutex.h"
#include "platform/SharedMemory.h"
#include "platform/SingleInstanceLock.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using platform::KernelObjectKind;
using platform::KernelObjectName;
using platform::KernelObjectTrust;
using platform::SecurityAttributes;
using Clock = std::chrono::steady_clock;

const SecurityAttributes kEveryone = SecurityAttributes::NullDacl();
constexpr uid_t kNobody = 65534;

enum class Planter { OtherUser, GroupMember, Self };

long long MsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// What a file is: owner, mode, size and bytes.
struct FileState {
    uid_t uid = 0;
    gid_t gid = 0;
    mode_t mode = 0;
    std::string bytes;
    bool operator==(const FileState&) const = default;
};

std::optional<FileState> StateOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;
    return FileState{st.st_uid, st.st_gid, st.st_mode & 07777, testsupport::ReadBytes(path)};
}

// A file planted at a path by a child process, removed (with the guard of its name, which a
// refused party may leave) when the test ends.
class PlantedFile {
public:
    PlantedFile(const std::string& path, mode_t mode, Planter planter, bool hold, std::vector<std::string> alsoRemove = {})
        : path_(path), planter_(planter), alsoRemove_(std::move(alsoRemove)) {
        char octal[8];
        std::snprintf(octal, sizeof octal, "%o", static_cast<unsigned>(mode));
        if (geteuid() == 0 && planter != Planter::Self) {
            const std::string uid = std::to_string(kNobody);
            const std::string gid = planter == Planter::OtherUser ? std::to_string(kNobody) : std::to_string(getegid());
            if (Start({"plant", path, octal, uid, gid, hold ? "1" : "0"})) {
                realUser_ = true;
                return;
            }
        }
        ready_ = Start({"plant", path, octal, "-", "-", hold ? "1" : "0"});
    }
    ~PlantedFile() {
        if (child_) child_->Kill();
        std::filesystem::remove(path_);
        for (const std::string& other : alsoRemove_) std::filesystem::remove(other);
    }

    bool Ready() const { return ready_ || realUser_; }
    // Planted by a real second user (root only), not by this process with a forged check.
    bool RealUser() const { return realUser_; }
    // Without a real second user, the check must count this process as the planter instead.
    std::unique_ptr<KernelObjectTrust::ScopedIdentity> Pretend() const {
        if (realUser_ || planter_ == Planter::Self) return nullptr;
        KernelObjectTrust::Identity identity;
        identity.uid = geteuid() + 1000;
        identity.groups = {planter_ == Planter::GroupMember ? getegid() : getegid() + 1000};
        return std::make_unique<KernelObjectTrust::ScopedIdentity>(identity);
    }
    // The reason a refusal gives for this file's owner.
    std::string OwnerReason() const {
        const auto state = StateOf(path_);
        return state ? "owned by uid " + std::to_string(state->uid) + ", group " + std::to_string(state->gid) : "?";
    }

private:
    bool Start(const std::vector<std::string>& args) {
        child_ = std::make_unique<testsupport::PipedChild>("kernel_objects", args);
        if (child_->ReadLine(std::chrono::seconds(10)) == "ready") return true;
        child_->Kill();
        child_->Wait();
        child_.reset();
        std::filesystem::remove(path_);
        return false;
    }

    std::string path_;
    Planter planter_;
    std::vector<std::string> alsoRemove_;
    std::unique_ptr<testsupport::PipedChild> child_;
    bool realUser_ = false;
    bool ready_ = false;
};

// One attempt to make or open an object of a kind; the refusal text, or nullopt when the object
// was used.
std::optional<std::string> TryObject(KernelObjectKind kind, const std::string& name) {
    switch (kind) {
    case KernelObjectKind::SharedMemory: {
        platform::SharedMemory memory;
        if (memory.Create(name, 64, &kEveryone)) return std::nullopt;
        return memory.FailureReason();
    }
    case KernelObjectKind::Mutex: {
        platform::NamedMutex mutex;
        if (mutex.Create(name, &kEveryone)) return std::nullopt;
        return mutex.FailureReason();
    }
    case KernelObjectKind::Event: {
        platform::NamedEvent event;
        if (event.Create(name, false, false, &kEveryone)) return std::nullopt;
        return event.FailureReason();
    }
    case KernelObjectKind::Lock: {
        platform::SingleInstanceLock lock;
        const auto result = lock.Acquire(name, &kEveryone);
        if (result == platform::SingleInstanceLock::Result::Acquired) return std::nullopt;
        // Someone else's file is no instance of ours: "failed", not "already running".
        return result == platform::SingleInstanceLock::Result::Failed ? "failed" : "already exists";
    }
    }
    return "?";
}

TEST(KernelObjectTrust, PlantedObjectsAreRefusedWithTheirReasonAndLeftAsTheyWere) {
    struct Case {
        const char* what;
        KernelObjectKind kind;
        bool guard; // plant the guard file of the name rather than the object
        mode_t mode;
        Planter planter;
        bool hold;
        bool ownerReason;
        const char* modeReason; // or null
    };
    const Case cases[] = {
        {"a table file of mode 0666 from another user", KernelObjectKind::SharedMemory, false, 0666, Planter::OtherUser,
         false, true, "mode 0666"},
        {"a table file of another user, mode 0660", KernelObjectKind::SharedMemory, false, 0660, Planter::OtherUser,
         false, true, nullptr},
        {"a file of our own user that others may read and write", KernelObjectKind::SharedMemory, false, 0666,
         Planter::Self, false, false, "mode 0666"},
        {"a mutex of another user", KernelObjectKind::Mutex, false, 0660, Planter::OtherUser, false, true, nullptr},
        {"an event that others may read", KernelObjectKind::Event, false, 0664, Planter::Self, false, false, "mode 0664"},
        {"a guard of another user, locked", KernelObjectKind::SharedMemory, true, 0660, Planter::OtherUser, true, true,
         nullptr},
        {"a guard of our own user that others may write, locked", KernelObjectKind::Event, true, 0662, Planter::Self,
         true, false, "mode 0662"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = testsupport::UniqueName("Global\\planted");
        const std::string objectPath = KernelObjectName::FilePath(c.kind, name);
        const std::string guardPath = KernelObjectName::GuardPath(c.kind, name);
        PlantedFile planted(c.guard ? guardPath : objectPath, c.mode, c.planter, c.hold, {objectPath, guardPath});
        ASSERT_TRUE(planted.Ready());
        const std::string plantedPath = c.guard ? guardPath : objectPath;
        const auto before = StateOf(plantedPath);

        const auto start = Clock::now();
        std::optional<std::string> refusal;
        {
            const auto pretend = planted.Pretend();
            refusal = TryObject(c.kind, name);
        }
        EXPECT_LT(MsSince(start), 1000 * testsupport::TimingSlack()) << "refused at once, not after a wait";
        ASSERT_TRUE(refusal.has_value()) << "the planted object was used";
        EXPECT_NE(refusal->find("Kernel object \"" + name + "\""), std::string::npos) << *refusal;
        EXPECT_NE(refusal->find(c.guard ? "its guard " + guardPath + " is " : objectPath + ") refused: "),
                  std::string::npos)
            << *refusal;
        EXPECT_EQ(refusal->find("owned by") != std::string::npos, c.ownerReason) << *refusal;
        if (c.ownerReason) {
            EXPECT_NE(refusal->find(planted.OwnerReason()), std::string::npos) << *refusal;
        }
        EXPECT_EQ(refusal->find("mode") != std::string::npos, c.modeReason != nullptr) << *refusal;
        if (c.modeReason) {
            EXPECT_NE(refusal->find(c.modeReason), std::string::npos) << *refusal;
        }

        EXPECT_EQ(StateOf(plantedPath), before) << "the planted file was changed";
        if (c.guard) {
            EXPECT_FALSE(StateOf(objectPath)) << "no object made under a refused guard";
        }
    }
}

TEST(KernelObjectTrust, SingleInstanceLockFileOfAnotherUserIsNoInstanceOfOursAndIsLeftAlone) {
    const std::string name = testsupport::UniqueName("Global\\planted_instance") + ".exe";
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::Lock, name);
    PlantedFile planted(path, 0660, Planter::OtherUser, true);
    ASSERT_TRUE(planted.Ready());
    const auto before = StateOf(path);
    {
        const auto pretend = planted.Pretend();
        EXPECT_EQ(TryObject(KernelObjectKind::Lock, name), "failed");
    }
    EXPECT_EQ(StateOf(path), before);
}

TEST(KernelObjectTrust, AnAttachingPartyRefusesAPlantedTableAsWell) {
    const std::string name = testsupport::UniqueName("Global\\planted_open");
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name);
    // Held, as a live holder would hold a real table.
    PlantedFile planted(path, 0666, Planter::OtherUser, true,
                        {KernelObjectName::GuardPath(KernelObjectKind::SharedMemory, name)});
    ASSERT_TRUE(planted.Ready());
    const auto before = StateOf(path);
    platform::SharedMemory memory;
    {
        const auto pretend = planted.Pretend();
        EXPECT_FALSE(memory.Open(name, 7));
    }
    EXPECT_NE(memory.FailureReason().find(planted.OwnerReason() + "; mode 0666"), std::string::npos)
        << memory.FailureReason();
    EXPECT_EQ(StateOf(path), before);
}

TEST(KernelObjectTrust, ASymbolicLinkUnderOurNameIsRefusedAndItsTargetUntouched) {
    testsupport::TempDir dir;
    const std::string target = (dir.Path() / "target").string();
    testsupport::WriteBytes(target, "target");
    const std::string name = testsupport::UniqueName("Global\\planted_link");
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name);
    std::filesystem::create_symlink(target, path);
    platform::SharedMemory memory;
    EXPECT_FALSE(memory.Create(name, 64, &kEveryone));
    EXPECT_NE(memory.FailureReason().find("refused: a symbolic link"), std::string::npos) << memory.FailureReason();
    EXPECT_EQ(testsupport::ReadBytes(target), "target");
    std::filesystem::remove(path);
    std::filesystem::remove(KernelObjectName::GuardPath(KernelObjectKind::SharedMemory, name));
}

// The parties of one server may run as different users of one group.
TEST(KernelObjectTrust, AnObjectLeftByAMemberOfOurGroupIsUsed) {
    const std::string name = testsupport::UniqueName("Global\\group_left");
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name);
    PlantedFile planted(path, 0660, Planter::GroupMember, false);
    ASSERT_TRUE(planted.Ready());
    platform::SharedMemory memory;
    {
        const auto pretend = planted.Pretend();
        ASSERT_TRUE(memory.Create(name, 64, &kEveryone)) << memory.FailureReason();
    }
    EXPECT_TRUE(memory.FailureReason().empty());
    EXPECT_FALSE(memory.AlreadyExisted()) << "nobody held it: it starts afresh";
    const auto* bytes = static_cast<const unsigned char*>(memory.Data());
    EXPECT_EQ(std::count(bytes, bytes + memory.Size(), 0), 64);
}

TEST(KernelObjectTrust, AGuardLockHeldByAnotherPartyEndsTheWaitAfterFiveSeconds) {
    const std::string name = testsupport::UniqueName("Global\\guard_held");
    const std::string objectPath = KernelObjectName::FilePath(KernelObjectKind::SharedMemory, name);
    const std::string guardPath = KernelObjectName::GuardPath(KernelObjectKind::SharedMemory, name);
    // A member of our group that hangs in the middle of making the object.
    PlantedFile planted(guardPath, 0660, Planter::GroupMember, true, {objectPath});
    ASSERT_TRUE(planted.Ready());
    platform::SharedMemory memory;
    const auto start = Clock::now();
    {
        const auto pretend = planted.Pretend();
        EXPECT_FALSE(memory.Create(name, 64, &kEveryone));
    }
    const long long took = MsSince(start);
    EXPECT_GE(took, platform::SharedMemory::kGuardWaitMs);
    EXPECT_LT(took, platform::SharedMemory::kGuardWaitMs + 1000 * testsupport::TimingSlack());
    EXPECT_NE(memory.FailureReason().find("Kernel object \"" + name + "\""), std::string::npos);
    EXPECT_NE(memory.FailureReason().find("its guard " + guardPath + " stayed locked for 5000 ms"), std::string::npos)
        << memory.FailureReason();
    EXPECT_FALSE(StateOf(objectPath));
}

TEST(KernelObjectTrust, TheCheckCountsOwnerGroupAndTheBitsForOthers) {
    KernelObjectTrust::Identity me;
    me.uid = 1000;
    me.groups = {1000, 27};
    const KernelObjectTrust::ScopedIdentity pretend(me);
    struct Case {
        uid_t uid;
        gid_t gid;
        mode_t mode;
        std::string reason;
    };
    const Case cases[] = {
        {1000, 1000, 0600, ""},
        {1000, 5, 0660, ""},     // ours, another group
        {2000, 27, 0660, ""},    // a member of a group of ours
        {2000, 2000, 0600, "owned by uid 2000, group 2000"},
        {1000, 1000, 0661, "mode 0661"},
        {1000, 1000, 0604, "mode 0604"},
        {2000, 2000, 0666, "owned by uid 2000, group 2000; mode 0666"},
        {2000, 27, 01777, "mode 1777"},
    };
    for (const Case& c : cases) {
        struct stat st {};
        st.st_uid = c.uid;
        st.st_gid = c.gid;
        st.st_mode = S_IFREG | c.mode;
        EXPECT_EQ(KernelObjectTrust::Refusal(st), c.reason) << c.uid << " " << c.gid << " " << std::oct << c.mode;
    }
}

} // namespace

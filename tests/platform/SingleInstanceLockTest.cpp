/*
 * Tests SingleInstanceLock by name, within this process and against children of the kernel_objects
 * helper. A held lock refuses every other holder. It is free again once it is released or once the
 * process holding it is killed.
 */
#include "platform/SingleInstanceLock.h"

#include "tests/support/ReadyChild.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

using platform::SingleInstanceLock;

namespace {

// Runs lock-try in a child and returns its exit code: 1 while the lock is held elsewhere, 0 once
// it is free.
int TryInChild(const std::string& name) {
    testsupport::ChildProcess child("kernel_objects", {"lock-try", name});
    return child.Wait();
}

} // namespace

TEST(SingleInstanceLock, RefusedWhileHeldInThisProcessOrAnotherAndFreeOnceReleased) {
    const std::string name = testsupport::UniqueName("Global\\single") + ".exe";
    SingleInstanceLock first;
    ASSERT_EQ(first.Acquire(name), SingleInstanceLock::Result::Acquired);
    EXPECT_TRUE(first.IsHeld());

    SingleInstanceLock second;
    EXPECT_EQ(second.Acquire(name), SingleInstanceLock::Result::AlreadyExists);
    EXPECT_FALSE(second.IsHeld());
    EXPECT_EQ(TryInChild(name), 1);
    EXPECT_EQ(first.Acquire(name), SingleInstanceLock::Result::Acquired) << "re-acquiring releases first";

    first.Release();
    EXPECT_EQ(TryInChild(name), 0);
    EXPECT_EQ(second.Acquire(name), SingleInstanceLock::Result::Acquired);
}

TEST(SingleInstanceLock, FreeAgainOnceItsHolderProcessDies) {
    const std::string name = testsupport::UniqueName("Global\\single_dead");
    testsupport::ReadyChild holder("kernel_objects", {"lock-hold", name, "{ready}"});
    // The child holds the lock until it is killed; once it has been reaped, the same lock object
    // gets the lock.
    ASSERT_TRUE(holder.WaitReady());

    SingleInstanceLock lock;
    EXPECT_EQ(lock.Acquire(name), SingleInstanceLock::Result::AlreadyExists);
    holder.Kill();
    holder.Wait();
    EXPECT_EQ(lock.Acquire(name), SingleInstanceLock::Result::Acquired);
}

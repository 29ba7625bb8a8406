/*
 * Takes a single-instance name by locking its lock file without waiting, and maps the lock file's
 * results to Acquired, AlreadyExists or Failed.
 */
#include "platform/SingleInstanceLock.h"

#include "platform/KernelObjectName.h"
#include "platform/KernelObjectTrust.h"

namespace platform {

SingleInstanceLock::Result SingleInstanceLock::Acquire(const std::string& name, const SecurityAttributes* security) {
    Release();
    const std::string path = KernelObjectName::FilePath(KernelObjectKind::Lock, name);
    // With a zero wait, a name held elsewhere comes back Busy at once. The file mode follows the
    // attributes: 0660 or 0600.
    switch (lock_.Lock(path, SecurityAttributes::ModeOf(security), std::chrono::milliseconds(0))) {
    case LockFile::Result::Locked: return Result::Acquired;
    case LockFile::Result::Busy: return Result::AlreadyExists;
    case LockFile::Result::Refused:
        // Someone else's file under our name is no instance of ours.
        KernelObjectTrust::Report("Kernel object \"" + name + "\" (" + path + ") refused: " + lock_.Refusal());
        break;
    case LockFile::Result::Failed: break;
    }
    return Result::Failed;
}

} // namespace platform

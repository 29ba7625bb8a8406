#include "platform/SingleInstanceLock.h"

#include "platform/KernelObjectName.h"

namespace platform {

SingleInstanceLock::Result SingleInstanceLock::Acquire(const std::string& name, const SecurityAttributes* security) {
    Release();
    switch (lock_.Lock(KernelObjectName::FilePath(KernelObjectKind::Lock, name),
                       SecurityAttributes::ModeOf(security), false)) {
    case LockFile::Result::Locked: return Result::Acquired;
    case LockFile::Result::Busy: return Result::AlreadyExists;
    case LockFile::Result::Failed: break;
    }
    return Result::Failed;
}

} // namespace platform

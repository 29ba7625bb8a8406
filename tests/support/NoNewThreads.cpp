/*
 * Raises the default stack size of new threads to 256 MiB, then lowers the address-space soft
 * limit to the current virtual size plus 96 MiB, so a new stack cannot be mapped. The destructor
 * restores the limit and the saved default attributes.
 */
#include "tests/support/NoNewThreads.h"

#include "tests/support/TestFiles.h"

#include <sstream>
#include <string>

namespace testsupport {

namespace {

constexpr std::size_t kStackBytes = std::size_t{256} << 20;
constexpr long kRoomKb = 96 * 1024;

long VmSizeKb() {
    std::istringstream status(ReadBytes("/proc/self/status"));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmSize:", 0) == 0) return std::stol(line.substr(7));
    return 0;
}

} // namespace

NoNewThreads::NoNewThreads() {
    if (getrlimit(RLIMIT_AS, &before_) != 0) return;
    haveDefaults_ = pthread_getattr_default_np(&defaults_) == 0;
    pthread_attr_t large;
    if (!haveDefaults_ || pthread_attr_init(&large) != 0) return;
    const bool set = pthread_attr_setstacksize(&large, kStackBytes) == 0 && pthread_setattr_default_np(&large) == 0;
    pthread_attr_destroy(&large);
    const long vmKb = VmSizeKb();
    if (!set || vmKb <= 0) return;
    rlimit lowered = before_;
    // Example: with 200000 kB mapped now, the limit becomes (200000 + 98304) KiB.
    lowered.rlim_cur = static_cast<rlim_t>(vmKb + kRoomKb) * 1024;
    inForce_ = setrlimit(RLIMIT_AS, &lowered) == 0;
}

NoNewThreads::~NoNewThreads() {
    setrlimit(RLIMIT_AS, &before_);
    if (haveDefaults_) {
        pthread_setattr_default_np(&defaults_);
        pthread_attr_destroy(&defaults_);
    }
}

} // namespace testsupport

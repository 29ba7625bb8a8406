// Child process of the in-process bus tests: while a thread holds the machine-wide mutex that
// guards the making of the process's bus group (as a process stopped while it held it would),
// the first component is made. It runs in a mount namespace of its own, with a /dev/shm of its
// own, so that the fixed name it holds is no other process's.
// Prints "unavailable" where no such namespace can be made, else "made in N ms" once the
// component and its group exist; exits at once after it, holder or not.
#include "common/JexMutex.h"
#include "transport/JexAppEventBus.h"

#include <chrono>
#include <cstdio>
#include <future>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

int main() {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=16m") != 0) {
        std::printf("unavailable\n");
        return 0;
    }
    std::promise<void> held;
    std::thread holder([&held] {
        JexMutex mutex("NULL_JEXAPP_EVENT_BUS_GROUP");
        mutex.Lock();
        held.set_value();
        std::this_thread::sleep_for(std::chrono::seconds(20));
    });
    held.get_future().wait();
    const auto start = std::chrono::steady_clock::now();
    JexAppEventBus bus;
    const auto made = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    std::printf("made in %lld ms%s\n", static_cast<long long>(made.count()),
                JexAppEventBusGroup::Instance() ? "" : " without its group");
    std::fflush(stdout);
    _exit(0);
}

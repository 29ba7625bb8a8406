// Child process of the in-process bus tests: a component in the designer makes no group; two
// components exchange a message; after the group's shutdown nothing more is delivered; then
// the process exits with its components still alive until the end of main.
// Exit codes: 0 fine, 3 a designing component made the group, 4 no delivery, 5 a delivery
// after the shutdown.
#include "transport/JexAppEventBus.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

bool WaitFor(const std::atomic<int>& value, int target) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (value < target) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

int main() {
    platform::Component designer(nullptr, true);
    JexAppEventBus designed(&designer);
    designed.SendMessage("Exit", "Designed", JexXmlItem());
    if (JexAppEventBusGroup::Instance()) return 3;

    std::atomic<int> received{0};
    JexAppEventBus sender, receiver;
    receiver.SetOnMessageReceived([&](platform::Component*, std::string, std::string, JexXmlItem&) { ++received; });
    sender.SendMessage("Exit", "Before", JexXmlItem());
    if (!WaitFor(received, 1)) return 4;

    JexAppEventBusGroup::Shutdown();
    int before = received;
    for (int i = 0; i < 10; ++i) sender.SendMessage("Exit", "After", JexXmlItem());
    JexAppEventBus late; // components may still come and go
    late.SendMessage("Exit", "Late", JexXmlItem());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (received != before) return 5;
    return 0;
}

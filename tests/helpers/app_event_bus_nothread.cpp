// Child process of the in-process bus tests: the first endpoints are made while no thread can be
// made. A group without its delivery thread would be kept for good and swallow every message, so
// none is kept and one box says so; an endpoint made once threads can be made again makes the
// group, which delivers.
// Exit codes: 0 fine, 2 the limit could not be put in force, 3 a group without its thread was
// kept, 4 not exactly one box, 5 no group or no delivery afterwards.
#include "platform/MessageBox.h"
#include "tests/support/NoNewThreads.h"
#include "transport/JexAppEventBus.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

int main() {
    int boxes = 0;
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string&, unsigned) {
        if (text == "Create event bus thread failed!") ++boxes;
        return platform::IdOk;
    });
    {
        testsupport::NoNewThreads none;
        if (!none.InForce()) return 2;
        JexAppEventBus first;
        JexAppEventBus second;
        if (JexAppEventBusGroup::Instance()) return 3;
    }
    if (boxes != 1) return 4;

    std::atomic<int> received{0};
    JexAppEventBus sender, receiver;
    if (!JexAppEventBusGroup::Instance()) return 5;
    receiver.SetOnMessageReceived([&](platform::Component*, std::string, std::string, JexXmlItem&) { ++received; });
    sender.SendMessage("NoThread", "After", JexXmlItem());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (received == 0 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return received > 0 ? 0 : 5;
}

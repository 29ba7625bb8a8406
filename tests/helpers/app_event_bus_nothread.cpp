// Child process of the in-process bus tests: the first endpoints, one served on the GUI thread
// and one by the group's worker, are made while no thread can be made. The group is kept (its GUI
// side needs no thread) and one box says its worker is missing; the next endpoint made once
// threads can be made again makes the worker, and every endpoint, the early ones too, is served.
// Exit codes: 0 fine, 2 the limit could not be put in force, 3 no group kept, 4 not exactly one
// box, 5 an endpoint was not served afterwards.
#include "platform/ManualGuiLoop.h"
#include "platform/MessageBox.h"
#include "tests/support/NoNewThreads.h"
#include "transport/JexAppEventBus.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

int main() {
    platform::ManualGuiLoop loop; // this thread is the GUI thread
    platform::GuiLoopScope scope{loop};
    loop.SetRunning(true);
    int boxes = 0;
    platform::SetMessageBoxHandler([&](const std::string& text, const std::string&, unsigned) {
        if (text == "Create event bus thread failed!") ++boxes;
        return platform::IdOk;
    });
    std::unique_ptr<JexAppEventBus> threadSide, guiSide;
    {
        testsupport::NoNewThreads none;
        if (!none.InForce()) return 2;
        threadSide = std::make_unique<JexAppEventBus>();
        guiSide = std::make_unique<JexAppEventBus>();
        if (!JexAppEventBusGroup::Instance()) return 3;
    }
    if (boxes != 1) return 4;
    guiSide->SetThreadEventEnabled(false);
    std::atomic<int> byThread{0}, byGui{0}, late{0};
    threadSide->SetOnMessageReceived([&](platform::Component*, std::string, std::string, JexXmlItem&) { ++byThread; });
    guiSide->SetOnMessageReceived([&](platform::Component*, std::string, std::string, JexXmlItem&) { ++byGui; });

    JexAppEventBus sender, receiver;
    receiver.SetOnMessageReceived([&](platform::Component*, std::string, std::string, JexXmlItem&) { ++late; });
    sender.SendMessage("NoThread", "After", JexXmlItem());
    const bool served = loop.RunUntil([&] { return byThread > 0 && byGui > 0 && late > 0; }, std::chrono::seconds(20));
    JexAppEventBusGroup::Shutdown();
    return served && boxes == 1 ? 0 : 5;
}

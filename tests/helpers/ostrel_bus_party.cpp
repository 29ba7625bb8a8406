// Child process of the server-object tests: a client or a device at the other end of one of the
// server's buses. Arguments are key=value:
//   role=client  id=<bus id>  messages=<file>  [repeat=<n>]  [ready=<event>]  [go=<event>]
//       A client program: a send-only end (Master true) of the server bus. Sends every message of
//       the file, one per line "<channel id> TAB <message id> TAB <body's XML text in hex>", repeat
//       times (default 1), after `go` is set; then waits until each has been sent or failed.
//       Exit 0 when all were sent, 1 otherwise.
//   role=device  id=<bus id>  out=<file>  [ready=<event>]  [status=<id>,<connected>,<warning>]
//                [statusEvery=<ms>]  [statusCount=<n>]
//       A device program: the device end (Master false) of a device bus. Writes every message
//       it receives to `out`, one line "MSG <channel id hex> <message id> <XML text hex>".
//       With `status` it sends "DeviceStatusUpdate" (without CycleTime) once, or with
//       statusEvery statusCount times at that pace. Ends at SIGTERM; exit 0.
// A bare argument (without '=') names the ready event. Every message box is written to `out` as
// "BOX <text hex>". Exit 100 for an unknown role.
#include "common/JexXmlItem.h"
#include "platform/MessageBox.h"
#include "server/OstrelBusMessages.h"
#include "tests/support/HelperOutput.h"
#include "tests/transport/MmfBusTestKit.h"
#include "transport/JexMmfEventBus.h"
#include "transport/JexMmfEventBusProvider.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

std::map<std::string, std::string> options;
volatile std::sig_atomic_t terminated = 0;

std::string Option(const std::string& key, const std::string& fallback = "") {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

using mmftest::Hex;
using mmftest::Unhex;
using testsupport::SignalHelperEvent;
using testsupport::WaitHelperEvent;

struct Message {
    std::string channelId, messageId;
    JexXmlItem body;
};

std::vector<Message> ReadMessages(const std::string& path) {
    std::vector<Message> messages;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const size_t first = line.find('\t');
        const size_t second = first == std::string::npos ? first : line.find('\t', first + 1);
        if (second == std::string::npos) continue;
        Message message;
        message.channelId = line.substr(0, first);
        message.messageId = line.substr(first + 1, second - first - 1);
        message.body.SetXmlText(Unhex(line.substr(second + 1)));
        messages.push_back(std::move(message));
    }
    return messages;
}

int RunClient() {
    const std::vector<Message> messages = ReadMessages(Option("messages"));
    const int repeat = std::stoi(Option("repeat", "1"));
    std::atomic<int> sent{0}, failed{0};
    JexMmfEventBusProvider bus;
    bus.SetMmfEventId(Option("id"));
    bus.SetMaster(true);
    bus.SetOnMessageSent([&](platform::Component*, const std::string&, const std::string&, JexXmlItem&) { ++sent; });
    bus.SetOnTransactionError(
        [&](platform::Component*, int, const std::string&, const std::string&, JexXmlItem&) { ++failed; });
    bus.Open();
    SignalHelperEvent(Option("ready"));
    WaitHelperEvent(Option("go"));
    const int total = repeat * static_cast<int>(messages.size());
    for (int r = 0; r < repeat && !terminated; ++r)
        for (const Message& message : messages) bus.SendMessage(message.channelId, message.messageId, message.body);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (sent + failed < total && !terminated && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return sent == total ? 0 : 1;
}

int RunDevice(testsupport::HelperOutput& out) {
    JexMmfEventBus bus;
    bus.SetMmfEventId(Option("id"));
    bus.SetMaster(false);
    bus.SetOnMessageReceived([&out](platform::Component*, const std::string& channelId, const std::string& messageId,
                                    JexXmlItem& body) {
        out.Line("MSG " + Hex(channelId) + " " + messageId + " " + Hex(body.GetXmlText()));
    });
    bus.Open();
    SignalHelperEvent(Option("ready"));

    const std::string status = Option("status");
    int sends = 0;
    const int statusCount = std::stoi(Option("statusCount", "1"));
    const int statusEvery = std::stoi(Option("statusEvery", "0"));
    auto nextStatus = std::chrono::steady_clock::now();
    while (!terminated) {
        if (!status.empty() && sends < statusCount && std::chrono::steady_clock::now() >= nextStatus) {
            int id = 0, connected = 0, warning = 0;
            std::sscanf(status.c_str(), "%d,%d,%d", &id, &connected, &warning);
            JexXmlItem body;
            body.SetXmlText(ostrel::DeviceStatusUpdateTemplateText());
            body.Item("DeviceId").SetU4Value(static_cast<uint32_t>(id));
            body.Item("IsConnected").SetU4Value(static_cast<uint32_t>(connected));
            body.Item("IsWarning").SetU4Value(static_cast<uint32_t>(warning));
            bus.SendMessage("DEVICE", ostrel::kDeviceStatusUpdate, body);
            ++sends;
            nextStatus += std::chrono::milliseconds(statusEvery);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t eq = arg.find('=');
        if (eq == std::string::npos)
            options["ready"] = arg;
        else
            options[arg.substr(0, eq)] = arg.substr(eq + 1);
    }
    testsupport::HelperOutput out(Option("out"));
    platform::SetMessageBoxHandler([&out](const std::string& text, const std::string&, unsigned) {
        out.Line("BOX " + Hex(text));
        return static_cast<int>(platform::IdOk);
    });
    std::signal(SIGTERM, [](int) { terminated = 1; });
    const std::string role = Option("role");
    if (role == "client") return RunClient();
    if (role == "device") return RunDevice(out);
    return 100;
}

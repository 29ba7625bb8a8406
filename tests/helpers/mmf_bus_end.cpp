// Child process of the shared-memory bus tests: opens one end of a bus and sends, receives or
// echoes, writing what happens to an output file, one record per line:
//   RECV <channel hex> <message id> <length> <hash>    a received message (typed: hash of its encoding)
//   SENDING|SENT <channel hex> <message id>             results at a sending end
//   ERROR <code> <channel hex> <message id>             a failed message
//   BOX <text with '_' for blanks> <caption> <flags>    a message box
//   CONNECTED                                           IsConnected turned true
//   DONE                                                the role ended normally
// Arguments are key=value:
//   role=receive|echo|send|open|hold  kind=typed|bytes  id=<bus id>  master=0|1  out=<file>
//   ready=<event>  go=<event>  provider=0|1  count=<n>  size=<bytes>  tag=<channel id>
//   timeout=<ms>  quit=<message id that ends receive and echo>
// A bare argument (without '=') names the ready event.
// receive and echo end after `quit` arrives, or the time-out; echo sends every message back
// with the same ids. send sends `count` messages on channel `tag` (message ids 0, 1, ...) after
// `go` is set, then waits for their results. open opens the end and ends (stays with
// hold=1). SIGTERM ends receive, echo and send early, with the end closed cleanly. hold opens a master end, then takes its buffer's mutex with a fragment written and
// stays until killed.
#include "common/JexEvent.h"
#include "common/JexMutex.h"
#include "platform/MessageBox.h"
#include "platform/SharedMemory.h"
#include "tests/support/HelperOutput.h"
#include "tests/transport/MmfBusTestKit.h"
#include "transport/JexMmfBufferEventBus.h"
#include "transport/JexMmfBufferEventBusProvider.h"
#include "transport/JexMmfBusNames.h"
#include "transport/JexMmfBusRecord.h"
#include "transport/JexMmfEventBus.h"
#include "transport/JexMmfEventBusProvider.h"

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

const platform::SecurityAttributes kEveryone = platform::SecurityAttributes::NullDacl();

std::map<std::string, std::string> options;

std::string Option(const std::string& key, const std::string& fallback = "") {
    auto it = options.find(key);
    return it == options.end() ? fallback : it->second;
}

int IntOption(const std::string& key, int fallback) {
    auto it = options.find(key);
    return it == options.end() ? fallback : std::stoi(it->second);
}

using Output = testsupport::HelperOutput;
std::unique_ptr<Output> out;

void SignalEvent(const std::string& name) { testsupport::SignalHelperEvent(name); }
void WaitEvent(const std::string& name) { testsupport::WaitHelperEvent(name); }

std::string Blanks(std::string text) {
    for (auto& c : text)
        if (c == ' ') c = '_';
    return text;
}

// One bus end of any kind behind one interface.
class End {
public:
    virtual ~End() = default;
    virtual void Open() = 0;
    virtual void Send(const std::string& channelId, const std::string& messageId, const std::string& bytes) = 0;
    virtual void Echo(const std::string& channelId, const std::string& messageId) = 0;
    virtual bool Connected() const = 0;
};

std::atomic<int> finals{0};
std::atomic<bool> quit{false};
volatile std::sig_atomic_t terminated = 0;
std::string quitId;
bool echo = false;
std::atomic<End*> theEnd{nullptr};

void Final(const std::string& messageId) {
    (void)messageId;
    ++finals;
}

void OnReceived(const std::string& channelId, const std::string& messageId, const std::string& hashed, int length) {
    out->Line("RECV " + mmftest::Hex(channelId) + " " + messageId + " " + std::to_string(length) + " " +
              mmftest::HashText(hashed.data(), hashed.size()));
    if (!quitId.empty() && messageId == quitId) quit = true;
    if (End* end = theEnd.load(); echo && end) end->Echo(channelId, messageId);
}

// Every kind of end reports its sends the same way; the payload arguments are not printed.
template <class Bus> void ConfigureSender(Bus& bus) {
    bus.SetMmfEventId(Option("id"));
    bus.SetMaster(Option("master", "1") == "1");
    bus.SetOnMessageSending([](platform::Component*, const std::string& c, const std::string& m, auto&&...) {
        out->Line("SENDING " + mmftest::Hex(c) + " " + m);
    });
    bus.SetOnMessageSent([](platform::Component*, const std::string& c, const std::string& m, auto&&...) {
        out->Line("SENT " + mmftest::Hex(c) + " " + m);
        Final(m);
    });
    bus.SetOnTransactionError([](platform::Component*, int code, const std::string& c, const std::string& m, auto&&...) {
        out->Line("ERROR " + std::to_string(code) + " " + mmftest::Hex(c) + " " + m);
        Final(m);
    });
}

class TypedEnd : public End {
public:
    explicit TypedEnd(bool provider) {
        if (provider) {
            provider_ = std::make_unique<JexMmfEventBusProvider>();
            ConfigureSender(*provider_);
            return;
        }
        bus_ = std::make_unique<JexMmfEventBus>();
        echoBus_ = bus_.get();
        ConfigureSender(*bus_);
        bus_->SetOnMessageReceived(
            [this](platform::Component*, const std::string& c, const std::string& m, JexXmlItem& data) {
                {
                    std::lock_guard<std::mutex> guard(lastLock_);
                    last_ = data;
                }
                std::string encoding = mmftest::Encode(data);
                OnReceived(c, m, encoding, static_cast<int>(encoding.size()));
            });
    }
    ~TypedEnd() override {
        bus_.reset();
        provider_.reset();
    }
    void Open() override {
        if (bus_) bus_->Open();
        if (provider_) provider_->Open();
    }
    void Send(const std::string& c, const std::string& m, const std::string& bytes) override {
        JexXmlItem item = mmftest::PayloadItem(c, std::stoi(m), 0);
        item.Item("Data").SetData(bytes.data(), static_cast<int>(bytes.size()));  // the bytes the test expects
        if (bus_) bus_->SendMessage(c, m, item);
        if (provider_) provider_->SendMessage(c, m, item);
    }
    void Echo(const std::string& c, const std::string& m) override {
        std::lock_guard<std::mutex> guard(lastLock_);
        if (echoBus_) echoBus_->SendMessage(c, m, last_);
    }
    bool Connected() const override {
        return bus_ ? bus_->GetIsConnected() : provider_ && provider_->GetIsConnected();
    }

private:
    std::unique_ptr<JexMmfEventBus> bus_;
    std::unique_ptr<JexMmfEventBusProvider> provider_;
    JexMmfEventBus* echoBus_ = nullptr; // what handlers use: the owning pointer changes in teardown
    std::mutex lastLock_;
    JexXmlItem last_;
};

class BytesEnd : public End {
public:
    explicit BytesEnd(bool provider) {
        if (provider) {
            provider_ = std::make_unique<JexMmfBufferEventBusProvider>();
            ConfigureSender(*provider_);
            return;
        }
        bus_ = std::make_unique<JexMmfBufferEventBus>();
        echoBus_ = bus_.get();
        ConfigureSender(*bus_);
        bus_->SetOnMessageReceived(
            [this](platform::Component*, const std::string& c, const std::string& m, const unsigned char* b, int n) {
                std::string bytes(reinterpret_cast<const char*>(b), static_cast<size_t>(n));
                {
                    std::lock_guard<std::mutex> guard(lastLock_);
                    last_ = bytes;
                }
                OnReceived(c, m, bytes, n);
            });
    }
    ~BytesEnd() override {
        bus_.reset();
        provider_.reset();
    }
    void Open() override {
        if (bus_) bus_->Open();
        if (provider_) provider_->Open();
    }
    void Send(const std::string& c, const std::string& m, const std::string& bytes) override {
        if (bus_) bus_->SendMessage(c, m, bytes.data(), static_cast<int>(bytes.size()));
        if (provider_) provider_->SendMessage(c, m, bytes.data(), static_cast<int>(bytes.size()));
    }
    void Echo(const std::string& c, const std::string& m) override {
        std::lock_guard<std::mutex> guard(lastLock_);
        if (echoBus_) echoBus_->SendMessage(c, m, last_.data(), static_cast<int>(last_.size()));
    }
    bool Connected() const override {
        return bus_ ? bus_->GetIsConnected() : provider_ && provider_->GetIsConnected();
    }

private:
    std::unique_ptr<JexMmfBufferEventBus> bus_;
    std::unique_ptr<JexMmfBufferEventBusProvider> provider_;
    JexMmfBufferEventBus* echoBus_ = nullptr; // what handlers use: the owning pointer changes in teardown
    std::mutex lastLock_;
    std::string last_;
};

// Runs until pred is true or the time-out passes, noting when the end turns connected.
template <class Pred> bool RunUntil(End& end, Pred pred, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool connected = false;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!connected && end.Connected()) {
            connected = true;
            out->Line("CONNECTED");
        }
        if (pred()) return true;
        if (terminated) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return pred();
}

// Takes the master buffer's mutex, leaves a one-fragment message in the buffer and keeps the
// mutex until the process is killed.
[[noreturn]] void HoldBufferMutex() {
    JexMmfBusNames names = JexMmfBusNames::Make(true, "1.01", Option("id"), true,
                                                Option("kind") == "bytes" ? JexMmfBusNames::kBufferInfix
                                                                          : JexMmfBusNames::kTypedInfix);
    JexMutex mutex(&kEveryone, names.writeMutex);
    mutex.Lock();
    platform::SharedMemory buffer;
    if (buffer.Create(names.writeFile, JexMmfBusRecord::kBufferSize, &kEveryone)) {
        auto* view = static_cast<uint8_t*>(buffer.Data());
        JexMmfBusRecord::Write(view, JexMmfBusRecord::kBufferSize, "held", "Held", 7, 1, 1, nullptr, 0);
        JexMmfBusRecord::SetFull(view);
        JexEvent peer(&kEveryone, false, false, names.peerEvent);
        peer.Set();
    }
    SignalEvent(Option("ready"));
    for (;;) pause();
}

} // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto eq = arg.find('=');
        if (eq != std::string::npos)
            options[arg.substr(0, eq)] = arg.substr(eq + 1);
        else
            options["ready"] = arg;
    }
    out = std::make_unique<Output>(Option("out", "/dev/null"));
    std::signal(SIGTERM, [](int) { terminated = 1; });
    platform::SetMessageBoxHandler([](const std::string& text, const std::string& caption, unsigned flags) {
        out->Line("BOX " + Blanks(text) + " " + Blanks(caption) + " " + std::to_string(flags));
        return static_cast<int>(platform::IdOk);
    });
    const std::string role = Option("role");
    const bool provider = Option("provider", "0") == "1";
    const int timeout = IntOption("timeout", 30000);
    quitId = Option("quit");
    echo = role == "echo";

    std::unique_ptr<End> end;
    if (Option("kind") == "bytes")
        end = std::make_unique<BytesEnd>(provider);
    else
        end = std::make_unique<TypedEnd>(provider);
    theEnd = end.get();
    end->Open();

    if (role == "hold") HoldBufferMutex();
    if (role == "open") {
        SignalEvent(Option("ready"));
        if (Option("hold", "0") == "1")
            for (;;) pause();
        out->Line("DONE");
        return 0;
    }
    if (role == "receive" || role == "echo") {
        SignalEvent(Option("ready"));
        bool ended = RunUntil(*end, [] { return quit.load(); }, timeout);
        // Let a message that follows the last one show up, so duplicates would be seen.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        end.reset();
        if (ended) out->Line("DONE");
        return ended ? 0 : 1;
    }
    if (role == "send") {
        const int count = IntOption("count", 1);
        const int size = IntOption("size", 100);
        const std::string tag = Option("tag", "data");
        SignalEvent(Option("ready"));
        WaitEvent(Option("go"));
        for (int seq = 0; seq < count; ++seq) end->Send(tag, std::to_string(seq), mmftest::PayloadBytes(tag, seq, size));
        bool ended = RunUntil(*end, [count] { return finals.load() >= count; }, timeout);
        end.reset();
        if (ended) out->Line("DONE");
        return ended ? 0 : 1;
    }
    return 2;
}

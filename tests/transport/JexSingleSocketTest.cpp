// test-labels: tsan
#include "transport/JexSingleSocket.h"

#include "tests/support/NoNewThreads.h"
#include "tests/support/TestSupport.h"
#include "tests/transport/SocketTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>
#include <vector>

using sockettest::Clock;
using sockettest::MillisecondsSince;
using sockettest::Plain;
using testsupport::TimingSlack;
using testsupport::WaitUntil;

namespace {

// Records a single socket's data events and log lines; closes the socket before it goes.
class Recorder {
public:
    // The handlers are bound to this recorder, so it must outlive every event the socket raises;
    // each test declares the recorder after its socket, so the recorder goes first.
    explicit Recorder(JexSingleSocket& socket) : socket_(socket) {
        socket.DataReadEvent.SetHandler(this, &Recorder::OnData);
        socket.LogEvent.SetHandler(this, &Recorder::OnLog);
    }
    // Close runs while the chunk and log vectors still exist, so no handler can run on a
    // half-destroyed recorder. NoDataEventAfterCloseReturns shows that no data event follows once
    // Close returns.
    ~Recorder() { socket_.Close(); }

    // This runs on the socket's own thread while the test thread reads through the getters, hence
    // the mutex. The flag is a running AND over all chunks: one chunk raised while IsConnected is
    // false makes it false for good.
    void OnData(const uint8_t* bytes, uint32_t count) {
        std::lock_guard<std::mutex> guard(mutex_);
        chunks_.emplace_back(reinterpret_cast<const char*>(bytes), count);
        // IsConnected is asked from inside the handler, so the check sees the socket's state at
        // the moment the chunk is raised, not later.
        connectedAtEveryChunk_ = connectedAtEveryChunk_ && socket_.IsConnected();
    }
    void OnLog(const std::string& line) {
        std::lock_guard<std::mutex> guard(mutex_);
        logLines_.push_back(line);
    }

    std::vector<std::string> Chunks() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return chunks_;
    }
    // Chunks returns a copy taken under the lock, so the joining happens outside it and never
    // blocks the socket's thread.
    std::string Data() const {
        std::string all;
        for (const std::string& chunk : Chunks()) all += chunk;
        return all;
    }
    std::vector<std::string> LogLines() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return logLines_;
    }
    // This is true when no chunk has arrived yet, so tests check it only after waiting for the
    // data they expect.
    bool ConnectedAtEveryChunk() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return connectedAtEveryChunk_;
    }

private:
    JexSingleSocket& socket_;
    mutable std::mutex mutex_;
    std::vector<std::string> chunks_;
    std::vector<std::string> logLines_;
    // It starts true so that the AND in OnData can only clear it.
    bool connectedAtEveryChunk_ = true;
};

// The setters must come before Open: a SetPort made while the socket is open is ignored until the
// next Open, as the no-listener test shows.
void OpenClient(JexSingleSocket& socket, const std::string& host, uint16_t port) {
    socket.SetClientMode(true);
    socket.SetHost(host);
    socket.SetPort(port);
    socket.Open();
}

// The size is cast to the uint32_t that Send takes; every text sent by these tests is far below
// that range.
void SendText(JexSingleSocket& socket, const std::string& text) {
    socket.Send(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size()));
}

// Only its thread connects: a client whose thread could not be made does not open, and says why,
// instead of never connecting without a word.
TEST(JexSingleSocketTest, WithoutItsThreadASocketDoesNotOpenAndSaysWhy) {
    if (testsupport::kUnderSanitizer) GTEST_SKIP() << "the sanitizers' own reservations pass any address space limit";
    Plain listener;
    const uint16_t port = listener.Listen();
    // A null result means no thread limit could be put in force. A thread id of 0 shows that
    // construction itself started no thread.
    auto socket = testsupport::MadeWithoutThreads<JexSingleSocket>();
    ASSERT_NE(socket, nullptr) << "no limit on threads could be put in force";
    ASSERT_EQ(socket->GetThreadId(), 0u);
    Recorder recorder(*socket);
    OpenClient(*socket, "127.0.0.1", port);
    // The warning is checked right after Open returns, with no wait, so Open must log the failed
    // thread creation before it returns.
    EXPECT_EQ(recorder.LogLines(), std::vector<std::string>{"Warning! The connection to 127.0.0.1:" + std::to_string(port) +
                                                            " is not opened (no thread could be made for it)."});
    // The socket never connected: in 200 ms the listener sees no connection.
    EXPECT_FALSE(listener.Accept(200).IsValid());
}

TEST(JexSingleSocketTest, ASilentServerIsConfirmedAfterAbout300MsAndAServerThatSpeaksAtItsFirstChunk) {
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    // The clock starts before Open, so the measured time includes the connect itself; a silent
    // server is counted connected only after about 300 ms, which the lower bound of 295 checks.
    const auto opened = Clock::now(); // the connect completes later than this
    OpenClient(socket, "127.0.0.1", port);
    Plain server = listener.Accept(5000);
    ASSERT_TRUE(server.IsValid());
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    const long long confirmedAfter = MillisecondsSince(opened);
    EXPECT_GE(confirmedAfter, 295);
    EXPECT_LT(confirmedAfter, 3000 * TimingSlack());

    // Sends work once connected, and the received bytes are reported.
    SendText(socket, "up");
    EXPECT_EQ(server.Receive(2, 5000), "up");
    ASSERT_TRUE(server.SendText("down"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Data() == "down"; }));

    // A server that sends at once: the link counts as connected when the first chunk is raised.
    JexSingleSocket second;
    Recorder secondRecorder(second);
    OpenClient(second, "127.0.0.1", port);
    Plain speaking = listener.Accept(5000);
    ASSERT_TRUE(speaking.SendText("hi"));
    ASSERT_TRUE(WaitUntil([&] { return secondRecorder.Data() == "hi"; }));
    // True only if IsConnected was already true inside the handler for the chunk "hi", so the
    // first received bytes confirm the link before they are raised.
    EXPECT_TRUE(secondRecorder.ConnectedAtEveryChunk());
}

TEST(JexSingleSocketTest, AClientReconnectsAboutOneSecondAfterTheServerDropsIt) {
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "", port); // an empty host is the local machine
    Plain first = listener.Accept(5000);
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));

    first.Close();
    const auto dropped = Clock::now();
    ASSERT_TRUE(WaitUntil([&] { return !socket.IsConnected(); }, std::chrono::seconds(5)));
    // The drop is noticed from the closed connection within 500 ms, scaled by TimingSlack on slow
    // machines.
    EXPECT_LT(MillisecondsSince(dropped), 500 * TimingSlack());
    // Sends while the link is down are dropped.
    SendText(socket, "lost");

    Plain second = listener.Accept(10000);
    ASSERT_TRUE(second.IsValid());
    const long long reconnectedAfter = MillisecondsSince(dropped);
    // Reconnecting no sooner than 900 ms after the drop shows the client waits about a second
    // before trying again.
    EXPECT_GE(reconnectedAfter, 900);
    EXPECT_LT(reconnectedAfter, 4000 * TimingSlack());
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    SendText(socket, "back");
    EXPECT_EQ(second.Receive(4, 5000), "back");
}

// A server that closes every connection at once (at its limit of connections, or another program
// on the port) is said once, not for every try; a confirmed connection lost later is said again.
TEST(JexSingleSocketTest, AServerThatClosesEveryConnectionIsLoggedOnceAndALaterLossAgain) {
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "127.0.0.1", port);
    const std::string lost = "Warning! Connection to 127.0.0.1:" + std::to_string(port) + " lost; trying again.";
    // Each of the three connections is closed right after it is accepted, before the 300 ms that
    // would confirm it, so all three belong to one run of failures and give a single warning.
    for (int i = 0; i < 3; ++i) {
        Plain closed = listener.Accept(10000);
        ASSERT_TRUE(closed.IsValid()) << i;
        closed.Close();
    }
    Plain kept = listener.Accept(10000);
    ASSERT_TRUE(kept.IsValid());
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    EXPECT_EQ(recorder.LogLines(), std::vector<std::string>{lost});

    kept.Close();
    // The kept connection was confirmed before it closed, so its loss starts a new run and logs
    // the same line a second time.
    ASSERT_TRUE(WaitUntil([&] { return recorder.LogLines().size() == 2; }, std::chrono::seconds(5)));
    EXPECT_EQ(recorder.LogLines(), (std::vector<std::string>{lost, lost}));
}

// A server whose end vanished without a word (its machine lost power, say) sends nothing that
// would end the idle connection: the client asks after it once the keep-alive time has passed,
// finds it gone and connects again.
TEST(JexSingleSocketTest, AClientWhoseServerVanishedWithoutAWordConnectsAgain) {
    // The object lives to the end of the test, so the shortened keep-alive times stay in force
    // while the client waits for the next connection.
    const sockettest::QuickKeepAlive quick;
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "127.0.0.1", port);
    Plain first = listener.Accept(5000);
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    if (!first.VanishSilently()) GTEST_SKIP() << "closing a socket without a word needs CAP_NET_ADMIN";

    // The 15 s wait leaves room for the keep-alive probes to go unanswered before the client gives
    // up on the old connection and connects again.
    Plain second = listener.Accept(15000);
    ASSERT_TRUE(second.IsValid()) << "the vanished server was not noticed";
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    SendText(socket, "back");
    EXPECT_EQ(second.Receive(4, 5000), "back");
}

TEST(JexSingleSocketTest, AChunkOverTheReceiveSizeArrivesInPiecesAndInOrder) {
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "127.0.0.1", port);
    Plain server = listener.Accept(5000);
    // 300000 bytes at up to 65536 per chunk need at least ceil(300000 / 65536) = 5 chunks, which
    // is the bound checked below.
    const std::string big = sockettest::Pattern(300000);
    ASSERT_TRUE(server.SendAll(big.data(), big.size()));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Data().size() >= big.size(); }));
    // EXPECT_TRUE with == reports a mismatch without printing two 300000-byte strings.
    EXPECT_TRUE(recorder.Data() == big);
    const std::vector<std::string> chunks = recorder.Chunks();
    EXPECT_GE(chunks.size(), 5u);
    for (const std::string& chunk : chunks) EXPECT_LE(chunk.size(), 65536u);
}

TEST(JexSingleSocketTest, WithoutAListenerTheClientKeepsTryingWithOneWarningAndSettersWaitForTheNextOpen) {
    const uint16_t port = sockettest::UnusedPort();
    ASSERT_NE(port, 0);
    Plain otherListener;
    const uint16_t otherPort = otherListener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "127.0.0.1", port);
    socket.SetPort(otherPort); // ignored while opened
    // 1200 ms at about one attempt per second gives two or three refused connects, enough to show
    // the warning is not repeated.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    EXPECT_FALSE(socket.IsConnected());
    EXPECT_FALSE(otherListener.Accept(0).IsValid());
    // Two or three refused connects so far, and one warning naming the target and the reason.
    std::vector<std::string> lines = recorder.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("127.0.0.1:" + std::to_string(port) + " "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("Connection refused"), std::string::npos) << lines[0];

    // The listener appears: the next attempt, at most a reconnect wait later, gets through.
    Plain listener;
    // Listen with an explicit port binds the very number the client keeps trying, and returns it.
    ASSERT_EQ(listener.Listen(port), port);
    const Plain accepted = listener.Accept(5000);
    EXPECT_TRUE(accepted.IsValid());
    EXPECT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));

    // After Close, the new port holds for the next Open.
    socket.Close();
    EXPECT_FALSE(socket.IsConnected());
    socket.SetPort(otherPort);
    socket.Open();
    const Plain acceptedAgain = otherListener.Accept(5000);
    EXPECT_TRUE(acceptedAgain.IsValid());
    EXPECT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    // The run of failures ended with the confirmed connection: nothing more was logged.
    EXPECT_EQ(recorder.LogLines(), lines);
}

// A name look-up that fails at once and counts its calls, in place of the machine's resolver.
class FailingResolver {
public:
    // The hook is process-wide: the constructor installs the static Resolve, and the destructor
    // passes nullptr to restore the machine's resolver.
    FailingResolver() { platform::SetResolveIpv4FunctionForTest(&Resolve); }
    ~FailingResolver() { platform::SetResolveIpv4FunctionForTest(nullptr); }
    static int Calls() { return calls_; }

private:
    // It fails without writing the address, so every connect attempt stops at the look-up.
    static bool Resolve(const std::string&, uint32_t*) {
        ++calls_;
        return false;
    }
    // The count is static and never reset, so it adds up the calls made through every
    // FailingResolver in the program, not only the current one.
    static inline std::atomic<int> calls_{0};
};

TEST(JexSingleSocketTest, AHostThatDoesNotResolveIsTriedAgainWithOneWarning) {
    FailingResolver resolver;
    JexSingleSocket socket;
    Recorder recorder(socket);
    // The resolver is replaced, so no real name look-up happens and port 1 is never reached.
    OpenClient(socket, "no-such-host.invalid", 1);
    ASSERT_TRUE(WaitUntil([&] { return !recorder.LogLines().empty(); }, std::chrono::seconds(5)));
    // The look-up is tried again after every reconnect wait, with no further warning.
    ASSERT_TRUE(WaitUntil([&] { return FailingResolver::Calls() >= 3; }, std::chrono::seconds(10)));
    const std::vector<std::string> lines = recorder.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("no-such-host.invalid"), std::string::npos);
    EXPECT_FALSE(socket.IsConnected());
    const auto start = Clock::now();
    socket.Close();
    // Close returns within a second, scaled, even though the socket's thread sits in a reconnect
    // wait, so Close cuts that wait short.
    EXPECT_LT(MillisecondsSince(start), 1000 * TimingSlack());
}

TEST(JexSingleSocketTest, AListeningSocketOnATakenPortWarnsOnceAndListensWhenItIsFree) {
    JexSingleSocket socket;
    Recorder recorder(socket);
    sockettest::ExpectATakenPortWarnedOfOnceAndListenedOnOnceFree(
        [&](uint16_t port) {
            socket.SetPort(port);
            socket.Open();
        },
        [&] { return recorder.LogLines(); }, [&] { return socket.GetLocalPort(); });
    Plain client;
    // GetLocalPort holds the port listened on once it was free, so a plain client can connect to
    // it.
    EXPECT_TRUE(client.Connect(socket.GetLocalPort()));
}

TEST(JexSingleSocketTest, DestroyingAnIdleSocketWaitsOutNoTime) {
    Plain listener;
    const uint16_t listenerPort = listener.Listen();
    ASSERT_NE(listenerPort, 0);
    enum class Kind { NeverOpened, QuietClient, Listening, QuietAcceptedPeer };
    const std::pair<Kind, const char*> kinds[] = {{Kind::NeverOpened, "never opened"},
                                                  {Kind::QuietClient, "client of a quiet connection"},
                                                  {Kind::Listening, "listening"},
                                                  {Kind::QuietAcceptedPeer, "serving a quiet peer"}};
    for (const auto& entry : kinds) {
        const Kind kind = entry.first;
        SCOPED_TRACE(entry.second);
        std::unique_ptr<JexSingleSocket> socket;
        Plain server, client;
        const double shortest = testsupport::ShortestMs(
            3,
            [&] {
                socket = std::make_unique<JexSingleSocket>();
                if (kind == Kind::QuietClient) {
                    OpenClient(*socket, "127.0.0.1", listenerPort);
                    server = listener.Accept(5000);
                    ASSERT_TRUE(WaitUntil([&] { return socket->IsConnected(); }, std::chrono::seconds(5)));
                } else if (kind != Kind::NeverOpened) {
                    // SetPort(0) without client mode opens a listening socket on a port the system
                    // picks; a nonzero GetLocalPort shows it is listening.
                    socket->SetPort(0);
                    socket->Open();
                    ASSERT_NE(socket->GetLocalPort(), 0);
                    if (kind == Kind::QuietAcceptedPeer) {
                        ASSERT_TRUE(client.Connect(socket->GetLocalPort()));
                        // A listening socket reports IsConnected once a peer has connected to it.
                        ASSERT_TRUE(WaitUntil([&] { return socket->IsConnected(); }));
                    }
                }
                // The sleep lets every thread reach its blocking wait, so the reset is measured
                // against threads that are idle, not still starting.
                std::this_thread::sleep_for(std::chrono::milliseconds(50)); // every thread is waiting
            },
            [&] { socket.reset(); });
        // A teardown under kIdleTeardownMs shows that no thread sat out a timeout of its own
        // before the socket went.
        EXPECT_LT(shortest, testsupport::kIdleTeardownMs);
    }
}

TEST(JexSingleSocketTest, AListeningSocketServesOnePeerAtATimeAndListensAgainWhenItGoes) {
    JexSingleSocket socket;
    Recorder recorder(socket);
    // Listen mode: take an ephemeral port, then listen on it as a configured port.
    socket.SetPort(0);
    socket.Open();
    const uint16_t port = socket.GetLocalPort();
    ASSERT_NE(port, 0);
    socket.Close();
    EXPECT_EQ(socket.GetLocalPort(), 0);
    socket.SetPort(port);
    socket.Open();
    ASSERT_EQ(socket.GetLocalPort(), port);

    Plain first;
    ASSERT_TRUE(first.Connect(port));
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }));
    ASSERT_TRUE(first.SendText("one"));
    ASSERT_TRUE(WaitUntil([&] { return recorder.Data() == "one"; }));
    SendText(socket, "to one");
    EXPECT_EQ(first.Receive(6, 5000), "to one");

    Plain second;
    // While one peer is served the socket no longer listens, so a second connect fails instead of
    // waiting.
    EXPECT_FALSE(second.Connect(port));

    first.Close();
    // Once the first peer goes, the socket listens on the same port again, and IsConnected turns
    // false.
    ASSERT_TRUE(WaitUntil([&] { return socket.GetLocalPort() == port; }));
    EXPECT_FALSE(socket.IsConnected());
    ASSERT_TRUE(second.Connect(port));
    ASSERT_TRUE(second.SendText("two"));
    // The recorder keeps data across peers, so the text of both connections reads "onetwo" in the
    // order received.
    ASSERT_TRUE(WaitUntil([&] { return recorder.Data() == "onetwo"; }));
}

TEST(JexSingleSocketTest, SendingToAServerThatResetTheConnectionDoesNotEndTheProcess) {
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "127.0.0.1", port);
    Plain server = listener.Accept(5000);
    ASSERT_TRUE(WaitUntil([&] { return socket.IsConnected(); }, std::chrono::seconds(5)));
    server.Reset();
    const std::string block(65536, 'z');
    // 50 blocks of 65536 bytes, 3276800 bytes in all, keep writing after the reset, so at least
    // one send meets the broken connection.
    for (int i = 0; i < 50; ++i) SendText(socket, block);
    // The failed sends end the link, and IsConnected turns false within 5 s.
    EXPECT_TRUE(WaitUntil([&] { return !socket.IsConnected(); }, std::chrono::seconds(5)));
}

TEST(JexSingleSocketTest, NoDataEventAfterCloseReturns) {
    Plain listener;
    const uint16_t port = listener.Listen();
    JexSingleSocket socket;
    Recorder recorder(socket);
    OpenClient(socket, "127.0.0.1", port);
    Plain server = listener.Accept(5000);
    ASSERT_TRUE(server.IsValid());
    std::atomic<bool> stop{false};
    std::thread flood([&] {
        const std::string block(4096, 'f');
        while (!stop) server.SendAll(block.data(), block.size(), 10);
    });
    // The flood is under way and chunks are being raised, so Close comes while the receive thread
    // is busy with data.
    ASSERT_TRUE(WaitUntil([&] { return !recorder.Chunks().empty(); }));
    socket.Close();
    // The count is taken as soon as Close returns; if it is unchanged 100 ms later, no data event
    // was raised after Close.
    const size_t chunks = recorder.Chunks().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(recorder.Chunks().size(), chunks);
    // stop is set only after the check, so the flood keeps sending for the whole time the socket
    // should stay silent.
    stop = true;
    flood.join();
}

} // namespace

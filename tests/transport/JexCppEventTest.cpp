/*
 * Checks the event wrappers that bind an object and a member function and forward Invoke to them.
 * Invoking with nothing bound does nothing, a new SetHandler replaces the old binding, an
 * exception thrown by a handler does not leave Invoke, a virtual member bound through the base
 * dispatches to the derived object, and destroying the event touches nothing it was bound to.
 * Recorder turns each call into a text line so that the order and arguments can be compared.
 */
#include "transport/JexCppEvent.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

struct Recorder {
    std::vector<std::string> calls;
    // Counts how many more MayThrow calls will throw. The post-decrement means a value of 1 throws
    // on the first call only.
    int throwsLeft = 0;

    void First(uint32_t id, const uint8_t* bytes, uint32_t count) {
        // Builds the text from exactly count bytes, because the bytes carry no terminating zero.
        calls.push_back("first " + std::to_string(id) + " " + std::string(reinterpret_cast<const char*>(bytes), count));
    }
    void Second(uint32_t id, const uint8_t*, uint32_t count) {
        calls.push_back("second " + std::to_string(id) + " " + std::to_string(count));
    }
    void MayThrow(uint32_t id) {
        calls.push_back("call " + std::to_string(id));
        if (throwsLeft-- > 0) throw std::runtime_error("handler failed");
    }
};

struct Base {
    virtual ~Base() = default;
    virtual void OnText(const std::string& text) { seen = "base " + text; }
    std::string seen;
};

struct Derived : Base {
    void OnText(const std::string& text) override { seen = "derived " + text; }
};

// These bytes have no terminating zero, so each handler has to use the count it is given.
const uint8_t kBytes[] = {'a', 'b', 'c'};

TEST(JexCppEventTest, InvokeWithNothingBoundDoesNothing) {
    JexPeerSocketDataReadEvent event;
    EXPECT_EQ(event.GetHandler(), nullptr);
    event.Invoke(1, kBytes, 3);
    EXPECT_EQ(event.GetHandler(), nullptr);
    // Binding afterwards delivers only later calls: nothing of the first one was kept.
    Recorder recorder;
    event.SetHandler(&recorder, &Recorder::First);
    EXPECT_TRUE(recorder.calls.empty());
    // A count of 1 passes only "a" from the three bytes.
    event.Invoke(2, kBytes, 1);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first 2 a"}));
}

TEST(JexCppEventTest, RebindingReplacesTheHandlerAndOnlyTheSecondIsCalled) {
    Recorder recorder;
    JexPeerSocketDataReadEvent event;
    event.SetHandler(&recorder, &Recorder::First);
    event.Invoke(7, kBytes, 3);
    // After rebinding to Second, only Second sees the next call, which records the count and not
    // the bytes.
    event.SetHandler(&recorder, &Recorder::Second);
    event.Invoke(8, kBytes, 2);
    // The sanitizer build reports the first handler if it were not freed.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"first 7 abc", "second 8 2"}));
}

TEST(JexCppEventTest, AThrowingHandlerIsContainedAndCalledAgainNextTime) {
    Recorder recorder;
    recorder.throwsLeft = 1;
    JexServerSocketClientConnectionEvent event;
    event.SetHandler(&recorder, &Recorder::MayThrow);
    // The first call throws inside the handler; Invoke returns normally, and the next Invoke still
    // reaches the handler.
    event.Invoke(1);
    event.Invoke(2);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"call 1", "call 2"}));
}

TEST(JexCppEventTest, VirtualMemberOfABaseDispatchesToTheDerivedObject) {
    Derived object;
    JexSocketLogEvent event;
    // Bound through a pointer to Base's member, the call still goes to Derived's override.
    event.SetHandler(&object, &Base::OnText);
    event.Invoke("line");
    EXPECT_EQ(object.seen, "derived line");
}

TEST(JexCppEventTest, DestroyingTheEventNeverTouchesTheBoundObject) {
    // A live object: destroying the event calls nothing on it and leaves it as it was.
    Recorder live;
    // Seven is only a marker, checked below to be untouched.
    live.throwsLeft = 7;
    auto event = std::make_unique<JexServerSocketClientConnectionEvent>();
    event->SetHandler(&live, &Recorder::MayThrow);
    event.reset();
    EXPECT_TRUE(live.calls.empty());
    EXPECT_EQ(live.throwsLeft, 7);

    // An object that is gone already: the address sanitizer reports any access.
    event = std::make_unique<JexServerSocketClientConnectionEvent>();
    {
        // The recorder is destroyed at the end of this scope while still bound, so the reset that
        // follows must not reach it.
        auto recorder = std::make_unique<Recorder>();
        event->SetHandler(recorder.get(), &Recorder::MayThrow);
    }
    event.reset();
}

} // namespace

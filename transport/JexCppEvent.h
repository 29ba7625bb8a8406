#pragma once
// A callback slot that holds at most one handler: an object and one of its member functions.
// The socket classes raise their events through it on their own worker threads.
//
// The owner binds the handler once, before the thread that raises the event can run;
// rebinding while the event may be raised is not supported. Invoke runs the handler on the
// raising thread and drops whatever the handler throws, so a faulty handler never ends a
// socket's loop.
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>

template <typename... Args>
class EventHandlerBase {
public:
    virtual ~EventHandlerBase() = default;
    virtual void Invoke(Args... args) = 0;
};

template <typename T, typename... Args>
class EventHandler final : public EventHandlerBase<Args...> {
public:
    using Method = void (T::*)(Args...);

    EventHandler(T* object, Method method) : object_(object), method_(method) {}

    void Invoke(Args... args) override { (object_->*method_)(args...); }

private:
    T* object_;      // not owned
    Method method_;
};

template <typename... Args>
class JexCppEvent {
public:
    using Handler = EventHandlerBase<Args...>;

    JexCppEvent() = default;
    virtual ~JexCppEvent() { Drop(); }
    JexCppEvent(const JexCppEvent&) = delete;
    JexCppEvent& operator=(const JexCppEvent&) = delete;

    // Replaces the bound handler by object->method; nothing is bound when no memory is left.
    template <typename T, typename Object>
        requires std::is_convertible_v<Object*, T*>
    void SetHandler(Object* object, void (T::*method)(Args...)) {
        Drop();
        handler_ = new (std::nothrow) EventHandler<T, Args...>(static_cast<T*>(object), method);
    }

    // The bound handler, null when none.
    Handler* GetHandler() const { return handler_; }

    void Invoke(Args... args) const {
        // The handler may free the object that holds this event (a peer that is deleted in its
        // own closed event); nothing of it is touched once the call has begun.
        Handler* handler = handler_;
        if (handler == nullptr) return;
        try {
            handler->Invoke(args...);
        } catch (...) {
        }
    }

private:
    void Drop() {
        Handler* old = handler_;
        handler_ = nullptr;
        try {
            delete old;
        } catch (...) {
        }
    }

    Handler* handler_ = nullptr;
};

class JexPeerSocket;
class SocketChunk;

// A chunk received on an accepted connection: connection id, bytes, byte count.
using JexPeerSocketDataReadEvent = JexCppEvent<uint32_t, const uint8_t*, uint32_t>;
// Bytes waiting on an accepted connection, offered before they are received: connection id, chunk.
using JexPeerSocketChunkEvent = JexCppEvent<uint32_t, SocketChunk&>;
// An accepted connection's receive thread has ended.
using JexPeerSocketConnectionEvent = JexCppEvent<JexPeerSocket*>;
// A chunk received on a single socket: bytes, byte count.
using JexSocketDataReadEvent = JexCppEvent<const uint8_t*, uint32_t>;
// Bytes waiting on a single socket, offered before they are received.
using JexSocketChunkEvent = JexCppEvent<SocketChunk&>;
// A single socket has a new connection.
using JexSocketConnectedEvent = JexCppEvent<>;
// A connection of a listening socket came or went: connection id.
using JexServerSocketClientConnectionEvent = JexCppEvent<uint32_t>;
// One warning line of a socket's worker, for its owner's log.
using JexSocketLogEvent = JexCppEvent<const std::string&>;

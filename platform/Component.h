#pragma once
// The base of the components (timers, buses, loggers): an optional owner and the design state,
// nothing more, since that is all they rely on. A component inherits the design
// state from its owner when it is constructed; a designing component is inert (it creates no
// worker thread, timer, endpoint or logger). Memory is owned by whoever holds the component;
// the owner does not free what it owns.
namespace platform {

class Component {
public:
    explicit Component(Component* owner = nullptr, bool designing = false)
        : owner_(owner), designing_(designing || (owner != nullptr && owner->Designing())) {}
    virtual ~Component() = default;
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    Component* GetOwner() const { return owner_; }
    bool Designing() const { return designing_; }

private:
    Component* owner_;
    bool designing_;
};

} // namespace platform

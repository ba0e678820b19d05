#pragma once
// Single-handler events: at most one handler, bound to one object.
// Assigning replaces the handler, raising without a handler does nothing.
#include <functional>
#include <memory>
#include <utility>

namespace platform {

template <typename... Args>
class TEvent {
public:
    using Handler = std::function<void(Args...)>;

    // Binds a member function of obj: event.Bind(this, &TFoo::Bar).
    template <class T, class R, class... P>
    void Bind(T* obj, R (T::*method)(P...))
    {
        Set(obj, [obj, method](Args... args) { (obj->*method)(std::forward<Args>(args)...); });
    }

    // Binds any callable; target names the object it belongs to (may be null).
    void Set(const void* target, Handler handler)
    {
        target_ = handler ? target : nullptr;
        handler_ = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    }

    void Clear() { Set(nullptr, nullptr); }
    bool Assigned() const { return handler_ != nullptr; }
    const void* Target() const { return target_; }
    bool IsBoundTo(const void* obj) const { return handler_ && target_ == obj; }

    // The handler may reassign this event while it runs; the copy keeps it alive.
    void operator()(Args... args) const
    {
        if (auto h = handler_)
            (*h)(std::forward<Args>(args)...);
    }

private:
    std::shared_ptr<const Handler> handler_;
    const void* target_ = nullptr;
};

} // namespace platform

#pragma once
// Components with an owner, as the class library of the camera link has them:
// an owner destroys what it owns (last made first), and a guard tells whether
// a component still exists (a handler may destroy the one that called it).
#include <memory>
#include <vector>

namespace platform {

class TComponent {
public:
    explicit TComponent(TComponent* owner = nullptr);
    virtual ~TComponent();
    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const { return owner_; }

private:
    template <class T>
    friend class TGuard;
    TComponent* owner_;
    std::vector<TComponent*> owned_;
    std::shared_ptr<const TComponent*> life_;
};

// The sender of an event.
using TObject = TComponent;

// Null once the component it points to is destroyed (from the end of its
// own destructor's body on).
template <class T>
class TGuard {
public:
    TGuard() = default;
    TGuard(T* p)
        : p_(p)
    {
        if (p)
            life_ = static_cast<const TComponent*>(p)->life_;
    }
    T* data() const { return life_.expired() ? nullptr : p_; }
    operator T*() const { return data(); }
    T* operator->() const { return data(); }

private:
    T* p_ = nullptr;
    std::weak_ptr<const TComponent*> life_;
};

} // namespace platform

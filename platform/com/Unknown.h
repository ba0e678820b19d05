#pragma once
// IUnknown with reference counting, the ComPtr smart pointer, a base that
// implements IUnknown for an object, and IClassFactory.
#include "platform/com/Guid.h"
#include "platform/com/HResult.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>

namespace platform::com {

// Every interface names its identifier (IID) and the interface it extends
// (Parent), so TComObject can answer QueryInterface for the whole chain.
struct IUnknown {
    static constexpr GUID IID = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(REFIID iid, void** ppv) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default; // objects die through Release only
};

template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
    ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    // Only towards a base interface; anything else goes through As().
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& o) : ComPtr(static_cast<T*>(o.Get())) {}
    ~ComPtr() { Reset(); }

    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }

    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.p_ == b.p_; }

    void Reset() { if (auto p = std::exchange(p_, nullptr)) p->Release(); }
    // Takes over a reference the caller already owns (no AddRef).
    void Attach(T* p) { Reset(); p_ = p; }
    // Hands the reference to the caller (no Release).
    T* Detach() { return std::exchange(p_, nullptr); }
    // For out parameters: `obj->QueryInterface(iid, p.PutVoid())`.
    void** PutVoid() { Reset(); return reinterpret_cast<void**>(&p_); }
    T** Put() { Reset(); return &p_; }

    // QueryInterface for Q; empty on failure.
    template <class Q>
    ComPtr<Q> As() const
    {
        ComPtr<Q> q;
        if (p_)
            p_->QueryInterface(Q::IID, q.PutVoid());
        return q;
    }
    template <class Q>
    HRESULT As(ComPtr<Q>& out) const
    {
        if (!p_)
            return E_POINTER;
        return p_->QueryInterface(Q::IID, out.PutVoid());
    }

private:
    T* p_ = nullptr;
};

// Count of live objects and server locks of this module, for DllCanUnloadNow.
void ServerObjectAdded();
void ServerObjectRemoved();
long ServerObjectCount();

namespace detail {
template <class I, class From>
void* FindInterface(From* p, REFIID iid)
{
    I* i = static_cast<I*>(p);
    if (iid == I::IID)
        return i;
    if constexpr (requires { typename I::Parent; })
        return FindInterface<typename I::Parent>(i, iid);
    else
        return nullptr;
}
} // namespace detail

// Implements IUnknown for the listed interfaces (each with its parents).
// The count starts at 0; hold new objects in a ComPtr at once (MakeCom).
template <class... Interfaces>
class TComObject : public Interfaces... {
public:
    TComObject() { ServerObjectAdded(); }
    TComObject(const TComObject&) = delete;
    TComObject& operator=(const TComObject&) = delete;

    HRESULT QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        void* found = nullptr;
        ((found = found ? found : detail::FindInterface<Interfaces>(this, iid)), ...);
        if (!found)
            found = QueryOther(iid);
        *ppv = found;
        if (!found)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++refs_; }
    ULONG Release() override
    {
        ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

protected:
    virtual ~TComObject() { ServerObjectRemoved(); }
    // Further identifiers this object answers (for example an event
    // interface served by a plain IDispatch); returns the interface or null.
    virtual void* QueryOther(REFIID) { return nullptr; }

private:
    std::atomic<ULONG> refs_{0};
};

template <class T, class... A>
ComPtr<T> MakeCom(A&&... args)
{
    return ComPtr<T>(new T(std::forward<A>(args)...));
}

struct IClassFactory : IUnknown {
    static constexpr GUID IID = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    using Parent = IUnknown;
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};

// A class factory around a function that creates one object and queries it
// for iid. Aggregation is not supported (CLASS_E_NOAGGREGATION).
class TClassFactory final : public TComObject<IClassFactory> {
public:
    using Creator = std::function<HRESULT(REFIID iid, void** ppv)>;
    explicit TClassFactory(Creator create) : create_(std::move(create)) {}
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
    HRESULT LockServer(bool lock) override;

private:
    Creator create_;
};

} // namespace platform::com

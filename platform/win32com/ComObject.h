#pragma once
// Reference counting for the objects of this module: each counts toward
// DllCanUnloadNow while it lives.
#include "platform/win32com/Win32Com.h"

#include <atomic>

namespace win32com {

class TRefCount {
public:
    TRefCount() { ObjectCreated(); }
    TRefCount(const TRefCount&) = delete;
    TRefCount& operator=(const TRefCount&) = delete;
    ~TRefCount() { ObjectDestroyed(); }
    ULONG Add() { return static_cast<ULONG>(++count_); }
    // True when the last reference went.
    ULONG Drop() { return static_cast<ULONG>(--count_); }

private:
    std::atomic<long> count_ {1};
};

// An owning interface pointer.
template <class T>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }
    TComPtr(const TComPtr& o) : TComPtr(o.p_) {}
    TComPtr(TComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~TComPtr() { if (p_) p_->Release(); }
    TComPtr& operator=(TComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
    static TComPtr Adopt(T* p) { TComPtr r; r.p_ = p; return r; }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** Put() { *this = TComPtr(); return &p_; }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    T* Detach() { T* p = p_; p_ = nullptr; return p; }

private:
    T* p_ = nullptr;
};

} // namespace win32com

/*
 * Holds at most one event sink for a connection point and forwards events to it. Advise stores the
 * sink and hands out a cookie, Fire calls it, and Unadvise with that cookie or Detach lets it go.
 * One mutex guards the sink, cookie and change handler.
 */
#include "platform/com/ConnectionPoint.h"

namespace platform::com {

void TEventSinkPoint::SetOnSinkChanged(std::function<void(IDispatch*)> handler)
{
    std::lock_guard lock(mutex_);
    changed_ = std::move(handler);
}

ComPtr<IDispatch> TEventSinkPoint::Sink() const
{
    std::lock_guard lock(mutex_);
    return sink_;
}

HRESULT TEventSinkPoint::Fire(DISPID id, std::span<const Variant> args) const
{
    // A local reference: the sink may unadvise itself while handling the event.
    ComPtr<IDispatch> sink = Sink();
    // S_FALSE is a success code, so an event without a listener does not count as a failure.
    if (!sink)
        return S_FALSE;
    return DispCallMethod(sink.Get(), id, args);
}

void TEventSinkPoint::Detach()
{
    // Declared outside the locked block, so the sink is released after the mutex is free.
    ComPtr<IDispatch> old;
    {
        std::lock_guard lock(mutex_);
        // Cleared first and never called here: detaching is silent, unlike Unadvise.
        changed_ = nullptr;
        old = std::move(sink_);
        sink_ = nullptr;
        cookie_ = 0;
    }
}

HRESULT TEventSinkPoint::GetConnectionInterface(GUID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT TEventSinkPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!sink || !cookie)
        return E_POINTER;
    *cookie = 0;
    ComPtr<IDispatch> disp;
    if (FAILED(sink->QueryInterface(iid_, disp.PutVoid())) || !disp)
        return CONNECT_E_CANNOTCONNECT;
    std::function<void(IDispatch*)> changed;
    {
        std::lock_guard lock(mutex_);
        if (sink_)
            return CONNECT_E_ADVISELIMIT;
        sink_ = disp;
        cookie_ = nextCookie_++;
        *cookie = cookie_;
        changed = changed_;
    }
    // Outside the lock: the handler may call back into this point.
    if (changed)
        changed(disp.Get());
    return S_OK;
}

HRESULT TEventSinkPoint::Unadvise(DWORD cookie)
{
    ComPtr<IDispatch> old;
    std::function<void(IDispatch*)> changed;
    {
        std::lock_guard lock(mutex_);
        // Cookie 0 stands for no connection.
        if (!sink_ || cookie == 0 || cookie != cookie_)
            return CONNECT_E_NOCONNECTION;
        old = std::move(sink_);
        sink_ = nullptr;
        cookie_ = 0;
        changed = changed_;
    }
    if (changed)
        changed(nullptr);
    return S_OK;
}

} // namespace platform::com

#pragma once
// Connection points: how a host hands its event sink to a control. A
// control has one point per event interface and one sink per point.
#include "platform/com/Dispatch.h"

#include <functional>
#include <mutex>

namespace platform::com {

struct IConnectionPoint : IUnknown {
    static constexpr GUID IID = MakeGuid("{B196B286-BAB4-101A-B69C-00AA00341D07}");
    using Parent = IUnknown;
    virtual HRESULT GetConnectionInterface(GUID* iid) = 0;
    // The sink is queried for the event interface; the cookie undoes it.
    virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
    virtual HRESULT Unadvise(DWORD cookie) = 0;
};

struct IConnectionPointContainer : IUnknown {
    static constexpr GUID IID = MakeGuid("{B196B284-BAB4-101A-B69C-00AA00341D07}");
    using Parent = IUnknown;
    // CONNECT_E_NOCONNECTION for an interface the object does not fire.
    virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** point) = 0;
};

// The connection point of a control for one dispatch event interface. It
// takes one sink (a second Advise gives CONNECT_E_ADVISELIMIT); the sink
// must answer QueryInterface for the event interface with an IDispatch.
// The owning control keeps it in a ComPtr and calls Detach() when it dies,
// since a host may still hold the point.
class TEventSinkPoint final : public TComObject<IConnectionPoint> {
public:
    explicit TEventSinkPoint(REFIID eventIid) : iid_(eventIid) {}

    // Told of every change of sink (null when disconnected).
    void SetOnSinkChanged(std::function<void(IDispatch* sink)> handler);
    ComPtr<IDispatch> Sink() const;
    // Calls the sink's method id with args in natural order (S_FALSE
    // without a sink). By-reference arguments come back changed.
    HRESULT Fire(DISPID id, std::span<const Variant> args = {}) const;
    // Drops the sink and the change handler.
    void Detach();

    HRESULT GetConnectionInterface(GUID* iid) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;

private:
    GUID iid_;
    mutable std::mutex mutex_;
    ComPtr<IDispatch> sink_;
    DWORD cookie_ = 0;
    DWORD nextCookie_ = 1;
    std::function<void(IDispatch*)> changed_;
};

} // namespace platform::com

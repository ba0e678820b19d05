#pragma once
// Connection points of a control: one per event dispinterface, one sink
// each (a second Advise gives CONNECT_E_ADVISELIMIT), and the enumerators
// a container walks.
#include "platform/win32com/ComObject.h"

#include <vector>

namespace win32com {

class TConnectionPoint final : public IConnectionPoint {
public:
    // container: the control (not held: the control detaches the point when it dies).
    TConnectionPoint(IConnectionPointContainer* container, REFIID eventIid);

    // The sink as IDispatch, or null.
    TComPtr<IDispatch> Sink() const { return sink_; }
    // Calls the sink's method id; args in natural order (reversed for DISPPARAMS).
    // S_FALSE without a sink.
    HRESULT Fire(DISPID id, VARIANT* args = nullptr, UINT count = 0);
    // The control is gone: drop the sink and the container.
    void Detach();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID* iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer** container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections** connections) override;

private:
    ~TConnectionPoint() = default;
    TRefCount refs_;
    IConnectionPointContainer* container_;
    IID iid_;
    TComPtr<IDispatch> sink_;
    TComPtr<IUnknown> sinkUnknown_;
    DWORD cookie_ = 0;
    DWORD nextCookie_ = 1;
};

// Enumerates the given points (each held).
HRESULT EnumPoints(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out);

} // namespace win32com

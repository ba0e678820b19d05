/*
 * Links a control to at most one event sink and lets clients enumerate points and connections.
 * Advise stores the sink twice, as the event interface for Fire and as the IUnknown that
 * enumerators hand out, under a cookie that Unadvise must present. Enumerators work on snapshots
 * holding their own references, so later changes to a point do not reach them. Detach cuts the
 * point off from its container, because clients may keep the point alive longer.
 */
#include "platform/win32com/ConnectionPoint.h"

namespace win32com {

namespace {

// One enumerator type for connection points and connections.
template <class Enum, class Item, const IID& EnumIid>
class TEnumerator final : public Enum {
public:
    using Copy = void (*)(const Item& from, Item* to);
    using Clear = void (*)(Item& item);
    // Takes over the references already held by items; the destructor gives them back through
    // clear. The copy function must add a reference for the receiver.
    TEnumerator(std::vector<Item> items, Copy copy, Clear clear) : items_(std::move(items)), copy_(copy), clear_(clear) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (iid == IID_IUnknown || iid == EnumIid) {
            *ppv = static_cast<Enum*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        ULONG n = refs_.Drop();
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, Item* out, ULONG* fetched) override
    {
        // Only a request for at most one item may leave out fetched, since the return code then
        // tells whether it came.
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        // Running short is not an error: with three items and next_ at 2, Next(2) writes one item,
        // reports 1 and returns S_FALSE.
        for (; n < count && next_ < items_.size(); ++n, ++next_)
            copy_(items_[next_], &out[n]);
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        next_ += count;
        // Landing exactly on the end still succeeds: with three items and next_ at 2, Skip(1)
        // gives S_OK, while Skip(2) stops at 3 and gives S_FALSE.
        if (next_ > items_.size()) {
            next_ = items_.size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        next_ = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Enum** out) override
    {
        if (!out)
            return E_POINTER;
        std::vector<Item> copy(items_.size());
        // Each copied item gets its own reference, so the clone and this enumerator can be
        // released in either order.
        for (std::size_t i = 0; i < items_.size(); ++i)
            copy_(items_[i], &copy[i]);
        auto* e = new TEnumerator(std::move(copy), copy_, clear_);
        // The clone continues from the current position, not from the start.
        e->next_ = next_;
        *out = e;
        return S_OK;
    }

private:
    ~TEnumerator()
    {
        for (Item& item : items_)
            clear_(item);
    }
    TRefCount refs_;
    std::vector<Item> items_;
    std::size_t next_ = 0;
    Copy copy_;
    Clear clear_;
};

using TEnumPoints = TEnumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints>;
using TEnumConnections = TEnumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections>;

} // namespace

HRESULT EnumPoints(const std::vector<IConnectionPoint*>& points, IEnumConnectionPoints** out)
{
    if (!out)
        return E_POINTER;
    // The references are taken on a private copy, so the enumerator stays usable after the
    // caller's vector changes or goes away.
    std::vector<IConnectionPoint*> held(points);
    for (IConnectionPoint* p : held)
        p->AddRef();
    *out = new TEnumPoints(
        std::move(held), [](IConnectionPoint* const& from, IConnectionPoint** to) { *to = from; from->AddRef(); },
        [](IConnectionPoint*& p) { p->Release(); });
    return S_OK;
}

TConnectionPoint::TConnectionPoint(IConnectionPointContainer* container, REFIID eventIid)
    : container_(container), iid_(eventIid)
{
}

HRESULT TConnectionPoint::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
        *ppv = static_cast<IConnectionPoint*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TConnectionPoint::Release()
{
    ULONG n = refs_.Drop();
    if (n == 0)
        delete this;
    return n;
}

HRESULT TConnectionPoint::GetConnectionInterface(IID* iid)
{
    if (!iid)
        return E_POINTER;
    *iid = iid_;
    return S_OK;
}

HRESULT TConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container)
{
    if (!container)
        return E_POINTER;
    *container = container_;
    // After Detach the point still answers calls, but has no container to give.
    if (!container_)
        return E_UNEXPECTED;
    container_->AddRef();
    return S_OK;
}

HRESULT TConnectionPoint::Advise(IUnknown* sink, DWORD* cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    if (sink_)
        return CONNECT_E_ADVISELIMIT;
    TComPtr<IDispatch> events;
    // The sink must answer to the event interface itself; offering plain IDispatch under another
    // IID is not enough. The result is kept as IDispatch because events are fired through Invoke.
    if (FAILED(sink->QueryInterface(iid_, events.PutVoid())) || !events)
        return CONNECT_E_CANNOTCONNECT;
    sink_ = events;
    sinkUnknown_ = TComPtr<IUnknown>(sink);
    // Numbers start at 1 and move on with each connection: after the first sink leaves, the next
    // gets 2, so the old cookie 1 no longer disconnects anything.
    cookie_ = nextCookie_++;
    *cookie = cookie_;
    return S_OK;
}

HRESULT TConnectionPoint::Unadvise(DWORD cookie)
{
    if (!sink_ || cookie != cookie_)
        return CONNECT_E_NOCONNECTION;
    // Released last, so a sink that calls back from its Release finds the point empty.
    TComPtr<IDispatch> gone = sink_;
    sink_ = TComPtr<IDispatch>();
    sinkUnknown_ = TComPtr<IUnknown>();
    cookie_ = 0;
    return S_OK;
}

HRESULT TConnectionPoint::EnumConnections(IEnumConnections** connections)
{
    if (!connections)
        return E_POINTER;
    std::vector<CONNECTDATA> items;
    // Without a sink the enumerator is still created, just empty. With one, the reference added
    // here belongs to the item and is released by the clear function.
    if (sink_) {
        sinkUnknown_->AddRef();
        items.push_back(CONNECTDATA {sinkUnknown_.Get(), cookie_});
    }
    *connections = new TEnumConnections(
        std::move(items),
        [](const CONNECTDATA& from, CONNECTDATA* to) { *to = from; from.pUnk->AddRef(); },
        [](CONNECTDATA& c) { c.pUnk->Release(); });
    return S_OK;
}

HRESULT TConnectionPoint::Fire(DISPID id, VARIANT* args, UINT count)
{
    // A local reference keeps the sink alive through Invoke, even if its handler calls Unadvise or
    // the control detaches the point.
    TComPtr<IDispatch> sink = sink_;
    if (!sink)
        return S_FALSE;
    // DISPPARAMS carries the arguments last to first.
    std::vector<VARIANT> reversed(args, args + count);
    // For three arguments, slot 0 receives args[2] and slot 2 receives args[0]. The VARIANTs are
    // copied bitwise, so their contents still belong to the caller and are not cleared here.
    for (UINT i = 0; i < count; ++i)
        reversed[i] = args[count - 1 - i];
    DISPPARAMS params {reversed.data(), nullptr, count, 0};
    return sink->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr);
}

void TConnectionPoint::Detach()
{
    container_ = nullptr;
    // Holds the sink until the fields are empty, in the same order as Unadvise, so a callback
    // during its release sees no connection.
    TComPtr<IDispatch> gone = sink_;
    sink_ = TComPtr<IDispatch>();
    sinkUnknown_ = TComPtr<IUnknown>();
    cookie_ = 0;
}

} // namespace win32com

/*
 * Hosts a COM control inside a parent window and turns its failing HRESULTs into EOleError
 * exceptions. The constructor works in a fixed order: create the object, give it a site,
 * initialise it, set one property, connect the event sink, then activate it in place; Teardown
 * takes this apart again. Calls go out through TPixwell, while the control calls back into
 * TOleSite for its window and rectangle and into TEventSink for events. bounds_ is shared state:
 * the site hands it out and overwrites it, and Move shifts it. COM must already be initialised on
 * the thread that constructs a TPixwell.
 */
#include "app/win32/PixwellHost.h"

#include <atomic>
#include <cstdio>
#include <cstring>

using win32com::TComPtr;

std::string SystemMessage(HRESULT hr)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and writes its address into `text`, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 as they
    // are, because no arguments are supplied for them.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring s = n && text ? std::wstring(text, n) : std::wstring();
    // The buffer came from LocalAlloc inside FormatMessageW, so it goes back through LocalFree
    // once the string has its copy.
    if (text)
        LocalFree(text);
    // System messages usually end in a line break, which would split a message box or a longer
    // sentence built around the text.
    while (!s.empty() && (s.back() == L'\r' || s.back() == L'\n' || s.back() == L' '))
        s.pop_back();
    return win32com::WideToAnsi(s);
}

namespace {

// Prints eight padded hexadecimal digits: REGDB_E_CLASSNOTREG becomes "0x80040154". With the
// prefix and the terminator that takes 11 of the 16 bytes.
std::string HexCode(HRESULT hr)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}

// The error a failing call left: the control's description, else the system's text.
EOleError ErrorFor(HRESULT hr, const char* what)
{
    // Three sources are tried in turn, each only if the one before left the message empty. The
    // last one names the operation and the code, so the exception has a text even for a code the
    // system doesn't know.
    std::string message;
    TComPtr<IErrorInfo> info;
    // GetErrorInfo takes the calling thread's error object and clears it, so this has to run on
    // the thread of the failed call and before other COM calls can replace the object. With no
    // object set it returns S_FALSE, which the S_OK test rejects.
    if (GetErrorInfo(0, info.Put()) == S_OK && info) {
        BSTR d = nullptr;
        if (SUCCEEDED(info->GetDescription(&d)) && d)
            message = win32com::WideToAnsi(win32com::BstrView(d));
        // GetDescription passes ownership of the string to the caller; SysFreeString accepts null,
        // so no test is needed.
        SysFreeString(d);
    }
    if (message.empty())
        message = SystemMessage(hr);
    if (message.empty())
        message = std::string(what) + " failed with error " + HexCode(hr);
    return EOleError(message, hr);
}

} // namespace

// ---------------------------------------------------------------------------
// The container: one object is the client site, the in-place site and the
// frame. The frame has no menus or tools to merge; the control keeps its
// window where the window says.

class TOleSite final : public IOleClientSite, public IOleInPlaceSite, public IOleInPlaceFrame {
public:
    explicit TOleSite(TPixwell& host) : host_(host) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // Each base class has its own table of functions, so the pointer handed out must be cast
        // to the exact interface asked for. IUnknown goes through IOleClientSite every time, since
        // COM compares IUnknown pointers to tell whether two interfaces belong to one object.
        if (iid == IID_IUnknown || iid == IID_IOleClientSite)
            *ppv = static_cast<IOleClientSite*>(this);
        else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceSite)
            *ppv = static_cast<IOleInPlaceSite*>(this);
        else if (iid == IID_IOleInPlaceUIWindow || iid == IID_IOleInPlaceFrame)
            *ppv = static_cast<IOleInPlaceFrame*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The count is kept in a local because refs_ no longer exists after `delete this`.
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    // IOleClientSite
    HRESULT STDMETHODCALLTYPE SaveObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD, DWORD, IMoniker** m) override
    {
        if (m)
            *m = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetContainer(IOleContainer** c) override
    {
        if (c)
            *c = nullptr;
        return E_NOINTERFACE;
    }
    HRESULT STDMETHODCALLTYPE ShowObject() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnShowWindow(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RequestNewObjectLayout() override { return E_NOTIMPL; }

    // IOleWindow (shared by the site and the frame: both are the main window)
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* w) override
    {
        if (!w)
            return E_POINTER;
        *w = host_.parent_;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }

    // IOleInPlaceSite
    HRESULT STDMETHODCALLTYPE CanInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceActivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnUIActivate() override { return S_OK; }
    // Called by a control while it activates, to learn where to put its window and which frame it
    // belongs to. Each output pointer is tested, so a caller may leave out what it doesn't need.
    HRESULT STDMETHODCALLTYPE GetWindowContext(IOleInPlaceFrame** frame, IOleInPlaceUIWindow** doc, LPRECT pos,
                                               LPRECT clip, LPOLEINPLACEFRAMEINFO info) override
    {
        if (frame) {
            *frame = this;
            // The caller receives a counted reference and releases it when done; without this
            // AddRef that release would use up a reference held by someone else.
            AddRef();
        }
        // A null document window tells the control that the document window and the frame window
        // are the same.
        if (doc)
            *doc = nullptr;
        if (pos)
            *pos = host_.bounds_;
        // The clip rectangle is the parent's whole client area, so the control is cut off only at
        // the parent's edges.
        if (clip)
            GetClientRect(host_.parent_, clip);
        if (info) {
            info->fMDIApp = FALSE;
            // The frame is reported as the top-level window above parent_, which may itself be a
            // child window. GetWindow reports parent_, the window the control is placed in.
            info->hwndFrame = GetAncestor(host_.parent_, GA_ROOT);
            info->haccel = nullptr;
            info->cAccelEntries = 0;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Scroll(SIZE) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OnUIDeactivate(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInPlaceDeactivate() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DiscardUndoState() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE DeactivateAndUndo() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnPosRectChange(LPCRECT pos) override
    {
        // The control settled on another size (its resize negotiation): keep it.
        if (pos)
            host_.bounds_ = *pos;
        return S_OK;
    }

    // IOleInPlaceUIWindow / IOleInPlaceFrame
    HRESULT STDMETHODCALLTYPE GetBorder(LPRECT) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE RequestBorderSpace(LPCBORDERWIDTHS) override { return INPLACE_E_NOTOOLSPACE; }
    HRESULT STDMETHODCALLTYPE SetBorderSpace(LPCBORDERWIDTHS) override { return S_OK; }
    // The control passes its active object here, or null when it gives up that role. TranslateKey
    // offers keys to whatever is stored.
    HRESULT STDMETHODCALLTYPE SetActiveObject(IOleInPlaceActiveObject* active, LPCOLESTR) override
    {
        active_ = TComPtr<IOleInPlaceActiveObject>(active);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE InsertMenus(HMENU, LPOLEMENUGROUPWIDTHS) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetMenu(HMENU, HOLEMENU, HWND) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveMenus(HMENU) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetStatusText(LPCOLESTR) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG, WORD) override { return S_FALSE; }

    TComPtr<IOleInPlaceActiveObject> active_;

private:
    TPixwell& host_;
    // The count starts at 1 for the creator: the constructor's `new` owns that reference in site_,
    // and Teardown releases it.
    std::atomic<ULONG> refs_ {1};
};

// ---------------------------------------------------------------------------
// The event sink: IPixwellEvents through IDispatch, each DISPID to its field.

class TEventSink final : public IDispatch {
public:
    explicit TEventSink(TPixwell& host) : host_(&host) {}
    // The control may still hold a reference to the sink after the host is gone. With host_ null,
    // Invoke answers S_OK and touches nothing.
    void Detach() { host_ = nullptr; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // A connection point commonly asks the sink for the event interface by its own identifier.
        // That interface is called through IDispatch::Invoke, so the same pointer answers all
        // three.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID_IPixwellEvents) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        if (n)
            *n = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*,
                                     UINT*) override
    {
        if (!host_)
            return S_OK;
        TPixwell& h = *host_;
        // An event whose field is unassigned is ignored; so are the size
        // negotiations, which the window leaves to the control.
        switch (id) {
        case 2:
            if (h.OnClick)
                h.OnClick();
            break;
        case 7:
            if (h.OnDblClick)
                h.OnDblClick();
            break;
        case 16:
            if (h.OnResize)
                h.OnResize();
            break;
        case 4:
            // The argument is converted into a fresh VARIANT, so the caller's own stays unchanged
            // and VariantClear frees only the copy. A number 42 would arrive as L"42"; an argument
            // that can't become a string, or a call with another argument count, raises no event.
            if (h.OnReceive && params && params->cArgs == 1) {
                VARIANT text;
                VariantInit(&text);
                if (SUCCEEDED(VariantChangeType(&text, &params->rgvarg[0], 0, VT_BSTR)))
                    h.OnReceive(std::wstring(win32com::BstrView(text.bstrVal)));
                VariantClear(&text);
            }
            break;
        default:
            break;
        }
        return S_OK;
    }

private:
    TPixwell* host_;
    std::atomic<ULONG> refs_ {1};
};

// ---------------------------------------------------------------------------
// TPixwell

TPixwell::TPixwell(HWND parent, const RECT& rect) : parent_(parent), bounds_(rect)
{
    HRESULT hr = CoCreateInstance(CLSID_Pixwell, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER, IID_IOleObject,
                                  object_.PutVoid());
    if (FAILED(hr)) {
        std::string text = SystemMessage(hr);
        if (hr == REGDB_E_CLASSNOTREG || text.empty())
            text = "Class not registered (" + HexCode(hr) + "): the camera control pixwellcontrol.ocx is not "
                   "registered. SkyloomInstall registers it.";
        // site_ and sink_ are still null here, so there is nothing for Teardown to undo.
        throw EOleError(text, hr);
    }
    site_ = new TOleSite(*this);
    // The site is set before initialisation and activation, so the control can already ask its
    // container questions during both.
    object_->SetClientSite(site_);
    TComPtr<IPersistStreamInit> persist;
    // Initialising to the default state is optional: a control without this interface is used as
    // created.
    if (SUCCEEDED(object_->QueryInterface(IID_IPersistStreamInit, persist.PutVoid())) && persist)
        persist->InitNew();
    // The main form's stored look: a lowered inner bevel over the raised outer one.
    {
        VARIANT v;
        v.vt = VT_I4;
        v.lVal = 1;   // bvLowered
        // A property put through Invoke must carry its new value as an argument named
        // DISPID_PROPERTYPUT, which is why one argument and one named argument are passed. The
        // result is ignored, so a control that refuses the property still gets activated.
        DISPID put = DISPID_PROPERTYPUT;
        DISPPARAMS p {&v, &put, 1, 1};
        TComPtr<IDispatch> disp;
        if (SUCCEEDED(object_->QueryInterface(IID_IDispatch, disp.PutVoid())) && disp)
            disp->Invoke(3, IID_NULL, 0, DISPATCH_PROPERTYPUT, &p, nullptr, nullptr, nullptr);
    }

    // Events are optional too: without a connection point the control still activates, and sink_
    // stays null. Events raised before the constructor returns find the callbacks unassigned and
    // are dropped.
    TComPtr<IConnectionPointContainer> points;
    if (SUCCEEDED(object_->QueryInterface(IID_IConnectionPointContainer, points.PutVoid())) && points
        && SUCCEEDED(points->FindConnectionPoint(DIID_IPixwellEvents, eventPoint_.Put())) && eventPoint_) {
        sink_ = new TEventSink(*this);
        // A zero cookie marks "not connected", and Teardown then skips Unadvise. The sink itself
        // is kept and released there in either case.
        if (FAILED(eventPoint_->Advise(sink_, &sinkCookie_)))
            sinkCookie_ = 0;
    }

    // The control calls back into the site during this call, so parent_ and bounds_ must already
    // hold their values; the initialiser list sets them.
    hr = object_->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, site_, 0, parent_, &bounds_);
    if (FAILED(hr)) {
        // The error is read before Teardown, whose calls into the control could replace the
        // thread's error object. Teardown is called by hand because a constructor that throws
        // doesn't run its own destructor.
        const EOleError e = ErrorFor(hr, "In-place activation");
        Teardown();
        throw e;
    }
}

TPixwell::~TPixwell()
{
    Teardown();
}

// Takes the connections apart from the outside in: events first, then the method interface, the
// object, and last the site. Every step tests its member and empties it afterwards, so a
// half-built host can be torn down and a second call does nothing.
void TPixwell::Teardown()
{
    if (eventPoint_ && sinkCookie_)
        eventPoint_->Unadvise(sinkCookie_);
    sinkCookie_ = 0;
    eventPoint_ = TComPtr<IConnectionPoint>();
    if (sink_) {
        sink_->Detach();
        sink_->Release();
        sink_ = nullptr;
    }
    cameraIntf_ = TComPtr<IPixwell>();
    if (object_) {
        // Close comes while the site is still set, because a control leaving its in-place state
        // notifies its site. NOSAVE closes it without saving.
        object_->Close(OLECLOSE_NOSAVE);
        object_->SetClientSite(nullptr);
        object_ = TComPtr<IOleObject>();
    }
    if (site_) {
        // The stored active object belongs to the control, so the site lets go of it even if
        // someone else still holds the site.
        site_->active_ = TComPtr<IOleInPlaceActiveObject>();
        site_->Release();
        site_ = nullptr;
    }
}

// Fetches the method interface on first use and keeps it until Teardown. Callers borrow the
// pointer and must not release it.
IPixwell* TPixwell::CameraIntf()
{
    if (!cameraIntf_) {
        TComPtr<IDispatch> disp;
        HRESULT hr = object_->QueryInterface(IID_IDispatch, disp.PutVoid());
        if (SUCCEEDED(hr))
            hr = disp->QueryInterface(IID_IPixwell, cameraIntf_.PutVoid());
        if (FAILED(hr) || !cameraIntf_)
            throw ErrorFor(FAILED(hr) ? hr : E_NOINTERFACE, "IPixwell");
    }
    return cameraIntf_.Get();
}

// Only failure codes throw; success codes such as S_FALSE pass. Call it directly after the control
// call, since ErrorFor reads the thread's current error object.
void TPixwell::Check(HRESULT hr, const char* what)
{
    if (FAILED(hr))
        throw ErrorFor(hr, what);
}

void TPixwell::SendString(const std::wstring& DataString)
{
    BSTR s = win32com::MakeBstr(DataString);
    const HRESULT hr = CameraIntf()->SendString(s);
    // The string is freed before Check, which may throw and skip everything after it.
    SysFreeString(s);
    Check(hr, "SendString");
}

void TPixwell::CopyToClipboard() { Check(CameraIntf()->CopyToClipboard(), "CopyToClipboard"); }

void TPixwell::SaveToFile(const std::wstring& Filename)
{
    BSTR s = win32com::MakeBstr(Filename);
    const HRESULT hr = CameraIntf()->SaveToFile(s);
    SysFreeString(s);
    Check(hr, "SaveToFile");
}

// The number is cast to the control's enumeration as it is, with no range test here; a failing
// result from the control is thrown.
void TPixwell::OpenPort(int Port) { Check(CameraIntf()->OpenPort(static_cast<TxVirtualPort>(Port)), "OpenPort"); }
void TPixwell::ClosePort() { Check(CameraIntf()->ClosePort(), "ClosePort"); }
void TPixwell::SelectChannel(int Channel)
{
    Check(CameraIntf()->SelectChannel(static_cast<TxVirtualChannel>(Channel)), "SelectChannel");
}
void TPixwell::SingleCapture() { Check(CameraIntf()->SingleCapture(), "SingleCapture"); }
void TPixwell::AutoCapture() { Check(CameraIntf()->AutoCapture(), "AutoCapture"); }
void TPixwell::StopCapture() { Check(CameraIntf()->StopCapture(), "StopCapture"); }
void TPixwell::SetZoom(std::uint16_t Scale) { Check(CameraIntf()->SetZoom(Scale), "SetZoom"); }

std::int16_t TPixwell::IsConnected()
{
    TComPtr<IDispatch> disp;
    Check(object_->QueryInterface(IID_IDispatch, disp.PutVoid()), "IDispatch");
    DISPPARAMS none {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO ex {};
    // This call collects its error details in `ex` instead of the thread's error object, so a
    // failure is handled here and not by Check.
    const HRESULT hr = disp->Invoke(29, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, &ex, nullptr);
    if (FAILED(hr)) {
        std::string text = ex.bstrDescription ? win32com::WideToAnsi(win32com::BstrView(ex.bstrDescription)) : "";
        // The three strings now belong to the caller. They are freed after the description has
        // been copied into `text` and before the throw.
        SysFreeString(ex.bstrDescription);
        SysFreeString(ex.bstrSource);
        SysFreeString(ex.bstrHelpFile);
        throw EOleError(text.empty() ? "IsConnected: " + SystemMessage(hr) : text, hr);
    }
    std::int16_t value = 0;
    // A VT_BOOL is returned raw, and COM's true is -1, so callers should compare with 0 and not
    // with 1. Other types are converted in place to 16 bits: a long 1 gives 1, while 40000
    // overflows, the conversion fails and the result stays 0.
    if (result.vt == VT_BOOL)
        value = result.boolVal;
    else if (SUCCEEDED(VariantChangeType(&result, &result, 0, VT_I2)))
        value = result.iVal;
    VariantClear(&result);
    return value;
}

std::string TPixwell::PicturePixels()
{
    TComPtr<IDispatch> picture;
    // The picture interface is held as a plain IDispatch pointer because its property is read by
    // number through Invoke.
    Check(object_->QueryInterface(IID_IPixwellPicture, picture.PutVoid()), "IPixwellPicture");
    DISPPARAMS none {nullptr, nullptr, 0, 0};
    VARIANT result;
    VariantInit(&result);
    Check(picture->Invoke(1, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), "Pixels");
    std::string bytes;
    if ((result.vt & VT_ARRAY) && result.parray) {
        void* data = nullptr;
        // These starting values describe an empty range, so if the bounds can't be read the length
        // test fails and the result is an empty string.
        LONG lo = 0, hi = -1;
        SafeArrayGetLBound(result.parray, 1, &lo);
        SafeArrayGetUBound(result.parray, 1, &hi);
        if (hi >= lo && SUCCEEDED(SafeArrayAccessData(result.parray, &data))) {
            // The length counts elements and is used as a byte count, which relies on a
            // one-dimensional array of bytes. Bounds 0 to 69119 give 69120 bytes, which is 192 x
            // 120 x 3.
            bytes.assign(static_cast<const char*>(data), static_cast<std::size_t>(hi - lo + 1));
            // Access locks the array, and VariantClear can't destroy a locked one, so the lock is
            // released first.
            SafeArrayUnaccessData(result.parray);
        }
    }
    VariantClear(&result);
    return bytes;
}

HWND TPixwell::Window() const
{
    // Stays null when there is no object, when it has no in-place interface or when it reports no
    // window.
    HWND w = nullptr;
    TComPtr<IOleInPlaceObject> inplace;
    if (object_ && SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid())) && inplace)
        inplace->GetWindow(&w);
    return w;
}

// Keeps the size and changes only the corner: bounds (10, 20, 396, 260) are 386 x 240, so Move(0,
// 50) gives (0, 50, 386, 290). bounds_ is updated even if the control can't be told.
void TPixwell::Move(int left, int top)
{
    const int w = bounds_.right - bounds_.left, h = bounds_.bottom - bounds_.top;
    RECT r {left, top, left + w, top + h};
    bounds_ = r;
    TComPtr<IOleInPlaceObject> inplace;
    if (object_ && SUCCEEDED(object_->QueryInterface(IID_IOleInPlaceObject, inplace.PutVoid())) && inplace) {
        RECT clip;
        GetClientRect(parent_, &clip);
        inplace->SetObjectRects(&r, &clip);
    }
}

// Returns true only for S_OK, meaning the control used the key and the caller should not process
// it further. S_FALSE, an error or no active object gives false, and the message goes its normal
// way.
bool TPixwell::TranslateKey(MSG* msg)
{
    return site_ && site_->active_ && site_->active_->TranslateAccelerator(msg) == S_OK;
}

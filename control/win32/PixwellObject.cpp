// The shared link's headers first: <windows.h> would rename their members
// (SendMessage) in this file only.
#include "control/PixwellLinks.h"

#include "control/win32/PixwellObject.h"

#include "control/ControlChecks.h"
#include "control/PanelStream.h"
#include "control/win32/AboutDialog.h"
#include "platform/win32com/ErrorInfo.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

using namespace win32com;

namespace {

constexpr DWORD kMiscStatus = 0x32191;
// Three bytes per pixel. PictureBytes clears exactly this many bytes and get_Pixels allocates
// exactly this many, so both must go on using the same constant.
constexpr int kPictureBytes = TWinPixwell::PictureWidth * TWinPixwell::PictureHeight * 3;

// Automation's true is -1, not 1, so a C++ bool has to be mapped and not simply cast.
VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

// Converts in two passes, the first only measuring. The length is passed explicitly, so no
// terminator is counted in n. Empty text returns early because MultiByteToWideChar treats a length
// of zero as an error.
std::wstring Utf8ToWide(const std::string& s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

// Pixels per logical inch of the screen, for HIMETRIC extents.
int ScreenDpi(bool horizontal)
{
    HDC dc = GetDC(nullptr);
    int dpi = GetDeviceCaps(dc, horizontal ? LOGPIXELSX : LOGPIXELSY);
    ReleaseDC(nullptr, dc);
    // The fallback keeps the value usable as a divisor: with zero, the MulDiv in PixelsToHimetric
    // would return -1.
    return dpi > 0 ? dpi : 96;
}
// There are 2540 HIMETRIC units to the inch. At 96 dpi, 100 pixels become 100 * 2540 / 96 = 2646
// after rounding, and HimetricToPixels turns 2646 back into 100. MulDiv rounds to the nearest
// value, which keeps such round trips stable.
LONG PixelsToHimetric(int px, bool horizontal) { return MulDiv(px, 2540, ScreenDpi(horizontal)); }
int HimetricToPixels(LONG hm, bool horizontal) { return MulDiv(hm, ScreenDpi(horizontal), 2540); }

// What a property bag holds for each stored property.
enum class TBagKind { Int, Bool, Str, Ident, Color, Set };
struct TBagProperty {
    const char* name;
    TBagKind kind;
};
// Loading from a property bag asks for exactly these names, and the kind decides how the value is
// converted. Saving does not use the table but writes whatever SavePanelState returns, so a
// property added there also needs a row here to be read back.
constexpr TBagProperty BagProperties[] = {
    {"Left", TBagKind::Int}, {"Top", TBagKind::Int}, {"Width", TBagKind::Int}, {"Height", TBagKind::Int},
    {"Alignment", TBagKind::Ident}, {"AutoSize", TBagKind::Bool}, {"BevelInner", TBagKind::Ident},
    {"BevelOuter", TBagKind::Ident}, {"BevelWidth", TBagKind::Int}, {"BorderWidth", TBagKind::Int},
    {"BorderStyle", TBagKind::Ident}, {"Caption", TBagKind::Str}, {"Color", TBagKind::Color},
    {"Ctl3D", TBagKind::Bool}, {"UseDockManager", TBagKind::Bool}, {"DockSite", TBagKind::Bool},
    {"DragCursor", TBagKind::Int}, {"DragMode", TBagKind::Ident}, {"Enabled", TBagKind::Bool},
    {"FullRepaint", TBagKind::Bool}, {"Locked", TBagKind::Bool}, {"ParentColor", TBagKind::Bool},
    {"ParentCtl3D", TBagKind::Bool}, {"Visible", TBagKind::Bool}, {"DoubleBuffered", TBagKind::Bool},
    {"Cursor", TBagKind::Int}, {"Font.Name", TBagKind::Str}, {"Font.Height", TBagKind::Int},
    {"Font.Style", TBagKind::Set},
};

// "[fsBold,fsItalic]" and back.
std::string SetText(const std::vector<std::string>& set)
{
    // An empty set gives "[]", which ParseSet turns back into an empty list.
    std::string out = "[";
    for (std::size_t i = 0; i < set.size(); ++i)
        out += (i ? "," : "") + set[i];
    return out + "]";
}
// Brackets and spaces are stripped first, then the rest is split at commas. "[fsBold, fsItalic]"
// becomes "fsBold,fsItalic": the first pass finds the comma at 6 and takes "fsBold", the second
// starts at 7, finds no further comma, takes "fsItalic" and stops. Empty items, as in "a,,b", are
// left out.
std::vector<std::string> ParseSet(std::string text)
{
    std::vector<std::string> out;
    text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == '[' || c == ']' || c == ' '; }),
               text.end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (!item.empty())
            out.push_back(item);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return out;
}

// The picture as R, G, B bytes, rows top-down.
void PictureBytes(std::uint8_t* out)
{
    // Clearing first means that a missing picture comes out black, and so does the area that a
    // smaller bitmap does not cover.
    std::memset(out, 0, kPictureBytes);
    const platform::TBitmap* b = TPixwellPanelLink::Picture();
    if (!b)
        return;
    // A bitmap larger than the fixed picture size is cropped at the right and bottom, not scaled.
    const int w = std::min(b->width, TWinPixwell::PictureWidth), h = std::min(b->height, TWinPixwell::PictureHeight);
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* row = b->Row(y);
        // The output row always advances by the full picture width, even for a narrower bitmap, so
        // that each row starts where the reader of the array expects it.
        std::uint8_t* o = out + std::size_t(y) * TWinPixwell::PictureWidth * 3;
        // Each pixel is one 32-bit value with red in bits 16 to 23, green in 8 to 15 and blue in 0
        // to 7. For example 0x00102030 is written as 0x10, 0x20, 0x30.
        for (int x = 0; x < w; ++x) {
            *o++ = static_cast<std::uint8_t>(row[x] >> 16);
            *o++ = static_cast<std::uint8_t>(row[x] >> 8);
            *o++ = static_cast<std::uint8_t>(row[x]);
        }
    }
}

// Returns null while no shared links exist. The pointer is looked up anew for each use and is not
// owned by the caller, so every user has to test it.
TOCCamPicture* SharedPicture()
{
    TPixwellLinks* links = TPixwellLinks::Existing();
    return links ? links->Picture() : nullptr;
}

} // namespace

// The shared picture component's listener, handing on to the picture surface.
struct TPixwell::TPictureListener final : TOCCamPicture::TListener {
    // Registration happens only here. An instance made while there is no shared picture stays
    // unregistered, even if a picture appears later.
    explicit TPictureListener(TPixwellPictureSurface* s) : surface(s)
    {
        if (TOCCamPicture* p = SharedPicture())
            p->AddListener(this);
    }
    // The picture is looked up again, since it may have gone since registration. If it is still
    // there, it must forget this listener before the memory is freed.
    ~TPictureListener()
    {
        if (TOCCamPicture* p = SharedPicture())
            p->RemoveListener(this);
    }
    void PictureChange(int cellsArrived) override { surface->PictureChange(cellsArrived); }
    void PictureEnd(bool complete, int missingCells) override { surface->PictureEnd(complete, missingCells); }
    // Not owned: it points to the FPicture member of the control that owns this listener.
    TPixwellPictureSurface* surface;
};

// The font travels between the panel and an OLE font object.
void ApplyStoredFont(TWinPixwell& p, const TStoredFont& f)
{
    // Whatever the stored font lacks keeps the panel's present value; the four style flags are
    // replaced together or not at all. The stored pixel height has the opposite sign to the
    // panel's, so a stored 11 is set as -11.
    p.SetFont(f.hasName ? AnsiToWide(f.name) : p.FontName(), f.hasHeight ? -f.pixelHeight : p.FontHeight(),
              f.hasStyle ? f.bold : p.FontBold(), f.hasStyle ? f.italic : p.FontItalic(),
              f.hasStyle ? f.underline : p.FontUnderline(), f.hasStyle ? f.strikeOut : p.FontStrikeOut());
}

// ===========================================================================

TPixwell::TPixwell()
    : FPanel(std::make_unique<TWinPixwell>())
    , FDispatch(1, IID_IPixwell, Source)
    , FPicture(this)
    , FFontLink(win32com::TComPtr<TFontLink>::Adopt(new TFontLink(this)))
    , FEventPoint(TComPtr<TConnectionPoint>::Adopt(new TConnectionPoint(this, DIID_IPixwellEvents)))
    , FPictureEventPoint(TComPtr<TConnectionPoint>::Adopt(new TConnectionPoint(this, DIID_IPixwellPictureEvents)))
{
    // The panel's callbacks capture this control and turn its notices into events; the numbers
    // passed to FireEvent are the dispatch ids of the event interface.
    FPanel->OnCanResize = [this](int& w, int& h, bool& r) { PanelCanResize(w, h, r); };
    FPanel->OnConstrainedResize = [this](int& a, int& b, int& c, int& d) { PanelConstrainedResize(a, b, c, d); };
    FPanel->OnClick = [this] { FireEvent(2); };
    FPanel->OnDblClick = [this] { FireEvent(7); };
    FPanel->OnResize = [this] { FireEvent(16); };
    // The view only borrows the bitmap's pixels. It is built afresh on each call, so a bitmap that
    // was replaced in between is not used by mistake. An empty view stands for no picture.
    FPanel->PictureSource = [] {
        const platform::TBitmap* b = TPixwellPanelLink::Picture();
        return b ? TPictureView {b->width, b->height, b->pixels.data()} : TPictureView {};
    };
    // The panel's side of the link: one port reference (a quiet open) and
    // the image's two bindings, which the control made last holds.
    FLink = std::make_unique<TPixwellPanelLink>(
        FPanel.get(),
        [this](platform::TObject* Sender) {
            // The sender is checked so that only notices from the image redraw it.
            if (TPixwellPanelLink::IsImage(Sender))
                FPanel->DrawImage();
        },
        [this](platform::TObject*, const std::string& Msg) { PanelMessage(Msg); });
    // The finished count belongs to the shared picture, which may have served other controls
    // already. Its value now becomes the zero point for PictureSerial().
    if (TOCCamPicture* p = SharedPicture())
        FFinishedAtCreation = p->Finished();
    // Built after FLink, because the listener registers only if the shared picture can be found at
    // this moment.
    FPictureListener = std::make_unique<TPictureListener>(&FPicture);
}

// Counts the pictures finished since this control was made. If the shared count was 7 at creation
// and is 9 now, the serial is 2. Without a shared picture it is 0.
LONG TPixwell::PictureSerial() const
{
    TOCCamPicture* p = SharedPicture();
    return p ? static_cast<LONG>(p->Finished() - FFinishedAtCreation) : 0;
}

// The connection points and the font link are counted separately, so clients may still hold them
// after the control is gone; they are detached first. The listener and the link follow before the
// panel window is destroyed, since the link was given a pointer to the panel and picture notices
// must not arrive during the teardown.
TPixwell::~TPixwell()
{
    FEventPoint->Detach();
    FPictureEventPoint->Detach();
    FFontLink->Detach();
    FPictureListener.reset();
    FLink.reset();
    FPanel->Destroy();
}

HRESULT TPixwell::Create(REFIID iid, void** ppv)
{
    TPixwell* obj = new (std::nothrow) TPixwell();
    if (!obj)
        return E_OUTOFMEMORY;
    HRESULT hr = obj->QueryInterface(iid, ppv);
    // Gives up the creator's own reference. After a successful QueryInterface the caller's
    // reference is the one that remains; after a failed one this call deletes the object.
    obj->Release();
    return hr;
}

// IUnknown is always answered with the same IPixwell pointer, because COM clients compare that
// pointer to tell whether two interfaces belong to one object. The casts matter: every interface
// base has its own vtable pointer, so a bare this would hand out the wrong one. IPixwellPicture
// comes from the FPicture member, which shares this object's reference count.
HRESULT TPixwell::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IPixwell)
        *ppv = static_cast<IPixwell*>(this);
    else if (iid == IID_IPixwellPicture)
        *ppv = static_cast<IPixwellPicture*>(&FPicture);
    else if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2)
        *ppv = static_cast<IProvideClassInfo2*>(this);
    else if (iid == IID_IConnectionPointContainer)
        *ppv = static_cast<IConnectionPointContainer*>(this);
    else if (iid == IID_IOleObject)
        *ppv = static_cast<IOleObject*>(this);
    else if (iid == IID_IOleWindow || iid == IID_IOleInPlaceObject)
        *ppv = static_cast<IOleInPlaceObject*>(this);
    else if (iid == IID_IOleInPlaceActiveObject)
        *ppv = static_cast<IOleInPlaceActiveObject*>(this);
    else if (iid == IID_IOleControl)
        *ppv = static_cast<IOleControl*>(this);
    else if (iid == IID_IViewObject || iid == IID_IViewObject2)
        *ppv = static_cast<IViewObject2*>(this);
    else if (iid == IID_IPersist || iid == IID_IPersistStreamInit)
        *ppv = static_cast<IPersistStreamInit*>(this);
    else if (iid == IID_IPersistStream)
        // The same methods, less InitNew: hosts that know only the older interface.
        *ppv = static_cast<IPersistStreamInit*>(this);
    else if (iid == IID_IPersistPropertyBag)
        *ppv = static_cast<IPersistPropertyBag*>(this);
    else if (iid == IID_IPersistStorage)
        *ppv = static_cast<IPersistStorage*>(this);
    else if (iid == IID_ISpecifyPropertyPages)
        *ppv = static_cast<ISpecifyPropertyPages*>(this);
    else if (iid == IID_ISupportErrorInfo)
        *ppv = static_cast<ISupportErrorInfo*>(this);
    if (!*ppv)
        return E_NOINTERFACE;
    // One reference for whichever interface was chosen above; every path that found one ends here.
    AddRef();
    return S_OK;
}

ULONG TPixwell::Release()
{
    // The count is kept in a local because no member may be read once the object has deleted
    // itself.
    ULONG n = FRefs.Drop();
    if (n == 0)
        delete this;
    return n;
}

// Runs the body of an interface method and turns C++ exceptions into an HRESULT with error
// information, since exceptions must not cross a COM boundary. The iid names the interface the
// error is reported for. Output pointers are tested before Guard is entered, so a body may write
// through them.
HRESULT TPixwell::Guard(REFIID iid, const std::function<void()>& body)
{
    // A host that lets go of the control inside the call (from an event)
    // destroys it only when the call is done.
    AddRef();
    HRESULT hr = S_OK;
    // The order of the handlers matters: invalid_argument and bad_alloc both derive from
    // std::exception and would be reported as plain E_FAIL if that handler came first.
    try {
        body();
    } catch (const std::invalid_argument& e) {
        hr = ReturnError(E_INVALIDARG, Utf8ToWide(e.what()), iid, Source);
    } catch (const std::bad_alloc&) {
        hr = ReturnError(E_OUTOFMEMORY, L"Out of memory", iid, Source);
    } catch (const std::exception& e) {
        hr = ReturnError(E_FAIL, Utf8ToWide(e.what()), iid, Source);
    } catch (...) {
        hr = ReturnError(E_FAIL, L"Unexpected error in the camera control", iid, Source);
    }
    // This may delete the control, so only the local hr is used after it.
    Release();
    return hr;
}

// Contains a return statement, so it belongs at the top of a method that returns an HRESULT. It
// reports the error for IPixwell; the picture interface makes its own test with its own iid.
#define PIXWELL_OUT(Value)                                                                                   \
    if (!(Value))                                                                                            \
        return ReturnError(E_POINTER, L"The output parameter is null", IID_IPixwell, Source);

// ---- IDispatch

HRESULT TPixwell::GetTypeInfoCount(UINT* count) { return FDispatch.GetTypeInfoCount(count); }
HRESULT TPixwell::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) { return FDispatch.GetTypeInfo(index, lcid, info); }
HRESULT TPixwell::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)
{
    return FDispatch.GetIDsOfNames(riid, names, count, lcid, ids);
}
HRESULT TPixwell::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excepinfo, UINT* argErr)
{
    // Guard protects only the inner method. FDispatch is a member of this object and is still
    // running when that method returns, so a reference is needed around the whole dispatch as
    // well.
    AddRef();
    HRESULT hr = FDispatch.Invoke(static_cast<IPixwell*>(this), id, riid, lcid, flags, params, result, excepinfo, argErr);
    Release();
    return hr;
}

// ---- IPixwell

HRESULT TPixwell::get_Alignment(TxAlignment* Value)
{
    PIXWELL_OUT(Value);
    // The cast relies on the panel's enum and the interface's enum having the same numeric values
    // in the same order. This holds for the other enum properties below too.
    return Guard(IID_IPixwell, [&] { *Value = static_cast<TxAlignment>(FPanel->Alignment()); });
}
HRESULT TPixwell::put_Alignment(TxAlignment Value)
{
    return Guard(IID_IPixwell, [&] {
        // The check comes before the cast and before Changed(), so a value it rejects by throwing
        // alters neither the panel nor the dirty flag. The other enum setters keep the same order.
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 3, "TxAlignment");
        FPanel->SetAlignment(static_cast<TAlignment>(Value));
        Changed();
    });
}
HRESULT TPixwell::get_AutoSize(VARIANT_BOOL* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = ToVariantBool(FPanel->AutoSize()); });
}
HRESULT TPixwell::put_AutoSize(VARIANT_BOOL Value)
{
    // Any value other than zero counts as true, so callers that pass 1 instead of VARIANT_TRUE
    // also work.
    return Guard(IID_IPixwell, [&] { FPanel->SetAutoSize(Value != 0); Changed(); });
}
HRESULT TPixwell::get_BevelInner(TxBevelCut* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = static_cast<TxBevelCut>(FPanel->BevelInner()); });
}
HRESULT TPixwell::put_BevelInner(TxBevelCut Value)
{
    return Guard(IID_IPixwell, [&] {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 4, "TxBevelCut");
        FPanel->SetBevelInner(static_cast<TBevelCut>(Value));
        Changed();
    });
}
HRESULT TPixwell::get_BevelOuter(TxBevelCut* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = static_cast<TxBevelCut>(FPanel->BevelOuter()); });
}
HRESULT TPixwell::put_BevelOuter(TxBevelCut Value)
{
    return Guard(IID_IPixwell, [&] {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 4, "TxBevelCut");
        FPanel->SetBevelOuter(static_cast<TBevelCut>(Value));
        Changed();
    });
}
HRESULT TPixwell::get_BorderStyle(TxBorderStyle* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = static_cast<TxBorderStyle>(FPanel->BorderStyle()); });
}
HRESULT TPixwell::put_BorderStyle(TxBorderStyle Value)
{
    return Guard(IID_IPixwell, [&] {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 2, "TxBorderStyle");
        FPanel->SetBorderStyle(static_cast<TBorderStyle>(Value));
        Changed();
    });
}
HRESULT TPixwell::get_Caption(BSTR* Value)
{
    PIXWELL_OUT(Value);
    *Value = nullptr;
    return Guard(IID_IPixwell, [&] {
        std::wstring text = AnsiToWide(FPanel->Caption());
        *Value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        // A failed allocation is thrown so that Guard reports E_OUTOFMEMORY. On success the caller
        // owns the string and frees it with SysFreeString.
        if (!*Value)
            throw std::bad_alloc();
    });
}
HRESULT TPixwell::put_Caption(BSTR Value)
{
    return Guard(IID_IPixwell, [&] { FPanel->SetCaption(WideToAnsi(BstrView(Value))); Changed(); });
}
HRESULT TPixwell::get_Color(OLE_COLOR* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = FPanel->Color(); });
}
HRESULT TPixwell::put_Color(OLE_COLOR Value)
{
    return Guard(IID_IPixwell, [&] { FPanel->SetColor(Value); Changed(); });
}

// Defines the getter and setter of one boolean property. The name is pasted into both, so the
// panel must have a method called Name() and one called SetName() with exactly that spelling.
#define PIXWELL_BOOL_PROPERTY(Name)                                                                          \
    HRESULT TPixwell::get_##Name(VARIANT_BOOL* Value)                                                        \
    {                                                                                                        \
        PIXWELL_OUT(Value);                                                                                  \
        return Guard(IID_IPixwell, [&] { *Value = ToVariantBool(FPanel->Name()); });                         \
    }                                                                                                        \
    HRESULT TPixwell::put_##Name(VARIANT_BOOL Value)                                                         \
    {                                                                                                        \
        return Guard(IID_IPixwell, [&] { FPanel->Set##Name(Value != 0); Changed(); });                       \
    }

PIXWELL_BOOL_PROPERTY(Ctl3D)
PIXWELL_BOOL_PROPERTY(UseDockManager)
PIXWELL_BOOL_PROPERTY(DockSite)
PIXWELL_BOOL_PROPERTY(Enabled)
PIXWELL_BOOL_PROPERTY(FullRepaint)
PIXWELL_BOOL_PROPERTY(Locked)
PIXWELL_BOOL_PROPERTY(ParentColor)
PIXWELL_BOOL_PROPERTY(ParentCtl3D)
PIXWELL_BOOL_PROPERTY(Visible)
PIXWELL_BOOL_PROPERTY(DoubleBuffered)

HRESULT TPixwell::get_DragCursor(short* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = FPanel->DragCursor(); });
}
HRESULT TPixwell::put_DragCursor(short Value)
{
    return Guard(IID_IPixwell, [&] { FPanel->SetDragCursor(Value); Changed(); });
}
HRESULT TPixwell::get_DragMode(TxDragMode* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = static_cast<TxDragMode>(FPanel->DragMode()); });
}
HRESULT TPixwell::put_DragMode(TxDragMode Value)
{
    return Guard(IID_IPixwell, [&] {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 2, "TxDragMode");
        FPanel->SetDragMode(static_cast<TDragMode>(Value));
        Changed();
    });
}

HRESULT TPixwell::get_Font(IFontDisp** Value)
{
    PIXWELL_OUT(Value);
    *Value = nullptr;
    return Guard(IID_IPixwell, [&] {
        // A new OLE font object with the panel's font; put applies one back.
        FONTDESC fd {};
        fd.cbSizeofstruct = sizeof(fd);
        std::wstring name = FPanel->FontName();
        // The descriptor only points into the local string, which therefore has to live until
        // OleCreateFontIndirect has returned.
        fd.lpstrName = name.data();
        // Points from the character height in pixels.
        const int px = FPanel->FontHeight() < 0 ? -FPanel->FontHeight() : FPanel->FontHeight();
        // The size is a currency value, scaled by 10000. At 96 dpi a height of 11 pixels gives 11
        // * 72 / 96 = 8 points after rounding, stored as 80000. PutFont turns 8 points back into
        // 11 pixels.
        fd.cySize.int64 = static_cast<LONGLONG>(MulDiv(px, 72, ScreenDpi(false))) * 10000;
        fd.sWeight = static_cast<SHORT>(FPanel->FontBold() ? FW_BOLD : FW_NORMAL);
        fd.sCharset = DEFAULT_CHARSET;
        fd.fItalic = FPanel->FontItalic();
        fd.fUnderline = FPanel->FontUnderline();
        fd.fStrikethrough = FPanel->FontStrikeOut();
        HRESULT hr = OleCreateFontIndirect(&fd, IID_IFontDisp, reinterpret_cast<void**>(Value));
        if (FAILED(hr))
            throw std::runtime_error("Cannot create the font object");
        // The returned object stays live: FFontLink listens to it, so when a client changes it,
        // the change is applied to the panel. Only the font handed out last is followed. A font
        // object without IFont is still returned, but not followed.
        TComPtr<IFont> font;
        if (SUCCEEDED((*Value)->QueryInterface(IID_IFont, font.PutVoid())))
            FFontLink->Follow(font.Get());
    });
}
// The common end of put_Font, putref_Font and the font link's change notice. It copies the font's
// values into the panel and keeps no reference to the font object. A null or an object that is not
// a font is thrown as invalid_argument and reaches the caller as E_INVALIDARG.
HRESULT TPixwell::PutFont(IUnknown* font)
{
    return Guard(IID_IPixwell, [&] {
        if (!font)
            throw std::invalid_argument("No font was given");
        TComPtr<IFont> f;
        if (FAILED(font->QueryInterface(IID_IFont, f.PutVoid())) || !f)
            throw std::invalid_argument("The value is not a font");
        // The presets stand for whatever a getter does not deliver: an empty name or a zero size
        // makes the call below keep the panel's own face or height.
        BSTR name = nullptr;
        CY size {};
        BOOL bold = FALSE, italic = FALSE, underline = FALSE, strike = FALSE;
        f->get_Name(&name);
        f->get_Size(&size);
        f->get_Bold(&bold);
        f->get_Italic(&italic);
        f->get_Underline(&underline);
        f->get_Strikethrough(&strike);
        std::wstring face(BstrView(name));
        SysFreeString(name);
        // Works in whole points: a size of 90000 is 9 points, which at 96 dpi is 9 * 96 / 72 = 12
        // pixels. The panel takes it as -12, the negative sign meaning character height.
        const int px = MulDiv(static_cast<int>(size.int64 / 10000), ScreenDpi(false), 72);
        FPanel->SetFont(face.empty() ? FPanel->FontName() : face, px > 0 ? -px : FPanel->FontHeight(), bold, italic,
                        underline, strike);
        Changed();
    });
}
HRESULT TPixwell::put_Font(IFontDisp* Value) { return PutFont(Value); }
// Here the font arrives through a second level of pointer. A null outer pointer is E_POINTER,
// while a null font inside it goes on to PutFont and is refused there as an invalid argument.
HRESULT TPixwell::putref_Font(IFontDisp** Value)
{
    if (!Value)
        return ReturnError(E_POINTER, L"The font parameter is null", IID_IPixwell, Source);
    return PutFont(*Value);
}
HRESULT TPixwell::get_VisibleDockClientCount(LONG* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = FPanel->VisibleDockClientCount(); });
}
HRESULT TPixwell::get_Cursor(short* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = FPanel->Cursor(); });
}
HRESULT TPixwell::put_Cursor(short Value)
{
    return Guard(IID_IPixwell, [&] { FPanel->SetCursor(Value); Changed(); });
}
HRESULT TPixwell::AboutBox()
{
    return Guard(IID_IPixwell, [&] {
        // The dialog is owned by the top-level window, so that the whole host window is disabled
        // while it is open and not just the control. Before the control has a window, the thread's
        // active window takes that place.
        HWND owner = FPanel->Window() ? GetAncestor(FPanel->Window(), GA_ROOT) : GetActiveWindow();
        ShowAboutBox(owner);
    });
}
HRESULT TPixwell::SendString(BSTR DataString)
{
    return Guard(IID_IPixwell, [&] { FLink->SendString(WideToAnsi(BstrView(DataString))); });
}
HRESULT TPixwell::CopyToClipboard()
{
    return Guard(IID_IPixwell, [&] { FLink->CopyToClipboard(); });
}
HRESULT TPixwell::SaveToFile(BSTR Filename)
{
    return Guard(IID_IPixwell, [&] {
        FLink->SaveToFile(controlchecks::Latin1FileName(BstrView(Filename)));
    });
}
HRESULT TPixwell::OpenPort(TxVirtualPort Port)
{
    return Guard(IID_IPixwell, [&] {
        auto v = static_cast<std::int32_t>(Port);
        controlchecks::CheckPort(v);
        FLink->OpenPort(static_cast<TComPort>(v));
    });
}
HRESULT TPixwell::ClosePort()
{
    // Whether the device closed shows in IsConnected, not here.
    return Guard(IID_IPixwell, [&] { FLink->ClosePort(); });
}
HRESULT TPixwell::SelectChannel(TxVirtualChannel Channel)
{
    return Guard(IID_IPixwell, [&] {
        auto v = static_cast<std::int32_t>(Channel);
        controlchecks::CheckChannel(v);
        FLink->SelectChannel(static_cast<TOCChannel>(v));
    });
}
HRESULT TPixwell::SingleCapture()
{
    return Guard(IID_IPixwell, [&] { FLink->SingleCapture(); });
}
HRESULT TPixwell::AutoCapture()
{
    return Guard(IID_IPixwell, [&] { FLink->AutoCapture(); });
}
HRESULT TPixwell::StopCapture()
{
    return Guard(IID_IPixwell, [&] { FLink->StopCapture(); });
}
HRESULT TPixwell::get_IsConnected(VARIANT_BOOL* Value)
{
    PIXWELL_OUT(Value);
    return Guard(IID_IPixwell, [&] { *Value = ToVariantBool(FLink->Connected()); });
}
HRESULT TPixwell::SetZoom(USHORT Scale)
{
    // Unlike the property setters, this does not call Changed(), so a zoom alone does not make the
    // control dirty.
    return Guard(IID_IPixwell, [&] { FPanel->SetZoom(Scale); });
}

// ---- Events

void TPixwell::FireEvent(DISPID id, VARIANT* args, UINT count)
{
    // A container may hold events back (while it loads, for one).
    if (FFreezeCount > 0 || !FEventPoint->Sink())
        return;
    // The handler may drop the container's last reference, and the counter below must still be
    // valid afterwards. FFiring goes up for each event in progress, so it also counts nested ones.
    // Events refused above are lost, not queued for later.
    AddRef();
    ++FFiring;
    FEventPoint->Fire(id, args, count);
    --FFiring;
    Release();
}

void TPixwell::PanelCanResize(int& w, int& h, bool& resize)
{
    // Leaving here keeps the proposed size and the resize flag as the panel passed them in.
    if (FFreezeCount > 0 || !FEventPoint->Sink())
        return;
    // By-reference arguments need LONG and VARIANT_BOOL storage, so the values travel through
    // locals. The handler writes into these, and after the event they are copied back for the
    // panel to use.
    LONG tw = w, th = h;
    VARIANT_BOOL tr = ToVariantBool(resize);
    VARIANT args[3];
    args[0].vt = VT_I4 | VT_BYREF;
    args[0].plVal = &tw;
    args[1].vt = VT_I4 | VT_BYREF;
    args[1].plVal = &th;
    args[2].vt = VT_BOOL | VT_BYREF;
    args[2].pboolVal = &tr;
    FireEvent(1, args, 3);
    w = tw;
    h = th;
    resize = tr != 0;
}

void TPixwell::PanelConstrainedResize(int& minW, int& minH, int& maxW, int& maxH)
{
    if (FFreezeCount > 0 || !FEventPoint->Sink())
        return;
    // The same exchange by reference for the four limits. The index in this array ties each limit
    // to its argument, so the copy back below has to follow the same order.
    LONG t[4] = {minW, minH, maxW, maxH};
    VARIANT args[4];
    for (int i = 0; i < 4; ++i) {
        args[i].vt = VT_I4 | VT_BYREF;
        args[i].plVal = &t[i];
    }
    FireEvent(3, args, 4);
    minW = t[0];
    minH = t[1];
    maxW = t[2];
    maxH = t[3];
}

void TPixwell::PanelMessage(const std::string& text)
{
    // Tested here as well as in FireEvent, so that no string is converted or allocated when nobody
    // listens.
    if (FFreezeCount > 0 || !FEventPoint->Sink())
        return;
    std::wstring wide = AnsiToWide(text);
    VARIANT arg;
    arg.vt = VT_BSTR;
    arg.bstrVal = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
    FireEvent(4, &arg, 1);
    // The sender keeps ownership of an event's input arguments, so the string is freed once all
    // handlers have returned.
    SysFreeString(arg.bstrVal);
}

// Picture events have a connection point of their own but obey the same freeze count as the
// panel's events.
void TPixwell::FirePictureEvent(DISPID id, VARIANT* args, UINT count)
{
    if (FFreezeCount > 0 || !FPictureEventPoint->Sink())
        return;
    AddRef();
    FPictureEventPoint->Fire(id, args, count);
    Release();
}

// ---- IProvideClassInfo2

HRESULT TPixwell::GetClassInfo(ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    // The 1.1 class lists the picture interfaces too.
    *info = ModuleTypeInfo(2, CLSID_Pixwell);
    return *info ? S_OK : TYPE_E_CANTLOADLIBRARY;
}

HRESULT TPixwell::GetGUID(DWORD kind, GUID* guid)
{
    if (!guid)
        return E_POINTER;
    // Only the default event interface can be asked for here. The picture events are a second
    // source, which clients reach through FindConnectionPoint with its interface id.
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = DIID_IPixwellEvents;
    return S_OK;
}

// ---- IConnectionPointContainer

HRESULT TPixwell::EnumConnectionPoints(IEnumConnectionPoints** points)
{
    return EnumPoints({FEventPoint.Get(), FPictureEventPoint.Get()}, points);
}

// The pointer handed out carries its own reference. For an unknown interface the output stays
// null.
HRESULT TPixwell::FindConnectionPoint(REFIID iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (iid == DIID_IPixwellEvents)
        *point = FEventPoint.Get();
    else if (iid == DIID_IPixwellPictureEvents)
        *point = FPictureEventPoint.Get();
    else
        return CONNECT_E_NOCONNECTION;
    (*point)->AddRef();
    return S_OK;
}

// ---- IOleObject

HRESULT TPixwell::SetClientSite(IOleClientSite* site)
{
    // Passing null clears the site. InPlaceActivate can fill it in later from the site given with
    // a verb.
    FClientSite = TComPtr<IOleClientSite>(site);
    return S_OK;
}

// Without a site this still succeeds, so the caller has to test the pointer and not just the
// result.
HRESULT TPixwell::GetClientSite(IOleClientSite** site)
{
    if (!site)
        return E_POINTER;
    *site = FClientSite.Get();
    if (*site)
        (*site)->AddRef();
    return S_OK;
}

HRESULT TPixwell::SetHostNames(LPCOLESTR, LPCOLESTR) { return S_OK; }

HRESULT TPixwell::Close(DWORD saveOption)
{
    // The container may release the control during any of the calls below; this reference keeps
    // the members valid until the end.
    AddRef();
    InPlaceDeactivate();
    // Both save options save without asking the user. With OLECLOSE_NOSAVE, or when nothing has
    // changed, SaveObject is not called.
    if (FDirty && FClientSite && (saveOption == OLECLOSE_SAVEIFDIRTY || saveOption == OLECLOSE_PROMPTSAVE))
        FClientSite->SaveObject();
    if (FAdviseHolder)
        FAdviseHolder->SendOnClose();
    Release();
    return S_OK;
}

HRESULT TPixwell::SetMoniker(DWORD, IMoniker*) { return E_NOTIMPL; }
HRESULT TPixwell::GetMoniker(DWORD, DWORD, IMoniker** moniker)
{
    if (moniker)
        *moniker = nullptr;
    return E_NOTIMPL;
}
HRESULT TPixwell::InitFromData(IDataObject*, BOOL, DWORD) { return E_NOTIMPL; }
HRESULT TPixwell::GetClipboardData(DWORD, IDataObject** data)
{
    if (data)
        *data = nullptr;
    return E_NOTIMPL;
}

HRESULT TPixwell::DoVerb(LONG verb, LPMSG, IOleClientSite* site, LONG, HWND parent, LPCRECT rect)
{
    switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_UIACTIVATE:
        return InPlaceActivate(verb, site, parent, rect);
    case OLEIVERB_HIDE:
        if (FPanel->Window())
            ShowWindow(FPanel->Window(), SW_HIDE);
        return S_OK;
    case OLEIVERB_PROPERTIES:
        // No property pages.
        return E_NOTIMPL;
    default:
        // Negative numbers are verbs defined by OLE, so those not handled, such as OLEIVERB_OPEN
        // (-2), are refused with an error. A positive number would be a verb of the control's own;
        // it gets a success code that says the verb is invalid.
        return verb < 0 ? E_NOTIMPL : OLEOBJ_S_INVALIDVERB;
    }
}

// Brings the control to the in-place active state and, for the UI verb, on to the UI active state.
// Each step is skipped if it was done before, so repeated verbs only show the window again. A site
// passed with the verb is used only when none has been set.
HRESULT TPixwell::InPlaceActivate(LONG verb, IOleClientSite* site, HWND parent, LPCRECT rect)
{
    if (!FClientSite && site)
        FClientSite = TComPtr<IOleClientSite>(site);
    if (!FClientSite)
        return E_UNEXPECTED;
    if (!FInPlaceActive) {
        TComPtr<IOleInPlaceSite> ips;
        if (FAILED(FClientSite->QueryInterface(IID_IOleInPlaceSite, ips.PutVoid())) || !ips)
            return E_FAIL;
        // S_FALSE means no here although it is a success code, so the test is against S_OK and not
        // FAILED.
        if (ips->CanInPlaceActivate() != S_OK)
            return E_FAIL;
        ips->OnInPlaceActivate();
        FInPlaceSite = ips;
        FInPlaceActive = true;
        HWND host = parent;
        // The site's own window is preferred as the parent; the one passed with the verb serves if
        // the site gives none.
        if (FAILED(ips->GetWindow(&host)) || !host)
            host = parent;
        TComPtr<IOleInPlaceFrame> frame;
        TComPtr<IOleInPlaceUIWindow> doc;
        // Starts with the panel's own size. The site normally overwrites it; if it cannot, the
        // rectangle passed with the verb is used, and without that this one stays.
        RECT pos {0, 0, FPanel->Width(), FPanel->Height()}, clip = pos;
        OLEINPLACEFRAMEINFO info {};
        info.cb = sizeof(info);
        if (FAILED(ips->GetWindowContext(frame.Put(), doc.Put(), &pos, &clip, &info)) && rect)
            pos = *rect;
        // The site has already been told of the activation, so a failure has to undo it: the state
        // is cleared and the site gets the matching deactivation. The local pointer still holds
        // the site after the member is emptied.
        if (!FPanel->Create(host, pos)) {
            FInPlaceActive = false;
            FInPlaceSite = TComPtr<IOleInPlaceSite>();
            ips->OnInPlaceDeactivate();
            return E_FAIL;
        }
        // The size the negotiation settled on, when it is not the one asked for.
        RECT now {FPanel->Left(), FPanel->Top(), FPanel->Left() + FPanel->Width(), FPanel->Top() + FPanel->Height()};
        if (!EqualRect(&now, &pos))
            ips->OnPosRectChange(&now);
    }
    // SW_SHOWNA shows the window without activating it, so the focus stays where it is unless UI
    // activation follows.
    if (FPanel->Visible())
        ShowWindow(FPanel->Window(), SW_SHOWNA);
    if (verb == OLEIVERB_UIACTIVATE && !FUIActive && FInPlaceSite) {
        // Set before the site is called, so a nested UI verb from inside OnUIActivate does not
        // start a second activation.
        FUIActive = true;
        FInPlaceSite->OnUIActivate();
        TComPtr<IOleInPlaceFrame> frame;
        TComPtr<IOleInPlaceUIWindow> doc;
        RECT pos, clip;
        OLEINPLACEFRAMEINFO info {};
        info.cb = sizeof(info);
        if (SUCCEEDED(FInPlaceSite->GetWindowContext(frame.Put(), doc.Put(), &pos, &clip, &info))) {
            // Frame and document are told which object is active. UIDeactivate takes the same
            // registration back with null pointers.
            if (frame)
                frame->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
            if (doc)
                doc->SetActiveObject(static_cast<IOleInPlaceActiveObject*>(this), nullptr);
        }
        SetFocus(FPanel->Window());
    }
    return S_OK;
}

HRESULT TPixwell::EnumVerbs(IEnumOLEVERB** verbs)
{
    return OleRegEnumVerbs(CLSID_Pixwell, verbs);
}
HRESULT TPixwell::Update() { return S_OK; }
HRESULT TPixwell::IsUpToDate() { return S_OK; }
HRESULT TPixwell::GetUserClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_Pixwell;
    return S_OK;
}
HRESULT TPixwell::GetUserType(DWORD form, LPOLESTR* type)
{
    if (!type)
        return E_POINTER;
    // The registered name wins. The fixed name below serves only when the registry has none.
    if (SUCCEEDED(OleRegGetUserType(CLSID_Pixwell, form, type)))
        return S_OK;
    // sizeof counts bytes including the terminator: 16 characters of 2 bytes are 32. The copy
    // comes from CoTaskMemAlloc because the caller frees it with CoTaskMemFree.
    constexpr wchar_t name[] = L"Pixwell Control";
    *type = static_cast<LPOLESTR>(CoTaskMemAlloc(sizeof(name)));
    if (!*type)
        return E_OUTOFMEMORY;
    std::memcpy(*type, name, sizeof(name));
    return S_OK;
}

HRESULT TPixwell::SetExtent(DWORD aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    // Only the size changes; the position is kept. The panel may settle on a size other than the
    // one asked for, so GetExtent reports what the panel really has.
    FPanel->SetBounds(FPanel->Left(), FPanel->Top(), HimetricToPixels(size->cx, true), HimetricToPixels(size->cy, false));
    Changed();
    return S_OK;
}

HRESULT TPixwell::GetExtent(DWORD aspect, SIZEL* size)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!size)
        return E_POINTER;
    size->cx = PixelsToHimetric(FPanel->Width(), true);
    size->cy = PixelsToHimetric(FPanel->Height(), false);
    return S_OK;
}

HRESULT TPixwell::Advise(IAdviseSink* sink, DWORD* connection)
{
    // The holder is created when the first sink registers. Until then Close has nobody to notify
    // and Unadvise reports that there is no connection.
    if (!FAdviseHolder) {
        HRESULT hr = CreateOleAdviseHolder(FAdviseHolder.Put());
        if (FAILED(hr))
            return hr;
    }
    return FAdviseHolder->Advise(sink, connection);
}

HRESULT TPixwell::Unadvise(DWORD connection)
{
    return FAdviseHolder ? FAdviseHolder->Unadvise(connection) : OLE_E_NOCONNECTION;
}

HRESULT TPixwell::EnumAdvise(IEnumSTATDATA** advise)
{
    if (!advise)
        return E_POINTER;
    *advise = nullptr;
    // Without a holder there is nothing to list: the call succeeds with a null enumerator, which
    // callers must expect.
    return FAdviseHolder ? FAdviseHolder->EnumAdvise(advise) : S_OK;
}

HRESULT TPixwell::GetMiscStatus(DWORD, DWORD* status)
{
    if (!status)
        return E_POINTER;
    *status = kMiscStatus;
    return S_OK;
}

HRESULT TPixwell::SetColorScheme(LOGPALETTE*) { return E_NOTIMPL; }

// ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject

HRESULT TPixwell::GetWindow(HWND* window)
{
    if (!window)
        return E_POINTER;
    *window = FPanel->Window();
    // Fails until in-place activation has created the panel's window, and again after
    // deactivation.
    return *window ? S_OK : E_FAIL;
}

HRESULT TPixwell::ContextSensitiveHelp(BOOL) { return E_NOTIMPL; }

HRESULT TPixwell::InPlaceDeactivate()
{
    if (!FInPlaceActive)
        return S_OK;
    // UI deactivation comes first because it still needs FInPlaceSite, which is cleared below.
    UIDeactivate();
    FInPlaceActive = false;
    FPanel->Destroy();
    // The member is emptied before the site is notified, and the local copy keeps the site alive
    // for the call. If the container deactivates again from inside it, the test at the top returns
    // at once.
    TComPtr<IOleInPlaceSite> site = FInPlaceSite;
    FInPlaceSite = TComPtr<IOleInPlaceSite>();
    if (site)
        site->OnInPlaceDeactivate();
    return S_OK;
}

HRESULT TPixwell::UIDeactivate()
{
    if (!FUIActive)
        return S_OK;
    // Cleared before any call goes out, so a nested deactivation returns without repeating the
    // notices.
    FUIActive = false;
    if (FInPlaceSite) {
        TComPtr<IOleInPlaceFrame> frame;
        TComPtr<IOleInPlaceUIWindow> doc;
        RECT pos, clip;
        OLEINPLACEFRAMEINFO info {};
        info.cb = sizeof(info);
        if (SUCCEEDED(FInPlaceSite->GetWindowContext(frame.Put(), doc.Put(), &pos, &clip, &info))) {
            if (doc)
                doc->SetActiveObject(nullptr, nullptr);
            if (frame)
                frame->SetActiveObject(nullptr, nullptr);
        }
        // FALSE tells the site that there is no undo state to keep, in line with
        // ReactivateAndUndo.
        FInPlaceSite->OnUIDeactivate(FALSE);
    }
    return S_OK;
}

HRESULT TPixwell::SetObjectRects(LPCRECT pos, LPCRECT)
{
    if (!pos)
        return E_POINTER;
    // The container's size goes through the same negotiation as any other.
    FPanel->SetBounds(pos->left, pos->top, pos->right - pos->left, pos->bottom - pos->top);
    RECT now {FPanel->Left(), FPanel->Top(), FPanel->Left() + FPanel->Width(), FPanel->Top() + FPanel->Height()};
    // If the panel settled on another rectangle than the one given, the container is told the real
    // one. When the two agree nothing is sent, which ends the exchange once the container passes
    // back a rectangle the panel keeps.
    if (!EqualRect(&now, pos) && FInPlaceSite)
        FInPlaceSite->OnPosRectChange(&now);
    return S_OK;
}

HRESULT TPixwell::ReactivateAndUndo() { return INPLACE_E_NOTUNDOABLE; }
// S_FALSE says the key was not used, so the host goes on handling it.
HRESULT TPixwell::TranslateAccelerator(LPMSG) { return S_FALSE; }
HRESULT TPixwell::OnFrameWindowActivate(BOOL) { return S_OK; }
HRESULT TPixwell::OnDocWindowActivate(BOOL) { return S_OK; }
HRESULT TPixwell::ResizeBorder(LPCRECT, IOleInPlaceUIWindow*, BOOL) { return S_OK; }
HRESULT TPixwell::EnableModeless(BOOL) { return S_OK; }

// ---- IOleControl

HRESULT TPixwell::GetControlInfo(CONTROLINFO* info)
{
    if (!info)
        return E_POINTER;
    // No mnemonics: the panel takes no keys.
    info->cb = sizeof(CONTROLINFO);
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}
HRESULT TPixwell::OnMnemonic(MSG*) { return S_OK; }
HRESULT TPixwell::OnAmbientPropertyChange(DISPID) { return S_OK; }
HRESULT TPixwell::FreezeEvents(BOOL freeze)
{
    FFreezeCount += freeze ? 1 : -1;
    // Freezes can nest. The clamp absorbs an unfreeze too many: without it the count would be -1,
    // the next freeze would only raise it to 0, and events would still be sent.
    if (FFreezeCount < 0)
        FFreezeCount = 0;
    return S_OK;
}

// ---- IViewObject2

HRESULT TPixwell::Draw(DWORD aspect, LONG, void*, DVTARGETDEVICE*, HDC, HDC dc, LPCRECTL bounds, LPCRECTL,
                       BOOL(STDMETHODCALLTYPE*)(ULONG_PTR), ULONG_PTR)
{
    if (aspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    if (!dc || !bounds)
        return E_INVALIDARG;
    const int w = bounds->right - bounds->left, h = bounds->bottom - bounds->top;
    // At its natural size the panel paints straight into the target, without an intermediate
    // bitmap.
    if (w == FPanel->Width() && h == FPanel->Height()) {
        FPanel->Paint(dc, bounds->left, bounds->top);
        return S_OK;
    }
    // Another size: the panel as it is, scaled into the bounds.
    HDC mem = CreateCompatibleDC(dc);
    // The bitmap is made to match the target context and not mem, since a new memory context holds
    // only a monochrome bitmap. Each side is at least 1 pixel, for a panel that has no width or
    // height.
    HBITMAP bmp = CreateCompatibleBitmap(dc, std::max(FPanel->Width(), 1), std::max(FPanel->Height(), 1));
    HGDIOBJ was = SelectObject(mem, bmp);
    FPanel->Paint(mem, 0, 0);
    // Drops surplus rows and columns when shrinking. The default mode would combine their colours
    // bit by bit, which spoils a colour picture.
    SetStretchBltMode(dc, COLORONCOLOR);
    StretchBlt(dc, bounds->left, bounds->top, w, h, mem, 0, 0, FPanel->Width(), FPanel->Height(), SRCCOPY);
    // A bitmap cannot be deleted while it is selected into a context, so the old one goes back
    // first.
    SelectObject(mem, was);
    DeleteObject(bmp);
    DeleteDC(mem);
    return S_OK;
}

HRESULT TPixwell::GetColorSet(DWORD, LONG, void*, DVTARGETDEVICE*, HDC, LOGPALETTE** colors)
{
    if (colors)
        *colors = nullptr;
    return S_FALSE;
}
HRESULT TPixwell::Freeze(DWORD, LONG, void*, DWORD*) { return E_NOTIMPL; }
HRESULT TPixwell::Unfreeze(DWORD) { return E_NOTIMPL; }

HRESULT TPixwell::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink)
{
    // There is one view sink at a time: a new one replaces the old, and null ends the notices.
    FViewSink = TComPtr<IAdviseSink>(sink);
    FViewAspects = aspects;
    FViewFlags = flags;
    return S_OK;
}

HRESULT TPixwell::GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink)
{
    // Each output is optional. A sink that is returned carries a reference for the caller.
    if (aspects)
        *aspects = FViewAspects;
    if (flags)
        *flags = FViewFlags;
    if (sink) {
        *sink = FViewSink.Get();
        if (*sink)
            (*sink)->AddRef();
    }
    return S_OK;
}

HRESULT TPixwell::GetExtent(DWORD aspect, LONG, DVTARGETDEVICE*, LPSIZEL size)
{
    return GetExtent(aspect, size);
}

// ---- Persistence

HRESULT TPixwell::GetClassID(CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_Pixwell;
    return S_OK;
}

// Both answers are success codes, so callers have to compare with S_OK and not use SUCCEEDED.
HRESULT TPixwell::IsDirty() { return FDirty ? S_OK : S_FALSE; }

// Called by the setters after the panel has taken the new value, so that a container redrawing on
// the notice sees the new state. The index -1 stands for the whole view.
void TPixwell::Changed()
{
    FDirty = true;
    if (FViewSink)
        FViewSink->OnViewChange(DVASPECT_CONTENT, -1);
}

std::string TPixwell::SavedState()
{
    return platform::com::WriteComponentStream(SavePanelState(*FPanel));
}

void TPixwell::LoadState(std::string_view bytes)
{
    // The bytes are parsed completely before the panel is touched, so data that fails to parse
    // leaves it unchanged.
    LoadPanelState(*FPanel, platform::com::ReadComponentStream(bytes));
}

HRESULT TPixwell::Load(IStream* stream)
{
    if (!stream)
        return E_POINTER;
    return Guard(IID_IPersistStreamInit, [&] {
        LARGE_INTEGER zero {};
        ULARGE_INTEGER start {};
        // Remembers where the state begins, as the reading below usually runs past its end and the
        // final position is counted from here.
        stream->Seek(zero, STREAM_SEEK_CUR, &start);
        // The state ends itself; read what is there (bounded) and leave the
        // stream right after it, as other objects may follow.
        constexpr std::size_t kLimit = 1 << 20;
        std::string bytes;
        char chunk[4096];
        // Reads 4096 bytes at a time until a chunk comes back short, which marks the end of the
        // stream. The limit of 1048576 bytes is 256 full chunks, so the buffer cannot grow beyond
        // it.
        while (bytes.size() < kLimit) {
            ULONG got = 0;
            HRESULT hr = stream->Read(chunk, sizeof(chunk), &got);
            if (FAILED(hr))
                throw std::runtime_error("Cannot read the stored state");
            bytes.append(chunk, got);
            if (got < sizeof(chunk))
                break;
        }
        const platform::com::StreamObject obj = platform::com::ReadComponentStream(bytes);
        // What was read writes back the same: its length is what the state took.
        const std::size_t used = platform::com::WriteComponentStream(obj).size();
        LARGE_INTEGER after;
        // If the state starts at 100 and takes 300 bytes, while reading ran on to 1000, the stream
        // is set back to 400. This relies on the writer producing exactly as many bytes as the
        // state had when it was stored.
        after.QuadPart = static_cast<LONGLONG>(start.QuadPart + used);
        stream->Seek(after, STREAM_SEEK_SET, nullptr);
        LoadPanelState(*FPanel, obj);
        // Comes last, so the panel counts as unchanged only when everything has been applied.
        FDirty = false;
    });
}

HRESULT TPixwell::Save(IStream* stream, BOOL clearDirty)
{
    if (!stream)
        return E_POINTER;
    return Guard(IID_IPersistStreamInit, [&] {
        const std::string bytes = SavedState();
        ULONG written = 0;
        // A stream may accept fewer bytes than offered without reporting an error, so the count is
        // compared as well.
        if (FAILED(stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written)) || written != bytes.size())
            throw std::runtime_error("Cannot write the stored state");
        // When a copy is saved, the container passes FALSE and the control stays dirty with regard
        // to its own storage.
        if (clearDirty)
            FDirty = false;
    });
}

HRESULT TPixwell::GetSizeMax(ULARGE_INTEGER* size)
{
    if (!size)
        return E_POINTER;
    // Writes the state to memory and measures it, so this is the exact size for the present
    // properties and not an estimate.
    return Guard(IID_IPersistStreamInit, [&] { size->QuadPart = SavedState().size(); });
}

HRESULT TPixwell::InitNew()
{
    // The panel already has its starting values from construction, so there is nothing to reset
    // but the dirty flag.
    FDirty = false;
    return S_OK;
}

HRESULT TPixwell::Load(IPropertyBag* bag, IErrorLog* log)
{
    if (!bag)
        return E_POINTER;
    return Guard(IID_IPersistPropertyBag, [&] {
        using platform::com::StreamValue;
        // The bag's values are collected in the same form that the binary stream is parsed into,
        // so both ways of loading end in LoadPanelState. A property that the bag lacks is simply
        // not added.
        platform::com::StreamObject obj;
        obj.className = "TOCPixwell";
        for (const TBagProperty& p : BagProperties) {
            std::wstring name = AnsiToWide(p.name);
            VARIANT v;
            // An empty variant asks the bag for the value in whatever type it has; the conversion
            // follows below.
            VariantInit(&v);
            // Stored texts (an HTML page's parameters, say) become the property's type.
            if (FAILED(bag->Read(name.c_str(), &v, log)))
                continue;
            VARIANT c;
            VariantInit(&c);
            // Converts into c and leaves v as it was. Text such as "185" becomes the integer 185.
            // If a value cannot be converted, its property is skipped and loading goes on.
            auto as = [&](VARTYPE vt) { return SUCCEEDED(VariantChangeType(&c, &v, 0, vt)); };
            switch (p.kind) {
            case TBagKind::Int:
                if (as(VT_I4))
                    obj.properties.push_back({p.name, StreamValue::Int(c.lVal)});
                break;
            case TBagKind::Bool:
                if (as(VT_BOOL))
                    obj.properties.push_back({p.name, StreamValue::Bool(c.boolVal != 0)});
                break;
            case TBagKind::Str:
                if (as(VT_BSTR))
                    obj.properties.push_back({p.name, StreamValue::Str(WideToAnsi(BstrView(c.bstrVal)))});
                break;
            case TBagKind::Ident:
                if (as(VT_BSTR))
                    obj.properties.push_back({p.name, StreamValue::Ident(WideToAnsi(BstrView(c.bstrVal)))});
                break;
            // Text starting with a lower-case c is kept as an identifier. Anything else must
            // convert to an integer, so "255" is stored as the number 255.
            case TBagKind::Color:
                // A colour name or a number.
                if (v.vt == VT_BSTR && v.bstrVal && v.bstrVal[0] == L'c')
                    obj.properties.push_back({p.name, StreamValue::Ident(WideToAnsi(BstrView(v.bstrVal)))});
                else if (as(VT_I4))
                    obj.properties.push_back({p.name, StreamValue::Int(c.lVal)});
                break;
            case TBagKind::Set:
                if (as(VT_BSTR))
                    obj.properties.push_back({p.name, StreamValue::Set(ParseSet(WideToAnsi(BstrView(c.bstrVal))))});
                break;
            }
            // Both variants may own strings, so both are cleared in every round. After a failed
            // conversion c is still empty, and clearing it does no harm.
            VariantClear(&c);
            VariantClear(&v);
        }
        LoadPanelState(*FPanel, obj);
        FDirty = false;
    });
}

HRESULT TPixwell::Save(IPropertyBag* bag, BOOL clearDirty, BOOL)
{
    if (!bag)
        return E_POINTER;
    return Guard(IID_IPersistPropertyBag, [&] {
        using platform::com::StreamValueType;
        // All properties are written, whatever the container passed in the last parameter.
        for (const platform::com::StreamProperty& p : SavePanelState(*FPanel).properties) {
            VARIANT v;
            VariantInit(&v);
            const auto& value = p.value;
            // Integers and booleans keep their types; everything else goes out as text, sets in
            // the "[a,b]" form. Identifiers and plain strings look the same in the bag, and the
            // kinds in BagProperties tell them apart again on loading.
            if (value.IsInteger()) {
                v.vt = VT_I4;
                v.lVal = value.integer;
            } else if (value.IsBool()) {
                v.vt = VT_BOOL;
                v.boolVal = ToVariantBool(value.boolean());
            } else {
                v.vt = VT_BSTR;
                std::wstring text = AnsiToWide(value.type == StreamValueType::Set ? SetText(value.set) : value.text);
                v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            }
            std::wstring name = AnsiToWide(p.name);
            HRESULT hr = bag->Write(name.c_str(), &v);
            // Cleared before the result is tested, so the string is freed even when the throw
            // below leaves the loop.
            VariantClear(&v);
            if (FAILED(hr))
                throw std::runtime_error("Cannot write property " + p.name + " to the property bag");
        }
        if (clearDirty)
            FDirty = false;
    });
}

namespace {
// The name of the stream inside a structured storage. Load and Save must agree on it, and changing
// it would make storages saved earlier unreadable.
constexpr wchar_t kContents[] = L"Contents";
}

HRESULT TPixwell::InitNew(IStorage* storage)
{
    FStorage = TComPtr<IStorage>(storage);
    FDirty = false;
    return S_OK;
}

HRESULT TPixwell::Load(IStorage* storage)
{
    if (!storage)
        return E_POINTER;
    TComPtr<IStream> stream;
    // Streams inside a storage can only be opened for exclusive use. A missing stream is returned
    // to the caller as the storage's own error code.
    HRESULT hr = storage->OpenStream(kContents, nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, stream.Put());
    if (FAILED(hr))
        return hr;
    hr = Load(stream.Get());
    // The storage is kept only after the state has loaded; on failure the one held before stays.
    if (SUCCEEDED(hr))
        FStorage = TComPtr<IStorage>(storage);
    return hr;
}

HRESULT TPixwell::Save(IStorage* storage, BOOL)
{
    if (!storage)
        return E_POINTER;
    TComPtr<IStream> stream;
    // STGM_CREATE replaces an existing stream, so a shorter state leaves no remains of a longer
    // one behind it.
    HRESULT hr = storage->CreateStream(kContents, STGM_CREATE | STGM_WRITE | STGM_SHARE_EXCLUSIVE, 0, 0, stream.Put());
    if (FAILED(hr))
        return hr;
    return Save(stream.Get(), TRUE);
}

HRESULT TPixwell::SaveCompleted(IStorage* storage)
{
    // Null means the control goes on with the storage it already holds.
    if (storage)
        FStorage = TComPtr<IStorage>(storage);
    return S_OK;
}

HRESULT TPixwell::HandsOffStorage()
{
    // Lets go of the storage so that the container can move or replace it; SaveCompleted may bring
    // a new one.
    FStorage = TComPtr<IStorage>();
    return S_OK;
}

// ---- ISpecifyPropertyPages, ISupportErrorInfo

HRESULT TPixwell::GetPages(CAUUID* pages)
{
    if (!pages)
        return E_POINTER;
    // Succeeds with an empty list, which matches the refusal of the properties verb in DoVerb.
    pages->cElems = 0;
    pages->pElems = nullptr;
    return S_OK;
}

HRESULT TPixwell::InterfaceSupportsErrorInfo(REFIID iid)
{
    // These are the interfaces whose methods report errors through Guard or ReturnError. When
    // another one starts to do so, it has to be added here, or clients will not ask for the error
    // text.
    return iid == IID_IPixwell || iid == IID_IPixwellPicture || iid == IID_IPersistStreamInit
                   || iid == IID_IPersistPropertyBag
               ? S_OK
               : S_FALSE;
}

// ===========================================================================
// The font object's changes

void TFontLink::Follow(IFont* font)
{
    // The old subscription is ended first, because the cookie is valid only for the connection
    // point that issued it and is overwritten below.
    if (FPoint) {
        FPoint->Unadvise(FCookie);
        FPoint = TComPtr<IConnectionPoint>();
    }
    FFont = TComPtr<IFont>(font);
    if (!font)
        return;
    TComPtr<IConnectionPointContainer> cpc;
    // The chain stops at the first failure. If only Advise fails, the point is dropped again, so
    // that a filled FPoint always means a valid cookie to hand to Unadvise. A font that sends no
    // notices is held but not watched.
    if (SUCCEEDED(font->QueryInterface(IID_IConnectionPointContainer, cpc.PutVoid()))
        && SUCCEEDED(cpc->FindConnectionPoint(IID_IPropertyNotifySink, FPoint.Put()))
        && FAILED(FPoint->Advise(static_cast<IPropertyNotifySink*>(this), &FCookie)))
        FPoint = TComPtr<IConnectionPoint>();
}

HRESULT TFontLink::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IPropertyNotifySink) {
        *ppv = static_cast<IPropertyNotifySink*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TFontLink::Release()
{
    ULONG n = FRefs.Drop();
    if (n == 0)
        delete this;
    return n;
}

HRESULT TFontLink::OnChanged(DISPID)
{
    // Which property changed does not matter: the whole font is read again and applied. Without an
    // owner or a font the notice is ignored.
    if (FOwner && FFont)
        FOwner->PutFont(FFont.Get());
    return S_OK;
}

// ===========================================================================
// IPixwellPicture

TPixwellPictureSurface::TPixwellPictureSurface(TPixwell* outer)
    : FOuter(outer), FDispatch(2, IID_IPixwellPicture, TPixwell::Source)
{
}

void TPixwellPictureSurface::PictureChange(int cellsArrived)
{
    VARIANT arg;
    arg.vt = VT_I4;
    arg.lVal = cellsArrived;
    FOuter->FirePictureEvent(2, &arg, 1);
}

void TPixwellPictureSurface::PictureEnd(bool complete, int missingCells)
{
    VARIANT args[3];
    args[0].vt = VT_I4;
    // The serial is relative to this control's creation, so two controls sharing the picture may
    // report different numbers for the same one.
    args[0].lVal = FOuter->PictureSerial();
    args[1].vt = VT_BOOL;
    args[1].boolVal = ToVariantBool(complete);
    args[2].vt = VT_I4;
    args[2].lVal = missingCells;
    FOuter->FirePictureEvent(1, args, 3);
}

HRESULT TPixwellPictureSurface::QueryInterface(REFIID iid, void** ppv)
{
    // Only the picture interface is answered here. Everything else, IUnknown included, goes to the
    // control, so both interfaces show the client one and the same object.
    if (iid == IID_IPixwellPicture) {
        if (!ppv)
            return E_POINTER;
        *ppv = static_cast<IPixwellPicture*>(this);
        AddRef();
        return S_OK;
    }
    return FOuter->QueryInterface(iid, ppv);
}
// The surface is a member of the control and has no lifetime of its own. A client that holds only
// the picture interface therefore keeps the whole control alive.
ULONG TPixwellPictureSurface::AddRef() { return FOuter->AddRef(); }
ULONG TPixwellPictureSurface::Release() { return FOuter->Release(); }
HRESULT TPixwellPictureSurface::GetTypeInfoCount(UINT* count) { return FDispatch.GetTypeInfoCount(count); }
HRESULT TPixwellPictureSurface::GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info)
{
    return FDispatch.GetTypeInfo(index, lcid, info);
}
HRESULT TPixwellPictureSurface::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids)
{
    return FDispatch.GetIDsOfNames(riid, names, count, lcid, ids);
}
HRESULT TPixwellPictureSurface::Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                       VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr)
{
    AddRef();
    HRESULT hr = FDispatch.Invoke(static_cast<IPixwellPicture*>(this), id, riid, lcid, flags, params, result,
                                  excepinfo, argErr);
    Release();
    return hr;
}

HRESULT TPixwellPictureSurface::get_Pixels(SAFEARRAY** Value)
{
    if (!Value)
        return ReturnError(E_POINTER, L"The output parameter is null", IID_IPixwellPicture, TPixwell::Source);
    *Value = nullptr;
    return FOuter->Guard(IID_IPixwellPicture, [&] {
        // A zero-based byte vector of fixed size, owned by the caller afterwards. It is full-sized
        // even without a picture, and then holds only zeros.
        SAFEARRAY* sa = SafeArrayCreateVector(VT_UI1, 0, kPictureBytes);
        if (!sa)
            throw std::bad_alloc();
        void* data = nullptr;
        // Accessing the data locks the array and gives its address; it has to be unlocked before
        // the array is handed out, since a locked array cannot be destroyed.
        SafeArrayAccessData(sa, &data);
        PictureBytes(static_cast<std::uint8_t*>(data));
        SafeArrayUnaccessData(sa);
        *Value = sa;
    });
}
HRESULT TPixwellPictureSurface::get_Serial(LONG* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, L"The output parameter is null", IID_IPixwellPicture, TPixwell::Source);
    return FOuter->Guard(IID_IPixwellPicture, [&] { *Value = FOuter->PictureSerial(); });
}
HRESULT TPixwellPictureSurface::get_RequestTime(hyper* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, L"The output parameter is null", IID_IPixwellPicture, TPixwell::Source);
    // Gives 0 while there is no shared picture, as CellsArrived below does, so callers cannot take
    // the zero for an error.
    return FOuter->Guard(IID_IPixwellPicture, [&] { TOCCamPicture* p = SharedPicture();
        *Value = p ? p->RequestTime() : 0; });
}
HRESULT TPixwellPictureSurface::get_CellsArrived(LONG* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, L"The output parameter is null", IID_IPixwellPicture, TPixwell::Source);
    return FOuter->Guard(IID_IPixwellPicture, [&] { TOCCamPicture* p = SharedPicture();
        *Value = p ? p->CellsArrived() : 0; });
}

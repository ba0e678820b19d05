/*
 * Puts the camera control behind ordinary C++ calls, by two separate routes. Methods such as
 * OpenPort go through the IPixwell pointer that CameraIntf fetches on first use and keeps, and
 * PIXWELL_CALL turns a failed HRESULT into an exception. Properties go through GetProperty and
 * SetProperty as variants, with GetAs converting numeric and boolean replies to the type the
 * getter needs. Events run the other way: InvokeEvent unpacks the sender's argument array and
 * calls the matching event field, so a handler's change to a by-reference argument reaches the
 * sender. The kept pointer must be released before the control is destroyed.
 */
#include "app/PixwellControl_TLB.h"

#include "platform/com/HResult.h"
#include "platform/com/Text.h"
#include "platform/com/Variant.h"

using namespace platform::com;

namespace {

const DISPID FontIDs[] = {PixwellDispId::Font};

TControlData MakeDescription()
{
    TControlData d;
    d.ClassID = CLASS_Pixwell;
    d.EventIID = DIID_IPixwellEvents;
    d.EventDispIDs = PixwellEventDispIds;
    d.Flags = cfBackColor | cfFont | cfEnabled | cfCaption;   // 0x1D
    d.Version = 401;
    d.FontIDs = FontIDs;
    d.PictureIDs = {};
    d.FirstEventOfs = 0;   // OnCanResize is the first entry of the event table
    return d;
}

// The main form's stored ControlData: TOCPixwell at (2, 28), 386 x 240,
// BevelInner = bvLowered.
constexpr char StoredPanel[] =
    "TPF0"
    "\x0A" "TOCPixwell"
    "\x00"
    "\x04" "Left" "\x02" "\x02"
    "\x03" "Top" "\x02" "\x1C"
    "\x05" "Width" "\x03" "\x82\x01"
    "\x06" "Height" "\x03" "\xF0\x00"
    "\x0A" "BevelInner" "\x07" "\x09" "bvLowered"
    "\x00"
    "\x00";
// The literal adds a NUL of its own, so sizeof gives 73 for 72 bytes of data. The pieces are split
// after each escape because a hex escape swallows every hex digit that follows: "\x0A" joined to
// "BevelInner" would read on into the B and the e.
static_assert(sizeof(StoredPanel) - 1 == 72);

// A by-reference argument's storage, or a temporary when the caller passed a value.
template <class T>
struct ArgRef {
    // Null means the value lives in temp. It is not pointed at temp, because a copy of the struct
    // would then still refer to the old one.
    T* ptr;
    T temp;
};

// Prefers the sender's own storage, so that a handler's write lands there directly and nothing has
// to be copied back. For an argument passed by value the handler gets a converted copy, and its
// change to that copy is dropped.
ArgRef<std::int32_t> I4Arg(const Variant& v)
{
    if (std::int32_t* p = v.plVal())
        return {p, 0};
    Variant c;
    ChangeType(v, VT_I4, c);
    return {nullptr, c.lVal()};
}

ArgRef<VARIANT_BOOL> BoolArg(const Variant& v)
{
    if (VARIANT_BOOL* p = v.pboolVal())
        return {p, 0};
    Variant c;
    ChangeType(v, VT_BOOL, c);
    return {nullptr, c.boolVal()};
}

// The reference may lead into the ArgRef itself, so that must outlive the handler call. Taking a
// non-const lvalue keeps a temporary from being passed.
template <class T>
T& Target(ArgRef<T>& a)
{
    return a.ptr ? *a.ptr : a.temp;
}

} // namespace

const TControlData& TPixwell::Description()
{
    // Built on the first call and shared from then on; the reference stays valid until the program
    // ends.
    static const TControlData data = MakeDescription();
    return data;
}

std::string_view TPixwell::StoredState()
{
    // The length is given explicitly because the data holds zero bytes: a view made from the
    // pointer alone would end after 15 characters, at the zero behind the class name.
    return {StoredPanel, sizeof(StoredPanel) - 1};
}

TPixwell::TPixwell(QWidget* parent, std::string_view storedState)
    : TOleControl(parent)
{
    // The same 386 x 240 that the default stored state carries; change both together.
    resize(DesignedWidth, DesignedHeight);
    CreateControl(Description(), storedState);
}

TPixwell::~TPixwell()
{
    // Must come before DestroyControl. Left to the member's own destructor, the release would
    // happen only after this body, when the control is already gone.
    FCameraIntf.Reset();
    DestroyControl();
}

// Fetches IPixwell through the control's IDispatch and keeps it, so later calls skip the query.
// The returned pointer is borrowed: this object holds the reference, and callers must not release
// it.
IPixwell* TPixwell::CameraIntf()
{
    if (!FCameraIntf) {
        auto disp = OleObjectAs<IDispatch>();
        // RaiseMethodError has to leave by exception, since the next statement uses disp.
        if (!disp)
            RaiseMethodError(E_NOINTERFACE);
        const HRESULT hr = disp.As(FCameraIntf);
        // A query that reports success but yields no pointer counts as E_NOINTERFACE, so a caller
        // never receives null.
        if (FAILED(hr) || !FCameraIntf)
            RaiseMethodError(FAILED(hr) ? hr : E_NOINTERFACE);
    }
    return FCameraIntf.Get();
}

// Evaluates expr once and raises on failure. FAILED is true only for negative codes, so a success
// code such as S_FALSE passes silently. The do/while wrapper makes the macro a single statement,
// which keeps it correct under an if without braces.
#define PIXWELL_CALL(expr)              \
    do {                                \
        const HRESULT hr_ = (expr);     \
        if (FAILED(hr_))                \
            RaiseMethodError(hr_);      \
    } while (false)

void TPixwell::SendString(const std::u16string& DataString)
{
    PIXWELL_CALL(CameraIntf()->SendString(DataString));
}

void TPixwell::CopyToClipboard()
{
    PIXWELL_CALL(CameraIntf()->CopyToClipboard());
}

void TPixwell::SaveToFile(const std::u16string& Filename)
{
    PIXWELL_CALL(CameraIntf()->SaveToFile(Filename));
}

void TPixwell::OpenPort(TxVirtualPort Port)
{
    PIXWELL_CALL(CameraIntf()->OpenPort(Port));
}

void TPixwell::ClosePort()
{
    PIXWELL_CALL(CameraIntf()->ClosePort());
}

void TPixwell::SelectChannel(TxVirtualChannel Channel)
{
    PIXWELL_CALL(CameraIntf()->SelectChannel(Channel));
}

void TPixwell::SingleCapture()
{
    PIXWELL_CALL(CameraIntf()->SingleCapture());
}

void TPixwell::AutoCapture()
{
    PIXWELL_CALL(CameraIntf()->AutoCapture());
}

void TPixwell::StopCapture()
{
    PIXWELL_CALL(CameraIntf()->StopCapture());
}

void TPixwell::SetZoom(std::uint16_t Scale)
{
    PIXWELL_CALL(CameraIntf()->SetZoom(Scale));
}

#undef PIXWELL_CALL

// ---- Properties, late-bound

Variant TPixwell::GetAs(DISPID id, VARTYPE vt) const
{
    // The control may answer in another type than the getter wants, so the reply is converted: a 3
    // sent as VT_I2 still reads as 3 through GetInt. Only a failed conversion is raised here.
    Variant v;
    const HRESULT hr = ChangeType(GetProperty(id), vt, v);
    if (FAILED(hr))
        throw EDispatchError(hr, U16ToUtf8(ErrorMessage(hr)));
    return v;
}

std::int16_t TPixwell::GetBool(DISPID id) const
{
    // True is -1 in a VARIANT_BOOL, not 1, so callers should compare the result with zero.
    return GetAs(id, VT_BOOL).boolVal();
}

void TPixwell::SetBool(DISPID id, std::int16_t value)
{
    // Tagged as a boolean on purpose: VARIANT_BOOL and a plain 16-bit integer share one C++ type,
    // and Variant::I2 would send the value as a number.
    SetProperty(id, Variant::FromVariantBool(value));
}

std::int32_t TPixwell::GetInt(DISPID id) const
{
    return GetAs(id, VT_I4).lVal();
}

std::int16_t TPixwell::IsConnected() const
{
    return GetBool(PixwellDispId::IsConnected);
}

// Enum properties travel as 32-bit integers in both directions; the casts change the type and
// leave the number alone.
TxAlignment TPixwell::Alignment() const { return static_cast<TxAlignment>(GetInt(PixwellDispId::Alignment)); }
void TPixwell::SetAlignment(TxAlignment Value) { SetProperty(PixwellDispId::Alignment, Variant::I4(static_cast<std::int32_t>(Value))); }
std::int16_t TPixwell::AutoSize() const { return GetBool(PixwellDispId::AutoSize); }
void TPixwell::SetAutoSize(std::int16_t Value) { SetBool(PixwellDispId::AutoSize, Value); }
TxBevelCut TPixwell::BevelInner() const { return static_cast<TxBevelCut>(GetInt(PixwellDispId::BevelInner)); }
void TPixwell::SetBevelInner(TxBevelCut Value) { SetProperty(PixwellDispId::BevelInner, Variant::I4(static_cast<std::int32_t>(Value))); }
TxBevelCut TPixwell::BevelOuter() const { return static_cast<TxBevelCut>(GetInt(PixwellDispId::BevelOuter)); }
void TPixwell::SetBevelOuter(TxBevelCut Value) { SetProperty(PixwellDispId::BevelOuter, Variant::I4(static_cast<std::int32_t>(Value))); }
TxBorderStyle TPixwell::BorderStyle() const { return static_cast<TxBorderStyle>(GetInt(PixwellDispId::BorderStyle)); }
void TPixwell::SetBorderStyle(TxBorderStyle Value) { SetProperty(PixwellDispId::BorderStyle, Variant::I4(static_cast<std::int32_t>(Value))); }

std::u16string TPixwell::Caption() const
{
    const Variant v = GetProperty(PixwellDispId::Caption);
    // Unlike the GetAs getters this one does not convert: a number in reply is a type mismatch,
    // not text.
    if (v.vt() != VT_BSTR)
        throw EDispatchError(DISP_E_TYPEMISMATCH, U16ToUtf8(ErrorMessage(DISP_E_TYPEMISMATCH)));
    return v.bstrVal();
}
void TPixwell::SetCaption(const std::u16string& Value) { SetProperty(PixwellDispId::Caption, Variant::Bstr(Value)); }

// Read as unsigned because OLE system colours set the top bit: 0x8000000F does not fit a signed
// 32-bit integer.
OLE_COLOR TPixwell::Color() const { return GetAs(PixwellDispId::Color, VT_UI4).ulVal(); }
void TPixwell::SetColor(OLE_COLOR Value) { SetProperty(PixwellDispId::Color, Variant::UI4(Value)); }

std::int16_t TPixwell::Ctl3D() const { return GetBool(PixwellDispId::Ctl3D); }
void TPixwell::SetCtl3D(std::int16_t Value) { SetBool(PixwellDispId::Ctl3D, Value); }
std::int16_t TPixwell::UseDockManager() const { return GetBool(PixwellDispId::UseDockManager); }
void TPixwell::SetUseDockManager(std::int16_t Value) { SetBool(PixwellDispId::UseDockManager, Value); }
std::int16_t TPixwell::DockSite() const { return GetBool(PixwellDispId::DockSite); }
void TPixwell::SetDockSite(std::int16_t Value) { SetBool(PixwellDispId::DockSite, Value); }
// Read as 32 bits, then cut to the low 16, so a reply of 65534 and a reply of -2 both give -2. The
// setter sends 16 bits.
std::int16_t TPixwell::DragCursor() const { return static_cast<std::int16_t>(GetInt(PixwellDispId::DragCursor)); }
void TPixwell::SetDragCursor(std::int16_t Value) { SetProperty(PixwellDispId::DragCursor, Variant::I2(Value)); }
TxDragMode TPixwell::DragMode() const { return static_cast<TxDragMode>(GetInt(PixwellDispId::DragMode)); }
void TPixwell::SetDragMode(TxDragMode Value) { SetProperty(PixwellDispId::DragMode, Variant::I4(static_cast<std::int32_t>(Value))); }
std::int16_t TPixwell::Enabled() const { return GetBool(PixwellDispId::Enabled); }
void TPixwell::SetEnabled(std::int16_t Value) { SetBool(PixwellDispId::Enabled, Value); }
std::int16_t TPixwell::FullRepaint() const { return GetBool(PixwellDispId::FullRepaint); }
void TPixwell::SetFullRepaint(std::int16_t Value) { SetBool(PixwellDispId::FullRepaint, Value); }

ComPtr<IFontDisp> TPixwell::Font() const
{
    const Variant v = GetProperty(PixwellDispId::Font);
    ComPtr<IFontDisp> font;
    // The object may come as IDispatch or as plain IUnknown. QueryInterface adds a reference for
    // font, so the result outlives v. Without an object, or when it has no IFontDisp, the result
    // is null and nothing is raised, so callers must test it.
    if (IUnknown* unk = v.vt() == VT_DISPATCH ? static_cast<IUnknown*>(v.pdispVal()) : v.punkVal())
        unk->QueryInterface(IFontDisp::IID, font.PutVoid());
    return font;
}
void TPixwell::SetFont(IFontDisp* Value) { SetProperty(PixwellDispId::Font, Variant::Dispatch(Value)); }

std::int16_t TPixwell::Locked() const { return GetBool(PixwellDispId::Locked); }
void TPixwell::SetLocked(std::int16_t Value) { SetBool(PixwellDispId::Locked, Value); }
std::int16_t TPixwell::ParentColor() const { return GetBool(PixwellDispId::ParentColor); }
void TPixwell::SetParentColor(std::int16_t Value) { SetBool(PixwellDispId::ParentColor, Value); }
std::int16_t TPixwell::ParentCtl3D() const { return GetBool(PixwellDispId::ParentCtl3D); }
void TPixwell::SetParentCtl3D(std::int16_t Value) { SetBool(PixwellDispId::ParentCtl3D, Value); }
std::int16_t TPixwell::Visible() const { return GetBool(PixwellDispId::Visible); }
void TPixwell::SetVisible(std::int16_t Value) { SetBool(PixwellDispId::Visible, Value); }
std::int16_t TPixwell::Cursor() const { return static_cast<std::int16_t>(GetInt(PixwellDispId::Cursor)); }
void TPixwell::SetCursor(std::int16_t Value) { SetProperty(PixwellDispId::Cursor, Variant::I2(Value)); }

// ---- Events

HRESULT TPixwell::InvokeEvent(int index, DISPPARAMS& params)
{
    // Arguments arrive last first; arg(i) is the i-th in natural order.
    auto arg = [&params](UINT i) -> const Variant& { return params.rgvarg[params.cArgs - 1 - i]; };
    // Must pass before arg is used, since arg counts back from cArgs: with three arguments arg(0)
    // is rgvarg[2], while with none the unsigned index would wrap round.
    auto expect = [&params](UINT n) { return params.cArgs == n && (n == 0 || params.rgvarg); };

    // index is a position in the description's event list, not a DISPID, so the cases must keep
    // the order of that list. Each handler call is the last use of this object, as a handler may
    // destroy it.
    switch (index) {
    case 0: {   // OnCanResize(NewWidth, NewHeight, Resize)
        if (!expect(3))
            return DISP_E_BADPARAMCOUNT;
        auto w = I4Arg(arg(0));
        auto h = I4Arg(arg(1));
        auto r = BoolArg(arg(2));
        FOnCanResize(this, Target(w), Target(h), Target(r));
        return S_OK;
    }
    case 1:
        // No argument is read, so the count is not checked; the same holds for the other plain
        // notifications.
        FOnClick(this);
        return S_OK;
    case 2: {   // OnConstrainedResize(MinWidth, MinHeight, MaxWidth, MaxHeight)
        if (!expect(4))
            return DISP_E_BADPARAMCOUNT;
        auto a = I4Arg(arg(0));
        auto b = I4Arg(arg(1));
        auto c = I4Arg(arg(2));
        auto d = I4Arg(arg(3));
        FOnConstrainedResize(this, Target(a), Target(b), Target(c), Target(d));
        return S_OK;
    }
    case 3:
        FOnDblClick(this);
        return S_OK;
    case 4:
        FOnResize(this);
        return S_OK;
    case 5: {   // OnReceive(Message)
        if (!expect(1))
            return DISP_E_BADPARAMCOUNT;
        // The text may come by value or by reference; Deref reduces both to one form, so a single
        // type test covers them. Other types are refused, not converted.
        const Variant m = arg(0).Deref();
        if (m.vt() != VT_BSTR)
            return DISP_E_TYPEMISMATCH;
        FOnReceive(this, m.bstrVal());
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

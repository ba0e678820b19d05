/*
 * Wraps a camera view panel, which is a Qt widget, as a COM-style control object. Early-bound
 * calls land on the get_, put_ and command members, which do their work on the panel inside Guard;
 * late-bound calls go through Invoke and InvokeMember, which convert variants and then call the
 * same members. In the other direction, panel events reach the handlers bound in AttachPanel and
 * leave through FireEvent to the host's sink. The host may release the control in the middle of
 * either path, so self references and the shared gFiring count put off destruction until the
 * panel's code has finished.
 */
#include "control/PixwellImpl.h"

#include "control/About.h"
#include "control/ControlChecks.h"
#include "control/PanelStream.h"
#include "control/PixwellTypeLib.h"
#include "platform/com/ComponentStream.h"
#include "platform/com/Text.h"

#include <QApplication>
#include <QCoreApplication>
#include <QtDebug>
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <typeinfo>

using namespace platform::com;

namespace {

// Events being fired right now: a control released from inside one of its
// panel's own event handlers must not delete that panel under Qt's feet.
int gFiring = 0;

std::u16string FromLatin1(const std::string& s) { return Latin1ToU16(s); }
std::string ToLatin1(const std::u16string& s) { return U16ToLatin1(s); }

// Takes the value type out of a getter's member pointer type, so that enumProp can declare a local
// of it: for &TPixwell::get_BevelInner, type is TxBevelCut.
template <class T>
struct GetterValue;
template <class C, class A>
struct GetterValue<HRESULT (C::*)(A*)> {
    using type = A;
};

// ---- The OLE font object tied to a panel's font

class TOleFont final : public TComObject<IFontDisp> {
public:
    explicit TOleFont(TOCPixwell* panel) : panel_(panel) {}

    HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) override
    {
        static const std::pair<const char16_t*, DISPID> table[] = {
            {u"Name", FontDispId::Name}, {u"Size", FontDispId::Size}, {u"Bold", FontDispId::Bold},
            {u"Italic", FontDispId::Italic}, {u"Underline", FontDispId::Underline},
            {u"Strikethrough", FontDispId::Strikethrough}, {u"Weight", FontDispId::Weight},
            {u"Charset", FontDispId::Charset}};
        if (!ids)
            return E_POINTER;
        HRESULT hr = S_OK;
        // Every name is tried against the table, without regard to case. An unknown one gets
        // DISPID_UNKNOWN and turns the overall result into a failure, but the ids found for the
        // other names stay filled in.
        for (std::size_t i = 0; i < names.size(); ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const auto& [n, id] : table)
                if (QString::fromStdU16String(names[i]).compare(QString::fromUtf16(n), Qt::CaseInsensitive) == 0)
                    ids[i] = id;
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* ei, UINT* argErr) override
    {
        // A call without params is treated as one with no arguments, so the code below never has
        // to test for null again.
        DISPPARAMS none;
        if (!params)
            params = &none;
        if (!panel_)
            return DispatchError(ei, E_UNEXPECTED, u"The font's control no longer exists");
        // A put changes one attribute on this copy and hands the whole font back through SetFont.
        // Every early return before that leaves the panel's font as it was.
        QFont f = panel_->Font();
        if (flags & DISPATCH_PROPERTYPUT) {
            // The type is picked before the id is checked, so an unknown id falls to VT_BOOL here
            // and is refused only in the switch, after its value has been converted.
            VARTYPE vt = id == FontDispId::Name ? VT_BSTR : id == FontDispId::Size ? VT_I4
                         : (id == FontDispId::Weight || id == FontDispId::Charset) ? VT_I2 : VT_BOOL;
            Variant v;
            if (HRESULT hr = GetPutValue(params, vt, v, argErr); FAILED(hr))
                return hr;
            switch (id) {
            case FontDispId::Name: f.setFamily(QString::fromStdU16String(v.bstrVal())); break;
            case FontDispId::Size:
                // Qt accepts only point sizes above zero, so 0 is refused here, and so is 1001.
                if (v.lVal() <= 0 || v.lVal() > 1000)
                    return DispatchError(ei, E_INVALIDARG, u"Font size must be 1..1000 points");
                f.setPointSize(v.lVal());
                break;
            case FontDispId::Bold: f.setBold(v.boolVal() != 0); break;
            case FontDispId::Italic: f.setItalic(v.boolVal() != 0); break;
            case FontDispId::Underline: f.setUnderline(v.boolVal() != 0); break;
            case FontDispId::Strikethrough: f.setStrikeOut(v.boolVal() != 0); break;
            // QFont::Weight runs from 1 to 1000. Out of range weights are pulled to the nearest
            // end instead of being refused: 0 becomes 1 and 1200 becomes 1000.
            case FontDispId::Weight: f.setWeight(QFont::Weight(std::clamp<int>(v.iVal(), 1, 1000))); break;
            case FontDispId::Charset: return S_OK;   // Qt fonts carry no character set
            default: return DISP_E_MEMBERNOTFOUND;
            }
            panel_->SetFont(f);
            return S_OK;
        }
        // DISPATCH_METHOD counts as a read too, because late-bound callers commonly send it
        // together with the get flag.
        if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)))
            return DISP_E_MEMBERNOTFOUND;
        if (HRESULT hr = CheckArgs(params, 0); FAILED(hr))
            return hr;
        Variant v;
        switch (id) {
        case FontDispId::Name: v = Variant::Bstr(f.family().toStdU16String()); break;
        case FontDispId::Size:
            // pointSize() is -1 for a font sized in pixels, which is how ApplyStoredFont sets it.
            // The factor 0.75 is 72 points over 96 pixels per inch, so 16 pixels read as 12
            // points, and 13 pixels give 9.75, rounded to 10.
            v = Variant::I4(f.pointSize() > 0 ? f.pointSize()
                                              : static_cast<std::int32_t>(std::lround(f.pixelSize() * 0.75)));
            break;
        case FontDispId::Bold: v = Variant::Bool(f.bold()); break;
        case FontDispId::Italic: v = Variant::Bool(f.italic()); break;
        case FontDispId::Underline: v = Variant::Bool(f.underline()); break;
        case FontDispId::Strikethrough: v = Variant::Bool(f.strikeOut()); break;
        case FontDispId::Weight: v = Variant::I2(static_cast<std::int16_t>(f.weight())); break;
        case FontDispId::Charset: v = Variant::I2(1); break;   // DEFAULT_CHARSET
        default: return DISP_E_MEMBERNOTFOUND;
        }
        // A caller may pass no result; the value is then dropped and the call still succeeds.
        if (result)
            *result = v;
        return S_OK;
    }

private:
    // The font object does not own the panel and a host may keep it longer than the control, so
    // Invoke tests this pointer before each use.
    platform::TGuard<TOCPixwell> panel_;
};

// Copies what an OLE font object says onto f; properties it lacks stay.
void ApplyOleFont(IDispatch* font, QFont& f)
{
    Variant v;
    // An empty name counts as missing, so f keeps its family.
    if (SUCCEEDED(DispGetProperty(font, FontDispId::Name, v)) && v.vt() == VT_BSTR && !v.bstrVal().empty())
        f.setFamily(QString::fromStdU16String(v.bstrVal()));
    Variant n;
    // The size may come in another numeric type, so it is converted to a whole number first.
    // Outside 1..1000, the same range TOleFont accepts, f keeps its own size.
    if (SUCCEEDED(DispGetProperty(font, FontDispId::Size, v)) && SUCCEEDED(ChangeType(v, VT_I4, n))
        && n.lVal() > 0 && n.lVal() <= 1000)
        f.setPointSize(n.lVal());
    // Reads one yes/no property and passes it to the given QFont setter. If the read or the
    // conversion fails, the setter is not called and f keeps its value.
    auto flag = [&](DISPID id, void (QFont::*set)(bool)) {
        Variant b, c;
        if (SUCCEEDED(DispGetProperty(font, id, b)) && SUCCEEDED(ChangeType(b, VT_BOOL, c)))
            (f.*set)(c.boolVal() != 0);
    };
    flag(FontDispId::Bold, &QFont::setBold);
    flag(FontDispId::Italic, &QFont::setItalic);
    flag(FontDispId::Underline, &QFont::setUnderline);
    flag(FontDispId::Strikethrough, &QFont::setStrikeOut);
    // A property the font lacks is no failure of the caller's operation, so error details left by
    // the reads above are dropped before they can be taken for a later error.
    ClearErrorInfo();
}

} // namespace

// ---- Stored state: the shared stream layout, with the font as a QFont

void ApplyStoredFont(TOCPixwell& p, const TStoredFont& stored)
{
    // Starts from the panel's present font, so each group of stored attributes whose flag is off
    // keeps its current value.
    QFont font = p.Font();
    // The stored height is in pixels. Setting it makes pointSize() return -1, the case TOleFont
    // allows for when it reports the size.
    if (stored.hasHeight)
        font.setPixelSize(stored.pixelHeight);
    if (stored.hasName)
        font.setFamily(QString::fromLatin1(stored.name.data(), static_cast<qsizetype>(stored.name.size())));
    if (stored.hasStyle) {
        font.setBold(stored.bold);
        font.setItalic(stored.italic);
        font.setUnderline(stored.underline);
        font.setStrikeOut(stored.strikeOut);
    }
    p.SetFont(font);
}

// ---------------------------------------------------------------------------

TPixwell::TPixwell()
    : FEventPoint(MakeCom<TEventSinkPoint>(DIID_IPixwellEvents))
    , FPictureSurface(std::make_unique<TPixwellPictureSurface>(static_cast<IPixwell*>(this)))
{
    // The panel's constructor runs first (it takes a port reference and the image's bindings).
    AttachPanel(new TOCPixwell(nullptr));
    // The callback captures a plain this, so it must be cut off before the object goes; the
    // destructor does that with Detach.
    FEventPoint->SetOnSinkChanged([this](IDispatch* sink) { AttachEventSink(sink); });
}

TPixwell::~TPixwell()
{
    // The connection point has its own reference count and a host may hold it longer than this
    // object. It is detached first so that its callback cannot reach a half-destroyed control.
    FEventPoint->Detach();
    // The panel may already be gone, since GetWidget hands it to the host and a Qt parent deletes
    // its children. The guarded pointer is then null and nothing is left to unbind or delete.
    if (TOCPixwell* panel = FPanel.data()) {
        // A panel deleted later must not call back into this object.
        panel->OnConstrainedResize().Clear();
        panel->OnCanResize().Clear();
        panel->OnClick().Clear();
        panel->OnDblClick().Clear();
        panel->OnMessage().Clear();
        panel->OnResize().Clear();
        // gFiring is shared by all TPixwell objects, so an event running in one control also
        // delays the deletion of another's panel. deleteLater needs an application object, hence
        // the second test; without one the panel is deleted at once.
        if (gFiring > 0 && QCoreApplication::instance())
            panel->deleteLater();
        else
            delete panel;
    }
}

HRESULT TPixwell::Create(const GUID& iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // Creating a QWidget without a QApplication ends the program, so this is checked before the
    // constructor makes the panel. A plain QCoreApplication or QGuiApplication fails the cast and
    // is refused too.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return ReturnError(E_UNEXPECTED, u"The camera control needs a running Qt Widgets application");
    try {
        // obj holds a reference of its own while QueryInterface takes one for the caller. If iid
        // is not supported, letting go of obj destroys the new control together with its panel.
        ComPtr<TPixwell> obj = MakeCom<TPixwell>();
        return obj->QueryInterface(iid, ppv);
    } catch (const std::exception& e) {
        return ReturnError(E_FAIL, Utf8ToU16(e.what()));
    }
}

void TPixwell::AttachPanel(QWidget* control)
{
    auto* panel = dynamic_cast<TOCPixwell*>(control);
    // A null control fails the cast as well. Nothing has been stored or bound at this point, so a
    // refused widget leaves the object as it was.
    if (!panel)
        throw std::bad_cast();
    FPanel = panel;
    // These bindings hold a plain pointer to this object. Whatever is bound here must also be
    // cleared in the destructor, because the panel can outlive the control when its deletion is
    // put off.
    panel->OnConstrainedResize().Bind(this, &TPixwell::PanelConstrainedResize);
    panel->OnCanResize().Bind(this, &TPixwell::PanelCanResize);
    panel->OnClick().Bind(this, &TPixwell::PanelClick);
    panel->OnDblClick().Bind(this, &TPixwell::PanelDblClick);
    panel->OnMessage().Bind(this, &TPixwell::PanelMessage);
    panel->OnResize().Bind(this, &TPixwell::PanelResize);
}

void TPixwell::AttachEventSink(IUnknown* sink)
{
    ComPtr<IDispatch> events;
    // A sink that does not answer to IPixwellEvents leaves events null, so it ends like a
    // disconnect: the previous sink is dropped either way.
    if (sink)
        sink->QueryInterface(IPixwellEvents::IID, events.PutVoid());
    FEventSink = events;
}

void TPixwell::ListPropertyPages(std::vector<GUID>& pages)
{
    pages.clear();
}

HRESULT TPixwell::Guard(const std::function<void(TOCPixwell&)>& body)
{
    // Each member that touches the panel through Guard gets this test, so a host calling after the
    // panel was deleted gets an error instead of a dangling pointer.
    TOCPixwell* panel = FPanel.data();
    if (!panel)
        return ReturnError(E_UNEXPECTED, u"The control's panel no longer exists");
    // A host that lets go of the control during the call (from an event or a
    // timer handled while a command waits) destroys it only when the call is done.
    ComPtr<TPixwell> self(this);
    // No exception may cross into the host, which sees only HRESULTs. The order of the handlers
    // matters: invalid_argument and bad_alloc also derive from std::exception, and listed after it
    // they would come out as E_FAIL.
    try {
        body(*panel);
        return S_OK;
    } catch (const std::invalid_argument& e) {
        return ReturnError(E_INVALIDARG, Utf8ToU16(e.what()));
    } catch (const std::bad_alloc&) {
        return ReturnError(E_OUTOFMEMORY, u"Out of memory");
    } catch (const std::exception& e) {
        return ReturnError(E_FAIL, Utf8ToU16(e.what()));
    } catch (...) {
        return ReturnError(E_FAIL, u"Unexpected error in the camera control");
    }
}

// ---- Events

void TPixwell::FireEvent(DISPID id, std::span<const Variant> args)
{
    // The local copy keeps the sink alive if the handler disconnects, which replaces FEventSink
    // during the call.
    ComPtr<IDispatch> sink = FEventSink;
    if (!sink)
        return;
    // The host may release the control inside its handler. The panel that
    // raised the event still runs after it, so the count covers the last
    // release too: the panel then goes only once its event is done.
    HRESULT hr;
    ++gFiring;
    {
        ComPtr<TPixwell> self(this);
        hr = DispCallMethod(sink.Get(), id, args);
    }
    // Comes after self is released, because that release may run the destructor, which reads the
    // count. An event fired from inside another takes it to 2 and back to 1, so the outer one
    // still protects its panel.
    --gFiring;
    // This object may be gone now.
    if (FAILED(hr)) {
        // Raising out of a Qt event handler would end the program, so a
        // failing sink is reported here and the event is dropped.
        qWarning("Pixwell control: the host's event handler %d failed: %s", id,
                 U16ToUtf8(ErrorMessage(hr)).c_str());
    }
}

void TPixwell::PanelCanResize(platform::TObject*, int& NewWidth, int& NewHeight, bool& Resize)
{
    if (!FEventSink)
        return;
    // The handler writes into these locals through the by-reference arguments, and they are copied
    // back afterwards. With 640 by 480 proposed and a handler that sets only the width to 320, the
    // panel gets 320 by 480. After FireEvent only locals and the panel's own parameters are used,
    // because this object may be gone.
    std::int32_t w = NewWidth, h = NewHeight;
    VARIANT_BOOL r = ToVariantBool(Resize);
    const Variant args[] = {Variant::RefI4(&w), Variant::RefI4(&h), Variant::RefBool(&r)};
    FireEvent(PixwellEventsDispId::OnCanResize, args);
    NewWidth = w;
    NewHeight = h;
    // VARIANT_TRUE is -1, but a host may write another nonzero number, so the test is against
    // zero.
    Resize = r != 0;
}

void TPixwell::PanelConstrainedResize(platform::TObject*, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight)
{
    if (!FEventSink)
        return;
    // Same round trip as in PanelCanResize. The array order is the order of the event's arguments,
    // and the copy back below must follow it.
    std::int32_t t[4] = {MinWidth, MinHeight, MaxWidth, MaxHeight};
    const Variant args[] = {Variant::RefI4(&t[0]), Variant::RefI4(&t[1]), Variant::RefI4(&t[2]),
                            Variant::RefI4(&t[3])};
    FireEvent(PixwellEventsDispId::OnConstrainedResize, args);
    MinWidth = t[0];
    MinHeight = t[1];
    MaxWidth = t[2];
    MaxHeight = t[3];
}

// These events carry no arguments, so they leave the test for a sink to FireEvent; the handlers
// that must build arguments test first to spare the work.
void TPixwell::PanelClick(platform::TObject*) { FireEvent(PixwellEventsDispId::OnClick); }
void TPixwell::PanelDblClick(platform::TObject*) { FireEvent(PixwellEventsDispId::OnDblClick); }
void TPixwell::PanelResize(platform::TObject*) { FireEvent(PixwellEventsDispId::OnResize); }

void TPixwell::PanelMessage(platform::TObject*, const std::string& Msg)
{
    if (!FEventSink)
        return;
    const Variant args[] = {Variant::Bstr(FromLatin1(Msg))};
    FireEvent(PixwellEventsDispId::OnReceive, args);
}

// ---- IPixwell, early-bound

#define PIXWELL_OUT(Value)                                                                  \
    if (!(Value))                                                                           \
        return ReturnError(E_POINTER, u"The output parameter is null");

HRESULT TPixwell::get_Alignment(TxAlignment* Value)
{
    // PIXWELL_OUT returns from the whole method, so it must stand outside the Guard lambda, whose
    // body returns nothing.
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = static_cast<TxAlignment>(p.Alignment()); });
}
HRESULT TPixwell::put_Alignment(TxAlignment Value)
{
    return Guard([&](TOCPixwell& p) {
        // enumProp casts whatever 32-bit number a late-bound caller sends to the enum, so a 7 can
        // get this far. The check comes before the value reaches the panel, and inside Guard so
        // that an exception from it becomes a failure HRESULT.
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 3, "TxAlignment");
        p.SetAlignment(static_cast<TAlignment>(Value));
    });
}
HRESULT TPixwell::get_AutoSize(VARIANT_BOOL* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = ToVariantBool(p.AutoSize()); });
}
HRESULT TPixwell::put_AutoSize(VARIANT_BOOL Value)
{
    // Any nonzero value counts as true, so 1 works as well as VARIANT_TRUE, which is -1.
    return Guard([&](TOCPixwell& p) { p.SetAutoSize(Value != 0); });
}
HRESULT TPixwell::get_BevelInner(TxBevelCut* Value)
{
    PIXWELL_OUT(Value);
    // The casts between TxBevelCut and TBevelCut carry the bare number across, so the members of
    // the two enums must keep matching values. The same holds for the other enum properties.
    return Guard([&](TOCPixwell& p) { *Value = static_cast<TxBevelCut>(p.BevelInner()); });
}
HRESULT TPixwell::put_BevelInner(TxBevelCut Value)
{
    return Guard([&](TOCPixwell& p) {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 4, "TxBevelCut");
        p.SetBevelInner(static_cast<TBevelCut>(Value));
    });
}
HRESULT TPixwell::get_BevelOuter(TxBevelCut* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = static_cast<TxBevelCut>(p.BevelOuter()); });
}
HRESULT TPixwell::put_BevelOuter(TxBevelCut Value)
{
    return Guard([&](TOCPixwell& p) {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 4, "TxBevelCut");
        p.SetBevelOuter(static_cast<TBevelCut>(Value));
    });
}
HRESULT TPixwell::get_BorderStyle(TxBorderStyle* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = static_cast<TxBorderStyle>(p.BorderStyle()); });
}
HRESULT TPixwell::put_BorderStyle(TxBorderStyle Value)
{
    return Guard([&](TOCPixwell& p) {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 2, "TxBorderStyle");
        p.SetBorderStyle(static_cast<TBorderStyle>(Value));
    });
}
HRESULT TPixwell::get_Caption(BSTR* Value)
{
    PIXWELL_OUT(Value);
    // Emptied before Guard, so a failed call leaves an empty caption and not the caller's old
    // text.
    Value->clear();
    return Guard([&](TOCPixwell& p) { *Value = FromLatin1(p.Caption()); });
}
HRESULT TPixwell::put_Caption(const BSTR& Value)
{
    return Guard([&](TOCPixwell& p) { p.SetCaption(ToLatin1(Value)); });
}
HRESULT TPixwell::get_Color(OLE_COLOR* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = p.Color(); });
}
HRESULT TPixwell::put_Color(OLE_COLOR Value)
{
    return Guard([&](TOCPixwell& p) { p.SetColor(Value); });
}

// Writes both accessors from one name: PIXWELL_BOOL_PROPERTY(Enabled) defines get_Enabled, which
// reads p.Enabled(), and put_Enabled, which calls p.SetEnabled(). The panel must have both methods
// under exactly these names.
#define PIXWELL_BOOL_PROPERTY(Name)                                                         \
    HRESULT TPixwell::get_##Name(VARIANT_BOOL* Value)                                       \
    {                                                                                       \
        PIXWELL_OUT(Value);                                                                 \
        return Guard([&](TOCPixwell& p) { *Value = ToVariantBool(p.Name()); });             \
    }                                                                                       \
    HRESULT TPixwell::put_##Name(VARIANT_BOOL Value)                                        \
    {                                                                                       \
        return Guard([&](TOCPixwell& p) { p.Set##Name(Value != 0); });                      \
    }

// A name added here also needs its two declarations in the class, and for late-bound callers a
// case in InvokeMember and an entry that pixwelltlb::FindMember can find.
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

HRESULT TPixwell::get_DragCursor(std::int16_t* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = p.DragCursor(); });
}
HRESULT TPixwell::put_DragCursor(std::int16_t Value)
{
    return Guard([&](TOCPixwell& p) { p.SetDragCursor(Value); });
}
HRESULT TPixwell::get_DragMode(TxDragMode* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = static_cast<TxDragMode>(p.DragMode()); });
}
HRESULT TPixwell::put_DragMode(TxDragMode Value)
{
    return Guard([&](TOCPixwell& p) {
        controlchecks::CheckEnum(static_cast<std::int32_t>(Value), 2, "TxDragMode");
        p.SetDragMode(static_cast<TDragMode>(Value));
    });
}
HRESULT TPixwell::get_Font(IFontDisp** Value)
{
    PIXWELL_OUT(Value);
    *Value = nullptr;
    // Detach passes the only reference to the caller, who must release it. The object is a live
    // view: it reads the panel's font on each call, and puts made on it change the panel.
    return Guard([&](TOCPixwell& p) { *Value = MakeCom<TOleFont>(&p).Detach(); });
}
HRESULT TPixwell::put_Font(IFontDisp* Value)
{
    return PutFont(Value);
}
HRESULT TPixwell::PutFont(IDispatch* font)
{
    return Guard([&](TOCPixwell& p) {
        // Guard turns this exception into E_INVALIDARG with the same text.
        if (!font)
            throw std::invalid_argument("No font was given");
        QFont f = p.Font();
        // The changes gather in a copy and reach the panel in a single SetFont call. Taking a
        // plain IDispatch lets a host's own font object serve as well as a TOleFont.
        ApplyOleFont(font, f);
        p.SetFont(f);
    });
}
HRESULT TPixwell::putref_Font(IFontDisp** Value)
{
    // Two different nulls are possible: a null Value gives E_POINTER here, while a Value pointing
    // to a null font gets E_INVALIDARG from PutFont.
    if (!Value)
        return ReturnError(E_POINTER, u"The font parameter is null");
    return put_Font(*Value);
}
HRESULT TPixwell::get_VisibleDockClientCount(std::int32_t* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = p.VisibleDockClientCount(); });
}
HRESULT TPixwell::get_Cursor(std::int16_t* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = p.Cursor(); });
}
HRESULT TPixwell::put_Cursor(std::int16_t Value)
{
    return Guard([&](TOCPixwell& p) { p.SetCursor(Value); });
}
HRESULT TPixwell::AboutBox()
{
    // The panel itself is not used, but Guard keeps the control alive while the box is shown and
    // turns exceptions into an HRESULT.
    return Guard([&](TOCPixwell&) { ShowAboutBox(); });
}
HRESULT TPixwell::SendString(const BSTR& DataString)
{
    return Guard([&](TOCPixwell& p) { p.SendString(ToLatin1(DataString)); });
}
HRESULT TPixwell::CopyToClipboard()
{
    return Guard([&](TOCPixwell& p) { p.CopyToClipboard(); });
}
HRESULT TPixwell::SaveToFile(const BSTR& Filename)
{
    return Guard([&](TOCPixwell& p) {
        p.SaveToFile(controlchecks::Latin1FileName(std::u16string_view(Filename)));
    });
}
HRESULT TPixwell::OpenPort(TxVirtualPort Port)
{
    return Guard([&](TOCPixwell& p) {
        // As with the enum properties, the number is checked before it is cast to the panel's own
        // type, because InvokeMember passes on any 32-bit value.
        auto v = static_cast<std::int32_t>(Port);
        controlchecks::CheckPort(v);
        p.OpenPort(static_cast<TComPort>(v));
    });
}
HRESULT TPixwell::ClosePort()
{
    // Whether the device closed shows in IsConnected, not here.
    return Guard([&](TOCPixwell& p) { p.ClosePort(); });
}
HRESULT TPixwell::SelectChannel(TxVirtualChannel Channel)
{
    return Guard([&](TOCPixwell& p) {
        auto v = static_cast<std::int32_t>(Channel);
        controlchecks::CheckChannel(v);
        p.SelectChannel(static_cast<TOCChannel>(v));
    });
}
HRESULT TPixwell::SingleCapture()
{
    return Guard([&](TOCPixwell& p) { p.SingleCapture(); });
}
HRESULT TPixwell::AutoCapture()
{
    return Guard([&](TOCPixwell& p) { p.AutoCapture(); });
}
HRESULT TPixwell::StopCapture()
{
    return Guard([&](TOCPixwell& p) { p.StopCapture(); });
}
HRESULT TPixwell::get_IsConnected(VARIANT_BOOL* Value)
{
    PIXWELL_OUT(Value);
    return Guard([&](TOCPixwell& p) { *Value = ToVariantBool(p.Connected()); });
}
HRESULT TPixwell::SetZoom(std::uint16_t Scale)
{
    return Guard([&](TOCPixwell& p) { p.SetZoom(Scale); });
}

// ---- IDispatch

HRESULT TPixwell::GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids)
{
    if (!ids)
        return E_POINTER;
    // A request that also lists parameter names fails as a whole: for a known member with one
    // parameter name, ids[0] is filled, ids[1] is DISPID_UNKNOWN and the result is
    // DISP_E_UNKNOWNNAME.
    HRESULT hr = S_OK;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Only the member name is looked up; parameter names are not.
        ids[i] = i == 0 ? pixwelltlb::FindDispId(names[i]) : DISPID_UNKNOWN;
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TPixwell::Invoke(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* ei, UINT* argErr)
{
    // The members catch their own errors; this is for the argument handling around them.
    ComPtr<TPixwell> self(this);   // released by the host during the call: gone only after it
    // Errors caught here go into the caller's EXCEPINFO through DispatchError, where Guard uses
    // ReturnError for early-bound callers.
    try {
        return InvokeMember(id, flags, params, result, ei, argErr);
    } catch (const std::bad_alloc&) {
        return DispatchError(ei, E_OUTOFMEMORY, u"Out of memory");
    } catch (const std::exception& e) {
        return DispatchError(ei, E_FAIL, Utf8ToU16(e.what()));
    } catch (...) {
        return DispatchError(ei, E_FAIL, u"Unexpected error in the camera control");
    }
}

HRESULT TPixwell::InvokeMember(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* ei,
                               UINT* argErr)
{
    DISPPARAMS none;
    if (!params)
        params = &none;
    // The table entry says which kinds of access a member allows. It is checked against flags
    // before any argument is converted or any member called.
    const pixwelltlb::Member* m = pixwelltlb::FindMember(id);
    if (!m)
        return DISP_E_MEMBERNOTFOUND;
    const bool put = flags & DISPATCH_PROPERTYPUT;
    const bool putref = flags & DISPATCH_PROPERTYPUTREF;
    const bool isMethod = m->access & pixwelltlb::kMethod;
    // If both put flags are set, put decides. A method needs DISPATCH_METHOD; a property read
    // accepts either the get or the method flag. Anything the entry does not allow is reported as
    // an unknown member.
    if (isMethod ? !(flags & DISPATCH_METHOD)
                 : put ? !(m->access & pixwelltlb::kPut)
                 : putref ? !(m->access & pixwelltlb::kPutRef)
                 : !((m->access & pixwelltlb::kGet) && (flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))))
        return DISP_E_MEMBERNOTFOUND;

    // A member's own failure travels as an exception with its message.
    auto done = [&](HRESULT hr) -> HRESULT {
        if (SUCCEEDED(hr))
            return S_OK;
        // The message is used only if the record carries the same hr as this failure; otherwise it
        // belongs to some other error and the general text for hr is sent.
        auto info = TakeErrorInfo();
        return DispatchError(ei, hr, info && info->hr == hr ? info->description : HResultMessage(hr));
    };
    // Property of type vt: get through getter, put through putter(converted value).
    auto property = [&](VARTYPE vt, auto getter, auto putter) -> HRESULT {
        // Both kinds of put share one path. A value that cannot be converted to vt returns
        // directly, with argErr filled by GetPutValue, and the member is not called.
        if (put || putref) {
            Variant v;
            if (HRESULT hr = GetPutValue(params, vt, v, argErr); FAILED(hr))
                return hr;
            return done(putter(v));
        }
        if (HRESULT hr = CheckArgs(params, 0); FAILED(hr))
            return hr;
        Variant v;
        HRESULT hr = getter(v);
        // The caller's result is written only after a successful read, so a failed getter leaves
        // it alone.
        if (SUCCEEDED(hr) && result)
            *result = v;
        return done(hr);
    };
    auto boolProp = [&](HRESULT (TPixwell::*get)(VARIANT_BOOL*), HRESULT (TPixwell::*set)(VARIANT_BOOL)) {
        return property(
            VT_BOOL,
            [&](Variant& v) { VARIANT_BOOL b = 0; HRESULT hr = (this->*get)(&b); v = Variant::FromVariantBool(b); return hr; },
            [&](const Variant& v) { return (this->*set)(v.boolVal()); });
    };
    // Enums travel as VT_I4. The cast from the number is not checked here; the put_ member does
    // that.
    auto enumProp = [&](auto get, auto set) {
        using E = typename GetterValue<decltype(get)>::type;
        return property(
            VT_I4,
            [&](Variant& v) { E e{}; HRESULT hr = (this->*get)(&e); v = Variant::I4(static_cast<std::int32_t>(e)); return hr; },
            [&](const Variant& v) { return (this->*set)(static_cast<E>(v.lVal())); });
    };
    auto i2Prop = [&](HRESULT (TPixwell::*get)(std::int16_t*), HRESULT (TPixwell::*set)(std::int16_t)) {
        return property(
            VT_I2,
            [&](Variant& v) { std::int16_t n = 0; HRESULT hr = (this->*get)(&n); v = Variant::I2(n); return hr; },
            [&](const Variant& v) { return (this->*set)(v.iVal()); });
    };
    auto noArgs = [&](HRESULT (TPixwell::*call)()) -> HRESULT {
        // Surplus arguments are refused before the call, so a malformed request has no effect on
        // the device.
        if (HRESULT hr = CheckArgs(params, 0); FAILED(hr))
            return hr;
        return done((this->*call)());
    };
    auto oneArg = [&](VARTYPE vt, auto call) -> HRESULT {
        if (HRESULT hr = CheckArgs(params, 1); FAILED(hr))
            return hr;
        Variant v;
        if (HRESULT hr = GetArg(params, 0, vt, v, argErr); FAILED(hr))
            return hr;
        return done(call(v));
    };

    namespace d = PixwellDispId;
    // Each id is tied here to its early-bound members, so both ways of calling share their checks.
    // An id that the table knows but that has no case ends in default.
    switch (id) {
    case d::Alignment: return enumProp(&TPixwell::get_Alignment, &TPixwell::put_Alignment);
    case d::AutoSize: return boolProp(&TPixwell::get_AutoSize, &TPixwell::put_AutoSize);
    case d::BevelInner: return enumProp(&TPixwell::get_BevelInner, &TPixwell::put_BevelInner);
    case d::BevelOuter: return enumProp(&TPixwell::get_BevelOuter, &TPixwell::put_BevelOuter);
    case d::BorderStyle: return enumProp(&TPixwell::get_BorderStyle, &TPixwell::put_BorderStyle);
    case d::Caption:
        return property(
            VT_BSTR,
            [&](Variant& v) { BSTR s; HRESULT hr = get_Caption(&s); v = Variant::Bstr(std::move(s)); return hr; },
            [&](const Variant& v) { return put_Caption(v.bstrVal()); });
    case d::Color:
        if (put) {
            // OLE_COLOR is unsigned; hosts often pass the same bits as a signed value.
            Variant v;
            // Example: 0x80000005 sent as a signed number is -2147483643, which overflows VT_UI4.
            // The second read takes it as VT_I4 and the cast restores the same 32 bits.
            HRESULT hr = GetPutValue(params, VT_UI4, v, argErr);
            if (hr == DISP_E_OVERFLOW && SUCCEEDED(GetPutValue(params, VT_I4, v, argErr)))
                return done(put_Color(static_cast<OLE_COLOR>(v.lVal())));
            // If the signed read failed too, hr still holds the first overflow, and that is what
            // the caller gets.
            if (FAILED(hr))
                return hr;
            return done(put_Color(v.ulVal()));
        }
        // A plain put has already returned above, so this putter could run only for a putref, and
        // only if the table granted one.
        return property(
            VT_UI4, [&](Variant& v) { OLE_COLOR c = 0; HRESULT hr = get_Color(&c); v = Variant::UI4(c); return hr; },
            [&](const Variant&) { return E_UNEXPECTED; });
    case d::Ctl3D: return boolProp(&TPixwell::get_Ctl3D, &TPixwell::put_Ctl3D);
    case d::UseDockManager: return boolProp(&TPixwell::get_UseDockManager, &TPixwell::put_UseDockManager);
    case d::DockSite: return boolProp(&TPixwell::get_DockSite, &TPixwell::put_DockSite);
    case d::DragCursor: return i2Prop(&TPixwell::get_DragCursor, &TPixwell::put_DragCursor);
    case d::DragMode: return enumProp(&TPixwell::get_DragMode, &TPixwell::put_DragMode);
    case d::Enabled: return boolProp(&TPixwell::get_Enabled, &TPixwell::put_Enabled);
    case d::FullRepaint: return boolProp(&TPixwell::get_FullRepaint, &TPixwell::put_FullRepaint);
    case d::Font:
        return property(
            VT_DISPATCH,
            [&](Variant& v) {
                IFontDisp* f = nullptr;
                HRESULT hr = get_Font(&f);
                // held takes over the reference that get_Font handed out, without adding another,
                // and drops it when the lambda ends. If get_Font failed, f is null and there is
                // nothing to release.
                ComPtr<IFontDisp> held;
                held.Attach(f);
                v = Variant::Dispatch(f);
                return hr;
            },
            [&](const Variant& v) {
                ComPtr<IDispatch> font(v.pdispVal());   // held while it is read
                return PutFont(font.Get());
            });
    case d::Locked: return boolProp(&TPixwell::get_Locked, &TPixwell::put_Locked);
    case d::ParentColor: return boolProp(&TPixwell::get_ParentColor, &TPixwell::put_ParentColor);
    case d::ParentCtl3D: return boolProp(&TPixwell::get_ParentCtl3D, &TPixwell::put_ParentCtl3D);
    case d::Visible: return boolProp(&TPixwell::get_Visible, &TPixwell::put_Visible);
    case d::DoubleBuffered: return boolProp(&TPixwell::get_DoubleBuffered, &TPixwell::put_DoubleBuffered);
    case d::VisibleDockClientCount:
        // property needs a putter, so read-only members pass one that just fails. A put is
        // normally turned away earlier by the access check, as long as the table entry grants only
        // kGet.
        return property(
            VT_I4,
            [&](Variant& v) { std::int32_t n = 0; HRESULT hr = get_VisibleDockClientCount(&n); v = Variant::I4(n); return hr; },
            [&](const Variant&) { return E_UNEXPECTED; });
    case d::Cursor: return i2Prop(&TPixwell::get_Cursor, &TPixwell::put_Cursor);
    case d::IsConnected:
        return property(
            VT_BOOL,
            [&](Variant& v) { VARIANT_BOOL b = 0; HRESULT hr = get_IsConnected(&b); v = Variant::FromVariantBool(b); return hr; },
            [&](const Variant&) { return E_UNEXPECTED; });
    case d::AboutBox: return noArgs(&TPixwell::AboutBox);
    case d::SendString: return oneArg(VT_BSTR, [&](const Variant& v) { return SendString(v.bstrVal()); });
    case d::CopyToClipboard: return noArgs(&TPixwell::CopyToClipboard);
    case d::SaveToFile: return oneArg(VT_BSTR, [&](const Variant& v) { return SaveToFile(v.bstrVal()); });
    case d::OpenPort:
        // The cast lets any 32-bit number through; OpenPort itself does the range check.
        // SelectChannel works the same way.
        return oneArg(VT_I4, [&](const Variant& v) { return OpenPort(static_cast<TxVirtualPort>(v.lVal())); });
    case d::ClosePort: return noArgs(&TPixwell::ClosePort);
    case d::SelectChannel:
        return oneArg(VT_I4, [&](const Variant& v) { return SelectChannel(static_cast<TxVirtualChannel>(v.lVal())); });
    case d::SingleCapture: return noArgs(&TPixwell::SingleCapture);
    case d::AutoCapture: return noArgs(&TPixwell::AutoCapture);
    case d::StopCapture: return noArgs(&TPixwell::StopCapture);
    case d::SetZoom: return oneArg(VT_UI2, [&](const Variant& v) { return SetZoom(v.uiVal()); });
    default: return DISP_E_MEMBERNOTFOUND;
    }
}

// ---- IOleObject

HRESULT TPixwell::GetWidget(QWidget** widget)
{
    if (!widget)
        return E_POINTER;
    *widget = FPanel.data();
    // The host gets a plain pointer for embedding. Ownership stays here, and the destructor still
    // deletes the panel.
    return *widget ? S_OK : ReturnError(E_UNEXPECTED, u"The control's panel no longer exists");
}

// ---- IPersistStreamInit

HRESULT TPixwell::InitNew()
{
    // The constructor has already given the panel its starting state, so nothing is set here.
    return FPanel ? S_OK : ReturnError(E_UNEXPECTED, u"The control's panel no longer exists");
}

HRESULT TPixwell::Load(std::string_view data)
{
    // The stream is read in full before LoadPanelState starts, so data that makes the reader throw
    // leaves the panel unchanged.
    return Guard([&](TOCPixwell& p) { LoadPanelState(p, ReadComponentStream(data)); });
}

HRESULT TPixwell::Save(std::string* data)
{
    if (!data)
        return ReturnError(E_POINTER, u"The output parameter is null");
    // The caller's string is assigned only once the whole stream is built; an exception before
    // that leaves it as it was.
    return Guard([&](TOCPixwell& p) { *data = WriteComponentStream(SavePanelState(p)); });
}

// ---- IConnectionPointContainer

HRESULT TPixwell::FindConnectionPoint(const GUID& iid, IConnectionPoint** point)
{
    if (!point)
        return E_POINTER;
    *point = nullptr;
    if (iid == DIID_IPixwellPictureEvents) {
        // Building a ComPtr from the raw pointer adds a reference and Detach passes it on, so the
        // caller owns one and must release it. The other point below is returned the same way.
        ComPtr<IConnectionPoint> p(FPictureSurface->EventPoint());
        *point = p.Detach();
        return S_OK;
    }
    if (iid != DIID_IPixwellEvents)
        return CONNECT_E_NOCONNECTION;
    ComPtr<IConnectionPoint> p(FEventPoint.Get());
    *point = p.Detach();
    return S_OK;
}

void* TPixwell::QueryOther(REFIID iid)
{
    // The cast to the exact interface matters because the result travels as void*, and the caller
    // will use it as an IPixwellPicture pointer without any adjustment. The surface belongs to
    // this object and goes with it.
    if (iid == IID_IPixwellPicture)
        return static_cast<IPixwellPicture*>(FPictureSurface.get());
    return nullptr;
}

/*
 * Puts one COM object together from three classes: TPixwell owns the panel and implements the
 * container's interfaces, a TPixwellPictureSurface member answers for the picture interface, and a
 * separately counted TFontLink listens to a font object. Calls come in through the interface
 * vtables or Invoke, and events go out through two connection points held by TPixwell, both
 * silenced by freezing. Objects start at the static Create, because the constructor and destructor
 * are private. The client site, the in-place site and the storage arrive later from the container
 * and are kept as counted references.
 */
#pragma once
// The control object on Windows: IPixwell over one panel window, early
// bound and through IDispatch, with everything a Windows container expects
// of a control: embedding and in-place activation, drawing into a device
// context, the stored state in a stream, a property bag or a storage,
// connection points for IPixwellEvents and IPixwellPictureEvents, class
// information and error information.
#include "PixwellControl_h.h"
#include "control/win32/PixwellWindow.h"
#include "platform/win32com/ComObject.h"
#include "platform/win32com/ConnectionPoint.h"
#include "platform/win32com/TypeLibrary.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class TPixwell;
class TPixwellPanelLink;

// IPixwellPicture, inside the control object and sharing its identity;
// told of the pictures' progress and end for IPixwellPictureEvents.
class TPixwellPictureSurface final : public IPixwellPicture {
public:
    // The surface is a member of outer, so the pointer stays valid for the surface's whole life.
    // It is not counted, because a counted reference from a part to its whole would keep the
    // control alive forever.
    explicit TPixwellPictureSurface(TPixwell* outer);
    // What the shared picture component tells (see TOCCamPicture::TListener).
    void PictureChange(int cellsArrived);
    void PictureEnd(bool complete, int missingCells);

    // Sharing one identity means a query made here has to reach the same set of interfaces, and
    // the same IUnknown pointer, as one made on the control.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    // There is no count in this class. A client holding only the picture interface keeps the whole
    // control alive, and its last Release can destroy the object this surface sits in.
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    // Dispatch ids have meaning only within one interface, so this surface has its own FDispatch
    // and does not share the control's.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) override;

    // By the COM rule for out parameters the array belongs to the caller, who destroys it. It must
    // therefore never be an array the control goes on using.
    HRESULT STDMETHODCALLTYPE get_Pixels(SAFEARRAY** Value) override;
    HRESULT STDMETHODCALLTYPE get_Serial(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_RequestTime(hyper* Value) override;
    HRESULT STDMETHODCALLTYPE get_CellsArrived(LONG* Value) override;

private:
    TPixwell* FOuter;
    win32com::TDualDispatch FDispatch;
};

// Tells the control when a font object it handed out changes, so the
// object stays tied to the panel's font.
class TFontLink final : public IPropertyNotifySink {
public:
    explicit TFontLink(TPixwell* owner) : FOwner(owner) {}
    // Follows font (the last one handed out); null lets go.
    void Follow(IFont* font);
    // The link can outlive its owner while the font still holds a reference to it. Clearing FOwner
    // after letting go of the font leaves no dangling pointer for a late OnChanged to follow.
    void Detach() { Follow(nullptr); FOwner = nullptr; }

    // This object has its own identity and count, apart from the control's. A font that holds the
    // sink therefore does not hold the control.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return FRefs.Add(); }
    ULONG STDMETHODCALLTYPE Release() override;
    // The notification carries only the id of what changed, not the new value, so the current
    // state has to be read from the font.
    HRESULT STDMETHODCALLTYPE OnChanged(DISPID id) override;
    // S_OK lets the change go ahead; S_FALSE would forbid it.
    HRESULT STDMETHODCALLTYPE OnRequestEdit(DISPID) override { return S_OK; }

private:
    // Private, so the object can only live on the heap and end through Release.
    ~TFontLink() = default;
    win32com::TRefCount FRefs;
    TPixwell* FOwner;
    win32com::TComPtr<IFont> FFont;
    win32com::TComPtr<IConnectionPoint> FPoint;
    // The cookie means something only to the connection point that issued it, so FPoint and
    // FCookie have to change together. Zero is the state before anything is followed.
    DWORD FCookie = 0;
};

// Every base derives from IUnknown, so a plain cast to IUnknown is ambiguous and has to go through
// one chosen base. QueryInterface must use that same base each time, since clients compare
// IUnknown pointers to tell objects apart. One override serves all the bases that share a method,
// as with GetClassID for the three IPersist interfaces.
class TPixwell final : public IPixwell,
                       public IProvideClassInfo2,
                       public IConnectionPointContainer,
                       public IOleObject,
                       public IOleInPlaceObject,
                       public IOleInPlaceActiveObject,
                       public IOleControl,
                       public IViewObject2,
                       public IPersistStreamInit,
                       public IPersistPropertyBag,
                       public IPersistStorage,
                       public ISpecifyPropertyPages,
                       public ISupportErrorInfo {
public:
    static constexpr wchar_t Source[] = L"PixwellControl.Pixwell";

    // The class factory's creator.
    static HRESULT Create(REFIID iid, void** ppv);

    // Dereferences without a check, so it may be called only while FPanel holds a panel. The
    // reference gives no ownership.
    TWinPixwell& Panel() { return *FPanel; }
    // A console text from the camera: OnReceive.
    void PanelMessage(const std::string& text);
    // Fires an IPixwellPictureEvents method (args in natural order), unless frozen.
    void FirePictureEvent(DISPID id, VARIANT* args, UINT count);
    // Pictures finished since this control was created.
    LONG PictureSerial() const;
    TPixwellPanelLink& Link() { return *FLink; }
    // Applies an OLE font (IFont or IFontDisp) to the panel's font.
    HRESULT PutFont(IUnknown* font);
    // Runs body; any error becomes a failure HRESULT with its message as error information.
    HRESULT Guard(REFIID iid, const std::function<void()>& body);

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return FRefs.Add(); }
    ULONG STDMETHODCALLTYPE Release() override;

    // IDispatch
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
    // DISPPARAMS holds arguments last first: a call f(a, b) arrives with b in rgvarg[0] and a in
    // rgvarg[1]. FireEvent and FirePictureEvent take theirs the other way round, in natural order.
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr) override;

    // IPixwell
    HRESULT STDMETHODCALLTYPE get_Alignment(TxAlignment* Value) override;
    // An early bound caller can pass any integer as the enum, because nothing checks it on the way
    // in.
    HRESULT STDMETHODCALLTYPE put_Alignment(TxAlignment Value) override;
    // VARIANT_TRUE is -1, not 1, so a C++ bool must be converted and not just assigned. A Basic
    // client applying Not to 1 gets -2, which still counts as true.
    HRESULT STDMETHODCALLTYPE get_AutoSize(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_AutoSize(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_BevelInner(TxBevelCut* Value) override;
    HRESULT STDMETHODCALLTYPE put_BevelInner(TxBevelCut Value) override;
    HRESULT STDMETHODCALLTYPE get_BevelOuter(TxBevelCut* Value) override;
    HRESULT STDMETHODCALLTYPE put_BevelOuter(TxBevelCut Value) override;
    HRESULT STDMETHODCALLTYPE get_BorderStyle(TxBorderStyle* Value) override;
    HRESULT STDMETHODCALLTYPE put_BorderStyle(TxBorderStyle Value) override;
    // The caller owns the returned string and frees it, so each call has to hand out a fresh BSTR.
    HRESULT STDMETHODCALLTYPE get_Caption(BSTR* Value) override;
    // The string stays the caller's and must be copied if kept. A null BSTR is by convention the
    // same as an empty string.
    HRESULT STDMETHODCALLTYPE put_Caption(BSTR Value) override;
    // An OLE_COLOR is either a plain colour, such as 0x000000FF for red, or a system colour index
    // with the high bit set, such as 0x8000000F for the button face. The second kind has to be
    // translated before GDI can use it.
    HRESULT STDMETHODCALLTYPE get_Color(OLE_COLOR* Value) override;
    HRESULT STDMETHODCALLTYPE put_Color(OLE_COLOR Value) override;
    HRESULT STDMETHODCALLTYPE get_Ctl3D(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Ctl3D(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_UseDockManager(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_UseDockManager(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_DockSite(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_DockSite(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_DragCursor(short* Value) override;
    HRESULT STDMETHODCALLTYPE put_DragCursor(short Value) override;
    HRESULT STDMETHODCALLTYPE get_DragMode(TxDragMode* Value) override;
    HRESULT STDMETHODCALLTYPE put_DragMode(TxDragMode Value) override;
    HRESULT STDMETHODCALLTYPE get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Enabled(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_FullRepaint(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_FullRepaint(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Font(IFontDisp** Value) override;
    HRESULT STDMETHODCALLTYPE put_Font(IFontDisp* Value) override;
    // Takes one more level of indirection than put_Font: the font is *Value, and either level can
    // be null.
    HRESULT STDMETHODCALLTYPE putref_Font(IFontDisp** Value) override;
    HRESULT STDMETHODCALLTYPE get_Locked(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Locked(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_ParentColor(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_ParentColor(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_ParentCtl3D(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_ParentCtl3D(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_Visible(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_Visible(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_DoubleBuffered(VARIANT_BOOL* Value) override;
    HRESULT STDMETHODCALLTYPE put_DoubleBuffered(VARIANT_BOOL Value) override;
    HRESULT STDMETHODCALLTYPE get_VisibleDockClientCount(LONG* Value) override;
    HRESULT STDMETHODCALLTYPE get_Cursor(short* Value) override;
    HRESULT STDMETHODCALLTYPE put_Cursor(short Value) override;
    HRESULT STDMETHODCALLTYPE AboutBox() override;
    HRESULT STDMETHODCALLTYPE SendString(BSTR DataString) override;
    HRESULT STDMETHODCALLTYPE CopyToClipboard() override;
    HRESULT STDMETHODCALLTYPE SaveToFile(BSTR Filename) override;
    HRESULT STDMETHODCALLTYPE OpenPort(TxVirtualPort Port) override;
    HRESULT STDMETHODCALLTYPE ClosePort() override;
    HRESULT STDMETHODCALLTYPE SelectChannel(TxVirtualChannel Channel) override;
    HRESULT STDMETHODCALLTYPE SingleCapture() override;
    HRESULT STDMETHODCALLTYPE AutoCapture() override;
    HRESULT STDMETHODCALLTYPE StopCapture() override;
    HRESULT STDMETHODCALLTYPE get_IsConnected(VARIANT_BOOL* Value) override;
    // Unsigned 16 bits, so a caller passing -1 arrives as 65535, and zero is possible too.
    HRESULT STDMETHODCALLTYPE SetZoom(USHORT Scale) override;

    // IProvideClassInfo2
    HRESULT STDMETHODCALLTYPE GetClassInfo(ITypeInfo** info) override;
    // Only one event interface can be named as the default source, while the control has two. A
    // client finds the other through its connection point.
    HRESULT STDMETHODCALLTYPE GetGUID(DWORD kind, GUID* guid) override;

    // IConnectionPointContainer
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID iid, IConnectionPoint** point) override;

    // IOleObject
    HRESULT STDMETHODCALLTYPE SetClientSite(IOleClientSite* site) override;
    HRESULT STDMETHODCALLTYPE GetClientSite(IOleClientSite** site) override;
    HRESULT STDMETHODCALLTYPE SetHostNames(LPCOLESTR app, LPCOLESTR object) override;
    // Ends the running state, not the object's life: clients may still hold references and call in
    // afterwards.
    HRESULT STDMETHODCALLTYPE Close(DWORD saveOption) override;
    HRESULT STDMETHODCALLTYPE SetMoniker(DWORD which, IMoniker* moniker) override;
    HRESULT STDMETHODCALLTYPE GetMoniker(DWORD assign, DWORD which, IMoniker** moniker) override;
    HRESULT STDMETHODCALLTYPE InitFromData(IDataObject* data, BOOL creation, DWORD reserved) override;
    HRESULT STDMETHODCALLTYPE GetClipboardData(DWORD reserved, IDataObject** data) override;
    HRESULT STDMETHODCALLTYPE DoVerb(LONG verb, LPMSG msg, IOleClientSite* site, LONG index, HWND parent,
                                     LPCRECT rect) override;
    HRESULT STDMETHODCALLTYPE EnumVerbs(IEnumOLEVERB** verbs) override;
    HRESULT STDMETHODCALLTYPE Update() override;
    HRESULT STDMETHODCALLTYPE IsUpToDate() override;
    HRESULT STDMETHODCALLTYPE GetUserClassID(CLSID* clsid) override;
    HRESULT STDMETHODCALLTYPE GetUserType(DWORD form, LPOLESTR* type) override;
    // Sizes are in HIMETRIC units, 2540 to the inch, not pixels. At 96 dpi a panel 200 pixels wide
    // is 200 * 2540 / 96, about 5292.
    HRESULT STDMETHODCALLTYPE SetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, SIZEL* size) override;
    HRESULT STDMETHODCALLTYPE Advise(IAdviseSink* sink, DWORD* connection) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD connection) override;
    HRESULT STDMETHODCALLTYPE EnumAdvise(IEnumSTATDATA** advise) override;
    HRESULT STDMETHODCALLTYPE GetMiscStatus(DWORD aspect, DWORD* status) override;
    HRESULT STDMETHODCALLTYPE SetColorScheme(LOGPALETTE* palette) override;

    // IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject
    HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) override;
    HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) override;
    HRESULT STDMETHODCALLTYPE InPlaceDeactivate() override;
    HRESULT STDMETHODCALLTYPE UIDeactivate() override;
    // pos is the full place of the control and clip the part that may show, both in the parent
    // window's client coordinates. With pos spanning 0 to 100 and clip 0 to 60, only 60 pixels are
    // visible but the control keeps its width of 100.
    HRESULT STDMETHODCALLTYPE SetObjectRects(LPCRECT pos, LPCRECT clip) override;
    HRESULT STDMETHODCALLTYPE ReactivateAndUndo() override;
    // S_OK tells the container the key was used up; S_FALSE lets it go on with its own handling.
    HRESULT STDMETHODCALLTYPE TranslateAccelerator(LPMSG msg) override;
    HRESULT STDMETHODCALLTYPE OnFrameWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE OnDocWindowActivate(BOOL activate) override;
    HRESULT STDMETHODCALLTYPE ResizeBorder(LPCRECT border, IOleInPlaceUIWindow* window, BOOL frame) override;
    HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) override;

    // IOleControl
    HRESULT STDMETHODCALLTYPE GetControlInfo(CONTROLINFO* info) override;
    HRESULT STDMETHODCALLTYPE OnMnemonic(MSG* msg) override;
    // Only the id arrives, and DISPID_UNKNOWN stands for several properties at once. The values
    // have to be asked from the client site.
    HRESULT STDMETHODCALLTYPE OnAmbientPropertyChange(DISPID id) override;
    HRESULT STDMETHODCALLTYPE FreezeEvents(BOOL freeze) override;

    // IViewObject2
    HRESULT STDMETHODCALLTYPE Draw(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device, HDC targetDc,
                                   HDC dc, LPCRECTL bounds, LPCRECTL wBounds, BOOL(STDMETHODCALLTYPE* cont)(ULONG_PTR),
                                   ULONG_PTR contArg) override;
    HRESULT STDMETHODCALLTYPE GetColorSet(DWORD aspect, LONG index, void* aspectInfo, DVTARGETDEVICE* device,
                                          HDC targetDc, LOGPALETTE** colors) override;
    HRESULT STDMETHODCALLTYPE Freeze(DWORD aspect, LONG index, void* aspectInfo, DWORD* freeze) override;
    HRESULT STDMETHODCALLTYPE Unfreeze(DWORD freeze) override;
    HRESULT STDMETHODCALLTYPE SetAdvise(DWORD aspects, DWORD flags, IAdviseSink* sink) override;
    HRESULT STDMETHODCALLTYPE GetAdvise(DWORD* aspects, DWORD* flags, IAdviseSink** sink) override;
    HRESULT STDMETHODCALLTYPE GetExtent(DWORD aspect, LONG index, DVTARGETDEVICE* device, LPSIZEL size) override;

    // IPersist, IPersistStreamInit, IPersistPropertyBag, IPersistStorage
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) override;
    // S_OK means changed and S_FALSE unchanged. Both are success codes, so SUCCEEDED cannot tell
    // them apart.
    HRESULT STDMETHODCALLTYPE IsDirty() override;
    // Other objects' data may follow in the same stream, so reading must stop exactly where this
    // control's own state ends.
    HRESULT STDMETHODCALLTYPE Load(IStream* stream) override;
    HRESULT STDMETHODCALLTYPE Save(IStream* stream, BOOL clearDirty) override;
    // A container may reserve exactly this much room before saving, so the answer must never be
    // smaller than what Save writes.
    HRESULT STDMETHODCALLTYPE GetSizeMax(ULARGE_INTEGER* size) override;
    // A container calls either this or Load on a new object, not both.
    HRESULT STDMETHODCALLTYPE InitNew() override;
    HRESULT STDMETHODCALLTYPE Load(IPropertyBag* bag, IErrorLog* log) override;
    HRESULT STDMETHODCALLTYPE Save(IPropertyBag* bag, BOOL clearDirty, BOOL saveAll) override;
    HRESULT STDMETHODCALLTYPE InitNew(IStorage* storage) override;
    HRESULT STDMETHODCALLTYPE Load(IStorage* storage) override;
    // Starts a phase in which the storage must not be written to, which lasts until SaveCompleted.
    HRESULT STDMETHODCALLTYPE Save(IStorage* storage, BOOL sameAsLoad) override;
    HRESULT STDMETHODCALLTYPE SaveCompleted(IStorage* storage) override;
    // Every reference to the storage has to be dropped here, FStorage included. SaveCompleted
    // brings the storage to use from then on.
    HRESULT STDMETHODCALLTYPE HandsOffStorage() override;

    // ISpecifyPropertyPages
    HRESULT STDMETHODCALLTYPE GetPages(CAUUID* pages) override;

    // ISupportErrorInfo
    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override;

private:
    TPixwell();
    // Defined out of line because TPixwellPanelLink and TPictureListener are only declared here,
    // and unique_ptr needs the full type where it deletes.
    ~TPixwell();

    HRESULT InPlaceActivate(LONG verb, IOleClientSite* site, HWND parent, LPCRECT rect);
    // Fires an IPixwellEvents method (args in natural order), unless frozen.
    void FireEvent(DISPID id, VARIANT* args = nullptr, UINT count = 0);
    void PanelCanResize(int& w, int& h, bool& resize);
    void PanelConstrainedResize(int& minW, int& minH, int& maxW, int& maxH);
    // The stored state, as bytes.
    std::string SavedState();
    // The view does not own its bytes, so anything kept from it must be copied before returning.
    void LoadState(std::string_view bytes);
    void Changed();   // dirty, and the container's view is told

    win32com::TRefCount FRefs;
    // Members are destroyed in reverse order, so the link and the picture listener below go before
    // the picture surface and the panel. Moving these declarations changes that order.
    std::unique_ptr<TWinPixwell> FPanel;
    win32com::TDualDispatch FDispatch;
    TPixwellPictureSurface FPicture;
    // Counted, because the font may hold the link too. Dropping this pointer need not destroy the
    // link, so Detach has to come before the control goes away.
    win32com::TComPtr<TFontLink> FFontLink;
    // The panel's side of the shared link: commands, port reference, bindings.
    std::unique_ptr<TPixwellPanelLink> FLink;
    struct TPictureListener;
    std::unique_ptr<TPictureListener> FPictureListener;
    win32com::TComPtr<win32com::TConnectionPoint> FEventPoint;
    win32com::TComPtr<win32com::TConnectionPoint> FPictureEventPoint;
    win32com::TComPtr<IOleClientSite> FClientSite;
    // A second counted reference into the container: releasing FClientSite alone does not let go
    // of it.
    win32com::TComPtr<IOleInPlaceSite> FInPlaceSite;
    win32com::TComPtr<IOleAdviseHolder> FAdviseHolder;
    win32com::TComPtr<IAdviseSink> FViewSink;
    // Kept with the sink because GetAdvise must return them, and because ADVF_ONLYONCE in the
    // flags limits the sink to a single notification.
    DWORD FViewAspects = 0, FViewFlags = 0;
    win32com::TComPtr<IStorage> FStorage;
    bool FInPlaceActive = false;
    // Being UI active presupposes being in-place active, so this must be cleared no later than
    // FInPlaceActive.
    bool FUIActive = false;
    bool FDirty = false;
    // A count and not a flag, since freezes nest: after TRUE, TRUE, FALSE it stands at 1 and
    // events are still held back.
    int FFreezeCount = 0;
    // The baseline for PictureSerial: with 40 pictures finished at creation and 43 now, the serial
    // is 3. Unsigned subtraction keeps the difference right even when the running count wraps past
    // zero.
    std::uint32_t FFinishedAtCreation = 0;
    int FFiring = 0;
};

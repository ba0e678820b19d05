#pragma once
// The control object: IPixwell over one camera view panel, early-bound and
// through IDispatch by DISPID, with the panel's events fired to the host's
// sink, the panel's widget for embedding, and its stored state.
#include "control/Pixwell.h"
#include "control/PixwellControl_TLB.h"
#include "control/PixwellPictureImpl.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Embedding.h"

#include "platform/Component.h"
#include <functional>
#include <memory>
#include <vector>

class TPixwell final
    : public platform::com::TComObject<IPixwell, platform::com::IOleObject, platform::com::IPersistStreamInit,
                                       platform::com::IConnectionPointContainer> {
public:
    TPixwell();

    // Creates a control object with its panel; the class factory's creator.
    static HRESULT Create(const GUID& iid, void** ppv);

    // Takes the panel the object was created with and binds its six events.
    // Throws std::bad_cast when control is not a TOCPixwell.
    void AttachPanel(QWidget* control);
    // The host's sink, queried for IPixwellEvents; null disconnects.
    void AttachEventSink(platform::com::IUnknown* sink);
    // The control has no property pages.
    void ListPropertyPages(std::vector<GUID>& pages);

    TOCPixwell* Panel() const { return FPanel.data(); }

    // IDispatch
    HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) override;
    HRESULT Invoke(DISPID id, platform::com::WORD flags, platform::com::DISPPARAMS* params,
                   platform::com::Variant* result, platform::com::EXCEPINFO* excepinfo,
                   platform::com::UINT* argErr) override;

    // IPixwell
    HRESULT get_Alignment(TxAlignment* Value) override;
    HRESULT put_Alignment(TxAlignment Value) override;
    HRESULT get_AutoSize(VARIANT_BOOL* Value) override;
    HRESULT put_AutoSize(VARIANT_BOOL Value) override;
    HRESULT get_BevelInner(TxBevelCut* Value) override;
    HRESULT put_BevelInner(TxBevelCut Value) override;
    HRESULT get_BevelOuter(TxBevelCut* Value) override;
    HRESULT put_BevelOuter(TxBevelCut Value) override;
    HRESULT get_BorderStyle(TxBorderStyle* Value) override;
    HRESULT put_BorderStyle(TxBorderStyle Value) override;
    HRESULT get_Caption(BSTR* Value) override;
    HRESULT put_Caption(const BSTR& Value) override;
    HRESULT get_Color(OLE_COLOR* Value) override;
    HRESULT put_Color(OLE_COLOR Value) override;
    HRESULT get_Ctl3D(VARIANT_BOOL* Value) override;
    HRESULT put_Ctl3D(VARIANT_BOOL Value) override;
    HRESULT get_UseDockManager(VARIANT_BOOL* Value) override;
    HRESULT put_UseDockManager(VARIANT_BOOL Value) override;
    HRESULT get_DockSite(VARIANT_BOOL* Value) override;
    HRESULT put_DockSite(VARIANT_BOOL Value) override;
    HRESULT get_DragCursor(std::int16_t* Value) override;
    HRESULT put_DragCursor(std::int16_t Value) override;
    HRESULT get_DragMode(TxDragMode* Value) override;
    HRESULT put_DragMode(TxDragMode Value) override;
    HRESULT get_Enabled(VARIANT_BOOL* Value) override;
    HRESULT put_Enabled(VARIANT_BOOL Value) override;
    HRESULT get_FullRepaint(VARIANT_BOOL* Value) override;
    HRESULT put_FullRepaint(VARIANT_BOOL Value) override;
    HRESULT get_Font(IFontDisp** Value) override;
    HRESULT put_Font(IFontDisp* Value) override;
    HRESULT putref_Font(IFontDisp** Value) override;
    HRESULT get_Locked(VARIANT_BOOL* Value) override;
    HRESULT put_Locked(VARIANT_BOOL Value) override;
    HRESULT get_ParentColor(VARIANT_BOOL* Value) override;
    HRESULT put_ParentColor(VARIANT_BOOL Value) override;
    HRESULT get_ParentCtl3D(VARIANT_BOOL* Value) override;
    HRESULT put_ParentCtl3D(VARIANT_BOOL Value) override;
    HRESULT get_Visible(VARIANT_BOOL* Value) override;
    HRESULT put_Visible(VARIANT_BOOL Value) override;
    HRESULT get_DoubleBuffered(VARIANT_BOOL* Value) override;
    HRESULT put_DoubleBuffered(VARIANT_BOOL Value) override;
    HRESULT get_VisibleDockClientCount(std::int32_t* Value) override;
    HRESULT get_Cursor(std::int16_t* Value) override;
    HRESULT put_Cursor(std::int16_t Value) override;
    HRESULT AboutBox() override;
    HRESULT SendString(const BSTR& DataString) override;
    HRESULT CopyToClipboard() override;
    HRESULT SaveToFile(const BSTR& Filename) override;
    HRESULT OpenPort(TxVirtualPort Port) override;
    HRESULT ClosePort() override;
    HRESULT SelectChannel(TxVirtualChannel Channel) override;
    HRESULT SingleCapture() override;
    HRESULT AutoCapture() override;
    HRESULT StopCapture() override;
    HRESULT get_IsConnected(VARIANT_BOOL* Value) override;
    HRESULT SetZoom(std::uint16_t Scale) override;

    // IOleObject
    HRESULT GetWidget(QWidget** widget) override;

    // IPersistStreamInit: the panel in the component stream format ("TPF0").
    HRESULT InitNew() override;
    HRESULT Load(std::string_view data) override;
    HRESULT Save(std::string* data) override;

    // IConnectionPointContainer: one point for IPixwellEvents, one for IPixwellPictureEvents.
    HRESULT FindConnectionPoint(const GUID& iid, platform::com::IConnectionPoint** point) override;

protected:
    // IPixwellPicture, served by the picture surface inside this object.
    void* QueryOther(platform::com::REFIID iid) override;

private:
    ~TPixwell() override;

    HRESULT InvokeMember(DISPID id, platform::com::WORD flags, platform::com::DISPPARAMS* params,
                         platform::com::Variant* result, platform::com::EXCEPINFO* excepinfo,
                         platform::com::UINT* argErr);

    // put and putref of Font, early-bound and through Invoke.
    HRESULT PutFont(platform::com::IDispatch* font);
    // Runs body on the panel; any error becomes a failure HRESULT with its message.
    HRESULT Guard(const std::function<void(TOCPixwell&)>& body);

    void PanelCanResize(platform::TObject* Sender, int& NewWidth, int& NewHeight, bool& Resize);
    void PanelConstrainedResize(platform::TObject* Sender, int& MinWidth, int& MinHeight, int& MaxWidth, int& MaxHeight);
    void PanelClick(platform::TObject* Sender);
    void PanelDblClick(platform::TObject* Sender);
    void PanelMessage(platform::TObject* Sender, const std::string& Msg);
    void PanelResize(platform::TObject* Sender);
    void FireEvent(DISPID id, std::span<const platform::com::Variant> args = {});

    platform::TGuard<TOCPixwell> FPanel;
    platform::com::ComPtr<platform::com::IDispatch> FEventSink;
    platform::com::ComPtr<platform::com::TEventSinkPoint> FEventPoint;
    std::unique_ptr<TPixwellPictureSurface> FPictureSurface;
};

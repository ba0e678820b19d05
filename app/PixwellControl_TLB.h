#pragma once
// TPixwell: the program's wrapper around the camera control. It creates the
// control by its class identifier (the program never links camera code),
// offers the control's methods as plain calls (early-bound through IPixwell),
// reads and writes its properties late-bound by DISPID, and raises the
// control's six events through its event fields. Failures raise EOleError
// (see app/OleControl.h) carrying the control's message.
#include "app/OleControl.h"
#include "control/PixwellControl_TLB.h"
#include "platform/Event.h"

#include <cstdint>
#include <string>
#include <string_view>

using TPixwellOnCanResize = platform::TEvent<QObject*, std::int32_t&, std::int32_t&, std::int16_t&>;
using TPixwellOnConstrainedResize =
    platform::TEvent<QObject*, std::int32_t&, std::int32_t&, std::int32_t&, std::int32_t&>;
using TPixwellOnReceive = platform::TEvent<QObject*, const std::u16string&>;
using TNotifyEvent = platform::TEvent<QObject*>;

class TPixwell : public TOleControl {
public:
    // As the main form stores it: 386 x 240 with a lowered inner bevel.
    static constexpr int DesignedWidth = 386;
    static constexpr int DesignedHeight = 240;

    // The control description record.
    static const TControlData& Description();
    // The 72 bytes of stored state handed to the control at creation: the
    // panel in the component stream format.
    static std::string_view StoredState();

    // Raises EOleSysError when the control cannot be created (not registered).
    explicit TPixwell(QWidget* parent, std::string_view storedState = StoredState());
    ~TPixwell() override;

    // Methods (early-bound); each raises EOleException on failure.
    void SendString(const std::u16string& DataString);
    void CopyToClipboard();
    void SaveToFile(const std::u16string& Filename);
    void OpenPort(TxVirtualPort Port);
    void ClosePort();
    void SelectChannel(TxVirtualChannel Channel);
    void SingleCapture();
    void AutoCapture();
    void StopCapture();
    void SetZoom(std::uint16_t Scale);

    // Read-only, DISPID 29: nonzero while the port is open. One property get per read.
    std::int16_t IsConnected() const;

    // Properties (late-bound by DISPID); each raises EDispatchError on failure.
    TxAlignment Alignment() const;
    void SetAlignment(TxAlignment Value);
    std::int16_t AutoSize() const;
    void SetAutoSize(std::int16_t Value);
    TxBevelCut BevelInner() const;
    void SetBevelInner(TxBevelCut Value);
    TxBevelCut BevelOuter() const;
    void SetBevelOuter(TxBevelCut Value);
    TxBorderStyle BorderStyle() const;
    void SetBorderStyle(TxBorderStyle Value);
    std::u16string Caption() const;
    void SetCaption(const std::u16string& Value);
    OLE_COLOR Color() const;
    void SetColor(OLE_COLOR Value);
    std::int16_t Ctl3D() const;
    void SetCtl3D(std::int16_t Value);
    std::int16_t UseDockManager() const;
    void SetUseDockManager(std::int16_t Value);
    std::int16_t DockSite() const;
    void SetDockSite(std::int16_t Value);
    std::int16_t DragCursor() const;
    void SetDragCursor(std::int16_t Value);
    TxDragMode DragMode() const;
    void SetDragMode(TxDragMode Value);
    std::int16_t Enabled() const;
    void SetEnabled(std::int16_t Value);
    std::int16_t FullRepaint() const;
    void SetFullRepaint(std::int16_t Value);
    platform::com::ComPtr<IFontDisp> Font() const;
    void SetFont(IFontDisp* Value);
    std::int16_t Locked() const;
    void SetLocked(std::int16_t Value);
    std::int16_t ParentColor() const;
    void SetParentColor(std::int16_t Value);
    std::int16_t ParentCtl3D() const;
    void SetParentCtl3D(std::int16_t Value);
    std::int16_t Visible() const;
    void SetVisible(std::int16_t Value);
    std::int16_t Cursor() const;
    void SetCursor(std::int16_t Value);

    // Events, in the order of the description record's DISPIDs.
    TPixwellOnCanResize& OnCanResize() { return FOnCanResize; }
    TNotifyEvent& OnClick() { return FOnClick; }
    TPixwellOnConstrainedResize& OnConstrainedResize() { return FOnConstrainedResize; }
    TNotifyEvent& OnDblClick() { return FOnDblClick; }
    TNotifyEvent& OnResize() { return FOnResize; }
    TPixwellOnReceive& OnReceive() { return FOnReceive; }

    // IPixwell, obtained on the first method call and kept.
    IPixwell* CameraIntf();

protected:
    platform::com::HRESULT InvokeEvent(int index, platform::com::DISPPARAMS& params) override;

private:
    // A property read converted to vt; raises EDispatchError when it cannot be.
    platform::com::Variant GetAs(DISPID id, platform::com::VARTYPE vt) const;
    std::int16_t GetBool(DISPID id) const;
    void SetBool(DISPID id, std::int16_t value);
    std::int32_t GetInt(DISPID id) const;

    // Event fields, consecutive and in the order of the DISPID list.
    TPixwellOnCanResize FOnCanResize;
    TNotifyEvent FOnClick;
    TPixwellOnConstrainedResize FOnConstrainedResize;
    TNotifyEvent FOnDblClick;
    TNotifyEvent FOnResize;
    TPixwellOnReceive FOnReceive;
    platform::com::ComPtr<IPixwell> FCameraIntf;
};

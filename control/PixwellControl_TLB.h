#pragma once
// The type library PixwellControl as a header: identifiers, enumerations,
// DISPIDs and the IPixwell / IPixwellEvents interfaces. Hosts include this
// file; it depends on the component layer only, never on camera code.
#include "platform/com/Dispatch.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"
#include "platform/com/Variant.h"

#include <cstdint>

using platform::com::BSTR;
using platform::com::DISPID;
using platform::com::GUID;
using platform::com::HRESULT;
using platform::com::VARIANT_BOOL;

// ---- Versions of the library and of every type in it
inline constexpr std::uint16_t PixwellControlMajorVersion = 1;
inline constexpr std::uint16_t PixwellControlMinorVersion = 0;

// ---- Identifiers
inline constexpr GUID LIBID_PixwellControl = platform::com::MakeGuid("{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}");
inline constexpr GUID IID_IPixwell = platform::com::MakeGuid("{BC8C8A9E-A96C-42D7-8421-43C5F41EE751}");
inline constexpr GUID DIID_IPixwellEvents = platform::com::MakeGuid("{3B841538-F86C-4743-A11B-95A2E44BF99D}");
inline constexpr GUID CLASS_Pixwell = platform::com::MakeGuid("{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}");

inline constexpr GUID GUID_TxAlignment = platform::com::MakeGuid("{DE061541-AEC6-4D55-B63B-F58A071F61E0}");
inline constexpr GUID GUID_TxBevelCut = platform::com::MakeGuid("{60344D3F-8F8C-4847-940A-F5BBD4499690}");
inline constexpr GUID GUID_TxBorderStyle = platform::com::MakeGuid("{A35E1174-C907-42BB-9A7A-7D72BE482905}");
inline constexpr GUID GUID_TxDragMode = platform::com::MakeGuid("{EB8AD38A-B183-4F07-B7BC-6CCAA061A360}");
inline constexpr GUID GUID_TxMouseButton = platform::com::MakeGuid("{3AB737EE-E97D-45EC-9491-AE6A45DC83E9}");
inline constexpr GUID GUID_TxVirtualPort = platform::com::MakeGuid("{778FEFF1-942C-427F-B52F-DA31E2057EB2}");
inline constexpr GUID GUID_TxVirtualChannel = platform::com::MakeGuid("{25AFCD82-6663-41A3-A9D6-E8C5990BE8CE}");

// ---- Enumerations (4 bytes each, values from 0)
enum class TxAlignment : std::int32_t { taLeftJustify = 0, taRightJustify = 1, taCenter = 2 };
enum class TxBevelCut : std::int32_t { bvNone = 0, bvLowered = 1, bvRaised = 2, bvSpace = 3 };
enum class TxBorderStyle : std::int32_t { bsNone = 0, bsSingle = 1 };
enum class TxDragMode : std::int32_t { dmManual = 0, dmAutomatic = 1 };
enum class TxMouseButton : std::int32_t { mbLeft = 0, mbRight = 1, mbMiddle = 2 };
// poUSB1..poUSB8 select port slots 1..8 (the port's poCOM1..poCOM8).
enum class TxVirtualPort : std::int32_t { poUSB1 = 0, poUSB2, poUSB3, poUSB4, poUSB5, poUSB6, poUSB7, poUSB8 };
// chBand1..chBand16 select radio channels 0..15.
enum class TxVirtualChannel : std::int32_t {
    chBand1 = 0, chBand2, chBand3, chBand4, chBand5, chBand6, chBand7, chBand8,
    chBand9, chBand10, chBand11, chBand12, chBand13, chBand14, chBand15, chBand16
};

// ---- From stdole2: the colour and font types
using OLE_COLOR = std::uint32_t;   // 0x00BBGGRR, or 0x80000000 + system colour index

// The OLE font object, a dispatch interface with these properties.
struct IFontDisp : platform::com::IDispatch {
    static constexpr GUID IID = platform::com::MakeGuid("{BEF6E003-A874-101A-8BBA-00AA00300CAB}");
    using Parent = platform::com::IDispatch;
};
namespace FontDispId {
inline constexpr DISPID Name = 0;            // BSTR
inline constexpr DISPID Size = 2;            // VT_I4, points
inline constexpr DISPID Bold = 3;            // VARIANT_BOOL
inline constexpr DISPID Italic = 4;          // VARIANT_BOOL
inline constexpr DISPID Underline = 5;       // VARIANT_BOOL
inline constexpr DISPID Strikethrough = 6;   // VARIANT_BOOL
inline constexpr DISPID Weight = 7;          // VT_I2, 100..900
inline constexpr DISPID Charset = 8;         // VT_I2
} // namespace FontDispId

// ---- DISPIDs of IPixwell (below zero: the standard stock identifiers)
namespace PixwellDispId {
inline constexpr DISPID Alignment = 1;
inline constexpr DISPID AutoSize = 2;
inline constexpr DISPID BevelInner = 3;
inline constexpr DISPID BevelOuter = 4;
inline constexpr DISPID BorderStyle = 5;
inline constexpr DISPID Caption = -518;
inline constexpr DISPID Color = -501;
inline constexpr DISPID Ctl3D = 6;
inline constexpr DISPID UseDockManager = 7;
inline constexpr DISPID DockSite = 8;
inline constexpr DISPID DragCursor = 9;
inline constexpr DISPID DragMode = 10;
inline constexpr DISPID Enabled = -514;
inline constexpr DISPID FullRepaint = 11;
inline constexpr DISPID Font = -512;
inline constexpr DISPID Locked = 12;
inline constexpr DISPID ParentColor = 13;
inline constexpr DISPID ParentCtl3D = 14;
inline constexpr DISPID Visible = 15;
inline constexpr DISPID DoubleBuffered = 16;           // hidden
inline constexpr DISPID VisibleDockClientCount = 17;   // hidden, read only
inline constexpr DISPID Cursor = 26;
inline constexpr DISPID AboutBox = -552;
inline constexpr DISPID SendString = 18;
inline constexpr DISPID CopyToClipboard = 19;
inline constexpr DISPID SaveToFile = 20;
inline constexpr DISPID OpenPort = 21;
inline constexpr DISPID ClosePort = 22;
inline constexpr DISPID SelectChannel = 23;
inline constexpr DISPID SingleCapture = 24;
inline constexpr DISPID AutoCapture = 25;
inline constexpr DISPID StopCapture = 27;
inline constexpr DISPID IsConnected = 29;              // read only
inline constexpr DISPID SetZoom = 28;
} // namespace PixwellDispId

// ---- DISPIDs of IPixwellEvents
namespace PixwellEventsDispId {
inline constexpr DISPID OnCanResize = 1;           // NewWidth: I4 ref, NewHeight: I4 ref, Resize: BOOL ref
inline constexpr DISPID OnClick = 2;
inline constexpr DISPID OnConstrainedResize = 3;   // MinWidth, MinHeight, MaxWidth, MaxHeight: I4 ref
inline constexpr DISPID OnDblClick = 7;
inline constexpr DISPID OnResize = 16;
inline constexpr DISPID OnReceive = 4;             // Message: BSTR
} // namespace PixwellEventsDispId

// The events in the order of a host's event fields.
inline constexpr DISPID PixwellEventDispIds[6] = {
    PixwellEventsDispId::OnCanResize, PixwellEventsDispId::OnClick,
    PixwellEventsDispId::OnConstrainedResize, PixwellEventsDispId::OnDblClick,
    PixwellEventsDispId::OnResize, PixwellEventsDispId::OnReceive,
};

// ---- IPixwell: dual interface; a property get delivers its value through
// the final Value parameter, a put takes one value.
struct IPixwell : platform::com::IDispatch {
    static constexpr GUID IID = IID_IPixwell;
    using Parent = platform::com::IDispatch;

    virtual HRESULT get_Alignment(TxAlignment* Value) = 0;
    virtual HRESULT put_Alignment(TxAlignment Value) = 0;
    virtual HRESULT get_AutoSize(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_AutoSize(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_BevelInner(TxBevelCut* Value) = 0;
    virtual HRESULT put_BevelInner(TxBevelCut Value) = 0;
    virtual HRESULT get_BevelOuter(TxBevelCut* Value) = 0;
    virtual HRESULT put_BevelOuter(TxBevelCut Value) = 0;
    virtual HRESULT get_BorderStyle(TxBorderStyle* Value) = 0;
    virtual HRESULT put_BorderStyle(TxBorderStyle Value) = 0;
    virtual HRESULT get_Caption(BSTR* Value) = 0;
    virtual HRESULT put_Caption(const BSTR& Value) = 0;
    virtual HRESULT get_Color(OLE_COLOR* Value) = 0;
    virtual HRESULT put_Color(OLE_COLOR Value) = 0;
    virtual HRESULT get_Ctl3D(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_Ctl3D(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_UseDockManager(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_UseDockManager(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_DockSite(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_DockSite(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_DragCursor(std::int16_t* Value) = 0;
    virtual HRESULT put_DragCursor(std::int16_t Value) = 0;
    virtual HRESULT get_DragMode(TxDragMode* Value) = 0;
    virtual HRESULT put_DragMode(TxDragMode Value) = 0;
    virtual HRESULT get_Enabled(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_Enabled(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_FullRepaint(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_FullRepaint(VARIANT_BOOL Value) = 0;
    // get: a new reference the caller releases; put and putref copy the font.
    virtual HRESULT get_Font(IFontDisp** Value) = 0;
    virtual HRESULT put_Font(IFontDisp* Value) = 0;
    virtual HRESULT putref_Font(IFontDisp** Value) = 0;
    virtual HRESULT get_Locked(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_Locked(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_ParentColor(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_ParentColor(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_ParentCtl3D(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_ParentCtl3D(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_Visible(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_Visible(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_DoubleBuffered(VARIANT_BOOL* Value) = 0;
    virtual HRESULT put_DoubleBuffered(VARIANT_BOOL Value) = 0;
    virtual HRESULT get_VisibleDockClientCount(std::int32_t* Value) = 0;
    virtual HRESULT get_Cursor(std::int16_t* Value) = 0;
    virtual HRESULT put_Cursor(std::int16_t Value) = 0;
    virtual HRESULT AboutBox() = 0;
    virtual HRESULT SendString(const BSTR& DataString) = 0;
    virtual HRESULT CopyToClipboard() = 0;
    virtual HRESULT SaveToFile(const BSTR& Filename) = 0;
    // E_INVALIDARG outside poUSB1..poUSB8.
    virtual HRESULT OpenPort(TxVirtualPort Port) = 0;
    // Always S_OK; read IsConnected to learn whether the device closed.
    virtual HRESULT ClosePort() = 0;
    // E_INVALIDARG outside chBand1..chBand16.
    virtual HRESULT SelectChannel(TxVirtualChannel Channel) = 0;
    virtual HRESULT SingleCapture() = 0;
    virtual HRESULT AutoCapture() = 0;
    virtual HRESULT StopCapture() = 0;
    virtual HRESULT get_IsConnected(VARIANT_BOOL* Value) = 0;
    virtual HRESULT SetZoom(std::uint16_t Scale) = 0;
};

// ---- IPixwellEvents: a dispatch interface the host implements; the
// control calls Invoke(DISPATCH_METHOD) with the DISPIDs above.
struct IPixwellEvents : platform::com::IDispatch {
    static constexpr GUID IID = DIID_IPixwellEvents;
    using Parent = platform::com::IDispatch;
};

// ===========================================================================
// Version 1.1 of the library: the picture interface. Everything above keeps
// version 1.0 with its identifiers and DISPIDs; hosts that know only 1.0
// see no difference. A host asks the control for IPixwellPicture with
// QueryInterface and finds its events through FindConnectionPoint.

inline constexpr std::uint16_t PixwellPictureMinorVersion = 1;

inline constexpr GUID IID_IPixwellPicture = platform::com::MakeGuid("{39FC4EC2-6EA5-4187-98B0-BD1FE50D4666}");
inline constexpr GUID DIID_IPixwellPictureEvents = platform::com::MakeGuid("{91AED4DF-7CEF-4997-8F0D-3801219938AB}");

inline constexpr int PixwellPictureWidth = 192;
inline constexpr int PixwellPictureHeight = 120;
// Rows 0..120 times segments 0..15: every cell of one picture.
inline constexpr int PixwellPictureCells = 1936;
// An open picture ends incomplete after this long without an image packet.
inline constexpr int PixwellPictureQuietMs = 300;
// Bytes of Pixels: R, G, B per pixel, rows top-down, no padding.
inline constexpr int PixwellPictureBytes = PixwellPictureWidth * PixwellPictureHeight * 3;

namespace PixwellPictureDispId {
inline constexpr DISPID Pixels = 1;         // get, VT_ARRAY | VT_UI1
inline constexpr DISPID Serial = 2;         // get, VT_I4: pictures finished since the control was created
inline constexpr DISPID RequestTime = 3;    // get, VT_I8: ms since the Unix epoch (UTC) of the request; 0 none
inline constexpr DISPID CellsArrived = 4;   // get, VT_I4: distinct cells arrived since that request
} // namespace PixwellPictureDispId

namespace PixwellPictureEventsDispId {
inline constexpr DISPID OnPictureEnd = 1;      // Serial: I4, Complete: BOOL, MissingCells: I4
inline constexpr DISPID OnPictureChange = 2;   // CellsArrived: I4, once per segment change
} // namespace PixwellPictureEventsDispId

// ---- IPixwellPicture: dual interface, read-only properties.
struct IPixwellPicture : platform::com::IDispatch {
    static constexpr GUID IID = IID_IPixwellPicture;
    using Parent = platform::com::IDispatch;

    // The current picture, PixwellPictureBytes long; the bytes never change
    // once handed out.
    virtual HRESULT get_Pixels(platform::com::ByteArray* Value) = 0;
    virtual HRESULT get_Serial(std::int32_t* Value) = 0;
    virtual HRESULT get_RequestTime(std::int64_t* Value) = 0;
    virtual HRESULT get_CellsArrived(std::int32_t* Value) = 0;
};

// ---- IPixwellPictureEvents: a dispatch interface the host implements.
struct IPixwellPictureEvents : platform::com::IDispatch {
    static constexpr GUID IID = DIID_IPixwellPictureEvents;
    using Parent = platform::com::IDispatch;
};

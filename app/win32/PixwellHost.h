#pragma once
// The program's side of the camera control on Windows: TPixwell creates the
// control by its class identifier through COM, embeds it in place in a
// window of ours through our own small OLE container (client site, in-place
// site, frame), takes its events through the connection point, calls its
// methods early-bound through IPixwell and reads its properties late-bound
// through IDispatch.
#include "platform/win32com/ComObject.h"
#include "platform/win32com/Win32Com.h"

#include "PixwellControl_h.h"

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

// A failing control call: the control's own message (from its error
// information) or the system's text for the code.
class EOleError : public std::runtime_error {
public:
    EOleError(const std::string& message, HRESULT code) : std::runtime_error(message), ErrorCode(code) {}
    HRESULT ErrorCode;
};

class TOleSite;
class TEventSink;

class TPixwell {
public:
    // Creates the control and embeds it in `parent` at `rect`; throws EOleError
    // when the class is not registered or the control refuses.
    TPixwell(HWND parent, const RECT& rect);
    ~TPixwell();
    TPixwell(const TPixwell&) = delete;
    TPixwell& operator=(const TPixwell&) = delete;

    static constexpr int DesignedWidth = 386;
    static constexpr int DesignedHeight = 240;

    // Early-bound through IPixwell's table of operations.
    void SendString(const std::wstring& DataString);
    void CopyToClipboard();
    void SaveToFile(const std::wstring& Filename);
    void OpenPort(int Port);
    void ClosePort();
    void SelectChannel(int Channel);
    void SingleCapture();
    void AutoCapture();
    void StopCapture();
    void SetZoom(std::uint16_t Scale);

    // Late-bound: one IDispatch property get of DISPID 29 per read.
    std::int16_t IsConnected();

    // The picture as 192 x 120 R, G, B bytes, rows top-down (through the
    // control's picture interface), for the encoders the control lacks.
    std::string PicturePixels();

    // The control's window and place in the parent.
    HWND Window() const;
    void Move(int left, int top);
    RECT Bounds() const { return bounds_; }

    // The events (the only one the program assigns is OnReceive).
    std::function<void(const std::wstring&)> OnReceive;
    std::function<void()> OnClick;
    std::function<void()> OnDblClick;
    std::function<void()> OnResize;

    // Keys for the active control (its accelerators), before the window's own.
    bool TranslateKey(MSG* msg);

private:
    friend class TOleSite;
    friend class TEventSink;
    IPixwell* CameraIntf();
    void Teardown();
    void Check(HRESULT hr, const char* what);
    void Dispatch(DISPID id, DISPPARAMS& params);

    HWND parent_;
    RECT bounds_;
    win32com::TComPtr<IOleObject> object_;
    win32com::TComPtr<IPixwell> cameraIntf_;   // nil until the first method call
    TOleSite* site_ = nullptr;
    TEventSink* sink_ = nullptr;
    DWORD sinkCookie_ = 0;
    win32com::TComPtr<IConnectionPoint> eventPoint_;
};

// The system's text for an HRESULT (empty when it has none).
std::string SystemMessage(HRESULT hr);

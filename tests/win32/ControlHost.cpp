// control-host.exe STEP...: a container for pixwellcontrol.ocx as a Windows
// program would be one. Wine's ATL (the AtlAxWin window class of atl.dll)
// embeds the control in place by its ProgID; this program drives it
// through IDispatch by name, as Visual Basic does, receives its events
// through the connection points and prints every result and event as a
// line on standard output. Steps:
//   sink accept|refuse|narrow   how OnCanResize answers (narrow: width 300)
//   size W H                    resizes the container's window
//   panel                       prints the control window's place in the container
//   click | dblclick            the left button on the control's window
//   put NAME INT|s:TEXT         a property put by name
//   get NAME                    a property get by name
//   call NAME                   a method without arguments, by name
//   call1 NAME INT|s:TEXT       a method with one argument, by name
//   save                        IPersistStreamInit::Save as hex
//   load HEX                    IPersistStreamInit::Load
//   bag                         IPersistPropertyBag::Save, one line per property
//   bagload NAME=TEXT;...       IPersistPropertyBag::Load from texts, as a web page's parameters
//   about                       AboutBox, with the box's layout read and the box closed
//   pump MS                     handles messages for MS milliseconds
//   shot X Y W H FILE           the screen's pixels at the control's (X, Y) as a BMP file
//   draw FILE                   IViewObject::Draw into a bitmap of the control's size, as a BMP file
//   clipboard FILE              the clipboard's CF_DIB, as a BMP file
//   storage                     IPersistStorage::Save into a compound file, its "Contents" as hex
//   classinfo                   IProvideClassInfo2: the class and its default event interface
//   picture NAME                an IPixwellPicture property by name (Pixels: its size and byte sum)
//   restart                     lets go of the control, asks the library whether it may
//                               unload (it stays loaded), and embeds a new control
#include "PixwellControl_h.h"

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Embeds the control once, then carries out the command line's steps from left to right on that
// one instance. Embed fills gHost, gFrame and gControl, connects the two event sinks, and has to
// succeed before a step may run, since the steps use gControl without testing it. Results and
// events both go out through Line, so their order on standard output is the order in which they
// happened. All of it runs on one thread, and Pump is what lets posted messages, timers and
// painting proceed between steps. Restart replaces the control behind the same globals.
std::string Utf8(const wchar_t* s, int n = -1)
{
    if (!s)
        return {};
    // The first call only measures, since one UTF-16 unit can become up to three bytes. A length
    // of 0 gives 0 here and so an empty string.
    int len = WideCharToMultiByte(CP_UTF8, 0, s, n, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(len), '\0');
    WideCharToMultiByte(CP_UTF8, 0, s, n, out.data(), len, nullptr, nullptr);
    // With n = -1 the count includes the terminator: L"ab" gives len 3, and the last byte is
    // dropped to leave 2. With an explicit n no terminator is written and nothing may be dropped.
    if (n < 0 && !out.empty())
        out.pop_back();
    return out;
}

// The arguments come in the 8-bit code page.
std::wstring Wide(const char* s)
{
    // The length is -1, so len counts the terminator, which pop_back removes below.
    int len = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring out(static_cast<std::size_t>(len), L'\0');
    MultiByteToWideChar(CP_ACP, 0, s, -1, out.data(), len);
    out.pop_back();
    return out;
}

// Flushes each line because standard output is buffered when it is a pipe: the reader gets all
// lines up to a step that hangs or crashes.
void Line(const std::string& s)
{
    std::fputs((s + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// Turns a value into the text that is printed. Booleans and objects are handled before the
// conversion: a boolean gives "-1" or "0" whatever the locale, and an object is not asked for its
// default property. A type that cannot become a string prints its number, so VT_NULL gives "vt1".
std::string Text(const VARIANT& v)
{
    VARIANT s;
    VariantInit(&s);
    if (v.vt == VT_BOOL)
        return v.boolVal ? "-1" : "0";
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN)
        return "object";
    if (FAILED(VariantChangeType(&s, const_cast<VARIANT*>(&v), 0, VT_BSTR)))
        return "vt" + std::to_string(v.vt);
    // The length comes from the BSTR itself, so zero characters inside the text are kept, and a
    // null BSTR gives an empty string.
    std::string out = Utf8(s.bstrVal, static_cast<int>(SysStringLen(s.bstrVal)));
    VariantClear(&s);
    return out;
}

enum class TResize { Accept, Refuse, Narrow };
// Set by the "sink" step and read in TSink::Invoke. It holds until the next "sink" step, across a
// restart as well.
TResize gResize = TResize::Accept;

// The host's event sink for one event interface; prints each event.
class TSink final : public IDispatch {
public:
    // iid is the event interface this sink stands for. The name only goes into the printed lines,
    // to tell the two sinks apart.
    TSink(REFIID iid, const char* name) : iid_(iid), name_(name) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override
    {
        // The event interface's own id has to be accepted too, because a connection point may ask
        // the sink for it during Advise. A dispinterface has the layout of IDispatch, so the same
        // pointer serves.
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == iid_) {
            *ppv = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs_; }   // lives as long as the program
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override { *n = 0; return S_OK; }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    // Events arrive by DISPID, so no names have to be resolved here.
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* p, VARIANT*, EXCEPINFO*, UINT*) override
    {
        // Prints the event first and answers it afterwards, so the line shows the values the
        // control proposed and not the ones the sink sets.
        std::string line = "event " + name_ + " " + std::to_string(id);
        // DISPPARAMS holds the arguments last to first.
        for (UINT i = p ? p->cArgs : 0; i-- > 0;) {
            const VARIANT& a = p->rgvarg[i];
            if (a.vt == (VT_I4 | VT_BYREF))
                line += " " + std::to_string(*a.plVal);
            else if (a.vt == (VT_BOOL | VT_BYREF))
                line += std::string(" ") + (*a.pboolVal ? "-1" : "0");
            else
                line += " " + Text(a);
        }
        // All arguments are read by now; for three of them the loop visited rgvarg[2], [1] and
        // [0], which is their declared order.
        Line(line);
        // OnCanResize: NewWidth, NewHeight, Resize by reference.
        if (iid_ == DIID_IPixwellEvents && id == 1 && p && p->cArgs == 3) {
            // The reversed order puts Resize at rgvarg[0] and NewWidth at rgvarg[2]. Accept
            // changes nothing, so the control's own proposal stands.
            if (gResize == TResize::Refuse)
                *p->rgvarg[0].pboolVal = VARIANT_FALSE;
            else if (gResize == TResize::Narrow)
                *p->rgvarg[2].plVal = 300;
        }
        return S_OK;
    }

private:
    IID iid_;
    std::string name_;
    ULONG refs_ = 1;
};

// A property bag that prints what is written.
class TBag final : public IPropertyBag {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override
    {
        if (iid == IID_IUnknown || iid == IID_IPropertyBag) {
            *ppv = static_cast<IPropertyBag*>(this);
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The counts are constant because a bag is a local variable of Bag or BagLoad. Nothing may
    // keep a pointer to it after the Save or Load it was made for.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Texts to read back, as an HTML page's <param> elements give them.
    std::vector<std::pair<std::wstring, std::wstring>> texts;
    // Gives a string whatever type the caller asked for in v, so turning "300" into a number is
    // left to the control. Names are compared with case. The caller owns the string and frees it.
    HRESULT STDMETHODCALLTYPE Read(LPCOLESTR name, VARIANT* v, IErrorLog*) override
    {
        for (const auto& [n, t] : texts)
            if (n == name) {
                v->vt = VT_BSTR;
                v->bstrVal = SysAllocString(t.c_str());
                return S_OK;
            }
        // Tells the control that the page gave no such parameter.
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE Write(LPCOLESTR name, VARIANT* v) override
    {
        Line("bag " + Utf8(name) + "=" + Text(*v));
        return S_OK;
    }
};

// Holds one reference of its own, taken in Embed and given back in Restart or at the end of main.
IDispatch* gControl = nullptr;
using TGetControl = HRESULT(WINAPI*)(HWND, IUnknown**);
// AtlAxGetControl, looked up in atl.dll by main before the first Embed.
TGetControl gGetControl = nullptr;
// gFrame is the top-level window and gHost its AtlAxWin child. Destroying gFrame destroys both.
HWND gHost = nullptr, gFrame = nullptr;

// A name the control does not know leaves DISPID_UNKNOWN. That id is passed on to the control's
// Invoke, and the failure is printed from there.
DISPID IdOf(const std::wstring& name)
{
    LPOLESTR n = const_cast<LPOLESTR>(name.c_str());
    DISPID id = DISPID_UNKNOWN;
    gControl->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

// Makes a string from "s:TEXT" and a 32-bit integer from anything else, so "s:12" is the text 12
// and "12" the number. The caller has to clear the result with VariantClear.
VARIANT Arg(const char* text)
{
    VARIANT v;
    VariantInit(&v);
    if (text[0] == 's' && text[1] == ':') {
        v.vt = VT_BSTR;
        std::wstring w = Wide(text + 2);
        v.bstrVal = SysAllocString(w.c_str());
    } else {
        v.vt = VT_I4;
        // Base 0 takes C notation: "0x10" is 16 and "010" is 8. Text without a number gives 0.
        v.lVal = std::strtol(text, nullptr, 0);
    }
    return v;
}

// Invokes by name; prints "NAME = value" or "NAME error HRESULT description".
void Invoke(const char* name, WORD flags, VARIANT* arg)
{
    const DISPID id = IdOf(Wide(name));
    // Automation wants the new value of a property put as a named argument with this DISPID; gets
    // and method calls pass no named arguments.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params {arg, flags == DISPATCH_PROPERTYPUT ? &named : nullptr, arg ? 1u : 0u,
                       flags == DISPATCH_PROPERTYPUT ? 1u : 0u};
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO ei {};
    HRESULT hr = gControl->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, &result, &ei, nullptr);
    char code[16];
    // With DISP_E_EXCEPTION the real error is in ei, so its scode is printed in place of hr,
    // followed by the description.
    if (hr == DISP_E_EXCEPTION) {
        std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(ei.scode));
        Line(std::string(name) + " error " + code + " " + Utf8(ei.bstrDescription));
    } else if (FAILED(hr)) {
        std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(hr));
        Line(std::string(name) + " error " + code);
    } else if (flags != DISPATCH_PROPERTYPUT) {
        Line(std::string(name) + " = " + Text(result));
    }
    // The strings in ei belong to the caller after the call. SysFreeString accepts null, so they
    // need no test.
    SysFreeString(ei.bstrDescription);
    SysFreeString(ei.bstrSource);
    SysFreeString(ei.bstrHelpFile);
    VariantClear(&result);
}

// Asks the control afresh each time, since a restart gives it a new window. Null when the control
// offers no IOleWindow.
HWND PanelWindow()
{
    IOleWindow* w = nullptr;
    HWND h = nullptr;
    if (SUCCEEDED(gControl->QueryInterface(IID_IOleWindow, reinterpret_cast<void**>(&w)))) {
        w->GetWindow(&h);
        w->Release();
    }
    return h;
}

// Handles messages until the time is over. Pump(0) still empties the queue once.
void Pump(DWORD ms)
{
    const DWORD end = GetTickCount() + ms;
    for (;;) {
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        }
        const DWORD now = GetTickCount();
        // The signed difference stays right when the tick count wraps. From 0xFFFFFFF0 with 50 ms,
        // end is 0x22; at 0xFFFFFFF8 the difference is 42, so the loop goes on, although end is
        // the smaller number.
        if (static_cast<LONG>(end - now) <= 0)
            break;
        // Sleeps until a new message comes or the rest of the time has passed. The queue has to be
        // emptied first, as above, because messages already seen do not wake it.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, end - now, QS_ALLINPUT);
    }
}

void PrintPanel()
{
    HWND p = PanelWindow();
    RECT r {};
    GetWindowRect(p, &r);
    // Takes the rectangle as two points and moves both from screen to container coordinates, so
    // the printed position is relative to gHost.
    MapWindowPoints(nullptr, gHost, reinterpret_cast<POINT*>(&r), 2);
    Line("panel " + std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left)
         + " " + std::to_string(r.bottom - r.top) + (IsWindowVisible(p) ? " visible" : " hidden"));
}

// Sends the messages straight to the window without moving the real pointer. SendMessage returns
// after the handler, so events raised there are printed before the next step.
void Mouse(bool twice)
{
    HWND p = PanelWindow();
    const LPARAM at = MAKELPARAM(20, 20);
    SendMessageW(p, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(p, WM_LBUTTONUP, 0, at);
    // The order Windows uses for a double click: down, up, double click, up. The single click
    // therefore comes first here as well.
    if (twice) {
        SendMessageW(p, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        SendMessageW(p, WM_LBUTTONUP, 0, at);
    }
}

void Save()
{
    IPersistStreamInit* ps = nullptr;
    IStream* s = nullptr;
    gControl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&ps));
    // The stream starts empty and owns its memory, which goes away with the last Release.
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    HRESULT hr = ps->Save(s, TRUE);
    STATSTG st {};
    // As the stream began empty, its size is the number of bytes Save wrote.
    s->Stat(&st, STATFLAG_NONAME);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(st.cbSize.QuadPart));
    LARGE_INTEGER zero {};
    // Save leaves the position behind its data; without going back the read would give nothing.
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    ULONG got = 0;
    s->Read(bytes.data(), static_cast<ULONG>(bytes.size()), &got);
    std::string hex;
    char b[3];
    for (unsigned char c : bytes) {
        // Two digits for each byte, so 01 AB prints as "01ab", the form the "load" step takes.
        std::snprintf(b, sizeof b, "%02x", c);
        hex += b;
    }
    ULARGE_INTEGER max {};
    // Printed beside the state so that the announced maximum can be compared with the real length.
    ps->GetSizeMax(&max);
    Line("state " + hex + (SUCCEEDED(hr) ? "" : " failed") + " max " + std::to_string(max.QuadPart));
    s->Release();
    ps->Release();
}

void Load(const char* hex)
{
    std::vector<unsigned char> bytes;
    // Takes the digits in pairs, so "01ab" gives the bytes 01 and AB. A single digit left at the
    // end is not used.
    for (const char* p = hex; p[0] && p[1]; p += 2)
        bytes.push_back(static_cast<unsigned char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    // Something of the container's own after the state: Load must stop at the state's end.
    bytes.push_back(0xAB);
    IStream* s = nullptr;
    CreateStreamOnHGlobal(nullptr, TRUE, &s);
    s->Write(bytes.data(), static_cast<ULONG>(bytes.size()), nullptr);
    LARGE_INTEGER zero {};
    s->Seek(zero, STREAM_SEEK_SET, nullptr);
    IPersistStreamInit* ps = nullptr;
    gControl->QueryInterface(IID_IPersistStreamInit, reinterpret_cast<void**>(&ps));
    HRESULT hr = ps->Load(s);
    unsigned char next = 0;
    ULONG got = 0;
    // Reads on from where the control left the stream. Only if it consumed exactly the state is
    // the next byte the 0xAB added above.
    s->Read(&next, 1, &got);
    char code[16];
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(hr));
    Line(std::string("load ") + code + (got == 1 && next == 0xAB ? " stopped at its end" : " read too far"));
    ps->Release();
    s->Release();
}

// Splits the text at ';' and each item at its first '=', so "A=1;B=x=y" gives A the text "1" and B
// the text "x=y". Items without '=' are skipped, and a ';' at the end adds nothing.
void BagLoad(const char* pairs)
{
    TBag bag;
    std::wstring all = Wide(pairs);
    std::size_t start = 0;
    while (start < all.size()) {
        std::size_t end = all.find(L';', start);
        const std::wstring item = all.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        const std::size_t eq = item.find(L'=');
        if (eq != std::wstring::npos)
            bag.texts.emplace_back(item.substr(0, eq), item.substr(eq + 1));
        if (end == std::wstring::npos)
            break;
        start = end + 1;
    }
    IPersistPropertyBag* pb = nullptr;
    gControl->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&pb));
    char code[16];
    // No error log is passed. The control calls TBag::Read for the names it wants, so names it
    // never asks for have no effect.
    std::snprintf(code, sizeof code, "%08lx", static_cast<unsigned long>(pb->Load(&bag, nullptr)));
    Line(std::string("bagload ") + code);
    pb->Release();
}

void Bag()
{
    IPersistPropertyBag* pb = nullptr;
    if (FAILED(gControl->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&pb)))) {
        Line("bag none");
        return;
    }
    TBag bag;
    // The second TRUE asks for all properties, including those still at their defaults. The lines
    // themselves are printed by TBag::Write during the call.
    pb->Save(&bag, TRUE, TRUE);
    pb->Release();
}

// The About box is modal: a timer looks at it while it is open, then closes it.
void CALLBACK InspectAbout(HWND, UINT, UINT_PTR id, DWORD)
{
    // Until the box exists the callback just returns, and the timer tries again 50 ms later.
    HWND box = FindWindowW(L"#32770", L"About");
    if (!box)
        return;
    // Stops the timer before the box is read, so that the layout is printed once.
    KillTimer(nullptr, id);
    RECT c;
    GetClientRect(box, &c);
    Line("about client " + std::to_string(c.right) + " " + std::to_string(c.bottom));
    for (HWND w = GetWindow(box, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
        RECT r;
        GetWindowRect(w, &r);
        MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&r), 2);
        wchar_t text[128] = {}, cls[64] = {};
        GetWindowTextW(w, text, 128);
        GetClassNameW(w, cls, 64);
        Line("about " + Utf8(cls) + " " + std::to_string(r.left) + " " + std::to_string(r.top) + " "
             + std::to_string(r.right - r.left) + " " + std::to_string(r.bottom - r.top) + " " + Utf8(text));
    }
    // Esc closes it, as the cancel button.
    PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
}

// The timer has to be set first, because the call does not return while the box is open. It
// belongs to no window, and the box's own message loop delivers it.
void About()
{
    SetTimer(nullptr, 0, 50, InspectAbout);
    Invoke("AboutBox", DISPATCH_METHOD, nullptr);
    Line("about closed");
}

void WriteBmp(const char* file, const BITMAPINFOHEADER& header, const void* rest, DWORD restSize);

// The screen's pixels (the display the control drew on) as a 24-bit BMP.
void Shot(int x, int y, int w, int h, const char* file)
{
    // Gives pending painting time to reach the screen before it is copied.
    Pump(300);
    POINT at {x, y};
    // x and y are relative to the control's client area, while the copy below needs screen
    // coordinates.
    ClientToScreen(PanelWindow(), &at);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = w;
    // A positive height makes the rows run bottom-up, the order a BMP file has, so the bits can be
    // written unchanged.
    bi.bmiHeader.biHeight = h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ was = SelectObject(mem, bmp);
    BitBlt(mem, 0, 0, w, h, screen, at.x, at.y, SRCCOPY);
    // GDI may hold drawing back in a batch; it has to be finished before the bits are read from
    // memory.
    GdiFlush();
    // Rows are padded to a multiple of 4 bytes: 5 pixels are 15 bytes, and (15 + 3) & ~3 gives 16.
    const DWORD row = (static_cast<DWORD>(w) * 3 + 3) & ~3u;
    bi.bmiHeader.biSizeImage = row * static_cast<DWORD>(h);
    WriteBmp(file, bi.bmiHeader, bits, bi.bmiHeader.biSizeImage);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(mem, was);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    Line("shot written");
}

// Writes file header, bitmap header and then rest, which has to hold everything that follows the
// header: the colour table, if there is one, and the pixels. restSize counts both.
void WriteBmp(const char* file, const BITMAPINFOHEADER& header, const void* rest, DWORD restSize)
{
    BITMAPFILEHEADER fh {};
    // The letters "BM" in little-endian order.
    fh.bfType = 0x4D42;
    // Where the pixels begin: 14 + 40 = 54 for 24 bits and a 40-byte header, and 1024 more, so
    // 1078, for 8 bits with 256 colours of 4 bytes.
    fh.bfOffBits = sizeof(fh) + header.biSize + (header.biBitCount <= 8 ? (1u << header.biBitCount) * 4 : 0);
    fh.bfSize = sizeof(fh) + header.biSize + restSize;
    FILE* f = _wfopen(Wide(file).c_str(), L"wb");
    std::fwrite(&fh, sizeof fh, 1, f);
    // Writes biSize bytes and not sizeof header, because a DIB from the clipboard can have one of
    // the longer headers behind this reference.
    std::fwrite(&header, header.biSize, 1, f);
    std::fwrite(rest, 1, restSize, f);
    std::fclose(f);
}

// Has the control draw itself into a memory bitmap, where Shot copies what is on the screen.
// Whether the window is covered therefore makes no difference.
void Draw(const char* file)
{
    IViewObject* view = nullptr;
    gControl->QueryInterface(IID_IViewObject, reinterpret_cast<void**>(&view));
    HWND p = PanelWindow();
    RECT c;
    GetClientRect(p, &c);
    HDC screen = GetDC(nullptr);
    HDC mem = CreateCompatibleDC(screen);
    BITMAPINFO bi {};
    bi.bmiHeader.biSize = sizeof(bi.bmiHeader);
    bi.bmiHeader.biWidth = c.right;
    bi.bmiHeader.biHeight = c.bottom;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ was = SelectObject(mem, bmp);
    RECTL bounds {0, 0, c.right, c.bottom};
    // -1 stands for the whole object. No target device or metafile bounds are given, as the target
    // is an ordinary memory context.
    HRESULT hr = view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, mem, &bounds, nullptr, nullptr, 0);
    GdiFlush();
    const DWORD row = (static_cast<DWORD>(c.right) * 3 + 3) & ~3u;
    bi.bmiHeader.biSizeImage = row * static_cast<DWORD>(c.bottom);
    WriteBmp(file, bi.bmiHeader, bits, bi.bmiHeader.biSizeImage);
    SelectObject(mem, was);
    DeleteObject(bmp);
    DeleteDC(mem);
    ReleaseDC(nullptr, screen);
    view->Release();
    // The file is written in either case, so this line is what tells whether it holds the
    // control's picture.
    Line(SUCCEEDED(hr) ? "drawn" : "draw failed");
}

void Clipboard(const char* file)
{
    if (!OpenClipboard(nullptr)) {
        Line("clipboard not open");
        return;
    }
    // The handle stays the clipboard's own: it is locked and unlocked here but not freed.
    HANDLE h = GetClipboardData(CF_DIB);
    const auto* dib = h ? static_cast<const BITMAPINFOHEADER*>(GlobalLock(h)) : nullptr;
    if (dib) {
        const SIZE_T size = GlobalSize(h);
        // Everything behind the header goes out as rest, so a colour table in the DIB comes along
        // with the pixels.
        WriteBmp(file, *dib, reinterpret_cast<const BYTE*>(dib) + dib->biSize, static_cast<DWORD>(size - dib->biSize));
        GlobalUnlock(h);
        Line("clipboard written");
    } else {
        Line("clipboard empty");
    }
    // Needed on both paths, as other programs cannot open the clipboard while this one holds it.
    CloseClipboard();
}

void Storage()
{
    ILockBytes* bytes = nullptr;
    IStorage* stg = nullptr;
    // The compound file lives in memory, and its memory goes away with the last Release of bytes.
    CreateILockBytesOnHGlobal(nullptr, TRUE, &bytes);
    StgCreateDocfileOnILockBytes(bytes, STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE, 0, &stg);
    IPersistStorage* ps = nullptr;
    gControl->QueryInterface(IID_IPersistStorage, reinterpret_cast<void**>(&ps));
    // FALSE says that this is not the storage the control was loaded from, as when a container
    // saves a copy.
    HRESULT hr = ps->Save(stg, FALSE);
    // Ends the state after Save in which the control may not write to its storage. Null means that
    // it keeps the storage it had.
    ps->SaveCompleted(nullptr);
    IStream* s = nullptr;
    std::string hex;
    // If Save fails or there is no such stream, the line below is printed with no hex. A storage
    // opens its streams only with exclusive sharing.
    if (SUCCEEDED(hr) && SUCCEEDED(stg->OpenStream(L"Contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0, &s))) {
        unsigned char buf[4096];
        ULONG got = 0;
        s->Read(buf, sizeof buf, &got);
        char b[3];
        for (ULONG i = 0; i < got; ++i) {
            std::snprintf(b, sizeof b, "%02x", buf[i]);
            hex += b;
        }
        s->Release();
    }
    Line("storage " + hex);
    ps->Release();
    stg->Release();
    bytes->Release();
}

void ClassInfo()
{
    IProvideClassInfo2* pci = nullptr;
    if (FAILED(gControl->QueryInterface(IID_IProvideClassInfo2, reinterpret_cast<void**>(&pci)))) {
        Line("classinfo none");
        return;
    }
    ITypeInfo* ti = nullptr;
    GUID events {};
    pci->GetClassInfo(&ti);
    // Asks for the default event interface, the one a container connects to when it is told
    // nothing else.
    pci->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
    TYPEATTR* ta = nullptr;
    ti->GetTypeAttr(&ta);
    wchar_t a[40], b[40];
    // A GUID in braces has 38 characters, so 40 leaves room for the terminator.
    StringFromGUID2(ta->guid, a, 40);
    StringFromGUID2(events, b, 40);
    // The kind is the TYPEKIND number, 5 for a coclass. The interface count includes the event
    // interfaces the class lists.
    Line("classinfo " + Utf8(a) + " kind " + std::to_string(ta->typekind) + " interfaces "
         + std::to_string(ta->cImplTypes) + " events " + Utf8(b));
    // The attributes belong to the type info and have to be given back before it is released.
    ti->ReleaseTypeAttr(ta);
    ti->Release();
    pci->Release();
}

// A container window with the control in it, and the event sinks connected.
int Embed()
{
    gFrame = CreateWindowExW(0, L"STATIC", L"control-host", WS_POPUP | WS_VISIBLE, 0, 0, 600, 400, nullptr, nullptr,
                             nullptr, nullptr);
    // AtlAxWin takes the window text as the ProgID of the control to create. The class exists only
    // after AtlAxWinInit, which main calls first.
    gHost = CreateWindowExW(0, L"AtlAxWin", L"PixwellControl.Pixwell", WS_CHILD | WS_VISIBLE, 0, 0, 386, 240, gFrame,
                            nullptr, nullptr, nullptr);
    IUnknown* unk = nullptr;
    // The window can exist without a control in it, so the control is asked for as well. Returns
    // 0, or 4 or 5 as the program's exit code.
    if (!gHost || FAILED(gGetControl(gHost, &unk)) || !unk
        || FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&gControl)))) {
        Line("no control");
        return 4;
    }
    unk->Release();
    Line("embedded");

    // Static, so the sinks outlive this call and a restart connects the same two objects to the
    // new control.
    static TSink events(DIID_IPixwellEvents, "IPixwellEvents");
    static TSink pictures(DIID_IPixwellPictureEvents, "IPixwellPictureEvents");
    IConnectionPointContainer* cpc = nullptr;
    gControl->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&cpc));
    for (auto [iid, sink] : {std::pair<const IID*, TSink*>(&DIID_IPixwellEvents, &events),
                             std::pair<const IID*, TSink*>(&DIID_IPixwellPictureEvents, &pictures)}) {
        IConnectionPoint* cp = nullptr;
        DWORD cookie = 0;
        // The cookie is not kept: the sinks are never disconnected one by one, and the connections
        // last as long as the control.
        if (!cpc || FAILED(cpc->FindConnectionPoint(*iid, &cp)) || FAILED(cp->Advise(sink, &cookie))) {
            Line("no connection point");
            return 5;
        }
        cp->Release();
    }
    cpc->Release();
    Pump(100);
    return 0;
}

// Asks for the picture interface separately, because names looked up through gControl belong to
// the control's main dispatch interface.
void Picture(const char* name)
{
    IDispatch* pic = nullptr;
    if (FAILED(gControl->QueryInterface(IID_IPixwellPicture, reinterpret_cast<void**>(&pic)))) {
        Line("picture none");
        return;
    }
    std::wstring w = Wide(name);
    LPOLESTR n = w.data();
    DISPID id = DISPID_UNKNOWN;
    pic->GetIDsOfNames(IID_NULL, &n, 1, LOCALE_USER_DEFAULT, &id);
    DISPPARAMS none {};
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = pic->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr);
    if (FAILED(hr)) {
        Line(std::string(name) + " error");
    } else if (v.vt == (VT_ARRAY | VT_UI1)) {
        const auto* bytes = static_cast<const unsigned char*>(v.parray->pvData);
        unsigned long long sum = 0;
        const ULONG count = v.parray->rgsabound[0].cElements;
        for (ULONG i = 0; i < count; ++i)
            sum += bytes[i];
        Line(std::string(name) + " = " + std::to_string(count) + " bytes, sum " + std::to_string(sum));
    } else {
        Line(std::string(name) + " = " + Text(v));
    }
    VariantClear(&v);
    pic->Release();
}

void Restart()
{
    // The program's own reference goes first and the window after it, so that ATL's references can
    // go too before the library is asked.
    gControl->Release();
    gControl = nullptr;
    DestroyWindow(gFrame);
    Pump(100);
    // The library stays loaded: ATL holds it, and so may COM after an unload check.
    HMODULE ocx = GetModuleHandleW(L"pixwellcontrol.ocx");
    using TCanUnload = HRESULT(STDAPICALLTYPE*)();
    auto canUnload = reinterpret_cast<TCanUnload>(reinterpret_cast<void*>(GetProcAddress(ocx, "DllCanUnloadNow")));
    // 0 (S_OK) means the library could be unloaded, 1 (S_FALSE) that something still holds it, and
    // -1 that the function was not found.
    Line("unload " + std::to_string(canUnload ? canUnload() : -1));
    Embed();
}

} // namespace

// Exit codes: 0 after all steps, 2 for an unknown step, 3 without ATL, 4 or 5 from Embed.
int main(int argc, char** argv)
{
    // Makes this a single-threaded apartment, as the control's windows need; Pump then serves as
    // its message loop.
    CoInitialize(nullptr);
    HMODULE atl = LoadLibraryW(L"atl.dll");
    using TInit = BOOL(WINAPI*)();
    auto init = reinterpret_cast<TInit>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxWinInit")));
    gGetControl = reinterpret_cast<TGetControl>(reinterpret_cast<void*>(GetProcAddress(atl, "AtlAxGetControl")));
    if (!init || !gGetControl || !init()) {
        Line("no ATL");
        return 3;
    }
    if (int failed = Embed())
        return failed;

    for (int i = 1; i < argc; ++i) {
        const std::string step = argv[i];
        // Takes the argument after the current one and moves i on, so the loop does not see it as
        // a step. At the end of the line it gives "", which the numeric steps read as 0.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (step == "sink") {
            const std::string how = next();
            // Any other word means accept.
            gResize = how == "refuse" ? TResize::Refuse : how == "narrow" ? TResize::Narrow : TResize::Accept;
        } else if (step == "size") {
            // Two initialisers in one declaration run from left to right. As two arguments of a
            // single call, the next() calls could run in either order.
            const int w = std::atoi(next()), h = std::atoi(next());
            SetWindowPos(gHost, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER);
            Pump(50);
        } else if (step == "panel") {
            PrintPanel();
        } else if (step == "click" || step == "dblclick") {
            Mouse(step == "dblclick");
        } else if (step == "put") {
            // Read in a statement of its own for the same reason: the name has to be taken before
            // the value.
            const char* name = next();
            VARIANT v = Arg(next());
            Invoke(name, DISPATCH_PROPERTYPUT, &v);
            // Arg may have allocated a string, and Invoke leaves it to the caller.
            VariantClear(&v);
        } else if (step == "get") {
            Invoke(next(), DISPATCH_PROPERTYGET, nullptr);
        } else if (step == "call") {
            Invoke(next(), DISPATCH_METHOD, nullptr);
        } else if (step == "call1") {
            const char* name = next();
            VARIANT v = Arg(next());
            Invoke(name, DISPATCH_METHOD, &v);
            VariantClear(&v);
        } else if (step == "save") {
            Save();
        } else if (step == "load") {
            Load(next());
        } else if (step == "bagload") {
            BagLoad(next());
        } else if (step == "bag") {
            Bag();
        } else if (step == "about") {
            About();
        } else if (step == "pump") {
            Pump(static_cast<DWORD>(std::atoi(next())));
        } else if (step == "shot") {
            const int x = std::atoi(next()), y = std::atoi(next()), w = std::atoi(next()), h = std::atoi(next());
            Shot(x, y, w, h, next());
        } else if (step == "draw") {
            Draw(next());
        } else if (step == "clipboard") {
            Clipboard(next());
        } else if (step == "storage") {
            Storage();
        } else if (step == "picture") {
            Picture(next());
        } else if (step == "restart") {
            Restart();
        } else if (step == "classinfo") {
            ClassInfo();
        } else {
            Line("unknown step " + step);
            // Stops at once; the steps before this one have already taken effect and printed their
            // lines.
            return 2;
        }
    }
    // The control and its windows have to be gone before CoUninitialize, and the Pump lets
    // remaining messages of the teardown be handled.
    gControl->Release();
    DestroyWindow(gFrame);
    Pump(50);
    Line("done");
    CoUninitialize();
    return 0;
}

/*
 * Drives the camera control by member name through IDispatch and turns its pictures into image
 * files. Requests pass through Call, which makes a std::runtime_error of a failed one; events come
 * back through TSink objects to the caller's TCaptureEvents. CreateControl fills the interface
 * pointers that the later calls use unchecked, so it must have succeeded first. Pixels lets
 * through only byte arrays of the expected size, and the encoders count on that size.
 */
#include "tools/pixwell-capture/win32/Win32CaptureHost.h"

#include "PixwellControl_h.h"   // the control's identifiers, from its IDL
#include "platform/Bitmap.h"
#include "platform/FileWrite.h"
#include "platform/MessageLoop.h"
#include "tools/host/HostValues.h"

#include <oleauto.h>
#include <wincodec.h>

#include <algorithm>
#include <initializer_list>
#include <stdexcept>

namespace {

// Event members, by the DISPIDs of the two event interfaces.
constexpr DISPID DispOnReceive = 4;
// Each event interface numbers its own members, so an id means something only together with the
// interface; TSink::Invoke tests both.
constexpr DISPID DispOnPictureEnd = 1;

// At three bytes a pixel a picture is 192 * 120 * 3 = 69120 bytes.
constexpr int PictureWidth = 192;
constexpr int PictureHeight = 120;
// Row 120 counts too: 121 * 16 = 1936, where PictureHeight * 16 would give 1920.
constexpr int PictureCellCount = 1936;   // rows 0..120 times segments 0..15
constexpr float JpegQuality = 0.95f;     // as the Linux program's 95
constexpr DWORD ErrorNoSuchDevice = 433;   // ERROR_NO_SUCH_DEVICE, missing from mingw's headers

// With length -1 the text must end in a zero, and the converted size includes it: "COM" gives n =
// 4 and is cut back to 3. With an explicit length no zero is counted, so nothing is removed. Null
// gives an empty string.
std::string Utf8(const wchar_t* text, int length = -1)
{
    if (!text)
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n : 0, '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
    if (length < 0 && !out.empty())
        out.pop_back();   // the terminating zero
    return out;
}

std::wstring Wide(const std::string& utf8)
{
    // The size is passed explicitly, so no terminating zero is counted; for an empty text the
    // function returns 0 and the result stays empty.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring out(n > 0 ? n : 0, L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), out.data(), n);
    return out;
}

std::string SystemText(DWORD code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the function puts the address of its own buffer into text, hence the
    // cast and the LocalFree below. IGNORE_INSERTS is needed because no arguments are given for
    // placeholders such as %1.
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = n ? Utf8(text, int(n)) : std::string();
    LocalFree(text);
    // System messages end in a full stop and a line break; without them the text fits inside a
    // longer message.
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    // A code the system has no text for still gives something to print, for example "error
    // 0x80004005", so the result is never empty.
    if (out.empty()) {
        char buf[32];
        wsprintfA(buf, "error 0x%08lX", static_cast<unsigned long>(code));
        out = buf;
    }
    return out;
}

// The control's own message of a failed call: the exception it raised
// through IDispatch, else its error object, else the system's text.
[[noreturn]] void ThrowCallError(HRESULT hr, EXCEPINFO& info)
{
    std::string message;
    if (hr == DISP_E_EXCEPTION) {
        // A server may put off filling in the exception until it is asked, so this has to run
        // before the description is read.
        if (info.pfnDeferredFillIn)
            info.pfnDeferredFillIn(&info);
        message = Utf8(info.bstrDescription);
        // DISP_E_EXCEPTION says only that something was raised; the scode is the actual error, so
        // the system text is made from it.
        if (message.empty() && info.scode != 0)
            hr = info.scode;
    }
    // The caller of Invoke owns these strings. They are freed after the description has been
    // copied; SysFreeString accepts null, so the zeroed info of a failed name lookup passes
    // through here too.
    SysFreeString(info.bstrDescription);
    SysFreeString(info.bstrSource);
    SysFreeString(info.bstrHelpFile);
    if (message.empty()) {
        IErrorInfo* error = nullptr;
        // Taking the error object also clears it for this thread, so it cannot be mistaken for the
        // reason of a later failure.
        if (GetErrorInfo(0, &error) == S_OK && error) {
            BSTR text = nullptr;
            if (SUCCEEDED(error->GetDescription(&text)))
                message = Utf8(text);
            SysFreeString(text);
            error->Release();
        }
    }
    if (message.empty())
        message = SystemText(DWORD(hr));
    throw std::runtime_error(message);
}

// A late-bound call by member name: method, property get or put.
VARIANT Call(IDispatch* object, const wchar_t* name, WORD kind, VARIANT* args = nullptr, UINT count = 0)
{
    DISPID id = 0;
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    EXCEPINFO info {};
    HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(hr))
        ThrowCallError(hr, info);
    // IDispatch takes the arguments last to first.
    std::vector<VARIANT> reversed(args, args + count);
    // A call f(a, b) is sent as {b, a}. The copies are shallow: strings in the arguments still
    // belong to the caller, who clears them after the call.
    std::reverse(reversed.begin(), reversed.end());
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params {reversed.data(), nullptr, count, 0};
    // IDispatch wants the new value of a property passed as a named argument with this special id,
    // and a put returns no result.
    if (kind == DISPATCH_PROPERTYPUT) {
        params.rgdispidNamedArgs = &named;
        params.cNamedArgs = 1;
    }
    VARIANT result;
    VariantInit(&result);
    UINT badArg = 0;
    hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, kind, &params,
                        kind == DISPATCH_PROPERTYPUT ? nullptr : &result, &info, &badArg);
    if (FAILED(hr))
        ThrowCallError(hr, info);
    // The result now belongs to the caller, who must clear it, as it may hold a string or an
    // array.
    return result;
}

VARIANT Long(long v)
{
    VARIANT a;
    VariantInit(&a);
    a.vt = VT_I4;
    a.lVal = v;
    return a;
}

// Takes over v and clears it before the test, so nothing leaks when this throws. A COM boolean
// true becomes -1, which is why IsConnected compares with 0 and not with 1.
long AsLong(VARIANT v)
{
    VARIANT out;
    VariantInit(&out);
    const HRESULT hr = VariantChangeType(&out, &v, 0, VT_I4);
    VariantClear(&v);
    if (FAILED(hr))
        throw std::runtime_error("the control answered with a value of another type");
    return out.lVal;
}

// An event sink for one dispatch interface of the control's.
class TSink : public IDispatch {
public:
    // The count starts at 1 for the creator, so whoever calls new owes one Release. The target is
    // held by reference and must outlive the deliveries.
    TSink(REFIID events, TCaptureEvents& target) : FIid(events), FTarget(target) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        // A connection point may ask for the event interface itself. It has no functions beyond
        // those of IDispatch, so the same pointer answers all three.
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IDispatch) || IsEqualIID(riid, FIid)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return InterlockedIncrement(&FRefs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        // The new count is kept in a local because FRefs is gone after the delete.
        const ULONG n = InterlockedDecrement(&FRefs);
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
        if (!params)
            return S_OK;
        // Arguments come last to first.
        const auto arg = [params](UINT k, VARTYPE type, VARIANT& out) {
            // out is set up before the index is tested, so it can be cleared even if the argument
            // is absent. With three arguments, k = 1 reads rgvarg[1] and k = 2 reads rgvarg[0].
            VariantInit(&out);
            return k < params->cArgs
                   && SUCCEEDED(VariantChangeType(&out, &params->rgvarg[params->cArgs - 1 - k], 0, type));
        };
        if (IsEqualIID(FIid, DIID_IPixwellEvents) && id == DispOnReceive) {
            VARIANT text;
            if (arg(0, VT_BSTR, text)) {
                // A null BSTR stands for an empty string, and SysStringLen gives 0 for it. Going
                // by the stored length keeps zeros inside the text.
                const wchar_t* s = text.bstrVal ? text.bstrVal : L"";
                FTarget.Received(std::u16string(s, s + SysStringLen(text.bstrVal)));
            }
            VariantClear(&text);
        } else if (IsEqualIID(FIid, DIID_IPixwellPictureEvents) && id == DispOnPictureEnd) {
            // Argument 0 of this event is not used. Converted to VT_BOOL and VT_I4 the values own
            // no memory, so they need no clearing.
            VARIANT complete, missing;
            if (arg(1, VT_BOOL, complete) && arg(2, VT_I4, missing))
                FTarget.PictureEnded(complete.boolVal != VARIANT_FALSE, missing.lVal);
        }
        // Events not handled here are also answered with S_OK, so the control sees no failure.
        return S_OK;
    }

private:
    // Private, so that the object can end only through Release, when the last reference goes.
    virtual ~TSink() = default;
    IID FIid;
    TCaptureEvents& FTarget;
    LONG FRefs = 1;
};

// A single slot of the control's table: COM1..COM8, with or without "\\.\".
int SlotOfDevice(const std::string& device)
{
    // "\\.\com3:" loses its prefix and colon and gives 3. "COM10" has five characters and gives 0,
    // the answer for any name outside the table.
    std::string d = device;
    if (d.rfind("\\\\.\\", 0) == 0)
        d.erase(0, 4);
    if (!d.empty() && d.back() == ':')
        d.pop_back();
    if (d.size() == 4 && (d[0] == 'C' || d[0] == 'c') && (d[1] == 'O' || d[1] == 'o') && (d[2] == 'M' || d[2] == 'm')
        && d[3] >= '1' && d[3] <= '8')
        return d[3] - '0';
    return 0;
}

} // namespace

TWin32CaptureHost::TWin32CaptureHost()
{
    // GetConsoleMode fails for a file or a pipe, so redirected output leaves FTerminal false. A
    // console that refuses the escape processing does as well.
    DWORD mode = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    // A console shows the progress line when it understands the escape that clears it.
    FTerminal = GetConsoleMode(out, &mode)
                && SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING | ENABLE_PROCESSED_OUTPUT);
}

TWin32CaptureHost::~TWin32CaptureHost()
{
    // The connections are cut before the sinks are released, so no event comes in during the rest.
    // Null pointers are skipped, which lets this clean up after a CreateControl that stopped
    // halfway.
    Unadvise(FEvents);
    Unadvise(FPictureEvents);
    for (IDispatch* p : {FSink, FPictureSink, FPicture, FControl})
        if (p)
            p->Release();
}

TCaptureHost::TPort TWin32CaptureHost::ChoosePort(int slot, const std::string& devicePath)
{
    if (devicePath.empty())
        return {slot, "COM" + std::to_string(slot)};
    // The control opens COM1..COM8 only; any other device is reported missing.
    const int named = SlotOfDevice(devicePath);
    // "\\.\COM3" gives slot 3 and "COM3", whatever slot was passed. "COM12" keeps the passed slot
    // and its own name, which CheckPort then reports as missing.
    return {named ? named : slot, named ? "COM" + std::to_string(named) : devicePath};
}

TPortCheck TWin32CaptureHost::CheckPort(const std::string& device)
{
    TPortCheck r;
    if (!SlotOfDevice(device)) {
        r.state = TPortState::Missing;
        return r;
    }
    const std::string path = "\\\\.\\" + device;
    // Serial ports cannot be shared, hence the share mode 0; the open fails if another program
    // holds the port.
    const HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, before another system call can replace it.
        const DWORD e = GetLastError();
        switch (e) {
        case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ErrorNoSuchDevice: case ERROR_DEV_NOT_EXIST:
        case ERROR_BAD_UNIT:
            r.state = TPortState::Missing;
            break;
        // Windows answers a port another program holds with "access denied".
        case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION:
            r.state = TPortState::Busy;
            break;
        default:
            r.state = TPortState::Other;
            r.reason = SystemText(e);
        }
        return r;
    }
    DCB dcb {};
    dcb.DCBlength = sizeof dcb;
    // GetCommState works on communication devices only, so its failure tells that something else
    // was opened.
    if (!GetCommState(h, &dcb))
        r.state = TPortState::NotSerial;
    // The handle must be closed before returning, or the control could not open the same port
    // afterwards.
    CloseHandle(h);
    return r;
}

bool TWin32CaptureHost::Advise(IUnknown* source, REFIID events, IDispatch* sink, TAdvised& out)
{
    IConnectionPointContainer* container = nullptr;
    if (FAILED(source->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container))))
        return false;
    // If the point is found but the sink is refused, out keeps the point with no connection, and
    // Unadvise later just releases it.
    const bool ok = SUCCEEDED(container->FindConnectionPoint(events, &out.point))
                    && SUCCEEDED(out.point->Advise(sink, &out.cookie));
    container->Release();
    return ok;
}

void TWin32CaptureHost::Unadvise(TAdvised& a)
{
    if (a.point) {
        if (a.cookie)
            a.point->Unadvise(a.cookie);
        a.point->Release();
    }
    // Cleared so that a second call does nothing.
    a = {};
}

bool TWin32CaptureHost::CreateControl(TCaptureEvents& events, int& code, std::string& message)
{
    // Set once for all the failures below; the code counts only when this returns false.
    code = ceNotRegistered;
    const HRESULT hr = CoCreateInstance(CLSID_Pixwell, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                        reinterpret_cast<void**>(&FControl));
    if (FAILED(hr)) {
        FControl = nullptr;
        message = hr == REGDB_E_CLASSNOTREG ? ControlNotRegisteredText(SystemText(DWORD(hr)), "regsvr32 pixwellcontrol.ocx")
                                            : ControlNotCreatedText(SystemText(DWORD(hr)));
        return false;
    }
    // Names are looked up on the object handed to Call, so the picture members need this interface
    // of their own beside FControl.
    const HRESULT pictureHr = FControl->QueryInterface(IID_IPixwellPicture, reinterpret_cast<void**>(&FPicture));
    if (FAILED(pictureHr)) {
        FPicture = nullptr;
        message = "the registered camera control is too old: " + SystemText(DWORD(pictureHr));
        return false;
    }
    // The sinks are stored before they are connected, so the destructor releases them even when
    // connecting fails.
    FSink = new TSink(DIID_IPixwellEvents, events);
    FPictureSink = new TSink(DIID_IPixwellPictureEvents, events);
    if (!Advise(FControl, DIID_IPixwellEvents, FSink, FEvents)
        || !Advise(FControl, DIID_IPixwellPictureEvents, FPictureSink, FPictureEvents)) {
        message = "the camera control's events cannot be connected";
        return false;
    }
    return true;
}

namespace {

void Method(IDispatch* object, const wchar_t* name, VARIANT* args = nullptr, UINT count = 0)
{
    // The result is of no interest but may own memory, so it is cleared.
    VARIANT r = Call(object, name, DISPATCH_METHOD, args, count);
    VariantClear(&r);
}

} // namespace

void TWin32CaptureHost::StopCapture() { Method(FControl, L"StopCapture"); }

void TWin32CaptureHost::OpenPort(int slotIndex)
{
    VARIANT port = Long(slotIndex);   // TxVirtualPort
    Method(FControl, L"OpenPort", &port, 1);
}

bool TWin32CaptureHost::IsConnected()
{
    return AsLong(Call(FControl, L"IsConnected", DISPATCH_PROPERTYGET)) != 0;
}

void TWin32CaptureHost::ClosePort() { Method(FControl, L"ClosePort"); }

void TWin32CaptureHost::SelectChannel(int channel)
{
    VARIANT band = Long(channel);   // TxVirtualChannel
    Method(FControl, L"SelectChannel", &band, 1);
}

void TWin32CaptureHost::SendString(const std::u16string& text)
{
    VARIANT s;
    VariantInit(&s);
    s.vt = VT_BSTR;
    // The length is given, so zeros inside the text survive. The cast fits because a wide
    // character has 16 bits on Windows, like char16_t.
    s.bstrVal = SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), UINT(text.size()));
    // Call only borrows the string, so it has to be freed here whether the call returns or throws.
    try {
        Method(FControl, L"SendString", &s, 1);
    } catch (...) {
        VariantClear(&s);
        throw;
    }
    VariantClear(&s);
}

void TWin32CaptureHost::SingleCapture() { Method(FControl, L"SingleCapture"); }

int TWin32CaptureHost::CellsArrived()
{
    return int(AsLong(Call(FPicture, L"CellsArrived", DISPATCH_PROPERTYGET)));
}

int TWin32CaptureHost::PictureCells() { return PictureCellCount; }

std::vector<std::uint8_t> TWin32CaptureHost::Pixels()
{
    VARIANT v = Call(FPicture, L"Pixels", DISPATCH_PROPERTYGET);
    std::vector<std::uint8_t> out;
    // Only a one-dimensional byte array is read; anything else leaves out empty and ends in the
    // size error below.
    if (v.vt == (VT_ARRAY | VT_UI1) && v.parray && SafeArrayGetDim(v.parray) == 1) {
        // These starting values describe an empty array, so nothing is copied if the bounds cannot
        // be read. Bounds of 0 and 69119 give 69120 bytes.
        LONG low = 0, high = -1;
        SafeArrayGetLBound(v.parray, 1, &low);
        SafeArrayGetUBound(v.parray, 1, &high);
        void* data = nullptr;
        if (high >= low && SUCCEEDED(SafeArrayAccessData(v.parray, &data))) {
            const auto* bytes = static_cast<const std::uint8_t*>(data);
            out.assign(bytes, bytes + (high - low + 1));
            SafeArrayUnaccessData(v.parray);
        }
    }
    // The bytes have been copied by now, and clearing before the size test frees the array even
    // when that throws.
    VariantClear(&v);
    if (out.size() != std::size_t(PictureWidth) * PictureHeight * 3)
        throw std::runtime_error("the control's picture has not 192 x 120 pixels");
    return out;
}

void TWin32CaptureHost::WaitForEvents()
{
    // The control's port thread hands its events over through window
    // messages of this thread: they run while this waits.
    platform::WaitMessages(50, [] { return false; });
}

namespace {

bool EncodeWic(const std::vector<std::uint8_t>& rgb, const GUID& container, bool jpeg,
               std::vector<std::uint8_t>& out, std::string& why)
{
    // Each step runs only while hr is a success, so the first failure skips the rest and still
    // reaches the releases at the end. Pointers never filled stay null.
    IWICImagingFactory* factory = nullptr;
    IStream* stream = nullptr;
    IWICBitmapEncoder* encoder = nullptr;
    IWICBitmapFrameEncode* frame = nullptr;
    IPropertyBag2* options = nullptr;
    HRESULT hr = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IWICImagingFactory,
                                  reinterpret_cast<void**>(&factory));
    // TRUE ties the memory block to the stream, which frees it with its last release; the block
    // fetched further down must therefore not be freed separately.
    if (SUCCEEDED(hr))
        hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
    if (SUCCEEDED(hr))
        hr = factory->CreateEncoder(container, nullptr, &encoder);
    if (SUCCEEDED(hr))
        hr = encoder->Initialize(stream, WICBitmapEncoderNoCache);
    if (SUCCEEDED(hr))
        hr = encoder->CreateNewFrame(&frame, &options);
    // The quality must be in the options before the frame is initialised with them. WIC takes it
    // as a float from 0 to 1.
    if (SUCCEEDED(hr) && jpeg && options) {
        PROPBAG2 name {};
        name.pstrName = const_cast<LPOLESTR>(L"ImageQuality");
        VARIANT quality;
        VariantInit(&quality);
        quality.vt = VT_R4;
        quality.fltVal = JpegQuality;
        options->Write(1, &name, &quality);
    }
    if (SUCCEEDED(hr))
        hr = frame->Initialize(options);
    if (SUCCEEDED(hr))
        hr = frame->SetSize(PictureWidth, PictureHeight);
    // SetPixelFormat may replace the format with the nearest one the encoder supports. The
    // comparison after it keeps bytes in BGR order from being read as something else.
    WICPixelFormatGUID format = GUID_WICPixelFormat24bppBGR;
    if (SUCCEEDED(hr))
        hr = frame->SetPixelFormat(&format);
    if (SUCCEEDED(hr) && !IsEqualGUID(format, GUID_WICPixelFormat24bppBGR))
        hr = WINCODEC_ERR_UNSUPPORTEDPIXELFORMAT;
    if (SUCCEEDED(hr)) {
        // WIC expects blue first: the RGB bytes 10, 20, 30 become 30, 20, 10.
        std::vector<BYTE> bgr(rgb.size());
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3) {
            bgr[i] = rgb[i + 2];
            bgr[i + 1] = rgb[i + 1];
            bgr[i + 2] = rgb[i];
        }
        // Rows follow each other without padding, 192 * 3 = 576 bytes apart, and 120 of them make
        // the 69120 bytes passed.
        hr = frame->WritePixels(PictureHeight, PictureWidth * 3, UINT(bgr.size()), bgr.data());
    }
    // The frame has to be committed before the encoder, whose own commit completes the image in
    // the stream.
    if (SUCCEEDED(hr))
        hr = frame->Commit();
    if (SUCCEEDED(hr))
        hr = encoder->Commit();
    if (SUCCEEDED(hr)) {
        // The memory block can be larger than what was written, so the length comes from the
        // stream's Stat and not from the block.
        HGLOBAL memory = nullptr;
        hr = GetHGlobalFromStream(stream, &memory);
        STATSTG stat {};
        if (SUCCEEDED(hr))
            hr = stream->Stat(&stat, STATFLAG_NONAME);
        if (SUCCEEDED(hr)) {
            const auto* bytes = static_cast<const std::uint8_t*>(GlobalLock(memory));
            if (bytes)
                out.assign(bytes, bytes + stat.cbSize.QuadPart);
            GlobalUnlock(memory);
            if (!bytes)
                hr = E_OUTOFMEMORY;
        }
    }
    // Released in reverse order of creation, with the factory last.
    for (IUnknown* p : std::initializer_list<IUnknown*> {options, frame, encoder, stream, factory})
        if (p)
            p->Release();
    if (FAILED(hr))
        why = "the Windows Imaging Component failed: " + SystemText(DWORD(hr));
    return SUCCEEDED(hr);
}

} // namespace

namespace {

bool EncodePicture(const std::vector<std::uint8_t>& rgb, const std::string& format, std::vector<std::uint8_t>& bytes,
                   std::string& why)
{
    if (format == "bmp") {
        // The same file as the Linux program's and the control's SaveToFile.
        platform::TBitmap bitmap(PictureWidth, PictureHeight);
        // Each pixel becomes one number with full alpha on top, then red, green and blue: 10, 20,
        // 30 gives 0xFF0A141E.
        for (std::size_t i = 0; i < bitmap.pixels.size(); ++i)
            bitmap.pixels[i] = 0xFF000000u | (std::uint32_t(rgb[3 * i]) << 16) | (std::uint32_t(rgb[3 * i + 1]) << 8)
                               | rgb[3 * i + 2];
        bytes = platform::EncodeBmp(bitmap);
        return true;
    }
    // Any format other than bmp and png is encoded as JPEG, but the quality is set for "jpg"
    // alone, so the caller has to pass exactly that name.
    return EncodeWic(rgb, format == "png" ? GUID_ContainerFormatPng : GUID_ContainerFormatJpeg, format == "jpg", bytes,
                     why);
}

} // namespace

bool TWin32CaptureHost::SavePicture(const std::vector<std::uint8_t>& rgb, const std::string& fileName,
                                    const std::string& format, std::string& why)
{
    std::vector<std::uint8_t> bytes;
    // The file is not touched unless the encoding has succeeded.
    return EncodePicture(rgb, format, bytes, why)
           && platform::WriteWholeFile(fileName, bytes, why) == platform::TFileWrite::Done;
}

bool TWin32CaptureHost::WritePictureToStdout(const std::vector<std::uint8_t>& rgb, const std::string& format,
                                             std::string& why)
{
    std::vector<std::uint8_t> bytes;
    if (!EncodePicture(rgb, format, bytes, why))
        return false;
    // WriteFile on the handle goes around the C runtime, whose text mode would turn each 0x0A byte
    // of the picture into two.
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    std::size_t done = 0;
    // A pipe may take only part of the bytes at a time, so the loop goes on from done. A write of
    // 0 bytes counts as a failure, or it could repeat forever.
    while (done < bytes.size()) {
        DWORD n = 0;
        if (!WriteFile(out, bytes.data() + done, DWORD(bytes.size() - done), &n, nullptr) || n == 0) {
            why = SystemText(GetLastError());
            return false;
        }
        done += n;
    }
    return true;
}

bool TWin32CaptureHost::IsDirectory(const std::string& path)
{
    const DWORD a = GetFileAttributesW(Wide(path).c_str());
    // The error value has every bit set, the directory bit included, so it must be ruled out first
    // or a missing path would pass for a directory.
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool TWin32CaptureHost::StdoutIsTerminal() { return FTerminal; }

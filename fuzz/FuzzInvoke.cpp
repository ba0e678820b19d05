// Late-bound calls into the camera control: IDispatch::Invoke with any DISPID,
// flags, argument count, named arguments and variants (by value and by
// reference), in sequences, on one control object as a host would hold it,
// through IPixwell and through its picture interface IPixwellPicture.
//
// The port sits on a pseudo-terminal whose other side keeps sending noise and
// console frames, so a command's wait for ten bytes ends at once instead of
// after 550 ms, and the receive path runs between the calls.
#include "control/PixwellControl_TLB.h"
#include "control/PixwellImpl.h"
#include "platform/MessageBox.h"
#include "platform/com/Dispatch.h"

#include <QApplication>
#include <QDir>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace platform::com;

namespace {

IPixwell* control = nullptr;
IPixwellPicture* picture = nullptr;
std::string saveDir;

// Every member, a few stock identifiers of no member, and the edges.
const DISPID KnownIds[] = {
    PixwellDispId::Alignment, PixwellDispId::AutoSize, PixwellDispId::BevelInner,
    PixwellDispId::BevelOuter, PixwellDispId::BorderStyle, PixwellDispId::Caption,
    PixwellDispId::Color, PixwellDispId::Ctl3D, PixwellDispId::UseDockManager,
    PixwellDispId::DockSite, PixwellDispId::DragCursor, PixwellDispId::DragMode,
    PixwellDispId::Enabled, PixwellDispId::FullRepaint, PixwellDispId::Font,
    PixwellDispId::Locked, PixwellDispId::ParentColor, PixwellDispId::ParentCtl3D,
    PixwellDispId::Visible, PixwellDispId::DoubleBuffered, PixwellDispId::VisibleDockClientCount,
    PixwellDispId::Cursor, PixwellDispId::AboutBox, PixwellDispId::SendString,
    PixwellDispId::CopyToClipboard, PixwellDispId::SaveToFile, PixwellDispId::OpenPort,
    PixwellDispId::ClosePort, PixwellDispId::SelectChannel, PixwellDispId::SingleCapture,
    PixwellDispId::AutoCapture, PixwellDispId::StopCapture, PixwellDispId::IsConnected,
    PixwellDispId::SetZoom, 0, -1, -3, -4, 30, 100, INT32_MIN, INT32_MAX,
};
constexpr std::size_t KnownCount = sizeof(KnownIds) / sizeof(KnownIds[0]);

// IPixwellPicture's members and their neighbours.
const DISPID PictureIds[] = {
    PixwellPictureDispId::Pixels, PixwellPictureDispId::Serial, PixwellPictureDispId::RequestTime,
    PixwellPictureDispId::CellsArrived, 0, 5, -3, PixwellDispId::IsConnected, INT32_MIN,
};
constexpr std::size_t PictureCount = sizeof(PictureIds) / sizeof(PictureIds[0]);

// The transceiver's side of the line: console frames and noise, and every
// byte the control writes read away so its writes never block.
void Feed(int master)
{
    std::uint8_t frame[28] = {0xDB, 0xA5, 0, 'h', 'e', 'l', 'l', 'o'};
    std::uint8_t sink[4096];
    std::uint32_t n = 0;
    for (;;) {
        frame[2] = static_cast<std::uint8_t>(++n);   // a new sequence number, so each text counts
        if (::write(master, frame, sizeof frame) < 0 && errno == EIO)
            return;
        const std::uint8_t noise[7] = {0xDB, 1, 2, 0xDB, std::uint8_t(n), 0x40, 0xDB};
        (void)!::write(master, noise, sizeof noise);
        while (::read(master, sink, sizeof sink) > 0) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

struct TReader {
    const std::uint8_t* p;
    std::size_t left;
    bool Empty() const { return left == 0; }
    std::uint8_t Byte()
    {
        if (!left)
            return 0;
        --left;
        return *p++;
    }
    std::uint32_t Word()
    {
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
};

// Storage that by-reference arguments point at; it outlives the call.
struct TCallStore {
    std::vector<std::int64_t> nums;
    std::vector<std::u16string> texts;
    std::vector<ComPtr<IUnknown>> unks;
    std::vector<ComPtr<IDispatch>> disps;
    std::vector<ByteArray> arrays;
    TCallStore()
    {
        arrays.reserve(8);
        nums.reserve(8);
        texts.reserve(8);
        unks.reserve(8);
        disps.reserve(8);
    }
};

std::u16string Text(TReader& in)
{
    const std::size_t len = in.Byte() % 40;
    std::u16string s;
    for (std::size_t i = 0; i < len && !in.Empty(); ++i) {
        const std::uint8_t lo = in.Byte();
        // Mostly Latin-1, sometimes any code unit (surrogates included).
        s.push_back(lo >= 0xF8 ? static_cast<char16_t>(in.Byte() << 8 | in.Byte()) : char16_t(lo));
    }
    return s;
}

Variant MakeArg(TReader& in, TCallStore& store, DISPID id)
{
    const std::uint8_t kind = in.Byte();
    const bool byRef = kind & 0x80;
    const std::uint32_t v = (kind & 0x40) ? in.Word() : in.Byte();
    switch ((kind & 0x3F) % 12) {
    case 0: return Variant();
    case 1: {
        if (!byRef)
            return Variant::I2(static_cast<std::int16_t>(v));
        auto* p = reinterpret_cast<std::int16_t*>(&store.nums.emplace_back(static_cast<std::int16_t>(v)));
        return Variant::RefI2(p);
    }
    case 2: {
        if (!byRef)
            return Variant::I4(static_cast<std::int32_t>(v));
        auto* p = reinterpret_cast<std::int32_t*>(&store.nums.emplace_back(static_cast<std::int32_t>(v)));
        return Variant::RefI4(p);
    }
    case 3: {
        std::u16string s = Text(in);
        if (id == PixwellDispId::SaveToFile) {
            // Files go to a private folder only: a name, none, or a folder that is missing.
            const std::string names[] = {"", "/shot.bmp", "/missing/shot.bmp", "/shot.jpg"};
            const std::string name = names[v % 4].empty() ? "" : saveDir + names[v % 4];
            s.assign(name.begin(), name.end());
        }
        if (!byRef)
            return Variant::Bstr(std::move(s));
        return Variant::RefBstr(&store.texts.emplace_back(std::move(s)));
    }
    case 4: {
        IDispatch* d = (v & 1) ? control : nullptr;
        if (!byRef)
            return Variant::Dispatch(d);
        return Variant::RefDispatch(&store.disps.emplace_back(d));
    }
    case 5: {
        if (!byRef)
            return Variant::FromVariantBool(static_cast<VARIANT_BOOL>(v));
        auto* p = reinterpret_cast<VARIANT_BOOL*>(&store.nums.emplace_back(static_cast<VARIANT_BOOL>(v)));
        return Variant::RefBool(p);
    }
    case 6: {
        IUnknown* u = (v & 1) ? static_cast<IUnknown*>(control) : nullptr;
        if (!byRef)
            return Variant::Unknown(u);
        return Variant::RefUnknown(&store.unks.emplace_back(u));
    }
    case 7: {
        if (!byRef)
            return Variant::UI2(static_cast<std::uint16_t>(v));
        auto* p = reinterpret_cast<std::uint16_t*>(&store.nums.emplace_back(static_cast<std::uint16_t>(v)));
        return Variant::RefUI2(p);
    }
    case 9: {
        std::vector<std::uint8_t> bytes(v % 64, static_cast<std::uint8_t>(v));
        if (!byRef)
            return Variant::Bytes(ByteArray(std::move(bytes)));
        return Variant::RefBytes(&store.arrays.emplace_back(std::move(bytes)));
    }
    case 10: {
        if (!byRef)
            return Variant::I8(static_cast<std::int32_t>(v) * std::int64_t(1000003));
        return Variant::RefI8(&store.nums.emplace_back(static_cast<std::int32_t>(v)));
    }
    case 11: {
        if (!byRef)
            return Variant::UI1(static_cast<std::uint8_t>(v));
        auto* p = reinterpret_cast<std::uint8_t*>(&store.nums.emplace_back(static_cast<std::uint8_t>(v)));
        return Variant::RefUI1(p);
    }
    default: {
        if (!byRef)
            return Variant::UI4(v);
        auto* p = reinterpret_cast<std::uint32_t*>(&store.nums.emplace_back(v));
        return Variant::RefUI4(p);
    }
    }
}

bool Connected()
{
    VARIANT_BOOL b = 0;
    return SUCCEEDED(control->get_IsConnected(&b)) && b != 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    char dir[] = "/tmp/fuzz-invoke-XXXXXX";
    if (!mkdtemp(dir))
        std::abort();
    saveDir = dir;
    // Settings and the class registry of this process stay in its own folder.
    setenv("HOME", dir, 1);
    setenv("XDG_CONFIG_HOME", (saveDir + "/config").c_str(), 1);

    int master = -1, slave = -1;
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) != 0)
        std::abort();
    termios tio {};
    ::tcgetattr(slave, &tio);
    ::cfmakeraw(&tio);
    ::tcsetattr(slave, TCSANOW, &tio);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    // The slave stays open here too, so the line never hangs up between opens.
    for (int k = 1; k <= 8; ++k)
        setenv(("PIXWELL_COM" + std::to_string(k)).c_str(), name, 1);
    std::thread(Feed, master).detach();

    static QApplication app(*argc, *argv);
    platform::SetMessageBoxHandler([](platform::TMessageKind, const std::string&, const std::string&) {});
    // The About box is modal: close whatever modal window comes up.
    auto* closer = new QTimer(&app);
    QObject::connect(closer, &QTimer::timeout, [] {
        if (QWidget* w = QApplication::activeModalWidget())
            w->close();
    });
    closer->start(2);

    void* p = nullptr;
    if (FAILED(TPixwell::Create(IPixwell::IID, &p)) || !p)
        std::abort();
    control = static_cast<IPixwell*>(p);
    if (FAILED(control->QueryInterface(IID_IPixwellPicture, &p)) || !p)
        std::abort();
    picture = static_cast<IPixwellPicture*>(p);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TReader in {data, size};
    int calls = 0;
    while (!in.Empty() && calls++ < 16) {
        // Commands wait for the camera's answer; with the line open the
        // answer is always there.
        if (!Connected())
            control->OpenPort(TxVirtualPort::poUSB1);

        const std::uint8_t pick = in.Byte();
        // 0xE0..0xEF: the picture interface; 0xF0 and up: any DISPID.
        const bool onPicture = pick >= 0xE0 && pick < 0xF0;
        const DISPID id = onPicture ? PictureIds[pick % PictureCount]
                          : pick < 0xF0 ? KnownIds[pick % KnownCount] : static_cast<DISPID>(in.Word());
        const std::uint8_t flagByte = in.Byte();
        WORD flags = flagByte & 0x0F;
        if (flagByte & 0x10)
            flags |= static_cast<WORD>(in.Byte() << 8 | (flagByte & 0xE0));
        const std::uint8_t shape = in.Byte();
        const UINT cArgs = shape & 3;
        const UINT cNamed = ((shape >> 2) & 3) % (cArgs + 1);

        TCallStore store;
        std::vector<Variant> args;
        args.reserve(cArgs);
        for (UINT i = 0; i < cArgs; ++i)
            args.push_back(MakeArg(in, store, id));
        std::vector<DISPID> named(cNamed);
        for (UINT i = 0; i < cNamed; ++i)
            named[i] = (shape & 0x10) ? static_cast<DISPID>(in.Byte()) - 4 : DISPID_PROPERTYPUT;

        DISPPARAMS params;
        params.rgvarg = args.empty() ? nullptr : args.data();
        params.rgdispidNamedArgs = named.empty() ? nullptr : named.data();
        params.cArgs = cArgs;
        params.cNamedArgs = cNamed;

        Variant result;
        EXCEPINFO info;
        UINT argErr = 0xFFFFFFFF;
        IDispatch* target = onPicture ? static_cast<IDispatch*>(picture) : static_cast<IDispatch*>(control);
        target->Invoke(id, flags, &params, (shape & 0x20) ? nullptr : &result,
                        (shape & 0x40) ? nullptr : &info, (shape & 0x80) ? nullptr : &argErr);
        if (argErr != 0xFFFFFFFF && argErr >= cArgs && cArgs > 0)
            __builtin_trap();   // a wrong argument is named by its place
        QCoreApplication::processEvents();
    }
    // Each input starts alike: no capture running, the panel visible and enabled.
    control->StopCapture();
    control->put_Visible(VARIANT_TRUE);
    control->put_Enabled(VARIANT_TRUE);
    return 0;
}

// The picture interface as a host sees it: IPixwellPicture reached by
// QueryInterface on the control, its events through their own connection
// point, the 1.1 type library beside an unchanged 1.0 one. The pictures come
// from camsim or from the test itself playing the transceiver on a pty.
#include "control/PixwellControl_TLB.h"
#include "platform/com/Com.h"
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace platform::com;
using testsupport::WaitUntil;

namespace {

QString ModulePath()
{
    return QFileInfo(qEnvironmentVariable("SKYLOOM_BIN_DIR") + "/pixwellcontrol.ocx").canonicalFilePath();
}

std::string Message(HRESULT hr) { return U16ToUtf8(ErrorMessage(hr)); }

QString SourceFile(const QString& relative)
{
    return QStringLiteral(SKYLOOM_SOURCE_DIR "/") + relative;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A host's sink for IPixwellPictureEvents.
class TPictureSink final : public TComObject<IPixwellPictureEvents> {
public:
    struct End {
        std::int32_t serial;
        bool complete;
        std::int32_t missing;
    };
    std::vector<End> ends;
    std::vector<std::int32_t> changes;
    std::function<void(DISPID)> after;   // runs after recording

    HRESULT GetIDsOfNames(std::span<const std::u16string>, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, WORD, DISPPARAMS* p, Variant*, EXCEPINFO*, UINT*) override
    {
        auto arg = [p](UINT k) { return p->rgvarg[p->cArgs - 1 - k]; };
        if (id == PixwellPictureEventsDispId::OnPictureEnd) {
            EXPECT_EQ(p->cArgs, 3u);
            EXPECT_EQ(arg(0).vt(), VT_I4);
            EXPECT_EQ(arg(1).vt(), VT_BOOL);
            EXPECT_EQ(arg(2).vt(), VT_I4);
            ends.push_back({arg(0).lVal(), arg(1).boolVal() != 0, arg(2).lVal()});
        } else if (id == PixwellPictureEventsDispId::OnPictureChange) {
            EXPECT_EQ(p->cArgs, 1u);
            changes.push_back(arg(0).lVal());
        } else {
            ADD_FAILURE() << "unexpected picture event " << id;
        }
        if (after)
            after(id);
        return S_OK;
    }
};

// One image frame on the line: sync, kind + segment, row, 24 colour bytes, 0.
QByteArray Frame(int row, int segment, std::uint8_t seed)
{
    QByteArray f(28, '\0');
    f[0] = char(0xDB);
    f[1] = char(0x40 + segment);
    f[2] = char(row);
    for (int i = 0; i < 24; ++i) {
        std::uint8_t b = std::uint8_t(seed + 7 * i + 3 * row + 11 * segment);
        f[3 + i] = char(b == 0xDB ? 0xDA : b);   // a sync byte inside is fine, but keep the test plain
    }
    return f;
}

// Frames in camsim's default order (segment by segment, rows top-down),
// written in small batches so the port's event thread keeps up.
void WriteFrames(testsupport::TPty& pty, const std::vector<std::pair<int, int>>& cells, std::uint8_t seed)
{
    QByteArray batch;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        batch += Frame(cells[i].first, cells[i].second, seed);
        if (batch.size() >= 28 * 64 || i + 1 == cells.size()) {
            pty.Write(batch);
            batch.clear();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
    }
}

std::vector<std::pair<int, int>> AllCells()
{
    std::vector<std::pair<int, int>> cells;
    for (int s = 0; s < 16; ++s)
        for (int r = 120; r >= 0; --r)
            cells.push_back({r, s});
    return cells;
}

// The pixels a frame of Frame() draws on line 120 - row (row 0 draws no line).
QImage ExpectedFromFrames(std::uint8_t seed)
{
    QImage img(PixwellPictureWidth, PixwellPictureHeight, QImage::Format_RGB888);
    for (int s = 0; s < 16; ++s)
        for (int r = 1; r <= 120; ++r) {
            QByteArray f = Frame(r, s, seed);
            auto b = [&](int i) { return std::uint8_t(f[1 + i]); };   // packet byte i
            for (int k = 0; k < 12; ++k) {
                const int pair = 2 + 4 * (k / 2);
                img.setPixel(12 * s + k, 120 - r, qRgb(b(pair + 1), b(2 + 2 * k), b(pair + 3)));
            }
        }
    return img;
}

QByteArray RgbBytes(const QImage& image)
{
    QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    for (int y = 0; y < rgb.height(); ++y)
        out.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), rgb.width() * 3);
    return out;
}

QByteArray ToQBytes(const ByteArray& a)
{
    return QByteArray(reinterpret_cast<const char*>(a.data()), qsizetype(a.size()));
}

class PixwellPictureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        registryDir = new QTemporaryDir;
        qputenv("SKYLOOM_CLASS_REGISTRY", registryDir->filePath("classes.ini").toLocal8Bit());
    }
    static void TearDownTestSuite()
    {
        delete registryDir;
        registryDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(ModulePath().isEmpty()) << "pixwellcontrol.ocx not built";
        ASSERT_EQ(LoadServerModule(ModulePath().toStdString(), &module), S_OK);
        ASSERT_EQ(module->registerServer(), S_OK);
        qputenv("PIXWELL_COM1", "/nonexistent/ttyPixwell1");
    }
    void TearDown() override
    {
        // Every port reference the controls took goes back, so the next test opens afresh.
        if (ComPtr<IPixwell> ctl = Create()) {
            for (int i = 0; i < 200; ++i)
                ctl->ClosePort();
        }
        qunsetenv("PIXWELL_COM1");
    }

    ComPtr<IPixwell> Create()
    {
        ComPtr<IPixwell> ctl;
        HRESULT hr = CoCreateInstance(CLASS_Pixwell, ctl);
        EXPECT_EQ(hr, S_OK) << Message(hr);
        return ctl;
    }

    // A control on the device at path, with its picture interface and a sink.
    struct Host {
        ComPtr<IPixwell> ctl;
        ComPtr<IPixwellPicture> picture;
        ComPtr<TPictureSink> sink = MakeCom<TPictureSink>();
    };
    Host Open(const std::string& path)
    {
        qputenv("PIXWELL_COM1", QByteArray::fromStdString(path));
        Host h;
        h.ctl = Create();
        if (!h.ctl)
            return h;
        EXPECT_EQ(h.ctl->OpenPort(TxVirtualPort::poUSB1), S_OK);
        VARIANT_BOOL connected = 0;
        EXPECT_EQ(h.ctl->get_IsConnected(&connected), S_OK);
        EXPECT_NE(connected, 0) << "the port did not open " << path;
        EXPECT_EQ(h.ctl->QueryInterface(IID_IPixwellPicture, h.picture.PutVoid()), S_OK);
        ComPtr<IConnectionPoint> point;
        auto cpc = h.ctl.As<IConnectionPointContainer>();
        EXPECT_EQ(cpc->FindConnectionPoint(DIID_IPixwellPictureEvents, point.Put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(h.sink.Get(), &cookie), S_OK);
        return h;
    }

    static inline QTemporaryDir* registryDir = nullptr;
    const ServerModule* module = nullptr;
};

QWidget* Widget(IPixwell* ctl)
{
    QWidget* w = nullptr;
    ComPtr<IPixwell> held(ctl);
    if (auto ole = held.As<IOleObject>())
        ole->GetWidget(&w);
    return w;
}

std::int32_t Serial(IPixwellPicture* p)
{
    std::int32_t v = -1;
    EXPECT_EQ(p->get_Serial(&v), S_OK);
    return v;
}
std::int32_t Cells(IPixwellPicture* p)
{
    std::int32_t v = -1;
    EXPECT_EQ(p->get_CellsArrived(&v), S_OK);
    return v;
}

// ---------------------------------------------------------------------------
// Type library and registration

TEST_F(PixwellPictureTest, TheOneZeroTypeLibraryAndTheRegistrationStayAsTheyWere)
{
    const QString lib10 = registryDir->filePath("typelib/{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}-1.0.json");
    EXPECT_EQ(ReadAll(lib10), ReadAll(SourceFile("tests/control/data/typelib-1.0.json")));

    QByteArray registration = ReadAll(registryDir->filePath("classes.ini"));
    registration.replace(ModulePath().toUtf8(), "@LIBRARY@");
    registration.replace(registryDir->path().toUtf8(), "@REGISTRY@");
    EXPECT_EQ(registration, ReadAll(SourceFile("tests/control/data/classes.ini")));
}

TEST_F(PixwellPictureTest, TheOneOneTypeLibraryAddsThePictureTypes)
{
    const QJsonObject v10 = QJsonDocument::fromJson(
        ReadAll(registryDir->filePath("typelib/{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}-1.0.json"))).object();
    const QJsonObject v11 = QJsonDocument::fromJson(
        ReadAll(registryDir->filePath("typelib/{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}-1.1.json"))).object();
    ASSERT_FALSE(v11.isEmpty());
    EXPECT_EQ(v11["version"].toString(), "1.1");
    EXPECT_EQ(v11["libid"], v10["libid"]);
    // Every 1.0 member and event as it was.
    for (const char* key : {"IPixwell", "IPixwellEvents", "enumerations", "imports"})
        EXPECT_EQ(v11[key], v10[key]) << key;

    QMap<QString, QJsonObject> types;
    for (const QJsonValue& t : v11["types"].toArray())
        types[t.toObject()["name"].toString()] = t.toObject();
    for (const QJsonValue& t : v10["types"].toArray()) {
        const QString name = t.toObject()["name"].toString();
        if (name != "Pixwell") {
            EXPECT_EQ(types[name], t.toObject()) << name.toStdString();
        }
    }
    EXPECT_EQ(types["IPixwellPicture"]["guid"].toString(), "{39FC4EC2-6EA5-4187-98B0-BD1FE50D4666}");
    EXPECT_EQ(types["IPixwellPicture"]["version"].toString(), "1.1");
    EXPECT_EQ(types["IPixwellPicture"]["kind"].toString(), "dual interface");
    EXPECT_EQ(types["IPixwellPictureEvents"]["guid"].toString(), "{91AED4DF-7CEF-4997-8F0D-3801219938AB}");
    EXPECT_TRUE(types["Pixwell"]["flags"].toString().contains("IPixwellPicture"));

    QMap<QString, int> members;
    for (const QJsonValue& m : v11["IPixwellPicture"].toArray())
        members[m.toObject()["name"].toString()] = m.toObject()["dispid"].toInt();
    EXPECT_EQ(members, (QMap<QString, int>{{"Pixels", 1}, {"Serial", 2}, {"RequestTime", 3}, {"CellsArrived", 4}}));
    QMap<QString, int> events;
    for (const QJsonValue& m : v11["IPixwellPictureEvents"].toArray())
        events[m.toObject()["name"].toString()] = m.toObject()["dispid"].toInt();
    EXPECT_EQ(events, (QMap<QString, int>{{"OnPictureEnd", 1}, {"OnPictureChange", 2}}));

    ASSERT_EQ(module->unregisterServer(), S_OK);
    EXPECT_FALSE(QFile::exists(registryDir->filePath("typelib/{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}-1.1.json")));
    EXPECT_EQ(module->registerServer(), S_OK);
}

// ---------------------------------------------------------------------------
// The interface itself

TEST_F(PixwellPictureTest, ThePictureInterfaceSharesTheControlsIdentity)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    ComPtr<IPixwellPicture> picture;
    ASSERT_EQ(ctl->QueryInterface(IID_IPixwellPicture, picture.PutVoid()), S_OK);
    ASSERT_TRUE(picture);
    // Same object: IUnknown and IPixwell come back from either side.
    EXPECT_EQ(picture.As<IUnknown>().Get(), ctl.As<IUnknown>().Get());
    EXPECT_EQ(picture.As<IPixwell>().Get(), ctl.Get());
    EXPECT_EQ(ctl.As<IPixwellPicture>().Get(), picture.Get());
    // IDispatch is the control's default, IPixwell.
    EXPECT_EQ(picture.As<IDispatch>().Get(), static_cast<IDispatch*>(ctl.Get()));

    // It holds the control: releasing IPixwell first keeps the object.
    QPointer<QWidget> w = Widget(ctl.Get());
    ctl.Reset();
    std::int32_t serial = -1;
    EXPECT_EQ(picture->get_Serial(&serial), S_OK);
    EXPECT_EQ(serial, 0);
    std::int64_t t = -1;
    EXPECT_EQ(picture->get_RequestTime(&t), S_OK);
    ByteArray px;
    EXPECT_EQ(picture->get_Pixels(&px), S_OK);
    EXPECT_EQ(px.size(), std::size_t(PixwellPictureBytes));
    EXPECT_EQ(picture->get_Pixels(nullptr), E_POINTER);
    EXPECT_EQ(picture->get_Serial(nullptr), E_POINTER);
    EXPECT_EQ(picture->get_RequestTime(nullptr), E_POINTER);
    EXPECT_EQ(picture->get_CellsArrived(nullptr), E_POINTER);
    picture.Reset();
    EXPECT_TRUE(WaitUntil([&] { return w.isNull(); }, 2000));
}

TEST_F(PixwellPictureTest, InvokeReadsTheMembersAndRefusesMisuse)
{
    ComPtr<IPixwell> ctl = Create();
    ComPtr<IPixwellPicture> picture = ctl.As<IPixwellPicture>();
    ASSERT_TRUE(picture);
    IDispatch* disp = picture.Get();   // Invoke on this pointer is IPixwellPicture's

    Variant v;
    ASSERT_EQ(DispGetProperty(disp, PixwellPictureDispId::Pixels, v), S_OK);
    EXPECT_EQ(v.vt(), VT_ARRAY_UI1);
    EXPECT_EQ(v.bytesVal().size(), std::size_t(PixwellPictureBytes));
    ByteArray early;
    ASSERT_EQ(picture->get_Pixels(&early), S_OK);
    EXPECT_EQ(v.bytesVal(), early);
    ASSERT_EQ(DispGetProperty(disp, PixwellPictureDispId::Serial, v), S_OK);
    EXPECT_EQ(v.vt(), VT_I4);
    ASSERT_EQ(DispGetProperty(disp, PixwellPictureDispId::RequestTime, v), S_OK);
    EXPECT_EQ(v.vt(), VT_I8);
    ASSERT_EQ(DispGetProperty(disp, PixwellPictureDispId::CellsArrived, v), S_OK);
    EXPECT_EQ(v.vt(), VT_I4);

    std::u16string names[] = {u"requesttime"};
    DISPID id = 0;
    EXPECT_EQ(disp->GetIDsOfNames(names, &id), S_OK);
    EXPECT_EQ(id, PixwellPictureDispId::RequestTime);
    std::u16string unknown[] = {u"Alignment"};
    EXPECT_EQ(disp->GetIDsOfNames(unknown, &id), DISP_E_UNKNOWNNAME);

    const Variant one[] = {Variant::I4(1)};
    struct Case {
        const char* what;
        std::function<HRESULT()> call;
        HRESULT expected;
    };
    const Case cases[] = {
        {"put of a read-only property", [&] { return DispPutProperty(disp, PixwellPictureDispId::Serial, Variant::I4(3)); },
         DISP_E_MEMBERNOTFOUND},
        {"putref of Pixels", [&] { return DispPutRefProperty(disp, PixwellPictureDispId::Pixels, Variant::Bytes({})); },
         DISP_E_MEMBERNOTFOUND},
        {"an argument to a get", [&] { return DispCallMethod(disp, PixwellPictureDispId::CellsArrived, one); },
         DISP_E_BADPARAMCOUNT},
        {"an unknown DISPID", [&] { return DispGetProperty(disp, 5, v); }, DISP_E_MEMBERNOTFOUND},
        {"IPixwell's DISPID 29 here", [&] { return DispGetProperty(disp, PixwellDispId::IsConnected, v); },
         DISP_E_MEMBERNOTFOUND},
        {"a named argument", [&] {
             Variant arg = Variant::I4(1);
             DISPID named = 7;
             DISPPARAMS p{&arg, &named, 1, 1};
             return disp->Invoke(PixwellPictureDispId::Serial, DISPATCH_PROPERTYGET, &p, nullptr, nullptr, nullptr);
         }, DISP_E_NONAMEDARGS},
        {"arguments without storage", [&] {
             DISPPARAMS p{nullptr, nullptr, 2, 0};
             return disp->Invoke(PixwellPictureDispId::Pixels, DISPATCH_PROPERTYGET, &p, nullptr, nullptr, nullptr);
         }, E_INVALIDARG},
        {"no flags", [&] {
             DISPPARAMS p;
             return disp->Invoke(PixwellPictureDispId::Pixels, 0, &p, nullptr, nullptr, nullptr);
         }, DISP_E_MEMBERNOTFOUND},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    // No arguments at all, and no result wanted, is a plain read.
    EXPECT_EQ(disp->Invoke(PixwellPictureDispId::Pixels, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr, nullptr), S_OK);
    // The control's own IDispatch still answers IPixwell's members.
    ASSERT_EQ(DispGetProperty(ctl.Get(), PixwellDispId::IsConnected, v), S_OK);
    EXPECT_EQ(v.vt(), VT_BOOL);
}

TEST_F(PixwellPictureTest, ASecondConnectionPointCarriesThePictureEvents)
{
    ComPtr<IPixwell> ctl = Create();
    auto cpc = ctl.As<IConnectionPointContainer>();
    ComPtr<IConnectionPoint> classic, picture;
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_IPixwellEvents, classic.Put()), S_OK);
    ASSERT_EQ(cpc->FindConnectionPoint(DIID_IPixwellPictureEvents, picture.Put()), S_OK);
    EXPECT_NE(classic.Get(), picture.Get());
    GUID iid{};
    ASSERT_EQ(picture->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, DIID_IPixwellPictureEvents);
    // A sink of the other interface is refused; one of this interface is taken once.
    ComPtr<TPictureSink> sink = MakeCom<TPictureSink>();
    DWORD cookie = 0;
    EXPECT_EQ(classic->Advise(sink.Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(picture->Advise(sink.Get(), &cookie), S_OK);
    DWORD second = 0;
    EXPECT_EQ(picture->Advise(sink.Get(), &second), CONNECT_E_ADVISELIMIT);
    EXPECT_EQ(picture->Unadvise(cookie), S_OK);
}

// ---------------------------------------------------------------------------
// Pictures from camsim

TEST_F(PixwellPictureTest, APictureEndsCompleteAtItsLastCellWithCamsimsPixels)
{
    QTemporaryDir dir;
    const QString expected = dir.filePath("expected.png");
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--dump-expected", expected})) << sim.Error().toStdString();
    Host h = Open(sim.SlavePath());
    ASSERT_TRUE(h.picture);
    EXPECT_EQ(Serial(h.picture.Get()), 0);

    const qint64 before = QDateTime::currentMSecsSinceEpoch();
    QImage want(expected);
    ASSERT_FALSE(want.isNull());
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !h.sink->ends.empty(); }, 5000));
    const qint64 ended = QDateTime::currentMSecsSinceEpoch();
    ASSERT_TRUE(sim.WaitForLog({"done", "type=image"}));

    ASSERT_EQ(h.sink->ends.size(), 1u);
    EXPECT_EQ(h.sink->ends[0].serial, 1);
    EXPECT_TRUE(h.sink->ends[0].complete);
    EXPECT_EQ(h.sink->ends[0].missing, 0);
    EXPECT_EQ(Serial(h.picture.Get()), 1);
    EXPECT_EQ(Cells(h.picture.Get()), PixwellPictureCells);
    std::int64_t t = 0;
    ASSERT_EQ(h.picture->get_RequestTime(&t), S_OK);
    EXPECT_GE(t, before);
    EXPECT_LE(t, ended);

    // At the last cell, not after a quiet time: camsim sends for about 0.59 s
    // after the request's own wait, and nothing is waited for after that.
    ByteArray px;
    ASSERT_EQ(h.picture->get_Pixels(&px), S_OK);
    EXPECT_EQ(ToQBytes(px), RgbBytes(want));

    // Segment by segment: the first packet and every segment change.
    ASSERT_EQ(h.sink->changes.size(), 16u);
    EXPECT_EQ(h.sink->changes.front(), 1);
    for (std::size_t i = 1; i < h.sink->changes.size(); ++i)
        EXPECT_EQ(h.sink->changes[i], int(i) * 121 + 1);

    // Nothing more comes of it.
    QTest::qWait(PixwellPictureQuietMs + 200);
    EXPECT_EQ(h.sink->ends.size(), 1u);
}

TEST_F(PixwellPictureTest, DroppedFramesEndThePictureIncompleteAfterTheQuietTime)
{
    // A picture without the sync byte in its data, so each shortened frame
    // costs exactly the frame after it (whose sync byte it swallows).
    QTemporaryDir dir;
    QImage plain(192, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; ++x)
            plain.setPixel(x, y, qRgb(x, y, (x + y) % 200));
    ASSERT_TRUE(plain.save(dir.filePath("plain.png")));
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--drop", "100", "--image", dir.filePath("plain.png")})) << sim.Error().toStdString();
    Host h = Open(sim.SlavePath());
    ASSERT_TRUE(h.picture);
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
    ASSERT_TRUE(sim.WaitForLog({"done", "type=image"}));
    QElapsedTimer sinceSent;
    sinceSent.start();
    ASSERT_TRUE(WaitUntil([&] { return !h.sink->ends.empty(); }, 5000));
    const QString done = sim.LogLinesWith({"done", "type=image"}).value(0);
    const int dropped = testsupport::TCamSim::Field(done, "drop").toInt();
    ASSERT_GT(dropped, 0);

    ASSERT_EQ(h.sink->ends.size(), 1u);
    EXPECT_FALSE(h.sink->ends[0].complete);
    EXPECT_EQ(h.sink->ends[0].missing, dropped);
    EXPECT_EQ(Cells(h.picture.Get()), PixwellPictureCells - dropped);
    EXPECT_EQ(Serial(h.picture.Get()), 1);
}

TEST_F(PixwellPictureTest, ADeviceVanishingPartWayEndsThePictureIncomplete)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--vanish-after", "500"})) << sim.Error().toStdString();
    Host h = Open(sim.SlavePath());
    ASSERT_TRUE(h.picture);
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
    ASSERT_TRUE(WaitUntil([&] { return !h.sink->ends.empty(); }, 5000));
    ASSERT_EQ(h.sink->ends.size(), 1u);
    EXPECT_FALSE(h.sink->ends[0].complete);
    EXPECT_EQ(h.sink->ends[0].missing, PixwellPictureCells - 500);
}

TEST_F(PixwellPictureTest, ARequestNothingAnswersEndsWithEveryCellMissing)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({"--band", "2"})) << sim.Error().toStdString();
    Host h = Open(sim.SlavePath());   // on band 1: the camera never hears us
    ASSERT_TRUE(h.picture);
    QElapsedTimer t;
    t.start();
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);   // returns after the command's wait for an answer
    const qint64 commandEnded = t.elapsed();
    ASSERT_TRUE(WaitUntil([&] { return !h.sink->ends.empty(); }, 3000));
    EXPECT_GE(t.elapsed() - commandEnded, PixwellPictureQuietMs - 20);
    EXPECT_FALSE(h.sink->ends[0].complete);
    EXPECT_EQ(h.sink->ends[0].missing, PixwellPictureCells);
    EXPECT_TRUE(h.sink->changes.empty());
    std::int64_t t0 = 0;
    h.picture->get_RequestTime(&t0);
    EXPECT_GT(t0, 0);
    // The next request opens a picture of its own.
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
    EXPECT_EQ(h.sink->ends.size(), 1u);
    std::int64_t t1 = 0;
    h.picture->get_RequestTime(&t1);
    EXPECT_GT(t1, t0);
    ASSERT_TRUE(WaitUntil([&] { return h.sink->ends.size() == 2; }, 3000));
    EXPECT_EQ(h.sink->ends[1].serial, 2);
}

// ---------------------------------------------------------------------------
// Pictures the test sends itself

TEST_F(PixwellPictureTest, PacketsWithoutARequestDrawButMakeNoPicture)
{
    testsupport::TPty pty;
    Host h = Open(pty.SlavePath());
    ASSERT_TRUE(h.picture);
    ByteArray before;
    ASSERT_EQ(h.picture->get_Pixels(&before), S_OK);

    WriteFrames(pty, AllCells(), 40);
    QTest::qWait(PixwellPictureQuietMs + 200);
    EXPECT_TRUE(h.sink->ends.empty());
    EXPECT_TRUE(h.sink->changes.empty());
    EXPECT_EQ(Serial(h.picture.Get()), 0);
    EXPECT_EQ(Cells(h.picture.Get()), 0);
    ByteArray after;
    ASSERT_EQ(h.picture->get_Pixels(&after), S_OK);
    EXPECT_EQ(ToQBytes(after), RgbBytes(ExpectedFromFrames(40)));
    EXPECT_FALSE(after == before);
}

TEST_F(PixwellPictureTest, CellsCountOnceAndANewRequestEndsTheOpenPicture)
{
    testsupport::TPty pty;
    Host h = Open(pty.SlavePath());
    ASSERT_TRUE(h.picture);

    // First request: half the picture, every cell of it twice.
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);   // no answer to the command: its wait runs out
    pty.ReadUntilQuiet(20, 500);
    const std::vector<std::pair<int, int>> all = AllCells();
    const std::vector<std::pair<int, int>> half(all.begin(), all.begin() + 968);
    // Each copy right behind its cell, so once every cell is in only the last
    // copy can be on its way, and it is in the slave's queue until read: no
    // copy may be left for the next request.
    QByteArray twice;
    for (const auto& [row, segment] : half)
        twice += Frame(row, segment, 1) + Frame(row, segment, 2);
    pty.Write(twice);
    ASSERT_TRUE(WaitUntil([&] { return Cells(h.picture.Get()) == 968 && pty.SlaveWaiting() == 0; }, 5000));
    EXPECT_EQ(Cells(h.picture.Get()), 968);
    EXPECT_TRUE(h.sink->ends.empty());

    // The next request takes its place at once.
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
    ASSERT_EQ(h.sink->ends.size(), 1u);
    EXPECT_FALSE(h.sink->ends[0].complete);
    EXPECT_EQ(h.sink->ends[0].missing, 968);
    EXPECT_EQ(Cells(h.picture.Get()), 0);

    // Its picture comes whole and ends at the last cell.
    pty.ReadUntilQuiet(20, 500);
    WriteFrames(pty, AllCells(), 9);
    ASSERT_TRUE(WaitUntil([&] { return h.sink->ends.size() == 2; }, 2000));
    EXPECT_TRUE(h.sink->ends[1].complete);
    EXPECT_EQ(h.sink->ends[1].serial, 2);
    ByteArray px;
    ASSERT_EQ(h.picture->get_Pixels(&px), S_OK);
    EXPECT_EQ(ToQBytes(px), RgbBytes(ExpectedFromFrames(9)));
    // Copies share the bytes until an image packet changes them.
    ByteArray again;
    ASSERT_EQ(h.picture->get_Pixels(&again), S_OK);
    EXPECT_TRUE(again.SharesWith(px));
}

// A Single Capture made while a request is on its way is not sent: its
// picture ends at once as not sent (MissingCells -1), and the one on its way
// ends as always, so a host gets one end for every call.
TEST_F(PixwellPictureTest, ARequestMadeWhileOneIsOnItsWayEndsAtOnceAsNotSent)
{
    testsupport::TPty pty;   // nothing answers: the first request waits its full time
    Host h = Open(pty.SlavePath());
    ASSERT_TRUE(h.picture);
    HRESULT second = E_FAIL;
    QTimer::singleShot(50, [&] { second = h.ctl->SingleCapture(); });
    ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
    EXPECT_EQ(second, S_OK);
    ASSERT_EQ(h.sink->ends.size(), 1u) << "the second request never ended";
    EXPECT_EQ(h.sink->ends[0].serial, 1);
    EXPECT_FALSE(h.sink->ends[0].complete);
    EXPECT_EQ(h.sink->ends[0].missing, -1);
    ASSERT_TRUE(WaitUntil([&] { return h.sink->ends.size() == 2; }, 3000));
    EXPECT_EQ(h.sink->ends[1].serial, 2);
    EXPECT_EQ(h.sink->ends[1].missing, PixwellPictureCells);
}

TEST_F(PixwellPictureTest, SerialCountsFromTheControlsCreation)
{
    testsupport::TPty pty;
    Host first = Open(pty.SlavePath());
    ASSERT_TRUE(first.picture);
    ASSERT_EQ(first.ctl->SingleCapture(), S_OK);
    pty.ReadUntilQuiet(20, 500);
    WriteFrames(pty, AllCells(), 3);
    ASSERT_TRUE(WaitUntil([&] { return first.sink->ends.size() == 1; }, 2000));

    Host second = Open(pty.SlavePath());
    EXPECT_EQ(Serial(second.picture.Get()), 0);
    EXPECT_EQ(Serial(first.picture.Get()), 1);
    ASSERT_EQ(second.ctl->SingleCapture(), S_OK);
    pty.ReadUntilQuiet(20, 500);
    WriteFrames(pty, AllCells(), 4);
    ASSERT_TRUE(WaitUntil([&] { return second.sink->ends.size() == 1 && first.sink->ends.size() == 2; }, 2000));
    EXPECT_EQ(second.sink->ends[0].serial, 1);
    EXPECT_EQ(first.sink->ends[1].serial, 2);
}

// A host may release the control inside each picture event; run under ASan
// this shows that nothing of the control is touched afterwards.
TEST_F(PixwellPictureTest, AHostMayReleaseTheControlInsideEachPictureEvent)
{
    testsupport::TPty pty;
    for (DISPID event : {PixwellPictureEventsDispId::OnPictureChange, PixwellPictureEventsDispId::OnPictureEnd}) {
        SCOPED_TRACE(event);
        Host h = Open(pty.SlavePath());
        ASSERT_TRUE(h.picture);
        QPointer<QWidget> w = Widget(h.ctl.Get());
        ASSERT_TRUE(w);
        ASSERT_EQ(h.ctl->SingleCapture(), S_OK);
        pty.ReadUntilQuiet(20, 500);
        bool released = false;
        h.sink->after = [&](DISPID id) {
            if (id == event && !released) {
                released = true;
                h.picture.Reset();
                h.ctl.Reset();   // the last reference
            }
        };
        WriteFrames(pty, AllCells(), 5);
        ASSERT_TRUE(WaitUntil([&] { return released; }, 2000));
        EXPECT_TRUE(WaitUntil([&] { return w.isNull(); }, 2000));
        // The link goes on: more packets reach no control and harm nothing.
        WriteFrames(pty, AllCells(), 6);
        QTest::qWait(PixwellPictureQuietMs + 100);
        h.sink->after = nullptr;
    }
}

} // namespace

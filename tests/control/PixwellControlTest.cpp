// The control surface as a host sees it: the module registered in a
// temporary class registry, the control created by its class identifier,
// IPixwell early-bound and by DISPID, events through the connection point.
#include "control/PixwellControl_TLB.h"
#include "platform/com/Com.h"
#include "tests/support/CamSim.h"
#include "tests/support/Pty.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace platform::com;

namespace {

// canonicalFilePath() returns an empty string for a file that does not exist, and SetUp relies on
// that to report a module that was not built. It also resolves symbolic links, so the result can
// be compared as text with the library path in the class record.
QString ModulePath()
{
    return QFileInfo(qEnvironmentVariable("SKYLOOM_BIN_DIR") + "/pixwellcontrol.ocx").canonicalFilePath();
}

// The text ErrorMessage gives for a result code, in UTF-8 so that gtest can print it and the tests
// can search it with std::string::find.
std::string Message(HRESULT hr) { return U16ToUtf8(ErrorMessage(hr)); }

// The DISPIDs hosts are built against, written out here rather than taken
// from the header under test. IPixwell's members in interface order.
namespace dispid {
// The negative numbers are the stock DISPIDs that OLE reserves for common members. The others do
// not follow the interface order: Cursor is 26, between SetZoom's 28 and the low numbers of the
// properties around it. A compiled host carries these numbers in its own code, so changing one
// here to make a test pass would hide a break for existing hosts.
constexpr DISPID Alignment = 1, AutoSize = 2, BevelInner = 3, BevelOuter = 4, BorderStyle = 5, Caption = -518,
                 Color = -501, Ctl3D = 6, UseDockManager = 7, DockSite = 8, DragCursor = 9, DragMode = 10,
                 Enabled = -514, FullRepaint = 11, Font = -512, Locked = 12, ParentColor = 13, ParentCtl3D = 14,
                 Visible = 15, DoubleBuffered = 16, VisibleDockClientCount = 17, Cursor = 26, AboutBox = -552,
                 SendString = 18, CopyToClipboard = 19, SaveToFile = 20, OpenPort = 21, ClosePort = 22,
                 SelectChannel = 23, SingleCapture = 24, AutoCapture = 25, StopCapture = 27, IsConnected = 29,
                 SetZoom = 28;
}
// The order counts: the type library test compares this table with the stored member list index by
// index. A new member has to go in at its interface position, not at the end. The property test
// also looks each name up through GetIDsOfNames and expects the DISPID next to it.
const std::pair<const char*, DISPID> kMembers[] = {
    {"Alignment", dispid::Alignment}, {"AutoSize", dispid::AutoSize}, {"BevelInner", dispid::BevelInner},
    {"BevelOuter", dispid::BevelOuter}, {"BorderStyle", dispid::BorderStyle}, {"Caption", dispid::Caption},
    {"Color", dispid::Color}, {"Ctl3D", dispid::Ctl3D}, {"UseDockManager", dispid::UseDockManager},
    {"DockSite", dispid::DockSite}, {"DragCursor", dispid::DragCursor}, {"DragMode", dispid::DragMode},
    {"Enabled", dispid::Enabled}, {"FullRepaint", dispid::FullRepaint}, {"Font", dispid::Font},
    {"Locked", dispid::Locked}, {"ParentColor", dispid::ParentColor}, {"ParentCtl3D", dispid::ParentCtl3D},
    {"Visible", dispid::Visible}, {"DoubleBuffered", dispid::DoubleBuffered},
    {"VisibleDockClientCount", dispid::VisibleDockClientCount}, {"Cursor", dispid::Cursor},
    {"AboutBox", dispid::AboutBox}, {"SendString", dispid::SendString},
    {"CopyToClipboard", dispid::CopyToClipboard}, {"SaveToFile", dispid::SaveToFile},
    {"OpenPort", dispid::OpenPort}, {"ClosePort", dispid::ClosePort}, {"SelectChannel", dispid::SelectChannel},
    {"SingleCapture", dispid::SingleCapture}, {"AutoCapture", dispid::AutoCapture},
    {"StopCapture", dispid::StopCapture}, {"IsConnected", dispid::IsConnected}, {"SetZoom", dispid::SetZoom},
};
// IPixwellEvents.
constexpr DISPID OnCanResize = 1, OnClick = 2, OnConstrainedResize = 3, OnReceive = 4, OnDblClick = 7,
                 OnResize = 16;

// A host's event sink: records every call, may answer through by-reference arguments.
class TSink final : public TComObject<IPixwellEvents> {
public:
    struct Call {
        DISPID id;
        std::vector<Variant> args;   // natural order, dereferenced
    };
    std::vector<Call> calls;
    // Optional. It gets the original DISPPARAMS after the call has been recorded, so it can write
    // through by-reference arguments or release the control from inside the event.
    std::function<void(DISPID, DISPPARAMS&)> answer;

    // Events arrive by DISPID, so this sink needs no lookup by name.
    HRESULT GetIDsOfNames(std::span<const std::u16string>, DISPID*) override { return E_NOTIMPL; }
    // Records first and answers second, so the call is already in the list when the answer changes
    // an argument or drops the control. It reports S_OK for any DISPID, known or not.
    HRESULT Invoke(DISPID id, WORD, DISPPARAMS* p, Variant*, EXCEPINFO*, UINT*) override
    {
        Call c{id, {}};
        // DISPPARAMS holds the arguments last to first, so counting down restores the natural
        // order: with three arguments i runs 2, 1, 0. With none the body is not entered.
        for (UINT i = p->cArgs; i-- > 0;)
            c.args.push_back(p->rgvarg[i].Deref());
        calls.push_back(std::move(c));
        if (answer)
            answer(id, *p);
        return S_OK;
    }
    // The recorded DISPIDs in order of arrival, so that a test can compare a whole event sequence
    // at once.
    std::vector<DISPID> Ids() const
    {
        std::vector<DISPID> ids;
        for (const Call& c : calls)
            ids.push_back(c.id);
        return ids;
    }
};

// Argument k (natural order) of a dispatch call.
const Variant& Arg(DISPPARAMS& p, UINT k) { return p.rgvarg[p.cArgs - 1 - k]; }

// The tests share one temporary registry folder, while each test loads the module and registers
// the class anew. A test may therefore unregister the class without harming the next one. The
// usage count of the port is not reset here; tests that open a port on a simulated camera call
// DrainPort for that.
class PixwellControlTest : public ::testing::Test {
protected:
    // The variable has to be set before SetUp registers the module for the first time, so that the
    // registration lands in the temporary folder.
    static void SetUpTestSuite()
    {
        registryDir = new QTemporaryDir;
        qputenv("SKYLOOM_CLASS_REGISTRY", registryDir->filePath("classes.ini").toLocal8Bit());
    }
    static void TearDownTestSuite()
    {
        // Deleting the QTemporaryDir also removes the folder, with the class registry, type
        // library and toolbox bitmap written into it.
        delete registryDir;
        registryDir = nullptr;
    }

    void SetUp() override
    {
        ASSERT_FALSE(ModulePath().isEmpty()) << "pixwellcontrol.ocx not built";
        ASSERT_EQ(LoadServerModule(ModulePath().toStdString(), &module), S_OK) << Message(E_FAIL);
        // Runs before each test, which also restores the entries after the test that removes them.
        ASSERT_EQ(module->registerServer(), S_OK);
        // By default both ports name devices that do not exist, so OpenPort finds nothing to open.
        // Tests with a simulated camera set one of the variables to its path afterwards, and do so
        // before they create the control that is to use it.
        qputenv("PIXWELL_COM1", "/nonexistent/ttyPixwell1");
        qputenv("PIXWELL_COM2", "/nonexistent/ttyPixwell2");
    }
    // Drops the device paths a test may have set, so that the path of a simulator that has ended
    // does not stay in the environment.
    void TearDown() override
    {
        qunsetenv("PIXWELL_COM1");
        qunsetenv("PIXWELL_COM2");
    }

    // A failure is recorded with EXPECT because gtest's ASSERT macros need a function returning
    // void. The caller then gets an empty pointer and should check it before use.
    ComPtr<IPixwell> Create()
    {
        ComPtr<IPixwell> ctl;
        HRESULT hr = CoCreateInstance(CLASS_Pixwell, ctl);
        EXPECT_EQ(hr, S_OK) << Message(hr);
        return ctl;
    }

    // The panel behind the control, or null when it cannot be had. The caller must not delete it:
    // it goes away after the control's last release, so a test that outlives the control holds it
    // in a QPointer.
    static QWidget* Widget(const ComPtr<IPixwell>& ctl)
    {
        QWidget* w = nullptr;
        ComPtr<IOleObject> ole = ctl.As<IOleObject>();
        EXPECT_TRUE(ole);
        if (ole) {
            EXPECT_EQ(ole->GetWidget(&w), S_OK);
        }
        return w;
    }

    // Subscribes the sink to IPixwellEvents through the connection point. The returned cookie is
    // what Unadvise needs to end the subscription; a test that stays subscribed can ignore it.
    static DWORD Connect(const ComPtr<IPixwell>& ctl, TSink* sink)
    {
        ComPtr<IConnectionPoint> point;
        ComPtr<IConnectionPointContainer> cpc = ctl.As<IConnectionPointContainer>();
        EXPECT_TRUE(cpc);
        EXPECT_EQ(cpc->FindConnectionPoint(DIID_IPixwellEvents, point.Put()), S_OK);
        DWORD cookie = 0;
        EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
        return cookie;
    }

    // Hands back every port usage reference the earlier controls took, and
    // points the port back at port 1.
    static void DrainPort(IPixwell* ctl)
    {
        // Opening port 1 selects it and adds one more reference, which the loop then hands back
        // with the others.
        ctl->OpenPort(TxVirtualPort::poUSB1);
        // How many references earlier tests left is not known here, so the loop closes far more
        // often than the tests open. The surplus calls are harmless because ClosePort on a closed
        // port changes nothing. This works from a newly created control because the references are
        // counted across controls.
        for (int i = 0; i < 200; ++i)
            ctl->ClosePort();
    }

    static inline QTemporaryDir* registryDir = nullptr;
    // Filled in by LoadServerModule for each test; the fixture does not free it.
    const ServerModule* module = nullptr;
};

// ---------------------------------------------------------------------------
// Registration

TEST_F(PixwellControlTest, RegistersTheClassAndTheTypeLibrary)
{
    // Read straight from the registry, without creating a control, so this checks what
    // registerServer wrote.
    ClassRecord r;
    ASSERT_EQ(ReadClassRecord(CLASS_Pixwell, r), S_OK);
    EXPECT_EQ(r.library, ModulePath().toStdString());
    EXPECT_EQ(r.threadingModel, "Apartment");
    EXPECT_EQ(r.miscStatus, 0x32191u);
    EXPECT_EQ(r.typeLib, LIBID_PixwellControl);
    EXPECT_EQ(r.typeLibVersion, "1.0");
    // The toolbox bitmap, where any host can read it.
    const QString toolbox = registryDir->filePath("toolbox/{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}.bmp");
    // The file is named after the class identifier and lies in a folder beside the registry file.
    EXPECT_EQ(r.toolboxBitmap, toolbox.toStdString());
    QImage bitmap(QString::fromStdString(r.toolboxBitmap), "BMP");
    EXPECT_EQ(bitmap.size(), QSize(16, 15));
    // colorCount() is 0 for an image without a colour table, so the two checks together demand a
    // palette of 1 to 16 colours.
    EXPECT_LE(bitmap.colorCount(), 16);
    EXPECT_GT(bitmap.colorCount(), 0);
    EXPECT_EQ(r.version, "1.0.2.0");
    EXPECT_EQ(r.name, "Pixwell Control");

    // The type library's file name joins its identifier and its version, so another version would
    // be another file.
    QFile f(registryDir->filePath("typelib/{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}-1.0.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QJsonObject lib = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(lib["name"].toString(), "PixwellControl");
    EXPECT_EQ(lib["helpString"].toString(), "PixwellControl Library");
    EXPECT_EQ(lib["enumerations"].toArray().size(), 7);
    // Enumerations in value order.
    for (const QJsonValue& e : lib["enumerations"].toArray()) {
        if (e.toObject()["name"] != "TxBevelCut")
            continue;
        QStringList names;
        QList<int> values;
        for (const QJsonValue& v : e.toObject()["values"].toArray()) {
            names.append(v.toObject()["name"].toString());
            values.append(v.toObject()["value"].toInt());
        }
        // The JSON arrays keep their order, so this checks the sequence as well as the pairing of
        // names and values.
        EXPECT_EQ(names, (QStringList{"bvNone", "bvLowered", "bvRaised", "bvSpace"}));
        EXPECT_EQ(values, (QList<int>{0, 1, 2, 3}));
    }
    QJsonArray members = lib["IPixwell"].toArray();
    // Has to stop the test on a mismatch, because the loop below uses the same index for kMembers
    // and a longer list would read past its end.
    ASSERT_EQ(members.size(), qsizetype(std::size(kMembers)));
    for (qsizetype i = 0; i < members.size(); ++i) {
        QJsonObject m = members[i].toObject();
        SCOPED_TRACE(kMembers[i].first);
        EXPECT_EQ(m["name"].toString(), kMembers[i].first);
        EXPECT_EQ(m["dispid"].toInt(), kMembers[i].second);
        // Two members are marked hidden, and the comparison also fails when some other member is.
        EXPECT_EQ(m["hidden"].toBool(), m["name"] == "DoubleBuffered" || m["name"] == "VisibleDockClientCount");
        // IsConnected has no setter; a put on it is refused in PropertyMisuseIsRefused.
        if (m["name"] == "IsConnected") {
            EXPECT_EQ(m["access"].toArray(), QJsonArray{"get"});
        }
    }
    QList<int> eventIds;
    for (const QJsonValue& v : lib["IPixwellEvents"].toArray())
        eventIds.append(v.toObject()["dispid"].toInt());
    // Interface order, not numeric order: OnReceive has DISPID 4 but comes last, after OnResize
    // with 16.
    EXPECT_EQ(eventIds, (QList<int>{1, 2, 3, 7, 16, 4}));
}

// Creation fails with the standard code for an unknown class, and the smart pointer stays empty.
TEST_F(PixwellControlTest, AnUnregisteredClassIsNotRegistered)
{
    ComPtr<IPixwell> ctl;
    HRESULT hr = CoCreateInstance(MakeGuid("{00000000-1111-2222-3333-444444444444}"), ctl);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(ctl);
}

// Unregistering has to take away the class record, the type library file and the toolbox bitmap.
// Creation then fails although this process has loaded the module, which shows that
// CoCreateInstance goes by the registry.
TEST_F(PixwellControlTest, UnregisteringRemovesTheEntries)
{
    ASSERT_EQ(module->unregisterServer(), S_OK);
    ClassRecord r;
    EXPECT_EQ(ReadClassRecord(CLASS_Pixwell, r), REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(QFile::exists(registryDir->filePath("typelib/{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}-1.0.json")));
    EXPECT_FALSE(QFile::exists(registryDir->filePath("toolbox/{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}.bmp")));
    ComPtr<IPixwell> ctl;
    HRESULT hr = CoCreateInstance(CLASS_Pixwell, ctl);
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_FALSE(ErrorMessage(hr).empty());
    EXPECT_EQ(module->unregisterServer(), S_OK);   // twice is fine
}

// The answer covers the whole module, not one control: a reference held anywhere else would turn
// the final S_OK into S_FALSE.
TEST_F(PixwellControlTest, TheLibraryMayUnloadOnlyWhenNoObjectLives)
{
    // The entry is a function pointer, so it is checked before it is called.
    ASSERT_NE(module->canUnloadNow, nullptr);
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    EXPECT_EQ(module->canUnloadNow(), S_FALSE);
    // Drops the sole reference, which ends the control.
    ctl.Reset();
    EXPECT_EQ(module->canUnloadNow(), S_OK);
}

// ---------------------------------------------------------------------------
// Properties by DISPID

struct PropertyCase {
    const char* name;
    DISPID id;
    // What is written and what must be read back. They differ where the control normalises a
    // value, in its type or its content.
    Variant put;
    Variant expected;
};

// All cases run on one control, so each put leaves its value behind. The early-bound part after
// the loop depends on that: it expects the caption of the last Caption case.
TEST_F(PixwellControlTest, EveryPropertyReadsBackByDispId)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    namespace d = dispid;
    // Any non-zero boolean, such as 2, 7 or 9, must read back as true. A colour written as the
    // signed number -2147483633 returns as the unsigned 0x8000000F, the same 32 bits. A character
    // outside Latin-1 becomes a question mark, so the euro sign before the 5 gives "?5".
    const PropertyCase cases[] = {
        {"Alignment", d::Alignment, Variant::I4(0), Variant::I4(0)},
        {"AutoSize", d::AutoSize, Variant::FromVariantBool(2), Variant::Bool(true)},
        {"AutoSize off", d::AutoSize, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"AutoSize from I4", d::AutoSize, Variant::I4(2), Variant::Bool(true)},
        {"BevelInner", d::BevelInner, Variant::I4(1), Variant::I4(1)},
        {"BevelOuter", d::BevelOuter, Variant::I4(3), Variant::I4(3)},
        {"BorderStyle", d::BorderStyle, Variant::I4(1), Variant::I4(1)},
        {"Caption", d::Caption, Variant::Bstr(u"Kamera \u00e4\u00f6\u00fc\u00df\u00ff"),
         Variant::Bstr(u"Kamera \u00e4\u00f6\u00fc\u00df\u00ff")},
        {"Caption beyond Latin-1", d::Caption, Variant::Bstr(u"\u20ac5"), Variant::Bstr(u"?5")},
        {"Color", d::Color, Variant::UI4(0x00336699), Variant::UI4(0x00336699)},
        {"Color system, signed", d::Color, Variant::I4(static_cast<std::int32_t>(0x8000000Fu)),
         Variant::UI4(0x8000000F)},
        {"Ctl3D", d::Ctl3D, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"UseDockManager", d::UseDockManager, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"DockSite", d::DockSite, Variant::FromVariantBool(7), Variant::Bool(true)},
        {"DragCursor", d::DragCursor, Variant::I2(-3), Variant::I2(-3)},
        {"DragMode", d::DragMode, Variant::I4(1), Variant::I4(1)},
        {"Enabled", d::Enabled, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"Enabled again", d::Enabled, Variant::FromVariantBool(1), Variant::Bool(true)},
        {"FullRepaint", d::FullRepaint, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"Locked", d::Locked, Variant::FromVariantBool(-1), Variant::Bool(true)},
        {"ParentColor", d::ParentColor, Variant::FromVariantBool(3), Variant::Bool(true)},
        {"ParentCtl3D", d::ParentCtl3D, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"Visible", d::Visible, Variant::FromVariantBool(0), Variant::Bool(false)},
        {"DoubleBuffered", d::DoubleBuffered, Variant::FromVariantBool(9), Variant::Bool(true)},
        {"Cursor", d::Cursor, Variant::I2(-21), Variant::I2(-21)},
    };
    IDispatch* disp = ctl.Get();
    for (const PropertyCase& c : cases) {
        SCOPED_TRACE(c.name);
        HRESULT hr = DispPutProperty(disp, c.id, c.put);
        // Stops the whole test, since the values read in later steps depend on the puts before
        // them.
        ASSERT_EQ(hr, S_OK) << Message(hr);
        Variant got;
        ASSERT_EQ(DispGetProperty(disp, c.id, got), S_OK);
        // The type is compared on the value as it was received; after the ChangeType below a wrong
        // type would no longer show.
        EXPECT_EQ(got.vt(), c.expected.vt());
        Variant same;
        ASSERT_EQ(ChangeType(got, c.expected.vt(), same), S_OK);
        // Each accessor fits one type, so the expected type picks it. The last branch serves the
        // VT_I4 cases.
        if (c.expected.vt() == VT_BSTR)
            EXPECT_EQ(same.bstrVal(), c.expected.bstrVal());
        else if (c.expected.vt() == VT_BOOL)
            EXPECT_EQ(same.boolVal(), c.expected.boolVal());
        else if (c.expected.vt() == VT_UI4)
            EXPECT_EQ(same.ulVal(), c.expected.ulVal());
        else if (c.expected.vt() == VT_I2)
            EXPECT_EQ(same.iVal(), c.expected.iVal());
        else
            EXPECT_EQ(same.lVal(), c.expected.lVal());
    }

    // These have no put to pair with or hold an object, so they are checked outside the table. For
    // IsConnected just the type counts here; its value is tested with a simulated camera.
    Variant v;
    EXPECT_EQ(DispGetProperty(disp, d::VisibleDockClientCount, v), S_OK);
    EXPECT_EQ(v.vt(), VT_I4);
    EXPECT_EQ(v.lVal(), 0);
    EXPECT_EQ(DispGetProperty(disp, d::IsConnected, v), S_OK);
    EXPECT_EQ(v.vt(), VT_BOOL);
    EXPECT_EQ(DispGetProperty(disp, d::Font, v), S_OK);
    EXPECT_EQ(v.vt(), VT_DISPATCH);
    EXPECT_NE(v.pdispVal(), nullptr);

    // Early-bound reads agree with the conversion rules.
    VARIANT_BOOL b = 0;
    // The setter takes the raw 2, but the getter must return -1, the VARIANT_TRUE that hosts
    // compare with.
    ASSERT_EQ(ctl->put_AutoSize(2), S_OK);
    ASSERT_EQ(ctl->get_AutoSize(&b), S_OK);
    EXPECT_EQ(b, -1);
    // Filled beforehand, so that a getter that returns S_OK without writing its result is noticed.
    BSTR caption = u"stale";
    ASSERT_EQ(ctl->get_Caption(&caption), S_OK);
    EXPECT_EQ(caption, u"?5");

    DISPID id = 0;
    // Names are matched without regard to case: the lower-case spelling must give the DISPID of
    // AutoSize.
    const std::u16string name = u"autosize";
    EXPECT_EQ(ctl->GetIDsOfNames(std::span(&name, 1), &id), S_OK);
    EXPECT_EQ(id, d::AutoSize);
    for (const auto& [member, want] : kMembers) {
        const std::u16string n = Latin1ToU16(member);
        EXPECT_EQ(ctl->GetIDsOfNames(std::span(&n, 1), &id), S_OK) << member;
        EXPECT_EQ(id, want) << member;
    }
}

// Each kind of misuse has its own result code, so that a host can tell an unknown member from a
// wrong type or a wrong number of arguments.
TEST_F(PixwellControlTest, PropertyMisuseIsRefused)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    namespace d = dispid;
    IDispatch* disp = ctl.Get();
    // Putting a read-only property gives the same code as the unknown DISPID 999 below.
    EXPECT_EQ(DispPutProperty(disp, d::IsConnected, Variant::Bool(true)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(DispPutProperty(disp, d::VisibleDockClientCount, Variant::I4(1)), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(DispPutProperty(disp, 999, Variant::I4(1)), DISP_E_MEMBERNOTFOUND);
    // Conversion has limits: AutoSize accepts a number for a boolean, but Caption does not turn a
    // number into text.
    EXPECT_EQ(DispPutProperty(disp, d::Caption, Variant::I4(1)), DISP_E_TYPEMISMATCH);
    // SetZoom needs one argument and gets an empty list.
    EXPECT_EQ(DispCallMethod(disp, d::SetZoom, {}), DISP_E_BADPARAMCOUNT);

    // Values outside an enumeration are refused with a message.
    HRESULT hr = DispPutProperty(disp, d::BevelInner, Variant::I4(9));
    EXPECT_EQ(hr, E_INVALIDARG);
    // The message has to name the enumeration, so that a script author sees which values apply.
    EXPECT_NE(Message(hr).find("TxBevelCut"), std::string::npos) << Message(hr);
    EXPECT_EQ(ctl->put_Alignment(static_cast<TxAlignment>(-1)), E_INVALIDARG);

    // Straight through Invoke the message comes as exception information.
    Variant value = Variant::I4(4);
    // A property put passes the new value as an argument named DISPID_PROPERTYPUT, hence one
    // argument, of which one is named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    EXCEPINFO info;
    // At this level the result is the general DISP_E_EXCEPTION and the real code is in scode.
    // DispPutProperty above returned E_INVALIDARG itself, so that helper unpacks the exception
    // information for its caller.
    EXPECT_EQ(ctl->Invoke(d::BevelOuter, DISPATCH_PROPERTYPUT, &params, nullptr, &info, nullptr), DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_INVALIDARG);
    EXPECT_FALSE(info.bstrDescription.empty());
}

// The font object is live: changing it must change the panel without the font being put again.
TEST_F(PixwellControlTest, FontIsAnOleFontTiedToThePanel)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    IFontDisp* raw = nullptr;
    ASSERT_EQ(ctl->get_Font(&raw), S_OK);
    ComPtr<IFontDisp> font;
    // Hands the reference from get_Font to the smart pointer, which releases it at the end.
    font.Attach(raw);
    ASSERT_TRUE(font);
    Variant name;
    ASSERT_EQ(DispGetProperty(font.Get(), FontDispId::Name, name), S_OK);
    EXPECT_EQ(name.vt(), VT_BSTR);
    ASSERT_EQ(DispPutProperty(font.Get(), FontDispId::Bold, Variant::Bool(true)), S_OK);
    EXPECT_TRUE(Widget(ctl)->font().bold());

    // Another control takes this font through put and putref.
    ComPtr<IPixwell> other = Create();
    // Shows that controls do not share a font from the start; without this the bold check after
    // the put would prove nothing.
    EXPECT_FALSE(Widget(other)->font().bold());
    ASSERT_EQ(DispPutProperty(other.Get(), dispid::Font, Variant::Dispatch(font.Get())), S_OK);
    EXPECT_TRUE(Widget(other)->font().bold());
    // Switching bold off between the two calls gives put and putref opposite results to show, bold
    // and then not bold.
    ASSERT_EQ(DispPutProperty(font.Get(), FontDispId::Bold, Variant::Bool(false)), S_OK);
    IFontDisp* ref = font.Get();
    ASSERT_EQ(other->putref_Font(&ref), S_OK);
    EXPECT_FALSE(Widget(other)->font().bold());
    // Null is refused as an invalid argument.
    EXPECT_EQ(other->put_Font(nullptr), E_INVALIDARG);
}

// ---------------------------------------------------------------------------
// Methods

TEST_F(PixwellControlTest, EveryMethodEarlyBoundAndByDispId)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    EXPECT_EQ(ctl->SetZoom(51), S_OK);
    EXPECT_EQ(ctl->SelectChannel(TxVirtualChannel::chBand16), S_OK);
    EXPECT_EQ(ctl->OpenPort(TxVirtualPort::poUSB2), S_OK);   // nothing there: stays closed
    EXPECT_EQ(ctl->ClosePort(), S_OK);
    EXPECT_EQ(ctl->AutoCapture(), S_OK);
    EXPECT_EQ(ctl->StopCapture(), S_OK);
    EXPECT_EQ(ctl->SingleCapture(), S_OK);                   // closed: returns after its wait
    EXPECT_EQ(ctl->SendString(u"hi#13"), S_OK);
    // Starts as 1, so the 0 expected below must have been written by the getter.
    VARIANT_BOOL connected = 1;
    EXPECT_EQ(ctl->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);

    // Emptied first, so that the image found afterwards can only come from this call.
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(ctl->CopyToClipboard(), S_OK);
    EXPECT_EQ(QGuiApplication::clipboard()->image().size(), QSize(192, 120));

    QTemporaryDir dir;
    EXPECT_EQ(ctl->SaveToFile(dir.filePath("early.jpg").toStdU16String()), S_OK);
    QFile early(dir.filePath("early.jpg"));
    ASSERT_TRUE(early.open(QIODevice::ReadOnly));
    // "BM" opens a BMP file. The name ends in .jpg, so the extension does not choose the format.
    EXPECT_TRUE(early.read(2) == "BM");

    namespace d = dispid;
    IDispatch* disp = ctl.Get();
    // The dispatch calls take their arguments as arrays of Variant: the enumerations travel as
    // plain I4 numbers and the texts as BSTR.
    const Variant zoom[] = {Variant::UI2(0)};
    const Variant channel[] = {Variant::I4(0)};
    const Variant port[] = {Variant::I4(1)};
    const Variant text[] = {Variant::Bstr(u"x")};
    const Variant file[] = {Variant::Bstr(dir.filePath("late.bmp").toStdU16String())};
    EXPECT_EQ(DispCallMethod(disp, d::SetZoom, zoom), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::SelectChannel, channel), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::OpenPort, port), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::ClosePort), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::AutoCapture), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::StopCapture), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::SingleCapture), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::SendString, text), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::CopyToClipboard), S_OK);
    EXPECT_EQ(DispCallMethod(disp, d::SaveToFile, file), S_OK);
    EXPECT_TRUE(QFile::exists(dir.filePath("late.bmp")));
}

// AboutBox blocks in its own event loop, so the timer is started before the call and does its work
// from inside that loop.
TEST_F(PixwellControlTest, AboutBoxReturnsOnlyAfterTheFormIsClosed)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    bool closed = false;
    QString title, name, objectName;
    QSize size;
    QTimer::singleShot(50, [&] {
        // The box is reached as the active modal window, since AboutBox gives the caller no
        // pointer to it.
        QWidget* box = QApplication::activeModalWidget();
        if (!box)
            return;
        title = box->windowTitle();
        objectName = box->objectName();
        size = box->size();
        if (auto* label = box->findChild<QLabel*>("NameLbl"))
            name = label->text();
        // The texts and the size are copied before this, because the box may be gone once Escape
        // has closed it.
        QTest::keyClick(box, Qt::Key_Escape);
        closed = true;
    });
    EXPECT_EQ(ctl->AboutBox(), S_OK);
    // Set by the timer, so true here means that AboutBox was still waiting when the key was sent.
    EXPECT_TRUE(closed);
    EXPECT_EQ(title, "About");
    EXPECT_EQ(objectName, "PixwellAbout");
    EXPECT_EQ(size, QSize(267, 128));
    EXPECT_EQ(name, "Skyloom Application");
}

// Each failure must carry a message that names what was wrong: the file for SaveToFile, the
// allowed range for an enumeration.
TEST_F(PixwellControlTest, FailingMembersReturnAFailureWithTheirMessage)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    const std::u16string bad = u"/nonexistent-folder/picture.bmp";
    HRESULT hr = ctl->SaveToFile(bad);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(Message(hr).find("/nonexistent-folder/picture.bmp"), std::string::npos) << Message(hr);

    const Variant file[] = {Variant::Bstr(bad)};
    hr = DispCallMethod(ctl.Get(), dispid::SaveToFile, file);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(Message(hr).find("/nonexistent-folder/picture.bmp"), std::string::npos) << Message(hr);

    // A name the 8-bit code page cannot carry is refused, not saved as "??.bmp".
    QTemporaryDir dir;
    const QString foreign = dir.filePath(QString::fromUtf8("\u20ac\u0424.bmp"));
    const Variant foreignArg[] = {Variant::Bstr(foreign.toStdU16String())};
    // Both routes, the interface and IDispatch, must refuse the name and quote it unchanged in the
    // message.
    for (bool late : {false, true}) {
        hr = late ? DispCallMethod(ctl.Get(), dispid::SaveToFile, foreignArg) : ctl->SaveToFile(foreign.toStdU16String());
        EXPECT_TRUE(FAILED(hr)) << late;
        EXPECT_NE(Message(hr).find(foreign.toStdString()), std::string::npos) << Message(hr);
    }
    // An empty folder shows that no file was written under a substitute name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList());

    // 8 is the first value past the last port, as 16 below is the first past the last channel.
    hr = ctl->OpenPort(static_cast<TxVirtualPort>(8));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_NE(Message(hr).find("0..7"), std::string::npos) << Message(hr);
    hr = ctl->SelectChannel(static_cast<TxVirtualChannel>(16));
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_NE(Message(hr).find("0..15"), std::string::npos) << Message(hr);
    // A negative number by DISPID must fail the range check like a large one, and not be taken for
    // a port.
    const Variant negative[] = {Variant::I4(-1)};
    EXPECT_EQ(DispCallMethod(ctl.Get(), dispid::OpenPort, negative), E_INVALIDARG);
    // A getter without a place for its result reports E_POINTER.
    EXPECT_EQ(ctl->get_AutoSize(nullptr), E_POINTER);
}

// ---------------------------------------------------------------------------
// The port through the surface

TEST_F(PixwellControlTest, IsConnectedAndClosePortFollowThePortReferences)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    {
        // The extra control lives just for this block, so it is released before the control under
        // test is created.
        ComPtr<IPixwell> drain = Create();
        DrainPort(drain.Get());
    }
    // Nothing at port 1 when the control is created: two references after OpenPort.
    qputenv("PIXWELL_COM2", QByteArray::fromStdString(sim.SlavePath()));
    // Follows the two references: creation takes one and OpenPort the second. The first ClosePort
    // leaves one, so the port stays connected; the second leaves none and it closes. Without the
    // drain above, references from earlier tests would keep it open past the second call.
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    VARIANT_BOOL connected = 1;
    ASSERT_EQ(ctl->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);
    ASSERT_EQ(ctl->OpenPort(TxVirtualPort::poUSB2), S_OK);
    Variant v;
    ASSERT_EQ(DispGetProperty(ctl.Get(), dispid::IsConnected, v), S_OK);
    EXPECT_EQ(v.boolVal(), -1);
    EXPECT_EQ(ctl->ClosePort(), S_OK);   // the device stays open
    ASSERT_EQ(ctl->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, -1);
    EXPECT_EQ(ctl->ClosePort(), S_OK);
    ASSERT_EQ(ctl->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, 0);

    // A device at port 1: connected right after creation.
    qputenv("PIXWELL_COM1", QByteArray::fromStdString(sim.SlavePath()));
    // Closes the port and points it at port 1, which now has a device. The next control therefore
    // starts from a closed port, and its own creation is what opens it.
    DrainPort(ctl.Get());
    ComPtr<IPixwell> second = Create();
    ASSERT_EQ(second->get_IsConnected(&connected), S_OK);
    EXPECT_EQ(connected, -1);
    DrainPort(second.Get());
}

// ---------------------------------------------------------------------------
// Events

TEST_F(PixwellControlTest, EventsReachTheSinkWithTheirDispIdsAndArguments)
{
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    // Set before the control is created, so that port 2 leads to the simulator.
    qputenv("PIXWELL_COM2", QByteArray::fromStdString(sim.SlavePath()));
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    ComPtr<TSink> sink = MakeCom<TSink>();
    Connect(ctl, sink.Get());
    QWidget* w = Widget(ctl);
    ASSERT_TRUE(w);
    w->resize(200, 100);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));

    // Drops the events raised by the first resize and by showing the panel.
    sink->calls.clear();
    w->resize(220, 110);
    // The order is part of the contract: the host is asked first, then may constrain the size, and
    // hears of the resize last.
    ASSERT_EQ(sink->Ids(), (std::vector<DISPID>{1, 3, 16}));
    const auto& canResize = sink->calls[0].args;
    ASSERT_EQ(canResize.size(), 3u);
    // The proposed width and height come first, then the permission, which starts as true. A host
    // that does nothing thus allows the resize.
    EXPECT_EQ(canResize[0].lVal(), 220);
    EXPECT_EQ(canResize[1].lVal(), 110);
    EXPECT_EQ(canResize[2].boolVal(), -1);
    EXPECT_EQ(sink->calls[1].args.size(), 4u);

    sink->calls.clear();
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_EQ(sink->Ids(), (std::vector<DISPID>{2}));
    sink->calls.clear();
    QTest::mouseDClick(w, Qt::LeftButton);
    // Qt's simulated double click begins with an ordinary press and release, so other events may
    // come first and just the last one is checked.
    ASSERT_FALSE(sink->calls.empty());
    EXPECT_EQ(sink->calls.back().id, 7);

    // A console text from the camera, with characters above 127.
    ASSERT_EQ(ctl->OpenPort(TxVirtualPort::poUSB2), S_OK);
    sink->calls.clear();
    const std::u16string text = u"Gr\u00fc\u00dfe \u00e9t\u00e9";
    ASSERT_EQ(ctl->SendString(text), S_OK);
    // The text travels to the simulator and back while the event loop runs, so the test waits for
    // the event and cannot expect it right after SendString.
    auto received = [&] {
        for (const auto& c : sink->calls)
            if (c.id == OnReceive)
                return true;
        return false;
    };
    ASSERT_TRUE(testsupport::WaitUntil(received, 5000));
    for (const auto& c : sink->calls)
        if (c.id == OnReceive) {
            // One text argument, with the characters above 127 unchanged after the way through the
            // 8-bit console.
            ASSERT_EQ(c.args.size(), 1u);
            EXPECT_EQ(c.args[0].vt(), VT_BSTR);
            EXPECT_EQ(c.args[0].bstrVal(), text);
        }
    DrainPort(ctl.Get());
    w->hide();
}

// OnCanResize passes its arguments by reference. Clearing the third refuses the resize, and
// writing the first replaces the width.
TEST_F(PixwellControlTest, TheSinkCanRefuseOrCorrectAResize)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    ComPtr<TSink> sink = MakeCom<TSink>();
    sink->answer = [](DISPID id, DISPPARAMS& p) {
        // The other events carry different arguments, so they must be left before Arg reads a
        // width.
        if (id != OnCanResize)
            return;
        std::int32_t width = *Arg(p, 0).plVal();
        if (width == 300)
            *Arg(p, 2).pboolVal() = 0;
        if (width == 400)
            *Arg(p, 0).plVal() = 250;
    };
    Connect(ctl, sink.Get());
    QWidget* w = Widget(ctl);
    w->resize(200, 100);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    // Refused: the panel keeps the 200 x 100 it had.
    w->resize(300, 100);
    EXPECT_EQ(w->size(), QSize(200, 100));
    // Corrected: 400 becomes 250, and the untouched height stays 100.
    w->resize(400, 100);
    EXPECT_EQ(w->size(), QSize(250, 100));
    w->hide();
}

// Connects a sink and takes it off again, which also tests Unadvise. The resize must still take
// effect with nobody to ask.
TEST_F(PixwellControlTest, WithoutASinkEventsAreDropped)
{
    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    ComPtr<TSink> sink = MakeCom<TSink>();
    DWORD cookie = Connect(ctl, sink.Get());
    ComPtr<IConnectionPoint> point;
    ctl.As<IConnectionPointContainer>()->FindConnectionPoint(DIID_IPixwellEvents, point.Put());
    ASSERT_EQ(point->Unadvise(cookie), S_OK);
    QWidget* w = Widget(ctl);
    w->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
    w->resize(150, 90);
    QTest::mouseClick(w, Qt::LeftButton);
    EXPECT_TRUE(sink->calls.empty());
    EXPECT_EQ(w->size(), QSize(150, 90));
    w->hide();
}

TEST_F(PixwellControlTest, AHostMayReleaseTheControlInsideAnyEvent)
{
    // Run under ASan, a panel or control touched after its last release shows.
    testsupport::TCamSim sim;
    ASSERT_TRUE(sim.Start({})) << sim.Error().toStdString();
    qputenv("PIXWELL_COM2", QByteArray::fromStdString(sim.SlavePath()));
    // Each case names the event in which the host lets go and the action that raises it. The three
    // resize cases use the same action and differ in how far the resize has got when the control
    // is released.
    const struct {
        const char* name;
        DISPID event;
        std::function<void(IPixwell*, QWidget*)> raise;
    } cases[] = {
        {"OnCanResize", 1, [](IPixwell*, QWidget* w) { w->resize(240, 130); }},
        {"OnConstrainedResize", 3, [](IPixwell*, QWidget* w) { w->resize(240, 130); }},
        {"OnResize", 16, [](IPixwell*, QWidget* w) { w->resize(240, 130); }},
        {"OnClick", 2, [](IPixwell*, QWidget* w) { QTest::mouseClick(w, Qt::LeftButton); }},
        {"OnDblClick", 7, [](IPixwell*, QWidget* w) { QTest::mouseDClick(w, Qt::LeftButton); }},
        {"OnReceive", 4, [](IPixwell* c, QWidget*) { c->SendString(u"bye"); }},
        {"OnReceive, sent through IDispatch", 4,
         [](IPixwell* c, QWidget*) {
             const Variant text[] = {Variant::Bstr(u"bye")};
             DispCallMethod(c, dispid::SendString, text);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IPixwell> ctl = Create();
        ASSERT_TRUE(ctl);
        ASSERT_EQ(ctl->OpenPort(TxVirtualPort::poUSB2), S_OK);
        ComPtr<TSink> sink = MakeCom<TSink>();
        // A QPointer turns null when the panel is deleted, which is how the deletion is observed
        // below.
        QPointer<QWidget> w = Widget(ctl);
        w->resize(200, 100);
        w->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        // Connected after the panel is shown, so the events of the setup do not reach the sink.
        Connect(ctl, sink.Get());
        if (c.event == OnReceive) {
            // The camera numbers its texts; one that repeats the last number
            // seen (from an earlier camera) is dropped, so this one moves it on.
            ASSERT_EQ(ctl->SendString(u"hello"), S_OK);
            testsupport::WaitUntil([&] { return !sink->calls.empty() && sink->calls.back().id == 4; }, 1500);
        }
        int released = 0;
        // Set after the greeting above, which would otherwise release the control too early in the
        // OnReceive cases. The check of ctl keeps a repeated event from counting twice.
        sink->answer = [&](DISPID id, DISPPARAMS&) {
            if (id == c.event && ctl) {
                ctl.Reset();   // the last reference, from inside the panel's own event
                ++released;
            }
        };
        // A plain pointer on purpose: a second ComPtr would hold a reference, and the Reset in the
        // sink would no longer be the last release.
        IPixwell* raw = ctl.Get();
        c.raise(raw, w.data());
        // The resize and mouse events come during raise itself, but OnReceive comes later from the
        // event loop, hence the wait.
        ASSERT_TRUE(testsupport::WaitUntil([&] { return released > 0; }, 5000));
        EXPECT_FALSE(ctl);
        // Deleted later, by the event loop, once the panel's event is over.
        EXPECT_TRUE(testsupport::WaitUntil([&] {
            // Qt holds back deferred deletions until control returns to the right event loop
            // level, so the wait sends them itself.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            return w.isNull();
        }, 2000));
        // Give the port back for the next case.
        ComPtr<IPixwell> drain = Create();
        DrainPort(drain.Get());
    }
}

// ---------------------------------------------------------------------------
// Stored state

TEST_F(PixwellControlTest, TheApplicationsStoredStateLoadsAndSavesBack)
{
    // The literals are split after some escapes because a hex escape takes in every hex digit that
    // follows: without the gap, the B of BevelInner would become part of the number before it.
    const char raw[] =
        "TPF0\x0ATOCPixwell\x00"
        "\x04Left\x02\x02"
        "\x03Top\x02\x1C"
        "\x05Width\x03\x82\x01"
        "\x06Height\x03\xF0\x00"
        "\x0A" "BevelInner\x07\x09" "bvLowered"
        "\x00\x00";
    // The state contains zero bytes, so its length comes from the array, less the closing zero.
    // Built from the pointer alone, the string would end at the first zero byte.
    const std::string state(raw, sizeof raw - 1);
    ASSERT_EQ(state.size(), 72u);

    ComPtr<IPixwell> ctl = Create();
    ASSERT_TRUE(ctl);
    ComPtr<IPersistStreamInit> persist = ctl.As<IPersistStreamInit>();
    ASSERT_TRUE(persist);
    HRESULT hr = persist->Load(state);
    ASSERT_EQ(hr, S_OK) << Message(hr);
    // Left is 2 and Top is 0x1C, which is 28. The two-byte values have their low byte first: 82 01
    // is 0x182, a width of 386, and F0 00 is a height of 240.
    EXPECT_EQ(Widget(ctl)->geometry(), QRect(2, 28, 386, 240));
    TxBevelCut inner = TxBevelCut::bvNone, outer = TxBevelCut::bvNone;
    ASSERT_EQ(ctl->get_BevelInner(&inner), S_OK);
    ASSERT_EQ(ctl->get_BevelOuter(&outer), S_OK);
    EXPECT_EQ(inner, TxBevelCut::bvLowered);
    // BevelOuter is not in the state, so it keeps its default. Both variables start as bvNone, so
    // neither expected value can be left over from them.
    EXPECT_EQ(outer, TxBevelCut::bvRaised);

    std::string saved;
    ASSERT_EQ(persist->Save(&saved), S_OK);
    // Saving must give the same bytes. Since BevelOuter is missing from them, a property at its
    // default is not written.
    EXPECT_EQ(saved, state);

    // Damaged state fails with a message and changes nothing.
    for (const std::string& bad : {state.substr(0, 30), std::string("TPF0\x05Other\x00\x00\x00", 13),
                                   std::string("XXXX")}) {
        // The first state breaks off just after Left and Top, inside the Width entry. A loader
        // that applied properties while reading would already have changed the control by then.
        hr = persist->Load(bad);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(ErrorMessage(hr).empty());
    }
    EXPECT_EQ(Widget(ctl)->geometry(), QRect(2, 28, 386, 240));
}

} // namespace

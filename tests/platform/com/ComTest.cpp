/*
 * Exercises the COM layer from its values upwards: identifiers, error codes, reference counts,
 * variants and event sinks first, then the class registry, the loading of server modules and the
 * component stream format. The registry fixtures steer the code under test through environment
 * variables that point into temporary folders, so a test sees just the files it wrote. ComCreation
 * builds on that by loading a real module and letting it register itself there before objects are
 * created by class identifier. Error texts travel beside the HRESULT as per-thread information
 * that is used up when read, so a message has to be fetched right after the call that failed.
 */
#include "platform/com/Com.h"
#include "tests/platform/com/TestServer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace platform::com;

namespace {

// Serves as the sample for parsing and as the class that the registry tests register and look up.
constexpr GUID kSomeId = MakeGuid("{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}");

std::string Utf8(const std::u16string& s) { return U16ToUtf8(s); }

// Points the class registry at a file in a fresh temporary folder.
class ComRegistry : public ::testing::Test {
protected:
    // The file itself is not created, so a test starts with an absent registry. Error information
    // belongs to the thread and would otherwise carry over from an earlier test on the same
    // thread.
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        path_ = dir_.filePath("classes.ini").toStdString();
        setenv("SKYLOOM_CLASS_REGISTRY", path_.c_str(), 1);
        ClearErrorInfo();
    }
    // The environment outlives the fixture, so the variable must not keep pointing into a folder
    // that dir_ deletes.
    void TearDown() override { unsetenv("SKYLOOM_CLASS_REGISTRY"); }

    // Opening with WriteOnly truncates, so the text replaces the whole file. Without the Text
    // flag, line ends and zero bytes reach the disk unchanged, which the damaged and hand-written
    // samples depend on. The destructor of f closes the file before the caller reads it through
    // the registry.
    void WriteFile(const QByteArray& text)
    {
        QFile f(QString::fromStdString(path_));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // A missing file reads as empty, so a count on the result gives 0 and the test fails on the
    // number.
    QByteArray ReadFile()
    {
        QFile f(QString::fromStdString(path_));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Fills the fields a control registers but leaves threadingModel at its default, which
    // WriteReadRemove then expects to read back as "Apartment". The bitmap entry is built from
    // r.library because the parameter has been moved from by then; with the default it becomes
    // "/opt/skyloom/pixwellcontrol.ocx,1".
    ClassRecord Record(const GUID& clsid, std::string library = "/opt/skyloom/pixwellcontrol.ocx")
    {
        ClassRecord r;
        r.clsid = clsid;
        r.name = "Pixwell Control";
        r.library = std::move(library);
        r.miscStatus = 0x32191;
        r.typeLib = MakeGuid("{79B1F3E9-9C77-44ED-8717-DFCF071E06C6}");
        r.typeLibVersion = "1.0";
        r.toolboxBitmap = r.library + ",1";
        r.version = "1.0.2.0";
        return r;
    }

    QTemporaryDir dir_;
    std::string path_;
};

// An object that reports its destruction.
struct ICounter : IUnknown {
    static constexpr GUID IID = MakeGuid("{6456AAE1-9246-45EF-B35F-345364926635}");
    using Parent = IUnknown;
    virtual int Next() = 0;
};

// Implements two interfaces so that queries can go from one to the other on the same object. The
// flag passed in is written by the destructor and must outlive the last reference; tests declare
// it outside the scope that holds the pointers. Next counts per object, which shows whether two
// pointers reach the same instance.
class TCounter final : public TComObject<ICounter, IDispatch> {
public:
    explicit TCounter(bool* destroyed) : destroyed_(destroyed) {}
    ~TCounter() override { *destroyed_ = true; }
    int Next() override { return ++n_; }
    HRESULT GetIDsOfNames(std::span<const std::u16string>, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID, WORD, DISPPARAMS*, Variant*, EXCEPINFO*, UINT*) override { return DISP_E_MEMBERNOTFOUND; }

private:
    bool* destroyed_;
    int n_ = 0;
};

} // namespace

TEST(ComGuid, ParsesAndPrintsTheRegistryForm)
{
    auto g = GUID::Parse("{e7cce510-403c-4dcb-ab8d-a135f358bb9a}");
    ASSERT_TRUE(g);
    EXPECT_EQ(*g, kSomeId);
    EXPECT_EQ(g->Data1, 0xE7CCE510u);
    EXPECT_EQ(g->Data2, 0x403C);
    // The last two groups fill Data4 byte by byte in printed order, AB 8D and then A1 to 9A, while
    // the first three groups are whole numbers.
    EXPECT_EQ(g->Data4[0], 0xAB);
    EXPECT_EQ(g->Data4[7], 0x9A);
    EXPECT_EQ(g->ToString(), "{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}");
    EXPECT_EQ(GUID::Parse(kSomeId.ToString()), kSomeId);

    for (const char* bad : {"", "E7CCE510-403C-4DCB-AB8D-A135F358BB9A", "{E7CCE510-403C-4DCB-AB8D-A135F358BB9}",
                            "{E7CCE510-403C-4DCB-AB8D-A135F358BB9AA}", "{E7CCE510-403C-4DCB-AB8DXA135F358BB9A}",
                            "{E7CCE51G-403C-4DCB-AB8D-A135F358BB9A}", "(E7CCE510-403C-4DCB-AB8D-A135F358BB9A)"})
        EXPECT_FALSE(GUID::Parse(bad)) << bad;
}

TEST(ComHResult, CodesHaveMessagesAndErrorInfoIsPerThread)
{
    EXPECT_EQ(Utf8(HResultMessage(REGDB_E_CLASSNOTREG)), "Class not registered");
    EXPECT_EQ(Utf8(HResultMessage(DISP_E_TYPEMISMATCH)), "Type mismatch");
    // A code without a known text falls back to its hexadecimal form, so the caller still gets
    // something to search for.
    EXPECT_EQ(Utf8(HResultMessage(MakeHResult(0x80041234))), "Unknown error 0x80041234");
    EXPECT_TRUE(FAILED(E_INVALIDARG));
    EXPECT_TRUE(SUCCEEDED(S_FALSE));

    // ReturnError stores the text for this thread and hands back the same code, so a method can
    // report and return in one statement.
    EXPECT_EQ(ReturnError(E_INVALIDARG, u"Port 9 does not exist"), E_INVALIDARG);
    // Starts out filled, so finding it empty afterwards proves that the thread really stored an
    // empty result. The join makes that write visible before the check.
    std::optional<ErrorInfo> other = ErrorInfo{};
    std::thread([&] { other = TakeErrorInfo(); }).join();
    EXPECT_FALSE(other) << "another thread sees no error information";
    // Taken once; a mismatching code falls back to the standard message.
    EXPECT_EQ(Utf8(ErrorMessage(E_INVALIDARG)), "Port 9 does not exist");
    EXPECT_EQ(Utf8(ErrorMessage(E_INVALIDARG)), "The parameter is incorrect");
    // The stored text belongs to E_FAIL. Asking for E_POINTER must not show it, or an old message
    // would be attached to an unrelated failure.
    SetErrorInfo(E_FAIL, u"stale");
    EXPECT_EQ(Utf8(ErrorMessage(E_POINTER)), "Invalid pointer");
}

// A smart pointer converts only towards a base interface; a downcast needs QueryInterface.
static_assert(std::is_constructible_v<ComPtr<IUnknown>, ComPtr<IDispatch>>);
static_assert(!std::is_constructible_v<ComPtr<IDispatch>, ComPtr<IUnknown>>);

// Follows one object through queries, copies, moves and raw pointers, and checks that it dies
// exactly when the last reference goes. The object count of the server is compared with its value
// before the test, so objects alive elsewhere do not disturb it.
TEST(ComUnknown, ReferenceCountingAndQueryInterface)
{
    bool destroyed = false;
    const long before = ServerObjectCount();
    {
        ComPtr<TCounter> obj = MakeCom<TCounter>(&destroyed);
        EXPECT_EQ(ServerObjectCount(), before + 1);
        // A successful query gives a pointer with a reference of its own, so obj, counter, disp
        // and unk each keep the object alive until they are reset.
        ComPtr<ICounter> counter = obj.As<ICounter>();
        ASSERT_TRUE(counter);
        EXPECT_EQ(counter->Next(), 1);
        ComPtr<IDispatch> disp;
        EXPECT_EQ(counter.As(disp), S_OK);
        ComPtr<IUnknown> unk = disp.As<IUnknown>();
        EXPECT_TRUE(unk);
        EXPECT_FALSE(obj.As<IClassFactory>());
        // The value 1 stands for garbage in the out parameter. A refused query has to overwrite it
        // with null, since callers may test the pointer instead of the result.
        void* p = reinterpret_cast<void*>(1);
        EXPECT_EQ(obj->QueryInterface(IClassFactory::IID, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(obj->QueryInterface(ICounter::IID, nullptr), E_POINTER);

        // The copy adds a reference and the move hands that one on, leaving copy empty. Once the
        // four other pointers are reset, moved holds the last reference, and Next gives 2 because
        // it is still the object that gave 1.
        ComPtr<ICounter> copy = counter;
        ComPtr<ICounter> moved = std::move(copy);
        EXPECT_FALSE(copy);
        counter.Reset();
        obj.Reset();
        disp.Reset();
        unk.Reset();
        EXPECT_FALSE(destroyed);
        EXPECT_EQ(moved->Next(), 2);
        // Detach gives up the pointer without releasing it, so the object survives with no smart
        // pointer around it. Attach takes over that same reference without adding one; if it added
        // one, the object would outlive the scope and destroyed would stay false.
        ICounter* raw = moved.Detach();
        EXPECT_FALSE(destroyed);
        ComPtr<ICounter> adopted;
        adopted.Attach(raw);
    }
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(ServerObjectCount(), before);
}

TEST(ComVariant, ChangeTypeTable)
{
    // One conversion and its expected outcome. In rows that expect a failure, value is not
    // compared and only labels the message.
    struct Case {
        Variant from;
        VARTYPE to;
        HRESULT hr;
        std::int64_t value; // compared for numeric results
    };
    // VARIANT_TRUE is -1, which explains several rows: true becomes -1 as VT_I4 but overflows
    // VT_UI2 and VT_UI1, which have no negative values. Towards VT_BOOL a nonzero number becomes
    // VARIANT_TRUE, yet a boolean holding 1 keeps its 1 because the type does not change. Numbers
    // are range checked and not cut off, so 70000 does not fit VT_I2 and 256 does not fit VT_UI1.
    // An empty variant counts as zero, and text and numbers are not converted into each other.
    const Case cases[] = {
        {Variant::I4(2), VT_BOOL, S_OK, VARIANT_TRUE},
        {Variant::I4(0), VT_BOOL, S_OK, VARIANT_FALSE},
        {Variant::UI2(65535), VT_BOOL, S_OK, VARIANT_TRUE},
        {Variant::FromVariantBool(1), VT_BOOL, S_OK, 1}, // same type copies as is
        {Variant::Bool(true), VT_I4, S_OK, -1},
        {Variant::Bool(true), VT_UI2, DISP_E_OVERFLOW, 0},
        {Variant::I4(7), VT_UI2, S_OK, 7},
        {Variant::I4(-1), VT_UI2, DISP_E_OVERFLOW, 0},
        {Variant::I4(70000), VT_I2, DISP_E_OVERFLOW, 0},
        {Variant::I4(-32768), VT_I2, S_OK, -32768},
        {Variant::UI4(0xFFFFFFFF), VT_I4, DISP_E_OVERFLOW, 0},
        {Variant::I4(-5), VT_UI4, DISP_E_OVERFLOW, 0},
        {Variant::I2(-5), VT_I4, S_OK, -5},
        {Variant::UI2(40000), VT_I4, S_OK, 40000},
        {Variant::UI4(0x7FFFFFFF), VT_I4, S_OK, 0x7FFFFFFF},
        {Variant(), VT_I4, S_OK, 0},
        {Variant(), VT_BOOL, S_OK, 0},
        {Variant::Bstr(u"12"), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {Variant::I4(12), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
        {Variant::I4(1), VT_DISPATCH, DISP_E_TYPEMISMATCH, 0},
        {Variant::Unknown(nullptr), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {Variant::I4(255), VT_UI1, S_OK, 255},
        {Variant::I4(256), VT_UI1, DISP_E_OVERFLOW, 0},
        {Variant::Bool(true), VT_UI1, DISP_E_OVERFLOW, 0},
        {Variant::UI1(200), VT_I2, S_OK, 200},
        {Variant::I8(1766400000000), VT_I4, DISP_E_OVERFLOW, 0},
        {Variant::I8(-3), VT_I4, S_OK, -3},
        {Variant::UI4(0xFFFFFFFF), VT_I8, S_OK, 0xFFFFFFFF},
        {Variant::I8(0), VT_BOOL, S_OK, VARIANT_FALSE},
        {Variant::Bytes(ByteArray({1, 2})), VT_I4, DISP_E_TYPEMISMATCH, 0},
        {Variant::I4(1), VT_ARRAY_UI1, DISP_E_TYPEMISMATCH, 0},
        {Variant::Bstr(u"ab"), VT_ARRAY_UI1, DISP_E_TYPEMISMATCH, 0},
        {Variant::Bytes(ByteArray({1})), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
    };
    for (const auto& c : cases) {
        Variant out;
        HRESULT hr = ChangeType(c.from, c.to, out);
        EXPECT_EQ(hr, c.hr) << "from vt " << c.from.vt() << " to " << c.to << " value " << c.value;
        if (SUCCEEDED(hr)) {
            EXPECT_EQ(out.vt(), c.to);
            // Each target type has to be read through its own accessor, because another accessor
            // reads as 0. The lines below replace this first reading for the types that succeed in
            // the table; a row that succeeds with a further type needs its own line here, unless
            // it is VT_UI4.
            std::int64_t got = out.ulVal();
            if (c.to == VT_BOOL) got = out.boolVal();
            if (c.to == VT_I2) got = out.iVal();
            if (c.to == VT_UI2) got = out.uiVal();
            if (c.to == VT_I4) got = out.lVal();
            if (c.to == VT_UI1) got = out.bVal();
            if (c.to == VT_I8) got = out.llVal();
            EXPECT_EQ(got, c.value) << "from vt " << c.from.vt() << " to " << c.to;
        }
    }

    // Reused for both conversions, so the second also shows that a string already held in the
    // target is replaced.
    Variant s;
    EXPECT_EQ(ChangeType(Variant(), VT_BSTR, s), S_OK);
    EXPECT_EQ(s.vt(), VT_BSTR);
    EXPECT_EQ(ChangeType(Variant::Bstr(u"Kamera \u00e4"), VT_BSTR, s), S_OK);
    EXPECT_EQ(s.bstrVal(), u"Kamera \u00e4");
    // Accessors of another type read as nothing rather than garbage.
    EXPECT_EQ(Variant::I4(5).iVal(), 0);
    EXPECT_EQ(Variant::I4(5).bstrVal(), u"");
}

TEST(ComVariant, ByteArraysAreImmutableAndShared)
{
    const std::vector<std::uint8_t> bytes = {0, 0xDB, 255, 7};
    ByteArray a(bytes);
    ByteArray copy = a;
    EXPECT_TRUE(copy.SharesWith(a));
    EXPECT_EQ(copy, ByteArray(bytes.data(), bytes.size()));
    // Equality compares contents, while SharesWith asks for the same storage. Two arrays built
    // separately from the same bytes are equal but do not share.
    EXPECT_FALSE(copy.SharesWith(ByteArray(bytes)));   // equal, not the same storage
    EXPECT_FALSE(a == ByteArray({0, 0xDB, 255}));
    EXPECT_TRUE(ByteArray().empty());
    EXPECT_EQ(ByteArray(), ByteArray(std::vector<std::uint8_t>{}));
    // A null pointer gives an empty array even when a length of 5 comes with it, so nothing is
    // read through it.
    EXPECT_EQ(ByteArray(nullptr, 5).size(), 0u);

    // Through a variant, by value and by reference: the same bytes, never a copy.
    Variant v = Variant::Bytes(a);
    EXPECT_EQ(v.vt(), VT_ARRAY | VT_UI1);
    EXPECT_TRUE(v.bytesVal().SharesWith(a));
    Variant same;
    ASSERT_EQ(ChangeType(v, VT_ARRAY_UI1, same), S_OK);
    EXPECT_TRUE(same.bytesVal().SharesWith(a));
    // An empty variant converts to an array of no bytes with the full array type, just as it
    // converts to 0 or to an empty string. The old contents of same are dropped.
    ASSERT_EQ(ChangeType(Variant(), VT_ARRAY_UI1, same), S_OK);
    EXPECT_EQ(same.vt(), VT_ARRAY_UI1);
    EXPECT_TRUE(same.bytesVal().empty());
    EXPECT_TRUE(Variant::I4(3).bytesVal().empty());

    ByteArray target;
    // The variant keeps the address of target, not its bytes, so target must outlive it.
    // StoreByRef writes through that address, and Deref reads the current contents back as a plain
    // value.
    Variant ref = Variant::RefBytes(&target);
    EXPECT_EQ(ref.vt(), VT_ARRAY_UI1 | VT_BYREF);
    ASSERT_EQ(StoreByRef(ref, v), S_OK);
    EXPECT_TRUE(target.SharesWith(a));
    EXPECT_TRUE(ref.Deref().bytesVal().SharesWith(a));
    EXPECT_EQ(StoreByRef(ref, Variant::I4(1)), DISP_E_TYPEMISMATCH);

    std::int64_t when = 0;
    ASSERT_EQ(StoreByRef(Variant::RefI8(&when), Variant::I4(-9)), S_OK);
    EXPECT_EQ(when, -9);
    std::uint8_t b = 0;
    // The value is converted to the type of the target before it is stored. 300 exceeds the 255 a
    // byte can hold and is refused, while 42 fits although it arrives as a 16-bit number.
    EXPECT_EQ(StoreByRef(Variant::RefUI1(&b), Variant::I4(300)), DISP_E_OVERFLOW);
    ASSERT_EQ(StoreByRef(Variant::RefUI1(&b), Variant::I2(42)), S_OK);
    EXPECT_EQ(b, 42);
}

TEST(ComVariant, ByReferenceAndInterfaces)
{
    std::int32_t width = 100;
    VARIANT_BOOL resize = VARIANT_TRUE;
    Variant w = Variant::RefI4(&width);
    Variant r = Variant::RefBool(&resize);
    EXPECT_EQ(w.vt(), VT_I4 | VT_BYREF);
    Variant out;
    // A conversion from a by-reference variant uses the value it points to, here 100 in width, and
    // yields a plain VT_UI2.
    EXPECT_EQ(ChangeType(w, VT_UI2, out), S_OK) << "read through";
    EXPECT_EQ(out.uiVal(), 100);
    // The source may be of another type than the target: the 16-bit -7 is widened to the 32-bit
    // width, and below the number 0 becomes VARIANT_FALSE in resize.
    EXPECT_EQ(StoreByRef(w, Variant::I2(-7)), S_OK);
    EXPECT_EQ(width, -7);
    EXPECT_EQ(StoreByRef(r, Variant::I4(0)), S_OK);
    EXPECT_EQ(resize, VARIANT_FALSE);
    EXPECT_EQ(StoreByRef(r, Variant::Bstr(u"x")), DISP_E_TYPEMISMATCH);
    // The first argument has to be a by-reference variant; a plain value has no place to store
    // into.
    EXPECT_EQ(StoreByRef(Variant::I4(1), Variant::I4(2)), E_INVALIDARG);
    // A null reference reads as an empty variant, so reading through it touches no memory.
    EXPECT_EQ(Variant::RefI4(nullptr).Deref().vt(), VT_EMPTY);

    bool destroyed = false;
    {
        ComPtr<TCounter> obj = MakeCom<TCounter>(&destroyed);
        ComPtr<IDispatch> disp = obj.As<IDispatch>();
        Variant d = Variant::Dispatch(disp.Get());
        EXPECT_EQ(d.pdispVal(), disp.Get());
        EXPECT_EQ(ChangeType(d, VT_UNKNOWN, out), S_OK);
        // COM requires that asking an object for IUnknown gives the same pointer each time, since
        // that is how two references are compared for identity. The way back to IDispatch must end
        // at the original pointer as well.
        EXPECT_EQ(out.punkVal(), obj.As<IUnknown>().Get());
        Variant back;
        EXPECT_EQ(ChangeType(out, VT_DISPATCH, back), S_OK);
        EXPECT_EQ(back.pdispVal(), disp.Get());
        ComPtr<IDispatch> slot;
        // The slot takes a reference of its own, which is why it has to be reset below before the
        // variants are the last holders.
        EXPECT_EQ(StoreByRef(Variant::RefDispatch(&slot), d), S_OK);
        EXPECT_EQ(slot, disp);
        obj.Reset();
        disp.Reset();
        slot.Reset();
        EXPECT_FALSE(destroyed) << "variants hold references";
        // out was declared before this scope and would keep the object alive beyond its end, so it
        // has to be emptied by hand for the check of destroyed to hold.
        out = Variant();
        back = Variant();
        d = Variant();
    }
    EXPECT_TRUE(destroyed);
}

TEST(ComText, Latin1AndWideStrings)
{
    // The length 5 is given because the text holds a zero byte, at which a plain C string would
    // end.
    const std::string bytes("A\xE4\xFF\x00z", 5);
    const std::u16string wide = Latin1ToU16(bytes);
    EXPECT_EQ(wide, std::u16string(u"A\u00e4\u00ff\0z", 5));
    EXPECT_EQ(U16ToLatin1(wide), bytes);
    // The euro sign and the emoji lie outside Latin-1. The emoji takes two UTF-16 units but gives
    // a single question mark, so the result has three characters and not four.
    EXPECT_EQ(U16ToLatin1(u"\u20ac1\U0001F600"), "?1?");
    // The literal is split before the e because C++ would read it as a further digit of the
    // hexadecimal escape.
    EXPECT_EQ(Utf8ToU16("Gr\xC3\xBC\xC3\x9F" "e"), u"Gr\u00fc\u00dfe");
}

namespace {

// An event sink that records what it receives; DISPID 1 refuses a resize
// and rewrites the width, as a host may.
class TSink final : public TComObject<IDispatch> {
public:
    // The identifier of the event interface. Being an IDispatch is not enough for a sink; it must
    // also answer to this identifier.
    static constexpr GUID kEvents = MakeGuid("{3B841538-F86C-4743-A11B-95A2E44BF99D}");
    std::vector<DISPID> ids;
    std::u16string text;

    HRESULT GetIDsOfNames(std::span<const std::u16string>, DISPID*) override { return E_NOTIMPL; }
    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, Variant*, EXCEPINFO*, UINT* argErr) override
    {
        EXPECT_EQ(flags, DISPATCH_METHOD);
        // Recorded before the arguments are checked, so a call that is then refused still counts
        // as delivered.
        ids.push_back(id);
        Variant v;
        if (id == 1) {
            // The count is checked first because rgvarg is indexed directly below.
            if (HRESULT hr = CheckArgs(params, 3); FAILED(hr))
                return hr;
            GetArg(params, 0, VT_I4, v, argErr);
            // Arguments lie in rgvarg last one first, whereas GetArg counts from the first. With
            // width, height and resize, the width is GetArg 0 but rgvarg[2], and the resize flag
            // is rgvarg[0]. Both are by-reference variants, so these stores change the variables
            // of the code that fired the event.
            StoreByRef(params->rgvarg[2], Variant::I4(v.lVal() + 1));
            StoreByRef(params->rgvarg[0], Variant::Bool(false));
        } else if (id == 4) {
            if (HRESULT hr = GetArg(params, 0, VT_BSTR, v, argErr); FAILED(hr))
                return hr;
            text = v.bstrVal();
        }
        return S_OK;
    }

protected:
    // Answers the event identifier with the dispatch pointer, since event interfaces have no
    // vtable of their own here. Without this override the connection point would turn the sink
    // away, as it does TCounter, which has IDispatch but not this identifier.
    void* QueryOther(REFIID iid) override { return iid == kEvents ? static_cast<IDispatch*>(this) : nullptr; }
};

} // namespace

TEST(ComConnectionPoint, OneSinkReceivesEventsByDispid)
{
    auto point = MakeCom<TEventSinkPoint>(TSink::kEvents);
    auto sink = MakeCom<TSink>();
    // The value 1 means the callback has not run. It differs from both a sink and null, so
    // connecting and disconnecting can be told apart from no call. It is compared and not
    // dereferenced.
    IDispatch* seen = reinterpret_cast<IDispatch*>(1);
    point->SetOnSinkChanged([&](IDispatch* s) { seen = s; });

    GUID iid;
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_EQ(iid, TSink::kEvents);
    // S_FALSE is a success code, so an owner can fire without first asking whether anyone listens.
    EXPECT_EQ(point->Fire(2), S_FALSE) << "no sink: dropped";

    bool destroyed = false;
    auto plain = MakeCom<TCounter>(&destroyed);
    DWORD cookie = 0;
    EXPECT_EQ(point->Advise(plain.As<IUnknown>().Get(), &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(point->Advise(sink.As<IUnknown>().Get(), &cookie), S_OK);
    EXPECT_NE(cookie, 0u);
    EXPECT_EQ(seen, static_cast<IDispatch*>(sink.Get()));
    DWORD second = 0;
    // A second connection is refused even for the same sink; the point holds one at a time.
    EXPECT_EQ(point->Advise(sink.As<IUnknown>().Get(), &second), CONNECT_E_ADVISELIMIT);

    std::int32_t width = 386, height = 240;
    VARIANT_BOOL resize = VARIANT_TRUE;
    // Listed in the order of the event's declaration; the sink finds them reversed in rgvarg. They
    // refer to the locals above, so what the sink stores is there when Fire returns: the width
    // goes from 386 to 387 and the height stays as it was.
    const Variant args[] = {Variant::RefI4(&width), Variant::RefI4(&height), Variant::RefBool(&resize)};
    EXPECT_EQ(point->Fire(1, args), S_OK);
    EXPECT_EQ(width, 387);
    EXPECT_EQ(height, 240);
    EXPECT_EQ(resize, VARIANT_FALSE);
    EXPECT_EQ(point->Fire(4, std::array{Variant::Bstr(u"Hallo \u00fc")}), S_OK);
    EXPECT_EQ(sink->text, u"Hallo \u00fc");
    // The result of the sink comes back through Fire. The sink had already noted the call, which
    // gives the second 4 in the list below; event 2 is missing there because nobody was connected
    // when it was fired.
    EXPECT_EQ(point->Fire(4), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ((sink->ids), (std::vector<DISPID>{1, 4, 4}));

    // A wrong cookie must leave the existing connection in place, which the next line proves by
    // ending it with the right one.
    EXPECT_EQ(point->Unadvise(cookie + 1), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    EXPECT_EQ(seen, nullptr);
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Fire(2), S_FALSE);

    // After the owner detaches, a host still holding the point changes nothing there.
    EXPECT_EQ(point->Advise(sink.As<IUnknown>().Get(), &cookie), S_OK);
    point->Detach();
    // Set back to the marker after Detach, so the last check shows that the late Unadvise did not
    // reach the callback.
    seen = reinterpret_cast<IDispatch*>(1);
    EXPECT_FALSE(point->Sink());
    EXPECT_EQ(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(seen, reinterpret_cast<IDispatch*>(1));
}

TEST_F(ComRegistry, WriteReadRemove)
{
    constexpr GUID other = MakeGuid("{25AFCD82-6663-41A3-A9D6-E8C5990BE8CE}");
    ClassRecord r;
    // An absent file means that nothing is registered, which differs from a file that is there but
    // cannot be read.
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_CLASSNOTREG) << "no file yet";
    EXPECT_NE(Utf8(ErrorMessage(REGDB_E_CLASSNOTREG)).find(kSomeId.ToString()), std::string::npos);

    ASSERT_EQ(WriteClassRecord(Record(kSomeId)), S_OK);
    ASSERT_EQ(WriteClassRecord(Record(other, "/usr/lib/other.so")), S_OK);
    ASSERT_EQ(ReadClassRecord(kSomeId, r), S_OK);
    // Built anew, so the values read are compared with the input and not with something the
    // registry calls could have touched.
    const ClassRecord want = Record(kSomeId);
    EXPECT_EQ(r.clsid, kSomeId);
    EXPECT_EQ(r.name, want.name);
    EXPECT_EQ(r.library, want.library);
    EXPECT_EQ(r.threadingModel, "Apartment");
    EXPECT_EQ(r.miscStatus, 0x32191u);
    EXPECT_EQ(r.typeLib, want.typeLib);
    EXPECT_EQ(r.typeLibVersion, "1.0");
    EXPECT_EQ(r.toolboxBitmap, want.toolboxBitmap);
    EXPECT_EQ(r.version, "1.0.2.0");

    // Rewriting replaces the entry in place of adding a second one.
    ASSERT_EQ(WriteClassRecord(Record(kSomeId, "/opt/new.ocx")), S_OK);
    EXPECT_EQ(ReadFile().count("Library=/opt/new.ocx"), 1);
    // The section header must not be repeated, as an older entry left in the file would compete
    // with the new one.
    EXPECT_EQ(ReadFile().count(QByteArray::fromStdString(kSomeId.ToString())), 1);

    EXPECT_EQ(RemoveClassRecord(kSomeId), S_OK);
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(RemoveClassRecord(kSomeId), S_OK) << "removing twice is fine";
    ASSERT_EQ(ReadClassRecord(other, r), S_OK) << "other entries survive";
    EXPECT_EQ(r.library, "/usr/lib/other.so");

    // A relative library path would depend on the current folder of whichever program loads it, so
    // it is refused.
    EXPECT_EQ(WriteClassRecord(Record(kSomeId, "relative/lib.ocx")), E_INVALIDARG);
    // The file holds one key per line, so a line break inside a value would turn its rest into a
    // second Library entry. The record is refused as a whole, and the read below finds no part of
    // it.
    EXPECT_EQ(WriteClassRecord(Record(kSomeId, "/a\nLibrary=/evil.so")), E_INVALIDARG);
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_CLASSNOTREG);
}

TEST_F(ComRegistry, HandWrittenEntriesAreRead)
{
    // Covers what an editor may leave behind: a comment, CRLF line ends, a lower case identifier,
    // blanks around key and value, and a key the reader does not know. The MiscStatus value is
    // hexadecimal with its prefix, and keys that are absent keep their empty defaults.
    WriteFile("; written by hand\r\n[{e7cce510-403c-4dcb-ab8d-a135f358bb9a}]\r\n  Library = /x/y.ocx \r\n"
              "MiscStatus=0x32191\r\nExtra=kept\r\n");
    ClassRecord r;
    ASSERT_EQ(ReadClassRecord(kSomeId, r), S_OK);
    EXPECT_EQ(r.library, "/x/y.ocx");
    EXPECT_EQ(r.miscStatus, 0x32191u);
    EXPECT_TRUE(r.typeLib.IsNull());
}

TEST_F(ComRegistry, DamagedFileGivesAClearErrorAndIsNotOverwritten)
{
    const QByteArray section = QByteArray::fromStdString("[" + kSomeId.ToString() + "]\n");
    struct Case {
        QByteArray text;
        bool wholeFile; // else only this class's entry is bad, and rewriting it repairs it
    };
    // The first five texts break the structure of the file: a key before a section, an unclosed
    // header, a line that is no key, control bytes, and two MiB of a single letter. The last three
    // are well formed but have a bad value or lack the library, so the damage stays within one
    // entry.
    const Case cases[] = {
        {"Library=/before/any/section.so\n", true},
        {"[{E7CCE510-403C-4DCB-AB8D-A135F358BB9A}\nLibrary=/x.so\n", true},
        {section + "just some words\n", true},
        {section + QByteArray("Library=/x.so\0\x01\x02", 16), true},
        {QByteArray(2 << 20, 'x'), true},
        {section + "Library=/x.so\nMiscStatus=lots\n", false},
        {section + "Library=/x.so\nTypeLib={nope}\n", false},
        {section + "Name=no library\n", false},
    };
    for (const Case& c : cases) {
        // Cut to 60 characters because one sample is two MiB long.
        SCOPED_TRACE(c.text.left(60).toStdString());
        WriteFile(c.text);
        ClassRecord r;
        EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_READREGDB);
        const std::string message = Utf8(ErrorMessage(REGDB_E_READREGDB));
        EXPECT_NE(message.find(path_), std::string::npos) << message;
        EXPECT_NE(message.find("damaged"), std::string::npos) << message;

        if (c.wholeFile) {
            // Rewriting a file whose structure is not understood would lose what could not be
            // parsed. Writing and removing are therefore both refused, and the bytes must be the
            // same afterwards.
            EXPECT_EQ(WriteClassRecord(Record(kSomeId)), REGDB_E_WRITEREGDB);
            EXPECT_NE(Utf8(ErrorMessage(REGDB_E_WRITEREGDB)).find("damaged"), std::string::npos);
            EXPECT_EQ(RemoveClassRecord(kSomeId), REGDB_E_WRITEREGDB);
            EXPECT_EQ(ReadFile(), c.text) << "left as it was";
        } else {
            // The entry is replaced as a whole, so its bad value goes with it and the class can be
            // read again.
            EXPECT_EQ(WriteClassRecord(Record(kSomeId)), S_OK);
            EXPECT_EQ(ReadClassRecord(kSomeId, r), S_OK);
        }
    }
}

TEST_F(ComRegistry, SomethingElseInPlaceOfTheFileIsReportedNotWaitedFor)
{
    // Opening a FIFO for reading normally waits until somebody opens it for writing. Nobody does
    // here, so a reader that did not look at the kind of file first would hang this test.
    ASSERT_EQ(mkfifo(path_.c_str(), 0600), 0);
    ClassRecord r;
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_READREGDB);
    EXPECT_NE(Utf8(ErrorMessage(REGDB_E_READREGDB)).find("not a regular file"), std::string::npos);
    EXPECT_EQ(WriteClassRecord(Record(kSomeId)), REGDB_E_WRITEREGDB);
    unlink(path_.c_str());
    ASSERT_EQ(mkdir(path_.c_str(), 0700), 0);
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_READREGDB);
    // A link to a missing target is reported as a read error and not as an empty registry, unlike
    // a path where there is nothing at all.
    ASSERT_EQ(symlink("/nonexistent/classes.ini", dir_.filePath("dangling.ini").toStdString().c_str()), 0);
    setenv("SKYLOOM_CLASS_REGISTRY", dir_.filePath("dangling.ini").toStdString().c_str(), 1);
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_READREGDB);
}

TEST(ComRegistryPath, FollowsXdgConfigHome)
{
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after the variable is
    // changed.
    const std::string keep = saved ? saved : "";
    unsetenv("SKYLOOM_CLASS_REGISTRY");
    setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
    EXPECT_EQ(ClassRegistryPath(), "/tmp/cfg/skyloom/classes.ini");
    // The XDG rules demand absolute paths, so a relative value is ignored and the folder under
    // HOME is used instead. The check is skipped where HOME is not set.
    setenv("XDG_CONFIG_HOME", "relative", 1);
    if (const char* home = std::getenv("HOME"); home && *home) {
        EXPECT_EQ(ClassRegistryPath(), std::string(home) + "/.config/skyloom/classes.ini");
    }
    setenv("SKYLOOM_CLASS_REGISTRY", "/tmp/test/classes.ini", 1);
    EXPECT_EQ(ClassRegistryPath(), "/tmp/test/classes.ini");
    unsetenv("SKYLOOM_CLASS_REGISTRY");
    // A variable that was not set is removed again, as an empty one would not be the same for
    // other code.
    saved ? setenv("XDG_CONFIG_HOME", keep.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
}

// A user's registry and two machine-wide folders, as a package installs them.
class ComMachineRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir_.isValid());
        // Variables that are not set leave no entry in saved_, so TearDown can tell them from
        // empty ones.
        for (const char* name : {"SKYLOOM_CLASS_REGISTRY", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"})
            if (const char* v = std::getenv(name))
                saved_.emplace_back(name, v);
        unsetenv("SKYLOOM_CLASS_REGISTRY");
        setenv("XDG_CONFIG_HOME", dir_.filePath("user").toStdString().c_str(), 1);
        // A relative folder is not a place to look.
        setenv("XDG_DATA_DIRS", (Dir("local") + ":share:" + Dir("usr") + "/").c_str(), 1);
        ClearErrorInfo();
    }
    void TearDown() override
    {
        // Everything is removed first and then the saved values are put back, so a variable that
        // was absent before the test is absent after it.
        for (const char* name : {"SKYLOOM_CLASS_REGISTRY", "XDG_CONFIG_HOME", "XDG_DATA_DIRS"})
            unsetenv(name);
        for (const auto& [name, value] : saved_)
            setenv(name.c_str(), value.c_str(), 1);
    }

    std::string Dir(const char* name) { return dir_.filePath(name).toStdString(); }
    std::string User() { return Dir("user") + "/skyloom/classes.ini"; }
    std::string Local() { return Dir("local") + "/skyloom/classes.ini"; }
    std::string Usr() { return Dir("usr") + "/skyloom/classes.ini"; }
    // Creates the parent folders first, since opening a QFile does not. It returns nothing because
    // ASSERT_TRUE needs a void function.
    static void Put(const std::string& path, const QByteArray& text)
    {
        QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
        QFile f(QString::fromStdString(path));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    static QByteArray Entry(const GUID& clsid, const char* library)
    {
        return QByteArray::fromStdString("[" + clsid.ToString() + "]\nLibrary=") + library + "\n";
    }
    static QByteArray Get(const std::string& path)
    {
        QFile f(QString::fromStdString(path));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Gives the library path, or the error text in parentheses when the lookup fails. A failed
    // comparison then prints why the class was not found.
    static std::string Library(const GUID& clsid)
    {
        ClassRecord r;
        return ReadClassRecord(clsid, r) == S_OK ? r.library : "(" + Utf8(ErrorMessage(REGDB_E_CLASSNOTREG)) + ")";
    }

    QTemporaryDir dir_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(ComMachineRegistry, UserEntriesComeFirstThenEachMachineFolderInOrder)
{
    constexpr GUID other = MakeGuid("{25AFCD82-6663-41A3-A9D6-E8C5990BE8CE}");
    constexpr GUID third = MakeGuid("{0B9F6C21-3A55-4D8E-9E61-5C1D2B7A4F10}");
    EXPECT_EQ(MachineClassRegistryPaths(), (std::vector<std::string>{Local(), Usr()}));
    // The usr folder describes three classes and the local one repeats a single one of them with
    // another path. The lookups can thus tell a hit in the first folder from falling through to
    // the second.
    Put(Usr(), Entry(kSomeId, "/usr/lib/skyloom/a.ocx") + Entry(other, "/usr/lib/skyloom/b.ocx")
                   + Entry(third, "/usr/lib/skyloom/c.ocx"));
    Put(Local(), Entry(other, "/usr/local/lib/skyloom/b.ocx"));
    // Kept to compare with the file at the end, after the user's registrations have been written
    // and removed.
    const QByteArray machine = Get(Usr());

    EXPECT_EQ(Library(kSomeId), "/usr/lib/skyloom/a.ocx") << "any user finds the machine's classes";
    EXPECT_EQ(Library(other), "/usr/local/lib/skyloom/b.ocx") << "the earlier folder wins";

    // Registering writes the user's file alone, and the user's entry wins.
    ClassRecord r;
    r.clsid = kSomeId;
    r.library = "/home/me/build/a.ocx";
    ASSERT_EQ(WriteClassRecord(r), S_OK);
    EXPECT_EQ(Library(kSomeId), "/home/me/build/a.ocx");
    EXPECT_EQ(Library(third), "/usr/lib/skyloom/c.ocx") << "classes the user did not register still resolve";
    EXPECT_TRUE(Get(User()).contains("Library=/home/me/build/a.ocx"));

    // Unregistering takes back the user's entry only; the machine's shows again.
    ASSERT_EQ(RemoveClassRecord(kSomeId), S_OK);
    // The user never registered this class. Removing it succeeds without effect, and the machine's
    // entry still resolves below.
    ASSERT_EQ(RemoveClassRecord(third), S_OK);
    EXPECT_EQ(Library(kSomeId), "/usr/lib/skyloom/a.ocx");
    EXPECT_EQ(Library(third), "/usr/lib/skyloom/c.ocx");
    EXPECT_EQ(Get(Usr()), machine) << "the machine's file is never written";

    // A private registry stands alone.
    setenv("SKYLOOM_CLASS_REGISTRY", Dir("private.ini").c_str(), 1);
    // With the variable set, the machine folders drop out of the search entirely, so even a class
    // they do list is reported as not registered.
    EXPECT_TRUE(MachineClassRegistryPaths().empty());
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_CLASSNOTREG);
}

TEST_F(ComMachineRegistry, NotRegisteredNamesEveryFileAndDamageIsReportedWhereItIsMet)
{
    constexpr GUID other = MakeGuid("{25AFCD82-6663-41A3-A9D6-E8C5990BE8CE}");
    ClassRecord r;
    EXPECT_EQ(ReadClassRecord(kSomeId, r), REGDB_E_CLASSNOTREG);
    const std::string message = Utf8(ErrorMessage(REGDB_E_CLASSNOTREG));
    // The message lists the places searched in full, although none of these files exists yet.
    for (const std::string& path : {User(), Local(), Usr()})
        EXPECT_NE(message.find(path), std::string::npos) << message;

    Put(User(), Entry(kSomeId, "/home/me/a.ocx"));
    Put(Local(), "no section here\n");
    Put(Usr(), Entry(other, "/usr/lib/skyloom/b.ocx"));
    // The search ends at the first hit, so the damaged local file is not reached for this class.
    EXPECT_EQ(Library(kSomeId), "/home/me/a.ocx") << "found before the damaged file";
    // The user's file lacks this class, so the search goes on to the damaged local file and stops
    // there with an error. The usr folder does have a valid entry, but using it would hide that an
    // earlier one could not be read.
    EXPECT_EQ(ReadClassRecord(other, r), REGDB_E_READREGDB) << "a damaged machine file is not skipped";
    EXPECT_NE(Utf8(ErrorMessage(REGDB_E_READREGDB)).find(Local()), std::string::npos);

    // The machine's entry for the class itself damaged: reported, not passed over.
    Put(Local(), QByteArray::fromStdString("[" + other.ToString() + "]\nName=no library\n"));
    EXPECT_EQ(ReadClassRecord(other, r), REGDB_E_READREGDB);
    EXPECT_NE(Utf8(ErrorMessage(REGDB_E_READREGDB)).find(Local()), std::string::npos);
}

TEST(ComRegistryPath, MachineFoldersFollowXdgDataDirs)
{
    const char* saved = std::getenv("XDG_DATA_DIRS");
    const std::string keep = saved ? saved : "";
    unsetenv("SKYLOOM_CLASS_REGISTRY");
    unsetenv("XDG_DATA_DIRS");
    const std::vector<std::string> standard{"/usr/local/share/skyloom/classes.ini", "/usr/share/skyloom/classes.ini"};
    EXPECT_EQ(MachineClassRegistryPaths(), standard);
    // An empty variable counts as not set and gives the standard folders.
    setenv("XDG_DATA_DIRS", "", 1);
    EXPECT_EQ(MachineClassRegistryPaths(), standard);
    // Empty parts and the relative one are dropped, which leaves /opt/x as the single folder.
    setenv("XDG_DATA_DIRS", "::/opt/x::rel/dir", 1);
    EXPECT_EQ(MachineClassRegistryPaths(), std::vector<std::string>{"/opt/x/skyloom/classes.ini"});
    saved ? setenv("XDG_DATA_DIRS", keep.c_str(), 1) : unsetenv("XDG_DATA_DIRS");
}

// Loads the real test module and has it write its entries into the temporary registry, so creation
// runs the whole way from registry lookup to class factory. The base SetUp must come first, or the
// module would register itself in the user's own file. The module pointer is borrowed and not
// released here.
class ComCreation : public ComRegistry {
protected:
    void SetUp() override
    {
        ComRegistry::SetUp();
        ASSERT_EQ(LoadServerModule(TEST_COM_SERVER, &module_), S_OK) << Utf8(ErrorMessage(CO_E_DLLNOTFOUND));
        // The entry points are looked up by name at run time, so they are checked for null before
        // they are called.
        ASSERT_TRUE(module_->registerServer && module_->unregisterServer && module_->canUnloadNow);
        ASSERT_EQ(module_->registerServer(), S_OK);
    }
    const ServerModule* module_ = nullptr;
};

TEST_F(ComCreation, CreatesByClassIdentifierAndCallsEarlyAndLateBound)
{
    ClassRecord r;
    ASSERT_EQ(ReadClassRecord(testcom::CLSID_TestObject, r), S_OK);
    EXPECT_EQ(r.library, module_->path) << "the module registers its own absolute path";

    ComPtr<testcom::ITestObject> obj;
    ASSERT_EQ(CoCreateInstance(testcom::CLSID_TestObject, obj), S_OK);
    ASSERT_TRUE(obj);
    // S_FALSE means the module must stay loaded, as its code is still needed by obj. The same call
    // gives S_OK at the end of the test, once the last reference is gone.
    EXPECT_EQ(module_->canUnloadNow(), S_FALSE) << "an object is alive";

    std::int32_t sum = 0;
    EXPECT_EQ(obj->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    // The module's error message reaches the host thread's error information.
    EXPECT_EQ(obj->Fail(u"Port 9 does not exist"), E_INVALIDARG);
    EXPECT_EQ(Utf8(ErrorMessage(E_INVALIDARG)), "Port 9 does not exist");

    IDispatch* disp = obj.Get();
    Variant v;
    // The value goes in with 16 bits and comes out as VT_I4, so the property converts what it is
    // given to its own type.
    EXPECT_EQ(DispPutProperty(disp, 1, Variant::I2(-12)), S_OK);
    EXPECT_EQ(DispGetProperty(disp, 1, v), S_OK);
    EXPECT_EQ(v.vt(), VT_I4);
    EXPECT_EQ(v.lVal(), -12);
    EXPECT_EQ(DispPutProperty(disp, 1, Variant::Bstr(u"x")), DISP_E_TYPEMISMATCH);
    // The unsigned 7 is converted to the parameter's type before the addition, giving 5 + 7 = 12.
    EXPECT_EQ(DispCallMethod(disp, 2, std::array{Variant::I4(5), Variant::UI2(7)}, &v), S_OK);
    EXPECT_EQ(v.lVal(), 12);
    EXPECT_EQ(DispCallMethod(disp, 2, std::array{Variant::I4(5)}, &v), DISP_E_BADPARAMCOUNT);
    EXPECT_EQ(DispCallMethod(disp, 99), DISP_E_MEMBERNOTFOUND);
    EXPECT_EQ(DispCallMethod(disp, 3, std::array{Variant::Bstr(u"Cannot create \u00c4.bmp")}), E_INVALIDARG);
    EXPECT_EQ(Utf8(ErrorMessage(E_INVALIDARG)), "Cannot create \u00c4.bmp");
    DISPID ids[2];
    const std::u16string names[] = {u"Add", u"Nope"};
    // One unknown name makes the whole call fail, yet the identifier of the known name is still
    // filled in.
    EXPECT_EQ(disp->GetIDsOfNames(names, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], 2);

    // A put by hand: the value must come as the named DISPID_PROPERTYPUT argument.
    Variant arg = Variant::I4(3);
    // The fields are the arguments, the identifiers of the named arguments and the two counts.
    // With zero named arguments the value is merely positional, and the put is refused although
    // the number of arguments is right.
    DISPPARAMS positional{&arg, nullptr, 1, 0};
    EXPECT_EQ(disp->Invoke(1, DISPATCH_PROPERTYPUT, &positional, nullptr, nullptr, nullptr), DISP_E_BADPARAMCOUNT);
    // Starts at 99 so that the 0 checked below must have been written by the call; it is the index
    // of the bad argument in rgvarg.
    UINT argErr = 99;
    Variant bad = Variant::Bstr(u"3");
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&bad, &named, 1, 1};
    EXPECT_EQ(disp->Invoke(1, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, &argErr), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(argErr, 0u);

    obj.Reset();
    EXPECT_EQ(module_->canUnloadNow(), S_OK);
}

TEST_F(ComCreation, FailuresNameTheClassOrTheFile)
{
    ComPtr<IUnknown> obj;
    EXPECT_EQ(CoCreateInstance(kSomeId, obj), REGDB_E_CLASSNOTREG);
    EXPECT_NE(Utf8(ErrorMessage(REGDB_E_CLASSNOTREG)).find("not registered"), std::string::npos);

    // This class gets past the registry lookup, and the module then declines to provide a class
    // object for it. The text checked is the one that goes with the module's refusal.
    EXPECT_EQ(CoCreateInstance(testcom::CLSID_NotServed, obj), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_NE(Utf8(ErrorMessage(CLASS_E_CLASSNOTAVAILABLE)).find("serves only the test object"), std::string::npos);

    const std::string missing = dir_.filePath("gone.ocx").toStdString();
    QFile text(dir_.filePath("text.ocx"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a library\n");
    // Closed before use, so the text is on disk when the loader opens the file.
    text.close();
    struct Case {
        std::string library;
        HRESULT hr;
        std::string fragment;
    };
    // Three ways to fail after the lookup: no file, a file that is not a library, and a library
    // that lacks the entry point for class objects. The messages name the file in the first two
    // cases and the absent function in the third.
    const Case cases[] = {
        {missing, CO_E_DLLNOTFOUND, "gone.ocx"},
        {text.fileName().toStdString(), CO_E_DLLNOTFOUND, "text.ocx"},
        {TEST_COM_NOTASERVER, CO_E_ERRORINDLL, "DllGetClassObject"},
    };
    for (const auto& c : cases) {
        ClassRecord r = Record(kSomeId, c.library);
        // The same class is registered again on each pass, replacing the entry of the case before.
        ASSERT_EQ(WriteClassRecord(r), S_OK);
        EXPECT_EQ(CoCreateInstance(kSomeId, obj), c.hr) << c.library;
        const std::string message = Utf8(ErrorMessage(c.hr));
        EXPECT_NE(message.find(c.fragment), std::string::npos) << message;
        EXPECT_FALSE(obj);
    }

    ASSERT_EQ(module_->unregisterServer(), S_OK);
    EXPECT_EQ(CoCreateInstance(testcom::CLSID_TestObject, obj), REGDB_E_CLASSNOTREG);
    ClassRecord r;
    EXPECT_EQ(ReadClassRecord(kSomeId, r), S_OK) << "unregistering removes only the module's classes";
}

TEST_F(ComCreation, LoadsEachModuleOnce)
{
    const ServerModule* again = nullptr;
    // Spells the path of the loaded module differently, with a "/./" in it. Comparing the text
    // alone would take it for a second module, so the path has to be resolved before the lookup.
    const std::string dotted = QFileInfo(TEST_COM_SERVER).absolutePath().toStdString() + "/./"
                             + QFileInfo(TEST_COM_SERVER).fileName().toStdString();
    ASSERT_EQ(LoadServerModule(dotted, &again), S_OK);
    EXPECT_EQ(again, module_);
}

namespace {

// The stored state of the camera panel in the main form, byte for byte.
const std::string kPanelState = std::string("TPF0\x0ATOCPixwell\x00", 16)
                              + std::string("\x04Left\x02\x02", 7)
                              + std::string("\x03Top\x02\x1C", 6)
                              + std::string("\x05Width\x03\x82\x01", 9)
                              + std::string("\x06Height\x03\xF0\x00", 10)
                              + std::string("\x0A" "BevelInner\x07\x09" "bvLowered", 22)
                              + std::string("\x00\x00", 2);

} // namespace

TEST(ComStream, ReadsTheStoredPanelState)
{
    // Guards the explicit lengths of the pieces above: 16 + 7 + 6 + 9 + 10 + 22 + 2 = 72. A wrong
    // length would drop or add bytes without a compiler error in some cases.
    ASSERT_EQ(kPanelState.size(), 72u);
    const StreamObject obj = ReadComponentStream(kPanelState);
    EXPECT_EQ(obj.className, "TOCPixwell");
    EXPECT_EQ(obj.name, "");
    ASSERT_EQ(obj.properties.size(), 5u);
    EXPECT_EQ(obj.properties[0].name, "Left");
    EXPECT_EQ(obj.Find("Left")->type, StreamValueType::Int8);
    EXPECT_EQ(obj.Find("Left")->integer, 2);
    EXPECT_EQ(obj.Find("Top")->integer, 28);
    EXPECT_EQ(obj.Find("Width")->type, StreamValueType::Int16);
    // Numbers are stored low byte first: 82 01 is 0x0182, which is 386.
    EXPECT_EQ(obj.Find("Width")->integer, 386);
    EXPECT_EQ(obj.Find("Height")->integer, 240);
    EXPECT_EQ(obj.Find("BevelInner")->type, StreamValueType::Ident);
    EXPECT_EQ(obj.Find("BevelInner")->text, "bvLowered");
    EXPECT_EQ(obj.Find("BevelOuter"), nullptr);
    EXPECT_TRUE(obj.children.empty());
    EXPECT_EQ(WriteComponentStream(obj), kPanelState) << "written back byte for byte";
}

TEST(ComStream, RoundTripOfEveryValueType)
{
    StreamObject child{"TLabel", "Caption1", {{"Caption", StreamValue::Str("K\xE4mera")}}, {}};
    // Int chooses the storage type by range, so the values sit around the limits: -129 no longer
    // fits one byte and becomes Int16, and 40000 exceeds 32767 and becomes Int32. The hint of 300
    // characters is too long for a one-byte length and becomes an LString. The caption holds a
    // zero byte, which must not end it.
    StreamObject obj{"TOCPixwell", "PixwellCtrl",
                     {{"Left", StreamValue::Int(-128)},
                      {"Tag", StreamValue::Int(-129)},
                      {"Width", StreamValue::Int(32767)},
                      {"Color", StreamValue::Int(std::int32_t(0x8000000F))},
                      {"Big", StreamValue::Int(40000)},
                      {"Caption", StreamValue::Str(std::string("a\0b", 3))},
                      {"Hint", StreamValue::Str(std::string(300, 'h'))},
                      {"BevelOuter", StreamValue::Ident("bvRaised")},
                      {"Font.Style", StreamValue::Set({"fsBold", "fsItalic"})},
                      {"Anchors", StreamValue::Set({})},
                      {"Visible", StreamValue::Bool(true)},
                      {"AutoSize", StreamValue::Bool(false)}},
                     {child, StreamObject{"TPanel", "Inner", {}, {child}}}};
    const std::string bytes = WriteComponentStream(obj);
    const StreamObject back = ReadComponentStream(bytes);
    EXPECT_EQ(back, obj);
    EXPECT_EQ(back.Find("Tag")->type, StreamValueType::Int16);
    EXPECT_EQ(back.Find("Big")->type, StreamValueType::Int32);
    EXPECT_EQ(back.Find("Hint")->type, StreamValueType::LString);
    EXPECT_TRUE(back.Find("Visible")->boolean());
    EXPECT_EQ(back.children[1].children[0].Find("Caption")->text, "K\xE4mera");

    // What was read writes back the same: wide tags for small values, an
    // LString of a few bytes, the flags prefix, class names that need one.
    const std::string wide = std::string("TPF0\xF0\x01T\x00", 8) + std::string("\x01" "A\x03\x05\x00", 5)
                           + std::string("\x01" "B\x04\x05\x00\x00\x00", 7)
                           + std::string("\x01" "C\x0C\x02\x00\x00\x00hi", 9) + std::string("\x00", 1)
                           + std::string("\xF0\x00\x00\x00\x00", 5) + std::string("\xF0\xF5", 2)
                           + std::string(0xF5, 'L') + std::string("\x00\x00\x00\x00", 4);
    // A and B hold a small 5 in wider types, and C holds two characters as an LString. These types
    // are kept, since choosing the shortest form again would change the stored bytes.
    const StreamObject w = ReadComponentStream(wide);
    EXPECT_EQ(w.Find("A")->type, StreamValueType::Int16);
    EXPECT_EQ(w.Find("C")->type, StreamValueType::LString);
    ASSERT_EQ(w.children.size(), 2u);
    EXPECT_EQ(w.children[0].className, "");
    EXPECT_EQ(w.children[1].className.size(), 0xF5u);
    // Index 4 is the flags byte right after the signature, which carries no flags and is not
    // needed for a class named T. Both children keep theirs: a bare zero length would end the
    // child list, and a length of 0xF5 would itself be taken for a flags byte.
    EXPECT_EQ(WriteComponentStream(w), std::string(wide).erase(4, 1)) << "only the empty root prefix goes";
    EXPECT_EQ(ReadComponentStream(WriteComponentStream(w)), w);

    // Names have a one-byte length, so 256 characters cannot be written. An empty property name is
    // refused because its zero length would read as the end of the property list.
    EXPECT_THROW(WriteComponentStream(StreamObject{std::string(256, 'T'), "", {}, {}}), StreamError);
    EXPECT_THROW(WriteComponentStream(StreamObject{"T", "", {{"", StreamValue::Int(1)}}, {}}), StreamError);

    // Found by fuzzing: a child without a class name, nested in one whose
    // name starts with a flags prefix, must not end the child list when written.
    const std::string fuzzed = QByteArray::fromHex(
        "545046300a544f43315069000078770100020202020202020202020202020202020202020202020202020002040004"
        "010000000202020202020202020200fe0400040100000000000000655031").toStdString();
    const StreamObject f = ReadComponentStream(fuzzed);
    ASSERT_EQ(f.children.size(), 1u);
    ASSERT_EQ(f.children[0].children.size(), 1u);
    EXPECT_EQ(f.children[0].children[0].className, "");
    // The output is not compared with the input bytes, which may differ in form. What counts is
    // that it reads back as the same object and that writing it again changes nothing.
    const std::string once = WriteComponentStream(f);
    EXPECT_EQ(ReadComponentStream(once), f);
    EXPECT_EQ(WriteComponentStream(ReadComponentStream(once)), once);
}

TEST(ComStream, DamagedInputIsRefusedWithAnOffset)
{
    // Every cut of the stored state is truncated somewhere.
    for (std::size_t n = 0; n < kPanelState.size(); ++n)
        EXPECT_THROW(ReadComponentStream(std::string_view(kPanelState).substr(0, n)), StreamError) << n;

    std::string badTag = kPanelState;
    // The header takes 16 bytes and the name with its length 5, so the type tag of Left is at
    // index 21. The message must give that offset.
    badTag[21] = '\x05'; // Left as an extended float
    try {
        ReadComponentStream(badTag);
        // Reached when no exception was thrown; otherwise the test would pass without having
        // checked anything.
        ADD_FAILURE() << "accepted an unknown tag";
    } catch (const StreamError& e) {
        EXPECT_NE(std::string(e.what()).find("offset 21"), std::string::npos) << e.what();
    }
    EXPECT_THROW(ReadComponentStream("TPF1" + kPanelState.substr(4)), StreamError);

    // Children nested without end must not exhaust the stack.
    std::string deep = "TPF0";
    // Each round adds class T, an empty name and an empty property list but does not close the
    // list of children, so the next object lies inside this one. A reader that recursed without a
    // limit would go 100000 levels deep before it noticed that the input ends.
    for (int i = 0; i < 100000; ++i)
        deep += std::string("\x01T\x00\x00", 4);
    EXPECT_THROW(ReadComponentStream(deep), StreamError);
}

// A minimal in-process server: one class, registered and created the way
// the control library is.
#include "tests/platform/com/TestServer.h"

#include "platform/com/Registry.h"
#include "platform/com/Server.h"

using namespace testcom;

namespace {

// The object answers both direct calls and Invoke. Invoke does its own addition and error return
// instead of calling Add and Fail, so a change to either must be made in both places. Value has no
// direct method and is reached only through Invoke.
class TTestObject final : public TComObject<ITestObject> {
public:
    HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) override
    {
        if (!sum)
            return E_POINTER;
        *sum = a + b;
        return S_OK;
    }
    HRESULT Fail(const std::u16string& message) override { return ReturnError(E_INVALIDARG, message); }

    // The ids given here must match the cases in Invoke. The comparison is exact, so "value" is
    // unknown.
    HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) override
    {
        HRESULT hr = S_OK;
        for (std::size_t i = 0; i < names.size(); ++i) {
            ids[i] = names[i] == u"Value" ? 1 : names[i] == u"Add" ? 2 : names[i] == u"Fail" ? 3 : DISPID_UNKNOWN;
            // The loop goes on after an unknown name, so every slot is filled: {"Add", "Foo"}
            // gives 2 and DISPID_UNKNOWN, and the call returns DISP_E_UNKNOWNNAME.
            if (ids[i] == DISPID_UNKNOWN)
                hr = DISP_E_UNKNOWNNAME;
        }
        return hr;
    }

    HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, Variant* result, EXCEPINFO* excep,
                   UINT* argErr) override
    {
        Variant a, b;
        HRESULT hr = S_OK;
        switch (id) {
        case 1:
            // The flags are tested as bits and the get comes first, so a call with both
            // DISPATCH_METHOD and DISPATCH_PROPERTYGET reads the value.
            if (flags & DISPATCH_PROPERTYGET) {
                if (FAILED(hr = CheckArgs(params, 0)))
                    return hr;
                if (result)
                    *result = Variant::I4(value_);
                return S_OK;
            }
            if (flags & DISPATCH_PROPERTYPUT) {
                if (FAILED(hr = CheckArgs(params, 0)) || FAILED(hr = GetPutValue(params, VT_I4, a, argErr)))
                    return hr;
                // Reached only once the argument checks have passed, so a failed put keeps the old
                // value.
                value_ = a.lVal();
                return S_OK;
            }
            break;
        case 2:
            if (!(flags & DISPATCH_METHOD))
                break;
            if (FAILED(hr = CheckArgs(params, 2)) || FAILED(hr = GetArg(params, 0, VT_I4, a, argErr))
                || FAILED(hr = GetArg(params, 1, VT_I4, b, argErr)))
                return hr;
            if (result)
                *result = Variant::I4(a.lVal() + b.lVal());
            return S_OK;
        case 3:
            if (!(flags & DISPATCH_METHOD))
                break;
            if (FAILED(hr = CheckArgs(params, 1)) || FAILED(hr = GetArg(params, 0, VT_BSTR, a, argErr)))
                return hr;
            return DispatchError(excep, E_INVALIDARG, a.bstrVal());
        }
        // An unknown id and a known id called with the wrong flags both end here.
        return DISP_E_MEMBERNOTFOUND;
    }

private:
    std::int32_t value_ = 0;
};

ClassRecord Record(const GUID& clsid)
{
    ClassRecord r;
    r.clsid = clsid;
    r.name = "Test Object";
    // The address of a function in this module finds the path, so none is hard-coded. It must be
    // set before toolboxBitmap, which is built from it.
    r.library = ModulePathOf(reinterpret_cast<const void*>(&DllGetClassObject));
    r.miscStatus = 0x32191;
    r.typeLibVersion = "1.0";
    r.toolboxBitmap = r.library + ",1";
    r.version = "1.0.0.0";
    return r;
}

} // namespace

SKYLOOM_COM_EXPORT HRESULT DllGetClassObject(const GUID& clsid, const GUID& iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // CLSID_NotServed is registered below but refused here, with the output already null.
    if (clsid != CLSID_TestObject)
        return ReturnError(CLASS_E_CLASSNOTAVAILABLE, u"This module serves only the test object");
    auto factory = MakeCom<TClassFactory>([](REFIID iid, void** out) {
        return MakeCom<TTestObject>()->QueryInterface(iid, out);
    });
    return factory->QueryInterface(iid, ppv);
}

SKYLOOM_COM_EXPORT HRESULT DllCanUnloadNow() { return ServerCanUnloadNow(); }

SKYLOOM_COM_EXPORT HRESULT DllRegisterServer()
{
    // Stops at the first failure; a record already written stays.
    for (const GUID& clsid : {CLSID_TestObject, CLSID_NotServed})
        if (HRESULT hr = WriteClassRecord(Record(clsid)); FAILED(hr))
            return hr;
    return S_OK;
}

SKYLOOM_COM_EXPORT HRESULT DllUnregisterServer()
{
    HRESULT result = S_OK;
    // Tries both classes even if one fails, and returns the last failure.
    for (const GUID& clsid : {CLSID_TestObject, CLSID_NotServed})
        if (HRESULT hr = RemoveClassRecord(clsid); FAILED(hr))
            result = hr;
    return result;
}

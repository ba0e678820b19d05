// The library's entry points: the class factory, whether the library may
// unload, and its registration: the control class with its ProgIDs, the
// type library (1.0 and 1.1) and its interfaces, per machine or, where that
// cannot be written, per user.
#include "PixwellControl_h.h"
#include "control/win32/PixwellObject.h"
#include "platform/win32/Shutdown.h"
#include "platform/win32com/ClassFactory.h"
#include "platform/win32com/ErrorInfo.h"
#include "platform/win32com/Registration.h"
#include "platform/win32com/TypeLibrary.h"

#include <cwctype>
#include <string>
#include <vector>

using namespace win32com;

namespace {

constexpr wchar_t kClassName[] = L"Pixwell Control";
constexpr wchar_t kProgId[] = L"PixwellControl.Pixwell.1";
constexpr wchar_t kIndependentProgId[] = L"PixwellControl.Pixwell";
constexpr wchar_t kMiscStatus[] = L"205201";   // 0x32191
// The standard marshalers: dual interfaces through their type library,
// dispinterfaces as plain IDispatch.
constexpr wchar_t kOleAutomationMarshaler[] = L"{00020424-0000-0000-C000-000000000046}";
constexpr wchar_t kDispatchMarshaler[] = L"{00020420-0000-0000-C000-000000000046}";

#ifdef _WIN64
constexpr wchar_t kPlatform[] = L"win64";
#else
constexpr wchar_t kPlatform[] = L"win32";
#endif

std::wstring Directory(const std::wstring& path)
{
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// Every key and value this library writes, parents before children.
std::vector<TRegKey> RegistryEntries()
{
    const std::wstring module = ModulePath();
    const std::wstring clsid = L"CLSID\\" + GuidText(CLSID_Pixwell);
    const std::wstring libid = GuidText(LIBID_PixwellControl);
    std::vector<TRegKey> keys = {
        {clsid, {{L"", kClassName}}},
        {clsid + L"\\InprocServer32", {{L"", module}, {L"ThreadingModel", L"Apartment"}}},
        {clsid + L"\\Control", {}},
        {clsid + L"\\MiscStatus", {{L"", kMiscStatus}}},
        {clsid + L"\\MiscStatus\\1", {{L"", kMiscStatus}}},
        {clsid + L"\\ToolboxBitmap32", {{L"", module + L", 1"}}},
        {clsid + L"\\TypeLib", {{L"", libid}}},
        {clsid + L"\\Version", {{L"", L"1.0"}}},
        {clsid + L"\\ProgID", {{L"", kProgId}}},
        {clsid + L"\\VersionIndependentProgID", {{L"", kIndependentProgId}}},
        {kProgId, {{L"", kClassName}}},
        {std::wstring(kProgId) + L"\\CLSID", {{L"", GuidText(CLSID_Pixwell)}}},
        {kIndependentProgId, {{L"", kClassName}}},
        {std::wstring(kIndependentProgId) + L"\\CLSID", {{L"", GuidText(CLSID_Pixwell)}}},
        {std::wstring(kIndependentProgId) + L"\\CurVer", {{L"", kProgId}}},
    };
    // The two versions of the type library; the 1.1 one is resource 2.
    struct Version {
        const wchar_t* number;
        int resource;
    };
    for (const Version& v : {Version {L"1.0", 1}, Version {L"1.1", 2}}) {
        const std::wstring base = L"TypeLib\\" + libid;
        const std::wstring ver = base + L"\\" + v.number;
        keys.push_back({base, {}});
        keys.push_back({ver, {{L"", L"PixwellControl Library"}}});
        keys.push_back({ver + L"\\0", {}});
        keys.push_back({ver + L"\\0\\" + kPlatform, {{L"", TypeLibResourcePath(v.resource)}}});
        // LIBFLAG_FCONTROL
        keys.push_back({ver + L"\\FLAGS", {{L"", L"2"}}});
        keys.push_back({ver + L"\\HELPDIR", {{L"", Directory(module)}}});
    }
    struct Interface {
        const IID* iid;
        const wchar_t* name;
        const wchar_t* marshaler;
        const wchar_t* version;
    };
    for (const Interface& i : {Interface {&IID_IPixwell, L"IPixwell", kOleAutomationMarshaler, L"1.0"},
                               Interface {&DIID_IPixwellEvents, L"IPixwellEvents", kDispatchMarshaler, L"1.0"},
                               Interface {&IID_IPixwellPicture, L"IPixwellPicture", kOleAutomationMarshaler, L"1.1"},
                               Interface {&DIID_IPixwellPictureEvents, L"IPixwellPictureEvents", kDispatchMarshaler,
                                          L"1.1"}}) {
        const std::wstring key = L"Interface\\" + GuidText(*i.iid);
        keys.push_back({key, {{L"", i.name}}});
        keys.push_back({key + L"\\ProxyStubClsid", {{L"", i.marshaler}}});
        keys.push_back({key + L"\\ProxyStubClsid32", {{L"", i.marshaler}}});
        keys.push_back({key + L"\\TypeLib", {{L"", libid}, {L"Version", i.version}}});
    }
    return keys;
}

HRESULT Register(TClassesRoot root)
{
    // Both type libraries must load before anything points at them.
    if (!ModuleTypeLib(1) || !ModuleTypeLib(2))
        return ReturnError(TYPE_E_CANTLOADLIBRARY, L"Cannot load the type library from " + ModulePath(), IID_NULL,
                           TPixwell::Source);
    HRESULT hr = WriteRegKeys(root, RegistryEntries());
    if (FAILED(hr)) {
        RemoveRegKeys(root, RegistryEntries());
        return hr;
    }
    return S_OK;
}

bool IsUser(LPCWSTR cmdline)
{
    if (!cmdline)
        return false;
    std::wstring s(cmdline);
    for (wchar_t& c : s)
        c = static_cast<wchar_t>(std::towlower(c));
    return s == L"user";
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        SetModuleHandle(module);
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_Pixwell)
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) TClassFactory(&TPixwell::Create);
    if (!factory)
        return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(iid, ppv);
    factory->Release();
    return hr;
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow()
{
    if (ModuleInUse())
        return S_FALSE;
    // The last object is gone: the shared link goes too (the port closes),
    // here on the host's thread, since the loader's detach may wait for nothing.
    platform::win32::RunShutdownRoutines();
    return S_OK;
}

// Per machine where the machine's classes can be written, else per user.
extern "C" HRESULT STDAPICALLTYPE DllRegisterServer()
{
    return Register(WritableClassesRoot());
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer()
{
    return RemoveRegKeys(WritableClassesRoot(), RegistryEntries());
}

// regsvr32 /n /i:user registers for the current user only (and /u removes it).
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR cmdline)
{
    const TClassesRoot root = IsUser(cmdline) ? TClassesRoot::User : WritableClassesRoot();
    return install ? Register(root) : RemoveRegKeys(root, RegistryEntries());
}

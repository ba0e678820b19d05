#pragma once
// Creation by class identifier: look the class up in the class registry,
// load its library once (dlopen, never unloaded), ask its
// DllGetClassObject for the factory, create the object.
#include "platform/com/Server.h"

#include <string>

namespace platform::com {

struct ServerModule {
    std::string path; // as resolved (realpath)
    DllGetClassObjectFn getClassObject = nullptr;
    DllCanUnloadNowFn canUnloadNow = nullptr;       // null when not exported
    DllRegisterServerFn registerServer = nullptr;   // null when not exported
    DllUnregisterServerFn unregisterServer = nullptr;
    std::string fileVersion; // its version note (VersionNote.h); empty without one
};

// Loads the module at path (once per process; later calls return the same
// record, valid for the life of the process). CO_E_DLLNOTFOUND when it
// cannot be loaded, CO_E_ERRORINDLL when it lacks DllGetClassObject; the
// message names the file and the loader's reason. Load modules only through
// this: it routes the module's error information to this process's store.
HRESULT LoadServerModule(const std::string& path, const ServerModule** module);

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** ppv);
// The module that served the class in this process; null before then.
const ServerModule* ClassModule(REFCLSID clsid);
// REGDB_E_CLASSNOTREG for a class not in the registry. Every failure leaves
// its message as this thread's error information (ErrorMessage).
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv);

template <class I>
HRESULT CoCreateInstance(REFCLSID clsid, ComPtr<I>& out)
{
    return CoCreateInstance(clsid, nullptr, I::IID, out.PutVoid());
}

} // namespace platform::com

#include "platform/com/Creation.h"

#include "platform/com/Registry.h"
#include "platform/com/Text.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform::com {

namespace detail {
const void* LocalErrorHooks();
}

namespace {

std::mutex modulesMutex;
// Modules stay loaded for the life of the process: unloading one while
// anything it made is alive crashes at exit.
std::map<std::string, std::unique_ptr<ServerModule>> modules;

HRESULT Fail(HRESULT hr, const std::string& message) { return ReturnError(hr, Utf8ToU16(message)); }

} // namespace

HRESULT LoadServerModule(const std::string& path, const ServerModule** module)
{
    if (!module)
        return E_POINTER;
    *module = nullptr;
    char resolved[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), resolved))
        return Fail(CO_E_DLLNOTFOUND, "Cannot load the library \"" + path + "\": " + std::strerror(errno));

    std::lock_guard lock(modulesMutex);
    if (auto it = modules.find(resolved); it != modules.end()) {
        *module = it->second.get();
        return S_OK;
    }
    dlerror();
    void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!handle) {
        const char* why = dlerror();
        return Fail(CO_E_DLLNOTFOUND, "Cannot load the library \"" + std::string(resolved) + "\": "
                                          + (why ? why : "unknown reason"));
    }
    auto m = std::make_unique<ServerModule>();
    m->path = resolved;
    m->getClassObject = reinterpret_cast<DllGetClassObjectFn>(dlsym(handle, kDllGetClassObject));
    m->canUnloadNow = reinterpret_cast<DllCanUnloadNowFn>(dlsym(handle, kDllCanUnloadNow));
    m->registerServer = reinterpret_cast<DllRegisterServerFn>(dlsym(handle, kDllRegisterServer));
    m->unregisterServer = reinterpret_cast<DllUnregisterServerFn>(dlsym(handle, kDllUnregisterServer));
    if (!m->getClassObject) {
        dlclose(handle); // not a server; nothing of it was used
        return Fail(CO_E_ERRORINDLL, "The library \"" + std::string(resolved) + "\" does not export "
                                         + kDllGetClassObject);
    }
    // Route the module's error information to this process's store.
    using AttachFn = void (*)(const void*);
    if (auto attach = reinterpret_cast<AttachFn>(dlsym(handle, "SkyloomComAttachHost")))
        attach(detail::LocalErrorHooks());
    *module = m.get();
    modules.emplace(m->path, std::move(m));
    return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ClassRecord record;
    if (HRESULT hr = ReadClassRecord(clsid, record); FAILED(hr))
        return hr;
    if (record.library.empty() || record.library.front() != '/')
        return Fail(CO_E_DLLNOTFOUND, "The class registry names no absolute library path for class "
                                          + clsid.ToString() + ": \"" + record.library + "\"");
    const ServerModule* module = nullptr;
    if (HRESULT hr = LoadServerModule(record.library, &module); FAILED(hr))
        return hr;
    ClearErrorInfo();
    HRESULT hr = module->getClassObject(clsid, iid, ppv);
    if (FAILED(hr)) {
        *ppv = nullptr;
        auto info = TakeErrorInfo();
        return Fail(hr, "The library \"" + module->path + "\" cannot supply class " + clsid.ToString() + ": "
                            + U16ToUtf8(info && info->hr == hr ? info->description : HResultMessage(hr)));
    }
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    ComPtr<IClassFactory> factory;
    if (HRESULT hr = CoGetClassObject(clsid, IClassFactory::IID, factory.PutVoid()); FAILED(hr))
        return hr;
    ClearErrorInfo();
    HRESULT hr = factory->CreateInstance(outer, iid, ppv);
    if (FAILED(hr)) {
        *ppv = nullptr;
        auto info = TakeErrorInfo();
        return Fail(hr, "Cannot create an object of class " + clsid.ToString() + ": "
                            + U16ToUtf8(info && info->hr == hr ? info->description : HResultMessage(hr)));
    }
    return hr;
}

} // namespace platform::com

#pragma once
// The in-process server contract: a module (a shared library loaded with
// dlopen) exports these four functions by these names, as extern "C".
#include "platform/com/Unknown.h"

#include <string>

#define SKYLOOM_COM_EXPORT extern "C" __attribute__((visibility("default")))

// Hands out the class factory (or another interface iid of it) for clsid;
// CLASS_E_CLASSNOTAVAILABLE for a class the module does not serve.
SKYLOOM_COM_EXPORT platform::com::HRESULT DllGetClassObject(const platform::com::GUID& clsid,
                                                            const platform::com::GUID& iid,
                                                            void** ppv);
// S_OK when no object or lock of the module is alive, else S_FALSE.
SKYLOOM_COM_EXPORT platform::com::HRESULT DllCanUnloadNow();
// Write / remove the module's classes in the class registry.
SKYLOOM_COM_EXPORT platform::com::HRESULT DllRegisterServer();
SKYLOOM_COM_EXPORT platform::com::HRESULT DllUnregisterServer();

namespace platform::com {

using DllGetClassObjectFn = decltype(&::DllGetClassObject);
using DllCanUnloadNowFn = decltype(&::DllCanUnloadNow);
using DllRegisterServerFn = decltype(&::DllRegisterServer);
using DllUnregisterServerFn = decltype(&::DllUnregisterServer);

inline constexpr const char* kDllGetClassObject = "DllGetClassObject";
inline constexpr const char* kDllCanUnloadNow = "DllCanUnloadNow";
inline constexpr const char* kDllRegisterServer = "DllRegisterServer";
inline constexpr const char* kDllUnregisterServer = "DllUnregisterServer";

// Absolute path of the module holding `address` (pass any function of the
// module), for DllRegisterServer; empty if unknown.
std::string ModulePathOf(const void* address);

// S_OK or S_FALSE from ServerObjectCount(), for DllCanUnloadNow.
HRESULT ServerCanUnloadNow();

} // namespace platform::com

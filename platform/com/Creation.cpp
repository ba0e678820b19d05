/*
 * Turns a class identifier into an object. CoCreateInstance calls CoGetClassObject, which reads
 * the class's registry record, has LoadServerModule open the library it names, and asks that
 * library for the factory. One mutex guards the two maps that hold the state: modules by resolved
 * path, and the module last looked up for each class. When server code fails, its error text is
 * taken, prefixed with the class or library, and stored again for the caller.
 */
#include "platform/com/Creation.h"

#include "platform/com/Registry.h"
#include "platform/com/Text.h"

#include "platform/com/VersionNote.h"

#include <dlfcn.h>
#include <link.h>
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

// Guards both maps below. It is not recursive, so it must not be held while a server's
// getClassObject runs, since that code may come back here to create other classes.
std::mutex modulesMutex;
// Modules stay loaded for the life of the process: unloading one while
// anything it made is alive crashes at exit.
std::map<std::string, std::unique_ptr<ServerModule>> modules;
// Plain pointers into modules; they stay valid because no entry there is erased.
std::map<GUID, const ServerModule*> classModules;

// The version note among the notes mapped with the module loaded at base.
std::string ReadVersionNote(ElfW(Addr) base)
{
    struct Search {
        ElfW(Addr) base;
        std::string version;
    } search {base, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            // The load address identifies the module. Returning 0 moves on to the next one, 1 ends
            // the walk.
            if (info->dlpi_addr != s->base)
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_NOTE)
                    continue;
                const char* p = reinterpret_cast<const char*>(info->dlpi_addr + ph.p_vaddr);
                const char* end = p + ph.p_memsz;
                // Name and descriptor are padded to 4 bytes, so an owner length of 5 takes up 8.
                auto pad = [](std::uint32_t n) { return (n + 3u) & ~3u; };
                while (end - p >= 12) {
                    std::uint32_t owner, size, type;
                    std::memcpy(&owner, p, 4);
                    std::memcpy(&size, p + 4, 4);
                    std::memcpy(&type, p + 8, 4);
                    const char* name = p + 12;
                    const char* desc = name + pad(owner);
                    if (desc > end || pad(size) > static_cast<std::size_t>(end - desc))
                        break;
                    if (type == kVersionNoteType && owner == sizeof kVersionNoteOwner
                        && std::memcmp(name, kVersionNoteOwner, owner) == 0) {
                        // strnlen stops at a zero byte if there is one, and at size otherwise.
                        s->version.assign(desc, strnlen(desc, size));
                        return 1;
                    }
                    p = desc + pad(size);
                }
            }
            // The right module was searched without a match, so version stays empty.
            return 1;
        },
        &search);
    return search.version;
}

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

    // Held through the load, so two threads asking for one library cannot both open it. The key is
    // the realpath result, so a symlink and its target share one record.
    std::lock_guard lock(modulesMutex);
    if (auto it = modules.find(resolved); it != modules.end()) {
        *module = it->second.get();
        return S_OK;
    }
    dlerror();
    // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
    // keeps the library's symbols from resolving references in libraries loaded later.
    // RTLD_NODELETE keeps it mapped even after a dlclose.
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
    if (link_map* map = nullptr; dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map)
        m->fileVersion = ReadVersionNote(map->l_addr);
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
    // m is null after the move, which is why *module was set first. The map holds a pointer to the
    // record, so its address stays fixed as the map grows.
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
    {
        std::lock_guard lock(modulesMutex);
        classModules[clsid] = module;
    }
    // Drops an older error, so that what is taken after the call was not left from before it.
    ClearErrorInfo();
    HRESULT hr = module->getClassObject(clsid, iid, ppv);
    if (FAILED(hr)) {
        *ppv = nullptr;
        // The stored text is used only if it was left for this same hr; otherwise the standard
        // message stands in.
        auto info = TakeErrorInfo();
        return Fail(hr, "The library \"" + module->path + "\" cannot supply class " + clsid.ToString() + ": "
                            + U16ToUtf8(info && info->hr == hr ? info->description : HResultMessage(hr)));
    }
    return hr;
}

const ServerModule* ClassModule(REFCLSID clsid)
{
    std::lock_guard lock(modulesMutex);
    const auto it = classModules.find(clsid);
    return it == classModules.end() ? nullptr : it->second;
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

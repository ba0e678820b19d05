/*
 * Gives error codes their texts and keeps one pending error per thread. Set, clear and take all go
 * through Hooks(), which picks this copy's own thread-local slot or, once SkyloomComAttachHost has
 * run, the functions the host supplied. A callee stores its message with ReturnError, and the
 * caller collects it with TakeErrorInfo or ErrorMessage, which empties the slot.
 */
#include "platform/com/HResult.h"

#include <cstdio>
#include <utility>

namespace platform::com {

namespace {

struct Message {
    HRESULT hr;
    const char16_t* text;
};

constexpr Message kMessages[] = {
    {S_OK, u"The operation completed successfully"},
    {S_FALSE, u"The operation completed with a false result"},
    {E_NOTIMPL, u"Not implemented"},
    {E_NOINTERFACE, u"No such interface supported"},
    {E_POINTER, u"Invalid pointer"},
    {E_FAIL, u"Unspecified error"},
    {E_UNEXPECTED, u"Catastrophic failure"},
    {E_OUTOFMEMORY, u"Not enough memory"},
    {E_INVALIDARG, u"The parameter is incorrect"},
    {CLASS_E_NOAGGREGATION, u"Class does not support aggregation"},
    {CLASS_E_CLASSNOTAVAILABLE, u"Class factory cannot supply the requested class"},
    {REGDB_E_READREGDB, u"Could not read the class registry"},
    {REGDB_E_WRITEREGDB, u"Could not write the class registry"},
    {REGDB_E_CLASSNOTREG, u"Class not registered"},
    {CONNECT_E_NOCONNECTION, u"There is no connection for this connection cookie"},
    {CONNECT_E_ADVISELIMIT, u"The limit of connections for this connection point has been reached"},
    {CONNECT_E_CANNOTCONNECT, u"The sink does not support the event interface"},
    {CO_E_DLLNOTFOUND, u"Library for the class not found"},
    {CO_E_ERRORINDLL, u"Error in the library of the class"},
    {DISP_E_UNKNOWNINTERFACE, u"Unknown interface"},
    {DISP_E_MEMBERNOTFOUND, u"Member not found"},
    {DISP_E_PARAMNOTFOUND, u"Parameter not found"},
    {DISP_E_TYPEMISMATCH, u"Type mismatch"},
    {DISP_E_UNKNOWNNAME, u"Unknown name"},
    {DISP_E_NONAMEDARGS, u"No named arguments"},
    {DISP_E_EXCEPTION, u"Exception occurred"},
    {DISP_E_OVERFLOW, u"Out of present range"},
    {DISP_E_BADPARAMCOUNT, u"Invalid number of parameters"},
};

// Each module links its own copy of this layer. The host hands a module
// its hooks when it loads it (SkyloomComAttachHost), so the module's
// error information lands in the host's per-thread store.
struct ErrorHooks {
    // This struct crosses the module boundary as a const void*, and its functions pass standard
    // library types. Host and module must therefore agree on the member order and on the layout of
    // those types.
    void (*set)(HRESULT, std::u16string);
    std::optional<ErrorInfo> (*take)();
};

thread_local std::optional<ErrorInfo> tlsError;

void LocalSet(HRESULT hr, std::u16string description)
{
    tlsError = ErrorInfo{hr, std::move(description)};
}

// Reads and empties the slot in one step, so an error is reported once.
std::optional<ErrorInfo> LocalTake()
{
    return std::exchange(tlsError, std::nullopt);
}

constexpr ErrorHooks kLocalHooks{&LocalSet, &LocalTake};
const ErrorHooks* hostHooks = nullptr; // set once at load, before any object exists

const ErrorHooks& Hooks() { return hostHooks ? *hostHooks : kLocalHooks; }

} // namespace

namespace detail {
// Returns the local pair even when host hooks are set. The pointer is to static data and stays
// valid while this module is loaded.
const void* LocalErrorHooks() { return &kLocalHooks; }
} // namespace detail

std::u16string HResultMessage(HRESULT hr)
{
    for (const auto& m : kMessages)
        if (m.hr == hr)
            return m.text;
    std::string hex = HResultHex(hr);
    // The hex text is plain ASCII, so widening it char by char is correct.
    return u"Unknown error " + std::u16string(hex.begin(), hex.end());
}

std::string HResultHex(HRESULT hr)
{
    char buf[16];
    // The result takes 10 characters and a terminator, which fits the 16 bytes.
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(hr));
    return buf;
}

void SetErrorInfo(HRESULT hr, std::u16string description) { Hooks().set(hr, std::move(description)); }
void ClearErrorInfo() { Hooks().take(); }
std::optional<ErrorInfo> TakeErrorInfo() { return Hooks().take(); }

HRESULT ReturnError(HRESULT hr, std::u16string description)
{
    SetErrorInfo(hr, std::move(description));
    return hr;
}

// The stored error is used up even if it belongs to another hr, so a second call for the same
// failure gives the standard text.
std::u16string ErrorMessage(HRESULT hr)
{
    auto info = TakeErrorInfo();
    if (info && info->hr == hr && !info->description.empty())
        return info->description;
    return HResultMessage(hr);
}

} // namespace platform::com

// extern "C" keeps the name unmangled, and default visibility exports it, so the loader can find
// it with dlsym.
extern "C" __attribute__((visibility("default"))) void SkyloomComAttachHost(const void* hooks)
{
    using namespace platform::com;
    auto* h = static_cast<const ErrorHooks*>(hooks);
    // The host's own copy (a host built with exported symbols) must not
    // point at itself.
    if (h && h != &kLocalHooks && h->set != &LocalSet)
        hostHooks = h;
}

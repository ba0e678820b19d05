/*
 * Keeps one atomic count of live objects and server locks, and lets the class factory create
 * objects through its stored function.
 */
#include "platform/com/Unknown.h"

namespace platform::com {

namespace {
std::atomic<long> serverObjects{0};
}

void ServerObjectAdded() { ++serverObjects; }
void ServerObjectRemoved() { --serverObjects; }
long ServerObjectCount() { return serverObjects.load(); }

HRESULT TClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    if (outer)
        return CLASS_E_NOAGGREGATION;
    // The creator's result, failures included, goes back unchanged; *ppv is already null by then.
    return create_(iid, ppv);
}

HRESULT TClassFactory::LockServer(bool lock)
{
    // A lock counts as a live object for DllCanUnloadNow.
    lock ? ServerObjectAdded() : ServerObjectRemoved();
    return S_OK;
}

} // namespace platform::com

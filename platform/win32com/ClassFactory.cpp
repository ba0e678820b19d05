/*
 * Passes requests for new objects to the creator function given at construction and turns server
 * locks into the module-wide lock count.
 */
#include "platform/win32com/ClassFactory.h"

namespace win32com {

HRESULT TClassFactory::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *ppv = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
}

ULONG TClassFactory::Release()
{
    // Kept in a local, because refs_ is gone once the object deletes itself.
    ULONG n = refs_.Drop();
    if (n == 0)
        delete this;
    return n;
}

HRESULT TClassFactory::CreateInstance(IUnknown* outer, REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    *ppv = nullptr;
    // The control cannot be aggregated.
    if (outer)
        return CLASS_E_NOAGGREGATION;
    return create_(iid, ppv);
}

HRESULT TClassFactory::LockServer(BOOL lock)
{
    // Any nonzero BOOL adds a lock; each needs a matching unlock before ModuleInUse can turn
    // false.
    LockModule(lock != FALSE);
    return S_OK;
}

} // namespace win32com

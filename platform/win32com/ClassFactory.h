/*
 * Declares a reference-counted factory that leaves creation to a plain function pointer, so one
 * implementation serves different classes.
 */
#pragma once
// The class factory of one creatable class.
#include "platform/win32com/ComObject.h"

namespace win32com {

using TCreator = HRESULT (*)(REFIID iid, void** ppv);

class TClassFactory final : public IClassFactory {
public:
    explicit TClassFactory(TCreator create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.Add(); }
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** ppv) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    // Private, so the object must live on the heap and end through Release.
    ~TClassFactory() = default;
    // Starts at one: whoever makes the factory owns that reference.
    TRefCount refs_;
    TCreator create_;
};

} // namespace win32com

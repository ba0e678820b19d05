#pragma once
// The type libraries carried as TYPELIB resources of this module, and
// IDispatch over a dual interface through its type information.
#include "platform/win32com/Win32Com.h"

namespace win32com {

// The library of resource TYPELIB index (1, 2, ...), loaded once; null
// when it cannot be loaded. The caller does not release it.
ITypeLib* ModuleTypeLib(int index);
// Type information of guid in that library. For a dual interface this is
// the interface's own (vtable) description, which ITypeInfo::Invoke calls
// through. A new reference, or null.
ITypeInfo* ModuleTypeInfo(int index, REFGUID guid);
// The libraries' file name as registered: the module, or "module\N" for N > 1.
std::wstring TypeLibResourcePath(int index);

// IDispatch of a dual interface, by its type information: names to
// DISPIDs, and Invoke calling the vtable. A member that fails with error
// information reaches the caller as DISP_E_EXCEPTION with its message.
class TDualDispatch {
public:
    TDualDispatch(int typeLibIndex, REFIID iid, std::wstring_view source)
        : typeLibIndex_(typeLibIndex), iid_(iid), source_(source) {}
    ~TDualDispatch();

    HRESULT GetTypeInfoCount(UINT* count);
    HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info);
    HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids);
    HRESULT Invoke(void* object, DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr);

private:
    ITypeInfo* Info();

    int typeLibIndex_;
    IID iid_;
    std::wstring source_;
    ITypeInfo* info_ = nullptr;
};

} // namespace win32com

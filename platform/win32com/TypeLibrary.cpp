/*
 * Implements IDispatch for dual interfaces from the type libraries embedded in this module. Type
 * information is found by library index and interface GUID, loaded on first use and kept by each
 * TDualDispatch until it is destroyed. Name lookup and Invoke then run through it, with Invoke
 * calling the object's vtable. Failures that carry error text are turned into dispatch exceptions,
 * so that script and VB callers see the message.
 */
#include "platform/win32com/TypeLibrary.h"

#include "platform/win32com/ErrorInfo.h"

#include <map>

namespace win32com {

namespace {
// Loaded on the apartment's thread and kept until the module unloads.
std::map<int, ITypeLib*>& Libraries()
{
    static std::map<int, ITypeLib*> libraries;
    return libraries;
}
} // namespace

std::wstring TypeLibResourcePath(int index)
{
    std::wstring path = ModulePath();
    // Further libraries are addressed by resource number after the file name: index 2 gives the
    // module path followed by \2, while index 1 uses the path alone.
    if (index > 1)
        path += L"\\" + std::to_wstring(index);
    return path;
}

ITypeLib* ModuleTypeLib(int index)
{
    auto& libs = Libraries();
    // The returned pointer is borrowed from the map, so callers must not release it.
    if (auto it = libs.find(index); it != libs.end())
        return it->second;
    ITypeLib* lib = nullptr;
    std::wstring path = TypeLibResourcePath(index);
    // REGKIND_NONE loads the library without registering it. A failed load is not remembered, so
    // the next call tries again.
    if (FAILED(LoadTypeLibEx(path.c_str(), REGKIND_NONE, &lib)))
        lib = nullptr;
    if (lib)
        libs[index] = lib;
    return lib;
}

ITypeInfo* ModuleTypeInfo(int index, REFGUID guid)
{
    ITypeLib* lib = ModuleTypeLib(index);
    if (!lib)
        return nullptr;
    ITypeInfo* info = nullptr;
    if (FAILED(lib->GetTypeInfoOfGuid(guid, &info)))
        return nullptr;
    TYPEATTR* attr = nullptr;
    if (SUCCEEDED(info->GetTypeAttr(&attr))) {
        // Read before the attributes are released, because attr is invalid afterwards.
        const bool dual = attr->typekind == TKIND_DISPATCH && (attr->wTypeFlags & TYPEFLAG_FDUAL);
        info->ReleaseTypeAttr(attr);
        // The dispatch view of a dual interface would have Invoke call
        // IDispatch::Invoke again; the interface view calls the vtable.
        HREFTYPE ref = 0;
        ITypeInfo* vtable = nullptr;
        // Index -1 asks a dual dispinterface for its matching vtable interface. The new reference
        // replaces the old one, so the caller still owns exactly one.
        if (dual && SUCCEEDED(info->GetRefTypeOfImplType(-1, &ref)) && SUCCEEDED(info->GetRefTypeInfo(ref, &vtable))) {
            info->Release();
            info = vtable;
        }
    }
    return info;
}

TDualDispatch::~TDualDispatch()
{
    if (info_)
        info_->Release();
}

ITypeInfo* TDualDispatch::Info()
{
    // A failed lookup leaves info_ null and is tried again on the next call.
    if (!info_)
        info_ = ModuleTypeInfo(typeLibIndex_, iid_);
    return info_;
}

HRESULT TDualDispatch::GetTypeInfoCount(UINT* count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TDualDispatch::GetTypeInfo(UINT index, LCID, ITypeInfo** info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    ITypeInfo* ti = Info();
    if (!ti)
        return TYPE_E_CANTLOADLIBRARY;
    // The caller gets a reference of its own; the cached one stays with info_.
    ti->AddRef();
    *info = ti;
    return S_OK;
}

HRESULT TDualDispatch::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = Info();
    if (!ti)
        return TYPE_E_CANTLOADLIBRARY;
    return DispGetIDsOfNames(ti, names, count, ids);
}

HRESULT TDualDispatch::Invoke(void* object, DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* excepinfo, UINT* argErr)
{
    if (riid != IID_NULL)
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo* ti = Info();
    if (!ti)
        return TYPE_E_CANTLOADLIBRARY;
    DISPPARAMS none {};
    EXCEPINFO local {};
    // A caller may pass no EXCEPINFO, yet the code below needs one to collect the error text.
    EXCEPINFO* ei = excepinfo ? excepinfo : &local;
    *ei = EXCEPINFO {};
    // Clears leftovers from earlier calls, so that text found afterwards comes from this one.
    SetErrorInfo(0, nullptr);
    HRESULT hr = ti->Invoke(object, id, flags, params ? params : &none, result, ei, argErr);
    if (hr == DISP_E_EXCEPTION) {
        // Some type information implementations leave the text to the caller.
        if (!ei->bstrDescription) {
            std::wstring text = TakeErrorDescription();
            ei->bstrDescription = MakeBstr(text);
        }
        if (!ei->bstrSource)
            ei->bstrSource = MakeBstr(source_);
    } else if (FAILED(hr) && HRESULT_FACILITY(hr) != FACILITY_DISPATCH) {
        // The member's own failure, passed through as it was returned.
        std::wstring text = TakeErrorDescription();
        // With text, a member returning E_FAIL ends as DISP_E_EXCEPTION with E_FAIL in scode.
        // Without text, hr goes back unchanged, as do dispatch errors such as DISP_E_TYPEMISMATCH,
        // which are excluded above.
        if (!text.empty())
            hr = DispatchException(ei, hr, text, source_);
    }
    // Strings in the caller's structure are the caller's to free; those in the local one would
    // otherwise leak.
    if (ei == &local) {
        SysFreeString(local.bstrDescription);
        SysFreeString(local.bstrSource);
        SysFreeString(local.bstrHelpFile);
    }
    return hr;
}

} // namespace win32com

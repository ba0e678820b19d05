/*
 * Carries error text between COM's per-thread error object and the EXCEPINFO of a dispatch call.
 * ReturnError stores a message, TakeErrorDescription removes it again, and DispatchException packs
 * one for an IDispatch caller.
 */
#include "platform/win32com/ErrorInfo.h"

namespace win32com {

HRESULT ReturnError(HRESULT hr, std::wstring_view message, REFIID iid, std::wstring_view source)
{
    ICreateErrorInfo* create = nullptr;
    // The message is an extra: if no error object can be made, the caller still gets hr.
    if (SUCCEEDED(CreateErrorInfo(&create))) {
        // Copied because a view need not end in a null character, which the setters rely on.
        std::wstring text(message), from(source);
        create->SetGUID(iid);
        create->SetDescription(text.data());
        create->SetSource(from.data());
        IErrorInfo* info = nullptr;
        if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)))) {
            SetErrorInfo(0, info);
            info->Release();
        }
        create->Release();
    }
    return hr;
}

std::wstring TakeErrorDescription()
{
    IErrorInfo* info = nullptr;
    // An absent error object is reported as S_FALSE, which FAILED would let through. A successful
    // call also clears the thread's slot, so a second take returns nothing.
    if (GetErrorInfo(0, &info) != S_OK || !info)
        return {};
    BSTR text = nullptr;
    std::wstring out;
    if (SUCCEEDED(info->GetDescription(&text)))
        out = BstrView(text);
    SysFreeString(text);
    info->Release();
    return out;
}

HRESULT DispatchException(EXCEPINFO* excepinfo, HRESULT hr, std::wstring_view message, std::wstring_view source)
{
    if (excepinfo) {
        *excepinfo = EXCEPINFO {};
        // The original failure survives only here, as the return value becomes DISP_E_EXCEPTION.
        // The receiver of the structure frees the strings.
        excepinfo->scode = hr;
        excepinfo->bstrDescription = MakeBstr(message);
        excepinfo->bstrSource = MakeBstr(source);
    }
    return DISP_E_EXCEPTION;
}

} // namespace win32com

/*
 * Carries late-bound calls across IDispatch::Invoke from both ends. On the caller side, the Disp
 * functions pack values into DISPPARAMS, call Invoke, and pass the outcome through Finish, which
 * unwraps an exception into thread error information. On the callee side, CheckArgs, GetArg and
 * GetPutValue unpack the same layout, and DispatchError produces what Finish unwraps.
 */
#include "platform/com/Dispatch.h"

#include <vector>

namespace platform::com {

namespace {

// slot is a raw index into rgvarg, and that is also what argErr reports.
HRESULT Convert(const DISPPARAMS* params, UINT slot, VARTYPE vt, Variant& out, UINT* argErr)
{
    HRESULT hr = ChangeType(params->rgvarg[slot], vt, out);
    if (FAILED(hr) && argErr)
        *argErr = slot;
    return hr;
}

// Call Malformed first: with more named than total arguments this unsigned subtraction would wrap.
// Null params count as no arguments.
UINT Positional(const DISPPARAMS* params)
{
    return params ? params->cArgs - params->cNamedArgs : 0;
}

bool Malformed(const DISPPARAMS* params)
{
    return params && (params->cNamedArgs > params->cArgs || (params->cArgs && !params->rgvarg)
                      || (params->cNamedArgs && !params->rgdispidNamedArgs));
}

// DISP_E_EXCEPTION is the envelope; the caller wants the inner code and message.
HRESULT Finish(HRESULT hr, const EXCEPINFO& excep)
{
    if (hr == DISP_E_EXCEPTION) {
        // An scode that is not a failure would make the failed call look successful, so the
        // envelope code is kept then.
        HRESULT inner = FAILED(excep.scode) ? excep.scode : DISP_E_EXCEPTION;
        SetErrorInfo(inner, excep.bstrDescription);
        return inner;
    }
    return hr;
}

HRESULT Put(IDispatch* disp, DISPID id, WORD flags, const Variant& value)
{
    if (!disp)
        return E_POINTER;
    // rgvarg is not const, so the callee gets a copy and cannot change the caller's value.
    Variant arg = value;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&arg, &named, 1, 1};
    EXCEPINFO excep;
    return Finish(disp->Invoke(id, flags, &params, nullptr, &excep, nullptr), excep);
}

} // namespace

HRESULT CheckArgs(const DISPPARAMS* params, UINT count)
{
    if (Malformed(params))
        return E_INVALIDARG;
    if (params) {
        for (UINT i = 0; i < params->cNamedArgs; ++i)
            if (params->rgdispidNamedArgs[i] != DISPID_PROPERTYPUT)
                return DISP_E_NONAMEDARGS;
    }
    return Positional(params) == count ? S_OK : DISP_E_BADPARAMCOUNT;
}

HRESULT GetArg(const DISPPARAMS* params, UINT index, VARTYPE vt, Variant& out, UINT* argErr)
{
    if (Malformed(params))
        return E_INVALIDARG;
    if (index >= Positional(params))
        return DISP_E_BADPARAMCOUNT;
    // Undoes the reversal. With cArgs 3 and one named argument, index 0 is slot 2 and index 1 is
    // slot 1; slot 0 holds the named value.
    return Convert(params, params->cArgs - 1 - index, vt, out, argErr);
}

HRESULT GetPutValue(const DISPPARAMS* params, VARTYPE vt, Variant& out, UINT* argErr)
{
    if (Malformed(params))
        return E_INVALIDARG;
    if (params) {
        // Named id i belongs to rgvarg[i], because the named arguments come first.
        for (UINT i = 0; i < params->cNamedArgs; ++i)
            if (params->rgdispidNamedArgs[i] == DISPID_PROPERTYPUT)
                return Convert(params, i, vt, out, argErr);
    }
    return DISP_E_PARAMNOTFOUND;
}

HRESULT DispatchError(EXCEPINFO* excepinfo, HRESULT hr, std::u16string description)
{
    if (!excepinfo)
        return ReturnError(hr, std::move(description));
    *excepinfo = EXCEPINFO{};
    excepinfo->scode = hr;
    excepinfo->bstrDescription = std::move(description);
    return DISP_E_EXCEPTION;
}

HRESULT DispGetProperty(IDispatch* disp, DISPID id, Variant& result)
{
    if (!disp)
        return E_POINTER;
    DISPPARAMS params;
    EXCEPINFO excep;
    result = Variant();
    return Finish(disp->Invoke(id, DISPATCH_PROPERTYGET, &params, &result, &excep, nullptr), excep);
}

HRESULT DispPutProperty(IDispatch* disp, DISPID id, const Variant& value)
{
    return Put(disp, id, DISPATCH_PROPERTYPUT, value);
}

HRESULT DispPutRefProperty(IDispatch* disp, DISPID id, const Variant& value)
{
    return Put(disp, id, DISPATCH_PROPERTYPUTREF, value);
}

HRESULT DispCallMethod(IDispatch* disp, DISPID id, std::span<const Variant> args, Variant* result)
{
    if (!disp)
        return E_POINTER;
    // Arguments a, b, c go out as c, b, a. These are copies, and they must outlive the Invoke
    // call.
    std::vector<Variant> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    EXCEPINFO excep;
    if (result)
        *result = Variant();
    return Finish(disp->Invoke(id, DISPATCH_METHOD, &params, result, &excep, nullptr), excep);
}

} // namespace platform::com

#pragma once
// IDispatch: late-bound calls by DISPID over Variant arguments.
#include "platform/com/Variant.h"

#include <span>
#include <string>
#include <vector>

namespace platform::com {

using DISPID = std::int32_t;
inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;

inline constexpr WORD DISPATCH_METHOD = 1;
inline constexpr WORD DISPATCH_PROPERTYGET = 2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

// As in COM, rgvarg holds the arguments in REVERSE order (rgvarg[cArgs-1] is
// the first); the named ones come first in rgvarg. A property put passes
// its value as one named argument with DISPID_PROPERTYPUT.
struct DISPPARAMS {
    Variant* rgvarg = nullptr;
    DISPID* rgdispidNamedArgs = nullptr;
    UINT cArgs = 0;
    UINT cNamedArgs = 0;
};

// Filled by Invoke when it returns DISP_E_EXCEPTION.
struct EXCEPINFO {
    WORD wCode = 0;
    std::u16string bstrSource;
    std::u16string bstrDescription;
    HRESULT scode = S_OK;
};

struct IDispatch : IUnknown {
    static constexpr GUID IID = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    using Parent = IUnknown;
    // Optional: E_NOTIMPL, or DISP_E_UNKNOWNNAME for a name it does not know.
    virtual HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) = 0;
    // result and excepinfo and argErr may be null.
    virtual HRESULT Invoke(DISPID id, WORD flags, DISPPARAMS* params, Variant* result,
                           EXCEPINFO* excepinfo, UINT* argErr) = 0;
};

// ---- Callee side: helpers for an Invoke implementation ----

// DISP_E_BADPARAMCOUNT unless there are exactly `count` positional
// arguments; DISP_E_NONAMEDARGS for named arguments other than the put value.
HRESULT CheckArgs(const DISPPARAMS* params, UINT count);
// Positional argument `index` (0 = first, natural order) converted to vt.
// On a conversion failure *argErr is set to its position in rgvarg.
HRESULT GetArg(const DISPPARAMS* params, UINT index, VARTYPE vt, Variant& out, UINT* argErr);
// The value of a property put or putref (named DISPID_PROPERTYPUT), converted to vt.
HRESULT GetPutValue(const DISPPARAMS* params, VARTYPE vt, Variant& out, UINT* argErr);
// A member failed with hr and a message: fills excepinfo (when given) and
// returns DISP_E_EXCEPTION; without excepinfo stores the error
// information and returns hr.
HRESULT DispatchError(EXCEPINFO* excepinfo, HRESULT hr, std::u16string description);

// ---- Caller side: late-bound calls with arguments in natural order ----
// A failure carries its message as this thread's error information (see
// ErrorMessage); DISP_E_EXCEPTION is turned into the exception's scode.

HRESULT DispGetProperty(IDispatch* disp, DISPID id, Variant& result);
HRESULT DispPutProperty(IDispatch* disp, DISPID id, const Variant& value);
HRESULT DispPutRefProperty(IDispatch* disp, DISPID id, const Variant& value);
HRESULT DispCallMethod(IDispatch* disp, DISPID id, std::span<const Variant> args = {},
                       Variant* result = nullptr);

} // namespace platform::com

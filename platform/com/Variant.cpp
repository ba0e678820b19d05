/*
 * Builds variants, reads them back and converts them between types. A variant carries a type tag
 * beside separate members for numbers, text, bytes, interfaces and references, and the value
 * accessors check the tag before they touch the content. ChangeType first reduces its source to a
 * plain value with Deref, then picks a conversion from the source and target types. StoreByRef
 * runs ChangeType towards the referenced type and writes the result through the stored pointer.
 */
#include "platform/com/Variant.h"

#include "platform/com/Dispatch.h"

#include <algorithm>
#include <limits>

namespace platform::com {

namespace {

// bstrVal and bytesVal return references, so a type mismatch needs an empty object that outlives
// the call.
const std::u16string kEmpty;
const ByteArray kNoBytes;

// VT_EMPTY counts as numeric, so ChangeType turns it into 0 or false on the integer path.
bool IsNumeric(VARTYPE vt)
{
    return vt == VT_EMPTY || vt == VT_BOOL || vt == VT_I2 || vt == VT_UI2 || vt == VT_I4 || vt == VT_UI4
           || vt == VT_UI1 || vt == VT_I8;
}

// The value of a numeric variant (EMPTY is 0, a boolean -1 or 0).
std::int64_t NumericValue(const Variant& v)
{
    switch (v.vt()) {
    case VT_BOOL: return v.boolVal() ? -1 : 0;
    case VT_I2: return v.iVal();
    case VT_UI2: return v.uiVal();
    case VT_I4: return v.lVal();
    case VT_UI4: return v.ulVal();
    case VT_UI1: return v.bVal();
    case VT_I8: return v.llVal();
    default: return 0;
    }
}

// The limits widen to 64 bits before the comparison, so signs stay right: 40000 fits uint16_t but
// not int16_t, and a true boolean, read as -1, overflows every unsigned target.
template <class T>
bool Fits(std::int64_t n)
{
    return n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max();
}

} // namespace

ByteArray::ByteArray(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)))
{
}

// Null data gives an empty array whatever size says.
ByteArray::ByteArray(const std::uint8_t* data, std::size_t size)
    : ByteArray(data ? std::vector<std::uint8_t>(data, data + size) : std::vector<std::uint8_t>())
{
}

// An array without storage equals one that holds an empty vector.
bool operator==(const ByteArray& a, const ByteArray& b)
{
    return a.size() == b.size() && (a.size() == 0 || std::equal(a.begin(), a.end(), b.begin()));
}

Variant Variant::Bytes(ByteArray bytes)
{
    Variant v;
    v.vt_ = VT_ARRAY_UI1;
    v.bytes_ = std::move(bytes);
    return v;
}

const ByteArray& Variant::bytesVal() const { return Is(VT_ARRAY_UI1) ? bytes_ : kNoBytes; }

Variant Variant::Bstr(std::u16string s)
{
    Variant v;
    v.vt_ = VT_BSTR;
    v.str_ = std::move(s);
    return v;
}

Variant Variant::Unknown(IUnknown* p)
{
    Variant v;
    v.vt_ = VT_UNKNOWN;
    v.unk_ = p;
    return v;
}

Variant Variant::Dispatch(IDispatch* p)
{
    Variant v;
    v.vt_ = VT_DISPATCH;
    v.unk_ = static_cast<IUnknown*>(p);
    return v;
}

Variant Variant::Ref(VARTYPE vt, void* p)
{
    Variant v;
    v.vt_ = vt | VT_BYREF;
    v.ref_ = p;
    return v;
}

const std::u16string& Variant::bstrVal() const { return Is(VT_BSTR) ? str_ : kEmpty; }

IDispatch* Variant::pdispVal() const
{
    // Stored through its IUnknown base by Dispatch().
    return Is(VT_DISPATCH) ? static_cast<IDispatch*>(unk_.Get()) : nullptr;
}

// Text is copied, a byte array shares its storage, and an interface gains a reference of its own;
// a null pointer gives VT_EMPTY.
Variant Variant::Deref() const
{
    if (!IsByRef())
        return *this;
    if (!ref_)
        return Variant();
    switch (vt_ & ~VT_BYREF) {
    case VT_BOOL: return FromVariantBool(*pboolVal());
    case VT_I2: return I2(*piVal());
    case VT_UI2: return UI2(*puiVal());
    case VT_I4: return I4(*plVal());
    case VT_UI4: return UI4(*pulVal());
    case VT_UI1: return UI1(*pbVal());
    case VT_I8: return I8(*pllVal());
    case VT_ARRAY_UI1: return Bytes(*pbytesVal());
    case VT_BSTR: return Bstr(*pbstrVal());
    case VT_UNKNOWN: return Unknown(ppunkVal()->Get());
    case VT_DISPATCH: return Dispatch(ppdispVal()->Get());
    default: return Variant();
    }
}

HRESULT ChangeType(const Variant& source, VARTYPE vt, Variant& out)
{
    // This copy lets out be the same object as source; out stays unchanged on every failure below.
    const Variant src = source.Deref();
    if (src.vt() == vt || vt == VT_EMPTY) {
        out = vt == VT_EMPTY ? Variant() : src;
        return S_OK;
    }
    // The switch needs no default case, because a VT_EMPTY target has already returned above.
    if (IsNumeric(src.vt()) && IsNumeric(vt)) {
        const std::int64_t n = NumericValue(src);
        switch (vt) {
        case VT_BOOL: out = Variant::Bool(n != 0); return S_OK;
        case VT_I2:
            if (!Fits<std::int16_t>(n)) return DISP_E_OVERFLOW;
            out = Variant::I2(static_cast<std::int16_t>(n));
            return S_OK;
        case VT_UI2:
            if (!Fits<std::uint16_t>(n)) return DISP_E_OVERFLOW;
            out = Variant::UI2(static_cast<std::uint16_t>(n));
            return S_OK;
        case VT_I4:
            if (!Fits<std::int32_t>(n)) return DISP_E_OVERFLOW;
            out = Variant::I4(static_cast<std::int32_t>(n));
            return S_OK;
        case VT_UI4:
            if (!Fits<std::uint32_t>(n)) return DISP_E_OVERFLOW;
            out = Variant::UI4(static_cast<std::uint32_t>(n));
            return S_OK;
        case VT_UI1:
            if (!Fits<std::uint8_t>(n)) return DISP_E_OVERFLOW;
            out = Variant::UI1(static_cast<std::uint8_t>(n));
            return S_OK;
        case VT_I8: out = Variant::I8(n); return S_OK;
        }
    }
    if (src.vt() == VT_EMPTY && vt == VT_ARRAY_UI1) {
        out = Variant::Bytes({});
        return S_OK;
    }
    if (src.vt() == VT_EMPTY && vt == VT_BSTR) {
        out = Variant::Bstr({});
        return S_OK;
    }
    if (src.vt() == VT_DISPATCH && vt == VT_UNKNOWN) {
        ComPtr<IUnknown> unk;
        if (auto* d = src.pdispVal())
            d->QueryInterface(IUnknown::IID, unk.PutVoid());
        out = Variant::Unknown(unk.Get());
        return S_OK;
    }
    if (src.vt() == VT_UNKNOWN && vt == VT_DISPATCH) {
        ComPtr<IDispatch> disp;
        // A null interface converts to a null VT_DISPATCH with S_OK; only a failed query on a
        // non-null one is a mismatch.
        if (auto* u = src.punkVal(); u && FAILED(u->QueryInterface(IDispatch::IID, disp.PutVoid())))
            return DISP_E_TYPEMISMATCH;
        out = Variant::Dispatch(disp.Get());
        return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
}

HRESULT StoreByRef(const Variant& ref, const Variant& value)
{
    if (!ref.IsByRef())
        return E_INVALIDARG;
    // Converting into a temporary first leaves the caller's storage untouched when the conversion
    // fails, such as 300 into a VT_UI1 target.
    Variant v;
    if (HRESULT hr = ChangeType(value, ref.vt() & ~VT_BYREF, v); FAILED(hr))
        return hr;
    // Each getter needs an exact tag match, so at most one is non-null; with a null stored pointer
    // none is, and the chain ends in E_POINTER. Interface slots are ComPtr, so the assignment
    // releases the old object and references the new one.
    if (auto* p = ref.pboolVal()) *p = v.boolVal();
    else if (auto* p = ref.piVal()) *p = v.iVal();
    else if (auto* p = ref.puiVal()) *p = v.uiVal();
    else if (auto* p = ref.plVal()) *p = v.lVal();
    else if (auto* p = ref.pulVal()) *p = v.ulVal();
    else if (auto* p = ref.pbVal()) *p = v.bVal();
    else if (auto* p = ref.pllVal()) *p = v.llVal();
    else if (auto* p = ref.pbytesVal()) *p = v.bytesVal();
    else if (auto* p = ref.pbstrVal()) *p = v.bstrVal();
    else if (auto* p = ref.ppunkVal()) *p = v.punkVal();
    else if (auto* p = ref.ppdispVal()) *p = v.pdispVal();
    else return E_POINTER;
    return S_OK;
}

} // namespace platform::com

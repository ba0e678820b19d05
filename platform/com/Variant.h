#pragma once
// The variant type of the dispatch interface: the few types the control
// surface carries, by value or by reference.
#include "platform/com/Unknown.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform::com {

struct IDispatch;

using VARTYPE = std::uint16_t;
inline constexpr VARTYPE VT_EMPTY = 0;
inline constexpr VARTYPE VT_I2 = 2;
inline constexpr VARTYPE VT_I4 = 3;
inline constexpr VARTYPE VT_BSTR = 8;
inline constexpr VARTYPE VT_DISPATCH = 9;
inline constexpr VARTYPE VT_BOOL = 11;
inline constexpr VARTYPE VT_UNKNOWN = 13;
inline constexpr VARTYPE VT_UI2 = 18;
inline constexpr VARTYPE VT_UI1 = 17;
inline constexpr VARTYPE VT_UI4 = 19;
inline constexpr VARTYPE VT_I8 = 20;
inline constexpr VARTYPE VT_ARRAY = 0x2000;
inline constexpr VARTYPE VT_BYREF = 0x4000;
// The one array type the layer carries: bytes.
inline constexpr VARTYPE VT_ARRAY_UI1 = VT_ARRAY | VT_UI1;

// -1 true, 0 false; any nonzero value reads as true.
using VARIANT_BOOL = std::int16_t;
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
constexpr VARIANT_BOOL ToVariantBool(bool b) { return b ? VARIANT_TRUE : VARIANT_FALSE; }

using BSTR = std::u16string;

// An immutable array of bytes (the SAFEARRAY of VT_UI1). Copies share the
// bytes, so a picture handed to several hosts or threads is never copied and
// can never change under a reader.
class ByteArray {
public:
    ByteArray() = default;
    explicit ByteArray(std::vector<std::uint8_t> bytes);
    ByteArray(const std::uint8_t* data, std::size_t size);

    const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    std::span<const std::uint8_t> bytes() const { return {data(), size()}; }
    const std::uint8_t* begin() const { return data(); }
    const std::uint8_t* end() const { return data() + size(); }
    std::uint8_t operator[](std::size_t i) const { return (*bytes_)[i]; }
    // Same contents.
    friend bool operator==(const ByteArray& a, const ByteArray& b);
    // Same storage (a copy of the other).
    bool SharesWith(const ByteArray& o) const { return bytes_ && bytes_ == o.bytes_; }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

class Variant {
public:
    Variant() = default; // VT_EMPTY

    static Variant Bool(bool b) { return Variant(VT_BOOL, ToVariantBool(b)); }
    static Variant FromVariantBool(VARIANT_BOOL b) { return Variant(VT_BOOL, b); }
    static Variant I2(std::int16_t v) { return Variant(VT_I2, v); }
    static Variant UI2(std::uint16_t v) { return Variant(VT_UI2, v); }
    static Variant I4(std::int32_t v) { return Variant(VT_I4, v); }
    static Variant UI4(std::uint32_t v) { return Variant(VT_UI4, v); }
    static Variant UI1(std::uint8_t v) { return Variant(VT_UI1, v); }
    static Variant I8(std::int64_t v) { return Variant(VT_I8, v); }
    static Variant Bytes(ByteArray bytes);   // VT_ARRAY | VT_UI1
    static Variant Bstr(std::u16string s);
    static Variant Unknown(IUnknown* p);
    static Variant Dispatch(IDispatch* p);

    // By reference: the variant points at the caller's storage, which must
    // outlive it; the callee reads and writes through the pointer.
    static Variant RefBool(VARIANT_BOOL* p) { return Ref(VT_BOOL, p); }
    static Variant RefI2(std::int16_t* p) { return Ref(VT_I2, p); }
    static Variant RefUI2(std::uint16_t* p) { return Ref(VT_UI2, p); }
    static Variant RefI4(std::int32_t* p) { return Ref(VT_I4, p); }
    static Variant RefUI4(std::uint32_t* p) { return Ref(VT_UI4, p); }
    static Variant RefUI1(std::uint8_t* p) { return Ref(VT_UI1, p); }
    static Variant RefI8(std::int64_t* p) { return Ref(VT_I8, p); }
    static Variant RefBytes(ByteArray* p) { return Ref(VT_ARRAY_UI1, p); }
    static Variant RefBstr(std::u16string* p) { return Ref(VT_BSTR, p); }
    static Variant RefUnknown(ComPtr<IUnknown>* p) { return Ref(VT_UNKNOWN, p); }
    static Variant RefDispatch(ComPtr<IDispatch>* p) { return Ref(VT_DISPATCH, p); }

    VARTYPE vt() const { return vt_; }
    bool IsByRef() const { return (vt_ & VT_BYREF) != 0; }

    // Values of the exact type; a value of another type reads as 0 / empty / null
    // (use ChangeType to convert).
    VARIANT_BOOL boolVal() const { return Is(VT_BOOL) ? static_cast<VARIANT_BOOL>(num_) : 0; }
    std::int16_t iVal() const { return Is(VT_I2) ? static_cast<std::int16_t>(num_) : 0; }
    std::uint16_t uiVal() const { return Is(VT_UI2) ? static_cast<std::uint16_t>(num_) : 0; }
    std::int32_t lVal() const { return Is(VT_I4) ? static_cast<std::int32_t>(num_) : 0; }
    std::uint32_t ulVal() const { return Is(VT_UI4) ? static_cast<std::uint32_t>(num_) : 0; }
    std::uint8_t bVal() const { return Is(VT_UI1) ? static_cast<std::uint8_t>(num_) : 0; }
    std::int64_t llVal() const { return Is(VT_I8) ? num_ : 0; }
    const ByteArray& bytesVal() const;
    const std::u16string& bstrVal() const;
    IUnknown* punkVal() const { return Is(VT_UNKNOWN) ? unk_.Get() : nullptr; }
    IDispatch* pdispVal() const;

    // The referenced storage of a VT_BYREF variant of that type, else null.
    VARIANT_BOOL* pboolVal() const { return RefAs<VARIANT_BOOL>(VT_BOOL); }
    std::int16_t* piVal() const { return RefAs<std::int16_t>(VT_I2); }
    std::uint16_t* puiVal() const { return RefAs<std::uint16_t>(VT_UI2); }
    std::int32_t* plVal() const { return RefAs<std::int32_t>(VT_I4); }
    std::uint32_t* pulVal() const { return RefAs<std::uint32_t>(VT_UI4); }
    std::uint8_t* pbVal() const { return RefAs<std::uint8_t>(VT_UI1); }
    std::int64_t* pllVal() const { return RefAs<std::int64_t>(VT_I8); }
    ByteArray* pbytesVal() const { return RefAs<ByteArray>(VT_ARRAY_UI1); }
    std::u16string* pbstrVal() const { return RefAs<std::u16string>(VT_BSTR); }
    ComPtr<IUnknown>* ppunkVal() const { return RefAs<ComPtr<IUnknown>>(VT_UNKNOWN); }
    ComPtr<IDispatch>* ppdispVal() const { return RefAs<ComPtr<IDispatch>>(VT_DISPATCH); }

    // A by-value copy of what a by-reference variant points at (itself otherwise).
    Variant Deref() const;

private:
    Variant(VARTYPE vt, std::int64_t n) : vt_(vt), num_(n) {}
    static Variant Ref(VARTYPE vt, void* p);
    bool Is(VARTYPE t) const { return vt_ == t; }
    template <class T>
    T* RefAs(VARTYPE t) const { return vt_ == (t | VT_BYREF) ? static_cast<T*>(ref_) : nullptr; }

    VARTYPE vt_ = VT_EMPTY;
    std::int64_t num_ = 0;
    std::u16string str_;
    ByteArray bytes_;
    ComPtr<IUnknown> unk_; // VT_UNKNOWN, or VT_DISPATCH through its IUnknown base
    void* ref_ = nullptr;
};

// VariantChangeType for the types above. A by-reference source is read
// through. Rules: same type copies; VT_EMPTY gives 0 / false / empty text /
// an empty byte array; booleans and integers (VT_UI1 and VT_I8 included)
// convert among each other (a boolean is -1 or 0, any nonzero integer
// becomes VARIANT_TRUE), out of range -> DISP_E_OVERFLOW; a byte array
// converts to nothing else and nothing else to it (DISP_E_TYPEMISMATCH);
// VT_DISPATCH -> VT_UNKNOWN, VT_UNKNOWN -> VT_DISPATCH by QueryInterface;
// everything else (text <-> numbers included) -> DISP_E_TYPEMISMATCH.
HRESULT ChangeType(const Variant& src, VARTYPE vt, Variant& out);

// Writes value, converted to the referenced type, through a VT_BYREF variant.
// E_INVALIDARG when ref is not by reference; conversion errors as ChangeType.
HRESULT StoreByRef(const Variant& ref, const Variant& value);

} // namespace platform::com

#pragma once
// The interface of the tiny server module the tests load by class identifier.
#include "platform/com/Dispatch.h"

namespace testcom {

using namespace platform::com;

inline constexpr GUID CLSID_TestObject = MakeGuid("{2182E200-CC52-4AC7-9F7F-74795BB78DBE}");
// Registered by the module but not served by it.
inline constexpr GUID CLSID_NotServed = MakeGuid("{96858FBB-4A38-48FE-AE28-3099C5E6EED1}");

// Dispatch members: 1 "Value" (get/put, I4), 2 "Add"(a, b) -> I4,
// 3 "Fail"(message) fails with E_INVALIDARG and that message.
struct ITestObject : IDispatch {
    static constexpr GUID IID = MakeGuid("{3171217B-E87C-4604-9C2A-8DBF34DB3BDC}");
    using Parent = IDispatch;
    virtual HRESULT Add(std::int32_t a, std::int32_t b, std::int32_t* sum) = 0;
    virtual HRESULT Fail(const std::u16string& message) = 0;
};

} // namespace testcom

#pragma once
// What a host needs beyond IDispatch to embed a control: its widget, and
// loading and saving its stored state (a component stream, "TPF0").
#include "platform/com/Unknown.h"

#include <string>
#include <string_view>

class QWidget;

namespace platform::com {

// The control's widget. The control keeps owning it (guarding it with a
// QPointer); the host may reparent it into its container widget. Both run
// on the one GUI thread.
struct IOleObject : IUnknown {
    static constexpr GUID IID = MakeGuid("{698ACDC0-901E-4183-A71E-AC5FE9BEEDC8}");
    using Parent = IUnknown;
    virtual HRESULT GetWidget(QWidget** widget) = 0;
};

// Stored state of a control: bytes in the component stream format.
struct IPersistStreamInit : IUnknown {
    static constexpr GUID IID = MakeGuid("{58ED05CC-7752-41C7-AD21-F0869E697B38}");
    using Parent = IUnknown;
    virtual HRESULT InitNew() = 0;
    virtual HRESULT Load(std::string_view data) = 0;
    virtual HRESULT Save(std::string* data) = 0;
};

} // namespace platform::com

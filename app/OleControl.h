#pragma once
// TOleControl: the host side of an embedded control. It creates the control
// by class identifier through the component layer, puts the control's widget
// inside itself, hands the control its stored state, connects an event sink
// and reads and writes properties late-bound by DISPID. A wrapper class per
// control derives from it, supplies the control description record and turns
// incoming events into calls of its event fields.
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Dispatch.h"
#include "platform/com/Embedding.h"
#include "platform/com/Guid.h"
#include "platform/com/Unknown.h"

#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// Errors raised by a wrapper; what() is the message (UTF-8).
class EOleError : public std::runtime_error {
public:
    EOleError(platform::com::HRESULT code, const std::string& message)
        : std::runtime_error(message), ErrorCode(code) {}
    platform::com::HRESULT ErrorCode;
};
// Creating the control failed (for example the class is not registered).
class EOleSysError : public EOleError {
public:
    using EOleError::EOleError;
};
// A method of the control failed; carries the control's message.
class EOleException : public EOleError {
public:
    using EOleError::EOleError;
};
// A late-bound property get or put failed.
class EDispatchError : public EOleError {
public:
    using EOleError::EOleError;
};

// Stock properties the host keeps in step with itself (description record flags).
inline constexpr std::uint32_t cfBackColor = 0x01;
inline constexpr std::uint32_t cfForeColor = 0x02;
inline constexpr std::uint32_t cfFont = 0x04;
inline constexpr std::uint32_t cfEnabled = 0x08;
inline constexpr std::uint32_t cfCaption = 0x10;

// The control description record: one static record per wrapper class.
struct TControlData {
    platform::com::CLSID ClassID;
    platform::com::IID EventIID;
    std::span<const platform::com::DISPID> EventDispIDs;   // in the order of the event fields
    std::uint32_t Flags = 0;
    std::int32_t Version = 0;
    std::span<const platform::com::DISPID> FontIDs;
    std::span<const platform::com::DISPID> PictureIDs;
    // Where the first event field sits; the wrapper fills it in when it
    // supplies the record. Here it is the index of that field in the
    // wrapper's dispatch table (see TOleControl::InvokeEvent).
    int FirstEventOfs = 0;
};

// Receives a control's events for one event interface and hands each to a
// handler; answers QueryInterface for that interface as IDispatch. An error
// thrown by the handler is the host's to show; the control's processing goes on.
class TOleEventSink final : public platform::com::TComObject<platform::com::IDispatch> {
public:
    using THandler = std::function<platform::com::HRESULT(platform::com::DISPID, platform::com::DISPPARAMS&)>;
    TOleEventSink(const platform::com::GUID& eventIid, THandler handler)
        : eventIid_(eventIid), handler_(std::move(handler)) {}
    // The host is going away: later events are dropped.
    void Disconnect() { handler_ = nullptr; }

    platform::com::HRESULT GetIDsOfNames(std::span<const std::u16string>, platform::com::DISPID*) override;
    platform::com::HRESULT Invoke(platform::com::DISPID id, platform::com::WORD, platform::com::DISPPARAMS* params,
                                  platform::com::Variant* result, platform::com::EXCEPINFO*,
                                  platform::com::UINT*) override;

protected:
    void* QueryOther(platform::com::REFIID iid) override;

private:
    platform::com::GUID eventIid_;
    THandler handler_;
};

class TOleControl : public QWidget {
public:
    ~TOleControl() override;

    // The control's object, queried for another interface; empty when it has none.
    template <class I>
    platform::com::ComPtr<I> OleObjectAs() const { return OleObject_.template As<I>(); }

    // Late-bound property access by DISPID; failures raise EDispatchError.
    platform::com::Variant GetProperty(platform::com::DISPID id) const;
    void SetProperty(platform::com::DISPID id, const platform::com::Variant& value);

protected:
    explicit TOleControl(QWidget* parent);

    // Creates the control (raising EOleSysError when it cannot) and, when
    // storedState is not empty, hands it to the control's persistence. The
    // wrapper calls it from its own constructor, since the control may raise
    // events (resizes) while it loads.
    void CreateControl(const TControlData& data, std::string_view storedState);
    // Disconnects the events and releases the control; the wrapper calls it
    // from its destructor, before its event fields go away.
    void DestroyControl();

    // Runs the wrapper's event field number `index` (counted from
    // FirstEventOfs) with the event's arguments. Returns
    // DISP_E_MEMBERNOTFOUND for an index it does not have.
    virtual platform::com::HRESULT InvokeEvent(int index, platform::com::DISPPARAMS& params) = 0;

    void resizeEvent(QResizeEvent* e) override;
    void changeEvent(QEvent* e) override;

    // Raises EOleException for a failed method call, with the control's message.
    [[noreturn]] static void RaiseMethodError(platform::com::HRESULT hr);

private:
    platform::com::HRESULT DispatchToField(platform::com::DISPID id, platform::com::DISPPARAMS* params);
    void SyncStockProperties();
    // The control's IDispatch for the late-bound calls; raises EDispatchError when it has none.
    platform::com::IDispatch* Dispatch() const;

    const TControlData* ControlData_ = nullptr;
    platform::com::ComPtr<platform::com::IOleObject> OleObject_;
    platform::com::ComPtr<platform::com::IDispatch> OleDispatch_;
    platform::com::ComPtr<TOleEventSink> EventSink_;
    platform::com::ComPtr<platform::com::IConnectionPoint> EventPoint_;
    platform::com::DWORD EventCookie_ = 0;
    QPointer<QWidget> ControlWidget_;
};

/*
 * Embeds a control's widget in a host widget and passes events and properties between the two.
 * CreateControl makes the object, adopts its widget, connects the event sink, sends the enabled
 * state and then loads the stored state; DestroyControl undoes this and is also the cleanup when a
 * step fails. An event goes from TOleEventSink::Invoke through the handler to DispatchToField,
 * which turns its DISPID into an index for the wrapper's InvokeEvent. Property calls go through
 * OleDispatch_ and turn failure codes into exceptions.
 */
#include "app/OleControl.h"

#include "platform/MessageBox.h"
#include "platform/com/ConnectionPoint.h"
#include "platform/com/Creation.h"
#include "platform/com/HResult.h"
#include "platform/com/Registry.h"
#include "platform/com/Text.h"

#include <QCoreApplication>
#include <QEvent>
#include <algorithm>
#include <cstdio>
#include <mutex>
#include <set>

using namespace platform::com;

namespace {

std::string MessageOf(HRESULT hr)
{
    return U16ToUtf8(ErrorMessage(hr));
}

// A registration of the user's own wins over the machine's, so a build
// tree's control may serve an installed program: say so once per file.
void WarnOnOtherVersion(REFCLSID clsid)
{
    const ServerModule* module = ClassModule(clsid);
    if (!module || module->fileVersion == SKYLOOM_FILE_VERSION)
        return;
    static std::mutex mutex;
    static std::set<std::string> warned;
    std::lock_guard lock(mutex);
    // insert reports false for a path already in the set, so a second host of the same file stays
    // quiet.
    if (!warned.insert(module->path).second)
        return;
    const std::string version = module->fileVersion.empty() ? "of no known version" : "version " + module->fileVersion;
    std::fprintf(stderr,
                 "%s: warning: the camera control %s is %s, not this program's %s; a registration of your own "
                 "(%s) wins over the installed one: register this program's control with regsvr32, or remove "
                 "yours with regsvr32 /u\n",
                 QCoreApplication::applicationName().toLocal8Bit().constData(), module->path.c_str(),
                 version.c_str(), SKYLOOM_FILE_VERSION, ClassRegistryPath().c_str());
}

} // namespace

HRESULT TOleEventSink::GetIDsOfNames(std::span<const std::u16string>, DISPID*)
{
    return E_NOTIMPL;
}

HRESULT TOleEventSink::Invoke(DISPID id, WORD, DISPPARAMS* params, Variant* result, EXCEPINFO*, UINT*)
{
    if (result)
        *result = Variant();
    if (!handler_)
        return S_OK;
    // A copy: the handler may destroy the host, and with it this sink's owner.
    const THandler handler = handler_;
    DISPPARAMS none;
    try {
        return handler(id, params ? *params : none);
    } catch (const std::exception& e) {
        platform::ShowMessageBox(platform::TMessageKind::Error, "Skyloom", e.what());
        return S_OK;
    }
}

void* TOleEventSink::QueryOther(REFIID iid)
{
    // The cast picks the IDispatch base before the pointer becomes void*, where the type is lost.
    return iid == eventIid_ ? static_cast<IDispatch*>(this) : nullptr;
}

TOleControl::TOleControl(QWidget* parent) : QWidget(parent) {}

void TOleControl::CreateControl(const TControlData& data, std::string_view storedState)
{
    // A second call replaces the earlier control. The record is kept by address and events need
    // it, so data must outlive the control.
    DestroyControl();
    ControlData_ = &data;
    HRESULT hr = CoCreateInstance(data.ClassID, OleObject_);
    if (FAILED(hr))
        throw EOleSysError(hr, MessageOf(hr));
    WarnOnOtherVersion(data.ClassID);
    OleDispatch_ = OleObject_.As<IDispatch>();
    try {
        QWidget* widget = nullptr;
        hr = OleObject_->GetWidget(&widget);
        if (FAILED(hr) || !widget)
            throw EOleSysError(FAILED(hr) ? hr : E_POINTER, FAILED(hr) ? MessageOf(hr) : "The control has no window");
        ControlWidget_ = widget;
        widget->setParent(this);
        widget->setGeometry(rect());
        // setParent hides a widget, so it has to be shown again.
        widget->show();

        // The event sink; a control without events is fine.
        if (auto container = OleObject_.As<IConnectionPointContainer>()) {
            ComPtr<IConnectionPoint> point;
            if (SUCCEEDED(container->FindConnectionPoint(data.EventIID, point.Put())) && point) {
                // Connected before Load, so events raised while loading already reach the wrapper.
                // The lambda holds a bare this, which is why DestroyControl must disconnect the
                // sink.
                EventSink_ = MakeCom<TOleEventSink>(
                    data.EventIID, [this](DISPID id, DISPPARAMS& params) { return DispatchToField(id, &params); });
                hr = point->Advise(static_cast<IDispatch*>(EventSink_.Get()), &EventCookie_);
                if (FAILED(hr))
                    throw EOleSysError(hr, MessageOf(hr));
                // Set only after Advise succeeded, so the cleanup does not end a connection that
                // was never made.
                EventPoint_ = point;
            }
        }
        SyncStockProperties();

        if (!storedState.empty()) {
            auto persist = OleObject_.As<IPersistStreamInit>();
            if (!persist)
                throw EOleSysError(E_NOINTERFACE, "The control cannot load its stored state");
            hr = persist->Load(storedState);
            if (FAILED(hr))
                throw EOleSysError(hr, MessageOf(hr));
            // The stored place is the host's business: the control fills this widget.
            widget->setGeometry(rect());
        }
    } catch (...) {
        DestroyControl();
        throw;
    }
}

void TOleControl::DestroyControl()
{
    // The connection ends before the references go, and the sink is also disconnected because the
    // control may still hold it. All these members end up empty, so a repeated call does nothing.
    if (EventPoint_ && EventCookie_)
        EventPoint_->Unadvise(EventCookie_);
    EventCookie_ = 0;
    if (EventSink_)
        EventSink_->Disconnect();
    EventPoint_.Reset();
    EventSink_.Reset();
    OleDispatch_.Reset();
    // If this was the last reference, the widget may die here, and the QPointer then turns null by
    // itself.
    OleObject_.Reset();
    // The control owns its widget; if it is still alive (someone else holds
    // the control), it must not die with this host.
    if (ControlWidget_) {
        ControlWidget_->hide();
        ControlWidget_->setParent(nullptr);
    }
    ControlWidget_ = nullptr;
}

TOleControl::~TOleControl()
{
    // Usually a repeat of the wrapper's own call, but needed when the wrapper's constructor
    // throws, since its destructor then does not run.
    DestroyControl();
}

void TOleControl::RaiseMethodError(HRESULT hr)
{
    throw EOleException(hr, MessageOf(hr));
}

HRESULT TOleControl::DispatchToField(DISPID id, DISPPARAMS* params)
{
    // Example: with EventDispIDs {201, 205} and FirstEventOfs 3, DISPID 205 is at position 1 and
    // calls InvokeEvent with 4.
    const auto& ids = ControlData_->EventDispIDs;
    const auto it = std::find(ids.begin(), ids.end(), id);
    if (it == ids.end())
        return DISP_E_MEMBERNOTFOUND;
    return InvokeEvent(ControlData_->FirstEventOfs + static_cast<int>(it - ids.begin()), *params);
}

IDispatch* TOleControl::Dispatch() const
{
    // Empty before CreateControl, after DestroyControl and for a control without IDispatch.
    if (!OleDispatch_)
        throw EDispatchError(E_NOINTERFACE, MessageOf(E_NOINTERFACE));
    return OleDispatch_.Get();
}

Variant TOleControl::GetProperty(DISPID id) const
{
    Variant result;
    const HRESULT hr = DispGetProperty(Dispatch(), id, result);
    if (FAILED(hr))
        throw EDispatchError(hr, MessageOf(hr));
    return result;
}

void TOleControl::SetProperty(DISPID id, const Variant& value)
{
    const HRESULT hr = DispPutProperty(Dispatch(), id, value);
    if (FAILED(hr))
        throw EDispatchError(hr, MessageOf(hr));
}

void TOleControl::SyncStockProperties()
{
    // The enabled state follows the host. Colour, font and caption stay the
    // control's own: its stored state sets them and the host never overrides them.
    constexpr DISPID DispidEnabled = -514;
    // isEnabled is also false when a parent is disabled, so the control follows the whole window.
    // The other flags have no effect here.
    if (ControlData_->Flags & cfEnabled)
        SetProperty(DispidEnabled, Variant::Bool(isEnabled()));
}

void TOleControl::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (ControlWidget_)
        ControlWidget_->setGeometry(rect());
}

void TOleControl::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // Testing OleObject_ also covers ControlData_, which CreateControl sets first and
    // SyncStockProperties reads unchecked.
    if (e->type() == QEvent::EnabledChange && OleObject_) {
        try {
            SyncStockProperties();
        } catch (const std::exception&) {
            // Keeping a stock property in step is best effort.
        }
    }
}

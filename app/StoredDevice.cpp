#include "app/StoredDevice.h"

#include <QSettings>
#include <optional>

namespace {

// QSettings gives strings back in a new process; only a whole number counts.
std::optional<std::int32_t> ReadIndex(QSettings& store, const QString& name)
{
    if (store.status() != QSettings::NoError || !store.contains(name))
        return std::nullopt;
    bool ok = false;
    const qlonglong v = store.value(name).toLongLong(&ok);
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

} // namespace

TStoredDevice ReadStoredDevice()
{
    QSettings store(SettingsOrganization, SettingsApplication);
    TStoredDevice d;
    const std::optional<std::int32_t> port = ReadIndex(store, QStringLiteral("USBPort"));
    if (!port)
        return d;
    const std::optional<std::int32_t> channel = ReadIndex(store, QStringLiteral("RFChannel"));
    // A value outside the menus would reach the control unchecked: start over at 0.
    d.portStored = *port >= 0 && *port <= 7;
    d.USBPort = d.portStored ? *port : 0;
    d.channelStored = channel && *channel >= 0 && *channel <= 15;
    d.RFChannel = d.channelStored ? *channel : 0;
    return d;
}

QString StoredDeviceFile()
{
    return QSettings(SettingsOrganization, SettingsApplication).fileName();
}

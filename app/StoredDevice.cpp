/*
 * Reads the stored port and band indices, passing each through the same whole-number check before
 * maintexts::InterpretStored turns them into the result.
 */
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
    // The 64-bit read lets 3000000000 be refused here rather than changed by the narrowing cast.
    if (!ok || v < INT32_MIN || v > INT32_MAX)
        return std::nullopt;
    return static_cast<std::int32_t>(v);
}

} // namespace

TStoredDevice ReadStoredDevice()
{
    QSettings store(SettingsOrganization, SettingsApplication);
    const std::optional<std::int32_t> port = ReadIndex(store, QString::fromLatin1(maintexts::PortValueName.data(), qsizetype(maintexts::PortValueName.size())));
    // Without a usable port the band is not read, even a valid one; a missing band is left to
    // InterpretStored.
    if (!port)
        return {};
    return maintexts::InterpretStored(port, ReadIndex(store, QString::fromLatin1(maintexts::ChannelValueName.data(), qsizetype(maintexts::ChannelValueName.size()))));
}

QString StoredDeviceFile()
{
    return QSettings(SettingsOrganization, SettingsApplication).fileName();
}

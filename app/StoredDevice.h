#pragma once
// The port and band skyloom keeps per user (QSettings "Wendmoor",
// "PixwellApp": USBPort 0..7, RFChannel 0..15), read alike by every program
// that offers them.
#include "app/MainTexts.h"

#include <QString>
#include <cstdint>

inline const QString SettingsOrganization = QString::fromLatin1(maintexts::SettingsOrganization.data(), qsizetype(maintexts::SettingsOrganization.size()));
inline const QString SettingsApplication = QString::fromLatin1(maintexts::SettingsApplication.data(), qsizetype(maintexts::SettingsApplication.size()));

// As the window reads them (maintexts::InterpretStored).
using TStoredDevice = maintexts::TStoredIndices;

TStoredDevice ReadStoredDevice();

// Where the settings live (for messages).
QString StoredDeviceFile();

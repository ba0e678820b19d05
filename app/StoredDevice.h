#pragma once
// The port and band skyloom keeps per user (QSettings "Wendmoor",
// "PixwellApp": USBPort 0..7, RFChannel 0..15), read alike by every program
// that offers them.
#include <QString>
#include <cstdint>

inline const QString SettingsOrganization = QStringLiteral("Wendmoor");
inline const QString SettingsApplication = QStringLiteral("PixwellApp");

struct TStoredDevice {
    // As the window reads them: reading stops at the first value that is
    // missing or not a number; a number outside its menu starts over at 0.
    std::int32_t USBPort = 0;
    std::int32_t RFChannel = 0;
    bool portStored = false;      // USBPort was there and within 0..7
    bool channelStored = false;   // RFChannel likewise, within 0..15
};

TStoredDevice ReadStoredDevice();

// Where the settings live (for messages).
QString StoredDeviceFile();

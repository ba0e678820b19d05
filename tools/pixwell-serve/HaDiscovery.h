#pragma once
// What Home Assistant's MQTT discovery gets from one server: one device (the
// transceiver's PC, with the program's version) and its entities, each a
// retained config on homeassistant/<component>/<object id>/config.
//   device:  sensor "Device" (connected / lost); with control a text entity
//            that sends a text to the camera
//   band N:  camera; sensors "answers" (binary), "last picture" (a time) and
//            "change" (the score); with control a button that captures; with
//            a change threshold a motion sensor
// Every entity is available while the server's status topic is not "offline".
#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

struct THaDevice {
    QString prefix;        // the MQTT topic prefix
    QString id;            // the prefix as Home Assistant allows ids
    QString version;       // sw_version
    bool allowControl = false;
    std::optional<double> changeThreshold;
};

struct THaConfig {
    QString topic;
    QByteArray payload;    // the config's JSON
};

// The configs of the served bands and of the device; none without bands.
std::vector<THaConfig> HaConfigs(const THaDevice& device, const std::vector<int>& bands);
// Every config topic this prefix may have made, for any band and option: those
// of a band no longer served, or of an option no longer given, are removed.
std::vector<QString> HaConfigTopics(const QString& id, int band);
std::vector<QString> HaDeviceConfigTopics(const QString& id);
// "Skyloom barn" for the prefix skyloom/barn.
QString HaDeviceName(const QString& prefix);

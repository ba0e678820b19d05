/*
 * Builds Home Assistant discovery configs, as pairs of topic and compact JSON, from one server's
 * prefix, id, options and bands. HaConfigs takes its topics by position from the two topic list
 * functions, which name the topics whatever the options are. Each entity's object id is built once
 * for its topic and again for its unique_id, so both places must change together. Nothing is
 * published here; the caller gets the finished list.
 */
#include "tools/pixwell-serve/HaDiscovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString Topic(const char* component, const QString& object)
{
    return QStringLiteral("homeassistant/%1/%2/config").arg(QLatin1String(component), object);
}

QString BandObject(const QString& id, int band, const char* what)
{
    // For id skyloom_barn, band 2 and "_motion" this gives skyloom_barn_band2_motion. The camera
    // passes an empty suffix and gets skyloom_barn_band2.
    return QStringLiteral("%1_band%2%3").arg(id).arg(band).arg(QLatin1String(what));
}

// The band's entry of status.json, or nothing while the server is offline
// (the status topic's last will is that plain word, not JSON).
QString BandStatus(int band, const char* expression)
{
    // The list b is empty when the status has no such band. "b and" then stops before the
    // expression reads b[0], and the result is OFF.
    return QStringLiteral("{% if value == 'offline' %}OFF{% else %}"
                          "{% set b = value_json.bands | selectattr('band', 'equalto', %1) | list %}"
                          "{{ 'ON' if b and %2 else 'OFF' }}{% endif %}")
        .arg(band)
        .arg(QLatin1String(expression));
}

} // namespace

QString HaDeviceName(const QString& prefix)
{
    QStringList levels = prefix.split(u'/', Qt::SkipEmptyParts);
    // Skyloom/north/barn becomes "Skyloom north barn", without the word twice. A prefix of that
    // single level keeps it, so the name does not end in a bare space.
    if (levels.size() > 1 && levels.first().compare(QLatin1String("skyloom"), Qt::CaseInsensitive) == 0)
        levels.removeFirst();
    return QStringLiteral("Skyloom ") + levels.join(u' ');
}

std::vector<QString> HaConfigTopics(const QString& id, int band)
{
    // The order is a contract: HaConfigs uses index 0 for the camera, then capture, answers, last
    // picture, change and motion. A new entry belongs at the end, or the indexes there must move
    // too.
    return {Topic("camera", BandObject(id, band, "")), Topic("button", BandObject(id, band, "_capture")),
            Topic("binary_sensor", BandObject(id, band, "_answers")), Topic("sensor", BandObject(id, band, "_last_picture")),
            Topic("sensor", BandObject(id, band, "_change")), Topic("binary_sensor", BandObject(id, band, "_motion"))};
}

std::vector<QString> HaDeviceConfigTopics(const QString& id)
{
    return {Topic("sensor", id + QStringLiteral("_device")), Topic("text", id + QStringLiteral("_send"))};
}

std::vector<THaConfig> HaConfigs(const THaDevice& d, const std::vector<int>& bands)
{
    if (bands.empty())   // --band none: the device goes with its cameras
        return {};
    // The same object goes into each config; the shared identifier is what makes Home Assistant
    // group the entities under one device.
    const QJsonObject device {
        {"identifiers", QJsonArray {d.id}},
        {"name", HaDeviceName(d.prefix)},
        {"manufacturer", "Wendmoor"},
        {"model", "Pixwell camera"},
        {"sw_version", d.version},
    };
    const QString status = d.prefix + QStringLiteral("/status");
    std::vector<THaConfig> out;
    // Adds what all entities share and stores the result. The config comes by value, and insert
    // replaces a key already there, so an entity cannot set its own name or availability.
    auto add = [&](const QString& topic, const QString& object, const QString& name, QJsonObject config) {
        config.insert("name", name);
        config.insert("unique_id", object);
        config.insert("availability_topic", status);
        // The status topic carries either the word offline or JSON, so everything but that word is
        // turned into "online", the payload Home Assistant expects by default.
        config.insert("availability_template", "{{ 'offline' if value == 'offline' else 'online' }}");
        config.insert("device", device);
        out.push_back({topic, QJsonDocument(config).toJson(QJsonDocument::Compact)});
    };

    const std::vector<QString> own = HaDeviceConfigTopics(d.id);
    add(own[0], d.id + QStringLiteral("_device"), QStringLiteral("Device"),
        {{"state_topic", status},
         {"value_template", "{% if value == 'offline' %}offline{% elif value_json.deviceLost %}lost"
                            "{% else %}connected{% endif %}"},
         {"icon", "mdi:usb-port"}});
    // Without control this config is left out, though its topic stays in the list at own[1], so
    // the caller can still clear an earlier one.
    if (d.allowControl)
        add(own[1], d.id + QStringLiteral("_send"), QStringLiteral("Send text"),
            {{"command_topic", d.prefix + QStringLiteral("/command/send")}, {"max", 25}, {"mode", "text"}});

    for (int band : bands) {
        const std::vector<QString> topics = HaConfigTopics(d.id, band);
        // With prefix skyloom/barn and band 2 the base is skyloom/barn/band2, and the picture is
        // then read from skyloom/barn/band2/picture.
        const QString base = QStringLiteral("%1/band%2").arg(d.prefix).arg(band);
        const QString name = QStringLiteral("Band %1").arg(band);
        add(topics[0], BandObject(d.id, band, ""), name,
            {{"topic", base + QStringLiteral("/picture")}, {"json_attributes_topic", base + QStringLiteral("/picture/info")}});
        // The bands share one command topic; the payload tells them apart, "2" for band 2.
        if (d.allowControl)
            add(topics[1], BandObject(d.id, band, "_capture"), name + QStringLiteral(" capture"),
                {{"command_topic", d.prefix + QStringLiteral("/command/capture")}, {"payload_press", QString::number(band)},
                 {"icon", "mdi:camera"}});
        add(topics[2], BandObject(d.id, band, "_answers"), name + QStringLiteral(" answers"),
            {{"state_topic", status}, {"value_template", BandStatus(band, "b[0].answering")},
             {"device_class", "connectivity"}});
        add(topics[3], BandObject(d.id, band, "_last_picture"), name + QStringLiteral(" last picture"),
            {{"state_topic", base + QStringLiteral("/picture/info")}, {"value_template", "{{ value_json.time }}"},
             {"device_class", "timestamp"}});
        add(topics[4], BandObject(d.id, band, "_change"), name + QStringLiteral(" change"),
            {{"state_topic", base + QStringLiteral("/change")}, {"state_class", "measurement"}, {"icon", "mdi:image-filter-center-focus"}});
        // This tests whether a threshold was given, not its value, so 0 still makes a sensor. It
        // reads the same topic as the change score, and the comparison is strict: with 4.5, a
        // score of 4.5 is OFF and 4.6 is ON. A payload that is no number counts as 0.
        if (d.changeThreshold)
            add(topics[5], BandObject(d.id, band, "_motion"), name + QStringLiteral(" motion"),
                {{"state_topic", base + QStringLiteral("/change")},
                 {"value_template", QStringLiteral("{{ 'ON' if value | float(0) > %1 else 'OFF' }}").arg(*d.changeThreshold)},
                 {"device_class", "motion"}});
    }
    return out;
}

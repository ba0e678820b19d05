// Home Assistant's configs of one server: which entities each option brings,
// the device they share, and that every config lies where a removal looks.
#include "tools/pixwell-serve/HaDiscovery.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <gtest/gtest.h>

#include <map>

namespace {

// Calls HaConfigs directly with invented devices and checks the topics and JSON payloads it
// returns; no broker takes part. The first test runs the same device through four sets of options
// and compares the result with the topic lists HaConfigTopics and HaDeviceConfigTopics give for a
// removal. The second pins exact command topics, state topics and templates for one band. Topics
// turns a list of configs into a set, so presence and absence can be asked by name.
QSet<QString> Topics(const std::vector<THaConfig>& configs)
{
    QSet<QString> t;
    for (const THaConfig& c : configs)
        t.insert(c.topic);
    return t;
}

TEST(HaDiscoveryTest, EntitiesFollowTheOptionsAndShareOneDevice)
{
    // Four entities per band come with any options: camera, last_picture, change and answers.
    // Control adds the capture button and a threshold adds motion, which makes six at most.
    struct Case {
        const char* what;
        bool control;
        std::optional<double> threshold;
        int perBand;       // entities per band
        bool text;         // the device's text entity
    };
    const Case cases[] = {
        {"plain", false, std::nullopt, 4, false},
        {"with control", true, std::nullopt, 5, true},
        {"with a change threshold", false, 12.5, 5, false},
        {"with both", true, 12.5, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const THaDevice d {"skyloom/barn", "skyloom_barn", "1.0.2", c.control, c.threshold};
        const std::vector<THaConfig> configs = HaConfigs(d, {3, 7});
        // One config is the device's own sensor. So "plain" gives 1 + 0 + 2 * 4 = 9 configs and
        // "with both" gives 1 + 1 + 2 * 6 = 14.
        EXPECT_EQ(configs.size(), std::size_t(1 + (c.text ? 1 : 0) + 2 * c.perBand));
        QSet<QString> removable;
        // The removal lists cover all 16 bands, not just the 3 and 7 served here, and do not
        // depend on the options.
        for (int band = 1; band <= 16; ++band)
            for (const QString& t : HaConfigTopics(d.id, band))
                removable.insert(t);
        for (const QString& t : HaDeviceConfigTopics(d.id))
            removable.insert(t);
        // A set drops duplicates, so 98 entries prove that all the topics differ.
        EXPECT_EQ(removable.size(), 16 * 6 + 2) << "two entities share a topic";
        QSet<QString> ids;
        for (const THaConfig& config : configs) {
            SCOPED_TRACE(config.topic.toStdString());
            EXPECT_TRUE(removable.contains(config.topic)) << "a removal would leave it";
            const QJsonObject o = QJsonDocument::fromJson(config.payload).object();
            // A payload that does not parse gives an empty object and stops here.
            ASSERT_FALSE(o.isEmpty());
            ids.insert(o["unique_id"].toString());
            EXPECT_EQ(o["availability_topic"].toString(), "skyloom/barn/status");
            const QJsonObject device = o["device"].toObject();
            EXPECT_EQ(device["name"].toString(), "Skyloom barn");
            EXPECT_EQ(device["sw_version"].toString(), "1.0.2");
            EXPECT_EQ(device["identifiers"].toArray()[0].toString(), "skyloom_barn");
        }
        // Equal ids collapse in the set, and so would missing ones, which read as an empty string.
        EXPECT_EQ(ids.size(), qsizetype(configs.size())) << "unique ids repeat";
        const QSet<QString> topics = Topics(configs);
        EXPECT_EQ(topics.contains("homeassistant/button/skyloom_barn_band7_capture/config"), c.control);
        EXPECT_EQ(topics.contains("homeassistant/text/skyloom_barn_send/config"), c.control);
        EXPECT_EQ(topics.contains("homeassistant/binary_sensor/skyloom_barn_band3_motion/config"), c.threshold.has_value());
        EXPECT_TRUE(topics.contains("homeassistant/camera/skyloom_barn_band3/config"));
        EXPECT_TRUE(topics.contains("homeassistant/sensor/skyloom_barn_device/config"));
        EXPECT_FALSE(topics.contains("homeassistant/camera/skyloom_barn_band1/config"));
    }
}

TEST(HaDiscoveryTest, CommandsAndStatesUseTheServersTopics)
{
    const THaDevice d {"farm/gate", "farm_gate", "1.0.2", true, 8};
    std::map<QString, QJsonObject> byTopic;
    // Looking up a topic that was not made yields an empty object, so the checks below fail on a
    // value instead of crashing.
    for (const THaConfig& c : HaConfigs(d, {5}))
        byTopic[c.topic] = QJsonDocument::fromJson(c.payload).object();
    const QJsonObject button = byTopic["homeassistant/button/farm_gate_band5_capture/config"];
    EXPECT_EQ(button["command_topic"].toString(), "farm/gate/command/capture");
    EXPECT_EQ(button["payload_press"].toString(), "5");
    const QJsonObject text = byTopic["homeassistant/text/farm_gate_send/config"];
    EXPECT_EQ(text["command_topic"].toString(), "farm/gate/command/send");
    // The same limit of 25 that ParseSend puts on the bytes of a text.
    EXPECT_EQ(text["max"].toInt(), 25);
    EXPECT_EQ(byTopic["homeassistant/sensor/farm_gate_band5_last_picture/config"]["state_topic"].toString(),
              "farm/gate/band5/picture/info");
    EXPECT_EQ(byTopic["homeassistant/sensor/farm_gate_band5_change/config"]["state_topic"].toString(), "farm/gate/band5/change");
    const QJsonObject motion = byTopic["homeassistant/binary_sensor/farm_gate_band5_motion/config"];
    EXPECT_EQ(motion["device_class"].toString(), "motion");
    // The space after the number matters: 80 or 8.5 would not match.
    EXPECT_TRUE(motion["value_template"].toString().contains("> 8 ")) << motion["value_template"].toString().toStdString();
    EXPECT_TRUE(byTopic["homeassistant/binary_sensor/farm_gate_band5_answers/config"]["value_template"]
                    .toString().contains("'equalto', 5)"));
    // A leading "skyloom/" is dropped from the name, as "Skyloom barn" above shows, but a prefix
    // that is just that word keeps it. Other slashes become spaces.
    EXPECT_EQ(HaDeviceName("skyloom"), "Skyloom skyloom");
    EXPECT_EQ(HaDeviceName("home/cams/gate"), "Skyloom home cams gate");
}

} // namespace

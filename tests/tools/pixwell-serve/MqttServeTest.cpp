// pixwell-serve with --mqtt end to end: camsim as the camera, a real
// mosquitto started by each test, and a libmosquitto client of the test's own.
#include "tests/support/Broker.h"
#include "tests/support/Pty.h"
#include "tests/tools/pixwell-serve/ServeFixture.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>

#include <csignal>
#include <map>
#include <sys/stat.h>

using namespace servetest;
using testsupport::TBroker;
using testsupport::TBrokerConfig;
using testsupport::TMqttClient;
using testsupport::TMqttMessage;

namespace {

// JPEG is lossy, so a decoded picture is compared with camsim's dumped original by mean difference
// and not for equality. The two-camera test also uses this limit the other way round, to show that
// two pictures really differ.
constexpr double JpegTolerance = 4.0;

// Bytes that do not decode leave a null image, as the result of loadFromData is not looked at
// here.
QImage Decode(const QByteArray& jpeg)
{
    QImage i;
    i.loadFromData(jpeg, "JPG");
    return i;
}

// No message, or a payload that is not JSON such as "offline", gives an empty object, so a
// timed-out wait fails the checks that follow instead of crashing. An empty object also reads as
// false and 0, so a check for those values needs a partner that expects something else.
QJsonObject Json(const std::optional<TMqttMessage>& m)
{
    return m ? QJsonDocument::fromJson(m->payload).object() : QJsonObject();
}

// A message on topic whose JSON payload has key == value.
auto Has(const QString& key, const QJsonValue& value)
{
    // The captures are copies because the predicate runs after Has has returned and its arguments
    // are gone. A payload without the key, or one that is no JSON object, yields an undefined
    // value and does not match.
    return [=](const TMqttMessage& m) { return QJsonDocument::fromJson(m.payload).object().value(key) == value; };
}

// Each test gets a fixture object and broker of its own, so retained messages cannot leak from one
// test to the next. The usual path is: camsim feeds pixwell-serve through a device, the server
// publishes to the broker, and Watch clients check what arrives.
class MqttServeTest : public ServeTest {
protected:
    void SetUp() override
    {
        ServeTest::SetUp();
        ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    }
    // The URL is asked of the running broker, so call this after SetUp has started it.
    QStringList Mqtt(const QString& prefix) const { return { "--mqtt", broker.Url(), "--mqtt-prefix", prefix }; }
    // Each call opens a new connection, which makes the broker deliver its retained messages
    // afresh; the tests use that to see what a latecomer finds. The checks are EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value, so after a failure
    // the caller still gets a client, and its waits fail.
    std::unique_ptr<TMqttClient> Watch(const QString& filter)
    {
        auto c = std::make_unique<TMqttClient>();
        EXPECT_TRUE(c->Connect(broker.Port()));
        EXPECT_TRUE(c->Subscribe(filter));
        return c;
    }
    TBroker broker;
};

TEST_F(MqttServeTest, RetainedPictureIsCamsimsAndTheStatusEndsOfflineByTheWill)
{
    StartSim(3);
    auto w = Watch("cam/#");
    // With an hour between pictures, only the one taken at the start falls within the test, so
    // serial 1 and Expected(1) stay right however slow the machine is.
    ASSERT_TRUE(StartServer(QStringList { "--band", "3", "--interval", "3600" } + Mqtt("cam")));
    const auto picture = w->WaitFor("cam/band3/picture", {}, 20000);
    ASSERT_TRUE(picture) << server.Stderr().toStdString();
    EXPECT_TRUE(picture->payload.startsWith("\xff\xd8"));
    EXPECT_LT(MeanDifference(Decode(picture->payload), Expected(1)), JpegTolerance);
    const QJsonObject info = Json(w->WaitFor("cam/band3/picture/info"));
    EXPECT_EQ(info["band"].toInt(), 3);
    EXPECT_EQ(info["serial"].toInt(), 1);
    EXPECT_TRUE(info["complete"].toBool());
    EXPECT_EQ(info["missing"].toInt(), 0);
    EXPECT_FALSE(info["time"].toString().isEmpty());

    // The status says who and what, once the picture is counted.
    const QJsonObject status = Json(w->WaitFor("cam/status", Has("picturesTaken", 1)));
    // These fields come from one message: the predicate passes over statuses sent before the
    // picture was counted.
    EXPECT_TRUE(status["online"].toBool());
    EXPECT_EQ(status["device"].toString(), DevicePath());
    EXPECT_FALSE(status["deviceLost"].toBool());
    EXPECT_EQ(status["bands"].toArray()[0].toObject()["band"].toInt(), 3);

    // Someone who comes later gets the same, retained.
    auto late = Watch("cam/band3/#");
    const auto again = late->WaitFor("cam/band3/picture");
    ASSERT_TRUE(again);
    // A broker sets the retain flag on messages it delivers from its store to a new subscription,
    // so the flag proves that this copy was kept and not just published again.
    EXPECT_TRUE(again->retained);
    EXPECT_EQ(again->payload, picture->payload);

    // Killed, it cannot say goodbye: the broker's last will says it.
    ::kill(server.Pid(), SIGKILL);
    const auto will = w->WaitFor("cam/status", [](const TMqttMessage& m) { return m.payload == "offline"; }, 10000);
    EXPECT_TRUE(will);
    // The process died of a signal, so its exit code is not checked here; the call only clears the
    // way for the next StartServer.
    server.Stop();

    // Stopped, it says so itself; a new subscriber finds "offline".
    ASSERT_TRUE(StartServer(QStringList { "--band", "3", "--interval", "3600" } + Mqtt("cam")));
    // The last argument is how many messages on the topic to skip. Without it, the "online" status
    // of the killed run, which w still holds, would match at once.
    ASSERT_TRUE(w->WaitFor("cam/status", Has("online", true), 20000, w->On("cam/status").size()));
    EXPECT_EQ(server.Stop(), 0) << server.Stderr().toStdString();
    auto after = Watch("cam/status");
    const auto offline = after->WaitFor("cam/status");
    ASSERT_TRUE(offline);
    EXPECT_EQ(offline->payload, "offline");
}

// The change score of each complete picture against the one before, from
// camsim's pictures in turn: a picture, the same with single pixels gone
// wrong (as radio noise does), then a different one. In status.json, on
// PREFIX/band<N>/change (retained), and as motion over --change-threshold.
TEST_F(MqttServeTest, ChangeScoreTellsPicturesThatDifferFromPicturesThatDoNot)
{
    // A smooth gradient whose channels stay within a byte: the largest values are 191, 238 and
    // 155. Pixel (10, 20), for example, is qRgb(10, 40, 15).
    QImage same(192, 120, QImage::Format_RGB32);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; ++x)
            same.setPixel(x, y, qRgb(x, 2 * y, (x + y) / 2));
    QImage noisy = same;
    // The picture has 23040 pixels, so steps of 97 hit 238 of them. As 97 shares no factor with
    // the width of 192, the hits wander over the columns instead of forming vertical lines.
    for (int i = 0; i < 192 * 120; i += 97)   // one pixel in a hundred, far off
        noisy.setPixel(i % 192, i / 192, qRgb(255, 255, 255));
    // Turned by 180 degrees, the picture has the same pixels in other places: the corner (0, 0)
    // now holds qRgb(191, 238, 155). Only a comparison place by place can tell the two apart.
    QImage other = same.mirrored(true, true);
    const QImage pictures[] = {same, noisy, other};
    QStringList args {"--band", "1", "--dump-expected", dir.filePath("exp%n.png")};
    for (int i = 0; i < 3; ++i) {
        const QString file = dir.filePath(QString("change%1.png").arg(i));
        ASSERT_TRUE(pictures[i].save(file));
        // The order of the --image arguments is the order in which the steps below expect the
        // pictures.
        args << "--image" << file;
    }
    // This test needs its own images, so it starts camsim directly instead of through StartSim,
    // and must then point the device path at it before the server opens that path.
    ASSERT_TRUE(sim.Start(args)) << sim.Error().toStdString();
    PointDeviceAtSim();
    auto w = Watch("cam/band1/change");
    // The threshold of 10 lies between the ranges below, at most 3 for noise and at least 30 for
    // another picture, so neither step comes near to tipping the motion flag the wrong way.
    ASSERT_TRUE(StartServer(QStringList {"--band", "1", "--interval", "3600", "--allow-control", "--change-threshold", "10"}
                            + Mqtt("cam")));
    ASSERT_TRUE(WaitForPictures(1)) << server.Stderr().toStdString();

    struct Step {
        const char* what;
        double low, high;   // the score's range; low < 0: none yet
        bool motion;
    };
    const Step steps[] = {
        {"the first picture has nothing to compare with", -1, -1, false},
        {"single pixels wrong", 0.0, 3.0, false},
        {"a different picture", 30.0, 255.0, true},
    };
    // The loop variable must stay a reference, because its address tells the first step from the
    // others.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // The server took the first picture on its own at the start; only the later steps have to
        // ask for one.
        if (&step != steps) {
            const THttpReply cap = Curl({"-X", "POST", server.Url("/capture")});
            ASSERT_EQ(cap.status, 200) << cap.body.toStdString();
        }
        // The status is read straight after the capture's reply without waiting, so the test
        // relies on /capture answering only once the picture is in the status.
        const QJsonObject band = Status()["bands"].toArray()[0].toObject();
        EXPECT_EQ(band["motion"].toBool(), step.motion);
        EXPECT_FALSE(band["lastComplete"].toString().isEmpty());
        if (step.low < 0) {
            EXPECT_TRUE(band["change"].isNull());
            continue;
        }
        // A missing or null score turns into -1 and fails the lower bound, where a default of 0
        // would pass as "no change".
        const double score = band["change"].toDouble(-1);
        EXPECT_GE(score, step.low);
        EXPECT_LE(score, step.high);
        // The topic carries the score with two decimals, so 41.5 in the status has to appear as
        // "41.50". Matching the exact text also keeps the score of an earlier step from being
        // taken for this one.
        const auto m = w->WaitFor("cam/band1/change",
                                  [&](const TMqttMessage& m) { return m.payload == QByteArray::number(score, 'f', 2); }, 10000);
        ASSERT_TRUE(m) << score;
    }
    // Someone who comes later finds the last score, retained.
    auto late = Watch("cam/band1/change");
    const auto kept = late->WaitFor("cam/band1/change");
    ASSERT_TRUE(kept);
    EXPECT_TRUE(kept->retained);
    EXPECT_GE(kept->payload.toDouble(), 30.0);
    EXPECT_EQ(server.Stop(), 0);
}

// Home Assistant's entities of one server, as its MQTT integration reads
// them from a real broker: the button and the text work through their own
// config's topics; --band none takes every one of them away.
TEST_F(MqttServeTest, HomeAssistantEntitiesWorkAndLeaveWithBandNone)
{
    StartSim(2);
    auto ha = Watch("homeassistant/#");
    auto w = Watch("farm/gate/#");
    // The prefix has a slash on purpose: it has to become an underscore in the entity ids,
    // farm_gate, and a space in the device name, "Skyloom farm gate".
    ASSERT_TRUE(StartServer(QStringList {"--band", "2", "--interval", "3600", "--allow-control", "--change-threshold", "5",
                                         "--ha-discovery"}
                            + Mqtt("farm/gate")));
    ASSERT_TRUE(w->WaitFor("farm/gate/band2/picture/info", Has("serial", 1), 20000)) << server.Stderr().toStdString();
    ASSERT_TRUE(WaitForPictures(1));
    // Each entry is the middle of a topic homeassistant/<entry>/config. The last two belong to the
    // server as a whole, the others to band 2.
    const QStringList kinds {"camera/farm_gate_band2", "button/farm_gate_band2_capture", "binary_sensor/farm_gate_band2_answers",
                             "sensor/farm_gate_band2_last_picture", "sensor/farm_gate_band2_change",
                             "binary_sensor/farm_gate_band2_motion", "sensor/farm_gate_device", "text/farm_gate_send"};
    // The configs are kept because the steps below take the command and state topics from them, as
    // Home Assistant would. A config that names the wrong topic then fails even if the server
    // itself works.
    std::map<QString, QJsonObject> configs;
    for (const QString& kind : kinds) {
        const QString topic = "homeassistant/" + kind + "/config";
        const auto m = ha->WaitFor(topic, {}, 10000);
        ASSERT_TRUE(m) << topic.toStdString();
        configs[kind] = Json(m);
        const QJsonObject device = configs[kind]["device"].toObject();
        EXPECT_EQ(device["name"].toString(), "Skyloom farm gate");
        EXPECT_EQ(device["sw_version"].toString(), SKYLOOM_VERSION);
    }

    // Kept by the broker for a Home Assistant that starts later.
    auto late = Watch("homeassistant/#");
    for (const QString& kind : kinds) {
        const auto m = late->WaitFor("homeassistant/" + kind + "/config", {}, 10000);
        EXPECT_TRUE(m && m->retained) << kind.toStdString();
    }

    // The button as Home Assistant presses it.
    const QJsonObject button = configs["button/farm_gate_band2_capture"];
    ASSERT_TRUE(w->Publish(button["command_topic"].toString(), button["payload_press"].toString().toUtf8()));
    // The next scheduled picture is an hour away, so serial 2 can only come from the button.
    EXPECT_TRUE(w->WaitFor("farm/gate/band2/picture/info", Has("serial", 2), 20000)) << server.Stderr().toStdString();
    // The text entity sends what is typed into it.
    ASSERT_TRUE(w->Publish(configs["text/farm_gate_send"]["command_topic"].toString(), "Ping#33"));
    const auto reply = w->WaitFor("farm/gate/reply", {}, 10000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, "Ping!");
    // The sensors read topics that the server fills.
    for (const char* kind : {"sensor/farm_gate_band2_last_picture", "sensor/farm_gate_band2_change", "binary_sensor/farm_gate_band2_motion"})
        EXPECT_TRUE(w->WaitFor(configs[kind]["state_topic"].toString(), {}, 10000)) << kind;
    EXPECT_EQ(configs["binary_sensor/farm_gate_band2_answers"]["state_topic"].toString(), "farm/gate/status");
    EXPECT_EQ(server.Stop(), 0);

    // With no band and no HTTP the program removes the entities and ends by itself, so it is run
    // to its end and must exit with 0. It needs the same prefix as before, since the entity ids
    // are made from it.
    const TRun none = RunProgram(BinDir() + "/pixwell-serve",
                                 QStringList {"--band", "none", "--listen", "none", "--ha-discovery"} + Mqtt("farm/gate"), 30000, Env());
    EXPECT_EQ(none.code, 0) << none.err.toStdString();
    // A new client is needed: ha and late still hold the configs they received earlier.
    auto left = Watch("homeassistant/#");
    QThread::msleep(1000);   // retained messages come right after the subscription
    for (const QString& kind : kinds)
        EXPECT_TRUE(left->On("homeassistant/" + kind + "/config").empty()) << kind.toStdString() << " stayed";
}

TEST_F(MqttServeTest, CommandsWorkWithAllowControlAndAreIgnoredWithout)
{
    StartSim(2);
    auto w = Watch("cam/#");
    ASSERT_TRUE(StartServer(QStringList { "--band", "2", "--interval", "3600", "--allow-control" } + Mqtt("cam")));
    ASSERT_TRUE(w->WaitFor("cam/band2/picture/info", Has("serial", 1), 20000)) << server.Stderr().toStdString();
    ASSERT_TRUE(WaitForPictures(1));   // the command topics are subscribed by now

    // An empty payload names no band and still takes a picture of the one served; the next command
    // asks for band 2 by number.
    ASSERT_TRUE(w->Publish("cam/command/capture", ""));
    ASSERT_TRUE(w->WaitFor("cam/band2/picture/info", Has("serial", 2), 20000)) << server.Stderr().toStdString();
    ASSERT_TRUE(w->Publish("cam/command/capture", "2"));
    // Skipping two messages leaves the third picture, which is why it is compared with
    // Expected(3).
    const auto third = w->WaitFor("cam/band2/picture", {}, 20000, 2);
    ASSERT_TRUE(third);
    EXPECT_LT(MeanDifference(Decode(third->payload), Expected(3)), JpegTolerance);

    // camsim echoes a text: the reply comes back printable, not retained.
    ASSERT_TRUE(w->Publish("cam/command/send", "Hi#33#13"));
    const auto reply = w->WaitFor("cam/reply", {}, 20000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, "Hi!#013");
    EXPECT_FALSE(reply->retained);

    ASSERT_TRUE(w->Publish("cam/command/capture", "5"));
    const QJsonObject error = Json(w->WaitFor("cam/command/error", {}, 10000));
    EXPECT_TRUE(error["error"].toString().contains("not served")) << error["error"].toString().toStdString();
    // The refused command for band 5 must not have taken a picture, so the count stays at the
    // three from above.
    EXPECT_EQ(Status()["bands"].toArray()[0].toObject()["pictures"].toInt(), 3);
    EXPECT_EQ(server.Stop(), 0);

    // Without --allow-control nothing listens: no picture, no answer.
    ASSERT_TRUE(StartServer(QStringList { "--band", "2", "--interval", "3600" } + Mqtt("cam")));
    ASSERT_TRUE(WaitForPictures(1)) << server.Stderr().toStdString();
    // The first run left an error and a reply in this client; they have to go, or the checks for
    // emptiness below would find them.
    w->Clear();
    ASSERT_TRUE(w->Publish("cam/command/capture", ""));
    ASSERT_TRUE(w->Publish("cam/command/send", "Hi"));
    ASSERT_TRUE(w->Publish("cam/command/capture", "x"));
    // The condition is never true, so this is a plain wait. That something does not happen can
    // only be checked by giving it enough time.
    testsupport::WaitUntil([] { return false; }, 3000);   // longer than a picture takes
    EXPECT_EQ(Status()["bands"].toArray()[0].toObject()["pictures"].toInt(), 1);
    EXPECT_TRUE(w->On("cam/command/error").empty());
    EXPECT_TRUE(w->On("cam/reply").empty());
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MqttServeTest, BrokerRestartMidRunLosesNothingTheTopicsPromise)
{
    StartSim(1);
    // A picture every second keeps the count rising while the broker is away, which the waits
    // below depend on.
    ASSERT_TRUE(StartServer(QStringList { "--interval", "1" } + Mqtt("cam")));
    ASSERT_TRUE(WaitForPictures(1)) << server.Stderr().toStdString();
    {
        // The inner block closes this client before the broker stops; the one made after the
        // restart starts with no messages of its own.
        auto w = Watch("cam/band1/picture");
        ASSERT_TRUE(w->WaitFor("cam/band1/picture", {}, 20000));
    }

    // Gone (and with no persistence, everything it held is gone too); the
    // server keeps taking pictures meanwhile.
    broker.Stop();
    const int before = Status()["picturesTaken"].toInt();
    // Two more pictures while no broker runs show that a lost connection does not hold up the
    // camera side.
    ASSERT_TRUE(WaitForPictures(before + 2, 20000));
    EXPECT_TRUE(server.Running());
    // The server keeps the URL it was started with, so the broker has to come back at the same
    // address.
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();

    // The restarted broker holds nothing from before, so whatever this client finds was published
    // after the server had connected again.
    auto w = Watch("cam/#");
    const auto status = w->WaitFor("cam/status", Has("online", true), 30000);
    ASSERT_TRUE(status) << server.Stderr().toStdString();
    EXPECT_GE(Json(status)["picturesTaken"].toInt(), before + 2);
    const auto info = w->WaitFor("cam/band1/picture/info", {}, 10000);
    const auto picture = w->WaitFor("cam/band1/picture", {}, 10000);
    ASSERT_TRUE(info && picture);
    const int serial = Json(info)["serial"].toInt();
    // A serial above the count at the outage rules out an old picture sent again. The serial then
    // selects the camsim original, which ties the info to the picture.
    EXPECT_GT(serial, before);
    EXPECT_LT(MeanDifference(Decode(picture->payload), Expected(serial)), JpegTolerance) << serial;
    EXPECT_TRUE(server.Stderr().contains("lost the connection to the broker")) << server.Stderr().toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MqttServeTest, AVanishedDeviceShowsInTheStatusAndPicturesComeBack)
{
    StartSim(5);
    auto w = Watch("cam/#");
    ASSERT_TRUE(StartServer(QStringList { "--band", "5", "--interval", "1", "--allow-control" } + Mqtt("cam")));
    ASSERT_TRUE(w->WaitFor("cam/band5/picture", {}, 20000)) << server.Stderr().toStdString();
    sim.Stop();
    const QJsonObject lost = Json(w->WaitFor("cam/status", Has("deviceLost", true), 20000));
    // "online" speaks of the server and its broker connection, not of the camera, so it stays true
    // while the device is gone.
    EXPECT_TRUE(lost["online"].toBool());
    EXPECT_FALSE(lost["deviceLostSince"].toString().isEmpty());
    // A text that cannot go out is answered, not dropped without a word.
    ASSERT_TRUE(w->Publish("cam/command/send", "Hi"));
    const QJsonObject notSent = Json(w->WaitFor("cam/command/error", {}, 10000));
    EXPECT_EQ(notSent["command"].toString(), "send");
    EXPECT_EQ(notSent["payload"].toString(), "Hi");
    EXPECT_EQ(notSent["error"].toString(), "device lost");

    StartSim(5);   // back behind the same path
    const std::size_t before = w->On("cam/band5/picture").size();
    // Statuses from before the loss also say deviceLost false, so those already received are
    // skipped; the picture below is likewise counted from the ones seen so far.
    ASSERT_TRUE(w->WaitFor("cam/status", Has("deviceLost", false), 20000, w->On("cam/status").size()));
    ASSERT_TRUE(w->WaitFor("cam/band5/picture", {}, 20000, before)) << server.Stderr().toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

TEST_F(MqttServeTest, TwoMachinesTwoCamerasOneBroker)
{
    StartSim(4);
    QImage barnPicture(192, 120, QImage::Format_RGB32);   // smooth, as JPEG likes it, and unlike the house's
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 192; ++x)
            barnPicture.setPixel(x, y, qRgb(255 - x, 2 * y, 128));
    ASSERT_TRUE(barnPicture.save(dir.filePath("barn.png")));
    testsupport::TCamSim barnSim;   // another camera on another band
    ASSERT_TRUE(barnSim.Start({ "--band", "7", "--image", dir.filePath("barn.png"), "--dump-expected", dir.filePath("barn%n.png") }))
        << barnSim.Error().toStdString();
    auto w = Watch("farm/#");
    // "+" stands for exactly one topic level, so this sees the camera configs of both servers and
    // no other kind of entity.
    auto ha = Watch("homeassistant/camera/+/config");

    ASSERT_TRUE(StartServer(QStringList { "--band", "4", "--interval", "3600", "--ha-discovery" } + Mqtt("farm/house")));
    // The barn with MQTT alone: it prints no address, so the fixture's server
    // runner does not fit; its output goes to a file.
    QFile barnOut(dir.filePath("barn.out"));
    ASSERT_TRUE(barnOut.open(QIODevice::ReadWrite));
    // The fixture's device path belongs to the house's camera, so the barn's server is given its
    // own camsim's path directly.
    const long barn = testsupport::StartProgram(QStringList { BinDir() + "/pixwell-serve", "--port",
                                                              QString::fromStdString(barnSim.SlavePath()), "--band", "7", "--interval",
                                                              "3600", "--listen", "none", "--ha-discovery" }
                                                    + Mqtt("farm/barn"),
                                                Env().toStringList(), barnOut.handle());
    ASSERT_GT(barn, 0);
    // A second QFile reads from the top on each call and leaves the position of barnOut alone,
    // which the running program writes through.
    const auto barnSaid = [&] {
        QFile f(barnOut.fileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    };

    const auto house = w->WaitFor("farm/house/band4/picture", {}, 20000);
    const auto shed = w->WaitFor("farm/barn/band7/picture", {}, 20000);
    ASSERT_TRUE(house && shed) << server.Stderr().toStdString() << barnSaid();
    EXPECT_LT(MeanDifference(Decode(house->payload), Expected(1)), JpegTolerance);
    EXPECT_LT(MeanDifference(Decode(shed->payload), QImage(dir.filePath("barn1.png"))), JpegTolerance);
    // If both cameras showed nearly the same picture, the two checks above would pass even with
    // the pictures swapped.
    EXPECT_GT(MeanDifference(Decode(house->payload), Decode(shed->payload)), JpegTolerance);
    EXPECT_EQ(Json(w->WaitFor("farm/barn/status", Has("online", true)))["bands"].toArray()[0].toObject()["band"].toInt(), 7);
    EXPECT_TRUE(w->WaitFor("farm/house/status", Has("online", true)));
    // Each server has its own prefix and band, so a picture under the other's band would mean the
    // two got mixed up.
    EXPECT_TRUE(w->On("farm/house/band7/picture").empty() && w->On("farm/barn/band4/picture").empty());

    const QJsonObject config = Json(ha->WaitFor("homeassistant/camera/farm_barn_band7/config"));
    EXPECT_EQ(config["topic"].toString(), "farm/barn/band7/picture");
    EXPECT_TRUE(ha->WaitFor("homeassistant/camera/farm_house_band4/config"));

    EXPECT_EQ(testsupport::StopProgram(barn), 0) << barnSaid();
    for (const QString& line : QString::fromStdString(barnSaid()).split('\n', Qt::SkipEmptyParts))
        EXPECT_TRUE(line.startsWith("pixwell-serve: ")) << "no address or anything else on stdout: " << line.toStdString();
    EXPECT_EQ(server.Stop(), 0);

    // Both say goodbye; the barn's cameras leave Home Assistant with --band none.
    auto removed = Watch("farm/barn/status");
    ASSERT_TRUE(removed->WaitFor("farm/barn/status", [](const TMqttMessage& m) { return m.payload == "offline"; }));
    const TRun none = RunProgram(BinDir() + "/pixwell-serve",
                                 QStringList { "--band", "none", "--listen", "none", "--ha-discovery" } + Mqtt("farm/barn"),
                                 30000, Env());
    EXPECT_EQ(none.code, 0) << none.err.toStdString();
    auto left = Watch("homeassistant/camera/+/config");
    // The house's entry shows that the removal kept to the barn's prefix, and that this client
    // does receive retained configs, so the barn's absence is not just a silent subscription.
    ASSERT_TRUE(left->WaitFor("homeassistant/camera/farm_house_band4/config"));
    EXPECT_TRUE(left->On("homeassistant/camera/farm_barn_band7/config").empty());
}

// The same chain with a broker that asks for a login. Its own SetUp builds the broker from users
// and an access list, so it derives from ServeTest and not from MqttServeTest.
class MqttServeLoginTest : public ServeTest {
protected:
    void SetUp() override
    {
        ServeTest::SetUp();
        TBrokerConfig c;
        c.users = { { "barn", "hay bale" }, { "watcher", "w" } };
        // "barn" may read and write below its own prefix only; "watcher" may read everything and
        // publish nothing.
        c.acl = "user barn\ntopic readwrite farm/barn/#\n\nuser watcher\ntopic read #\n";
        broker = std::make_unique<TBroker>(c);
        ASSERT_TRUE(broker->Start()) << broker->Error().toStdString();
    }
    // The name is made of the mode and the text in hex, so the same password with modes 0644 and
    // 0600 gives two files. The mode is set by chmod after writing, as the umask could otherwise
    // take bits away. The text ends with a newline that is not part of the password.
    QString File(const QByteArray& text, int mode)
    {
        const QString f = dir.filePath("pw" + QString::number(mode) + text.toHex());
        QFile file(f);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text + "\n");
        file.close();
        ::chmod(QFile::encodeName(f).constData(), mode_t(mode));
        return f;
    }
    QStringList Login(const QString& passwordFile) const
    {
        return { "--interval", "3600", "--mqtt", broker->Url(), "--mqtt-prefix", "farm/barn", "--mqtt-user", "barn",
                 "--mqtt-password-file", passwordFile };
    }
    // A pointer, because the broker takes its configuration when it is constructed and SetUp has
    // to put that together first.
    std::unique_ptr<TBroker> broker;
};

TEST_F(MqttServeLoginTest, WrongPasswordRefusedWithAClearMessageRightOneWithinTheAcl)
{
    StartSim(1);
    // Others may read it: refused before anything starts.
    const TRun open = RunProgram(BinDir() + "/pixwell-serve", QStringList { "--port", DevicePath() } + Login(File("hay bale", 0644)),
                                 20000, Env());
    EXPECT_EQ(open.code, 1);
    EXPECT_TRUE(open.err.contains("readable or writable by others")) << open.err.toStdString();

    // Mode 0600 passes the file check, so the wrong password gets as far as the broker and its
    // refusal is what is tested.
    ASSERT_TRUE(StartServer(Login(File("straw", 0600))));
    const auto said = [&] { return server.Stderr().contains("refused the connection: not authorised for user \"barn\""); };
    EXPECT_TRUE(testsupport::WaitUntil(said, 20000)) << server.Stderr().toStdString();
    EXPECT_TRUE(server.Stderr().contains("--mqtt-password-file"));
    ASSERT_TRUE(WaitForPictures(1));   // the camera side goes on regardless
    EXPECT_EQ(server.Stop(), 0);

    TMqttClient w;
    ASSERT_TRUE(w.Connect(broker->Port(), "watcher", "w"));
    ASSERT_TRUE(w.Subscribe("#"));
    ASSERT_TRUE(StartServer(Login(File("hay bale", 0600))));
    const auto picture = w.WaitFor("farm/barn/band1/picture", {}, 20000);
    ASSERT_TRUE(picture) << server.Stderr().toStdString();
    // camsim ran on through the previous run, which took its first picture, so this server's first
    // is camsim's second. The run with the readable file must have taken none, or the count would
    // be off.
    EXPECT_LT(MeanDifference(Decode(picture->payload), Expected(2)), JpegTolerance);
    EXPECT_FALSE(server.Stderr().contains("refused")) << server.Stderr().toStdString();
    EXPECT_EQ(server.Stop(), 0);
}

} // namespace

namespace {

// These runs need neither camera nor broker: the mistakes have to be found from the options alone,
// before the device is opened, which is why the port can be a path that does not exist.
TEST(MqttServeOptions, MistakesEndWithUsageAndSayWhy)
{
    struct Case {
        QStringList args;
        const char* says;
    };
    // Each case pairs the arguments with a piece of the message expected on stderr. In the last
    // one the password file does not exist either, but the missing user is what has to be
    // reported.
    const Case cases[] = {
        { { "--mqtt-prefix", "a" }, "--mqtt-prefix: needs --mqtt" },
        { { "--ha-discovery" }, "--ha-discovery: needs --mqtt" },
        { { "--listen", "none" }, "--listen none leaves nothing to serve" },
        { { "--band", "none", "--mqtt", "mqtt://127.0.0.1:1" }, "only for removing the Home Assistant cameras" },
        { { "--mqtt", "http://127.0.0.1" }, "mqtt://HOST[:PORT]" },
        { { "--mqtt", "mqtt://127.0.0.1:1", "--mqtt-prefix", "a/#" }, "wildcards" },
        { { "--mqtt", "mqtt://127.0.0.1:1", "--mqtt-password-file", "/nonexistent" }, "needs --mqtt-user" },
    };
    for (const Case& c : cases) {
        const TRun r = RunProgram(BinDir() + "/pixwell-serve", QStringList { "--port", "/nonexistent/tty" } + c.args, 20000);
        EXPECT_EQ(r.code, 1) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
        EXPECT_TRUE(r.err.contains(c.says)) << c.args.join(' ').toStdString() << ": " << r.err.toStdString();
    }
}

} // namespace

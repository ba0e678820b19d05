// pixwell-serve's MQTT side against a real mosquitto on loopback, with a
// libmosquitto client of the test's own as the other party.
#include "tools/pixwell-serve/MqttBridge.h"

#include "tests/support/Broker.h"
#include "tests/support/Pty.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <gtest/gtest.h>

#include <sys/stat.h>

using testsupport::TBroker;
using testsupport::TBrokerConfig;
using testsupport::TMqttClient;
using testsupport::TMqttMessage;
using testsupport::WaitUntil;

namespace {

// Runs MqttBridge inside the test process and judges it from outside, by what a separate client
// sees on the broker and by the log lines and callbacks the bridge hands out. TBridge wraps a
// bridge and records those callbacks, while TBroker and Watcher supply the other end. Start
// returns before the connection is up, so the tests wait for Connected, Idle or a log line before
// they judge. To show that something did not happen, several tests publish a reply named "barrier"
// and look once it has come through.
const QString Prefix = QStringLiteral("test/cam");

// The fill character tells pictures apart, so a test can see which of several arrived. The size
// must be at least 2, because the first two bytes are overwritten with the marker that starts a
// JPEG.
std::shared_ptr<const QByteArray> Jpeg(char fill, int size = 20000)
{
    // Any bytes do: the bridge carries them as they are.
    QByteArray b(size, fill);
    b[0] = char(0xff);
    b[1] = char(0xd8);
    return std::make_shared<const QByteArray>(b);
}

// A bridge with its callbacks recorded. The callbacks hold the address of this object, so it must
// stay where it was built; a test that keeps several in a vector holds them by pointer.
struct TBridge {
    // Declared first and therefore destroyed last, after the lists its callbacks write to. That is
    // why the destructor has to stop it explicitly.
    MqttBridge bridge;
    QStringList log;
    // One entry per accepted capture command; an entry without a value is a capture that named no
    // band.
    std::vector<std::optional<int>> captures;
    QStringList sends;
    // Set once any command callback runs on another thread, and never cleared again. The lists
    // here have no lock, so they depend on callbacks arriving on the main thread.
    bool offMainThread = false;

    TBridge()
    {
        bridge.onLog = [this](const QString& line) { log << line; };
        bridge.onCapture = [this](std::optional<int> band) {
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            captures.push_back(band);
        };
        bridge.onSend = [this](const QString& text) {
            offMainThread |= QThread::currentThread() != QCoreApplication::instance()->thread();
            sends << text;
        };
    }
    // The bridge's stop still hands over the last log lines: while the list is there.
    ~TBridge() { bridge.Stop(); }
    // The plain arguments win over the same settings in extra, which serves for the login, the CA
    // file and another prefix. An empty prefix is replaced by the common one, so a test of the
    // empty prefix itself has to call MqttBridge::Start directly. True means the options were
    // accepted, not that a broker was reached.
    bool Start(const QString& url, std::vector<int> bands = { 1, 3 }, bool allowControl = false, bool ha = false,
               MqttOptions extra = {})
    {
        MqttOptions o = extra;
        o.url = url;
        o.prefix = o.prefix.isEmpty() ? Prefix : o.prefix;
        o.allowControl = allowControl;
        o.haDiscovery = ha;
        QString error;
        const bool ok = bridge.Start(o, bands, &error);
        EXPECT_TRUE(ok) << error.toStdString();
        return ok;
    }
    bool LogHas(const QString& words) const
    {
        return std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.contains(words); });
    }
    // Also succeeds at once for a line logged earlier. To tell a second occurrence from the first,
    // count the lines instead.
    bool WaitLog(const QString& words, int timeoutMs = 10000) const
    {
        return WaitUntil([&] { return LogHas(words); }, timeoutMs);
    }
};

// A client that has seen everything retained under the prefix.
std::unique_ptr<TMqttClient> Watcher(const TBroker& broker, const QString& filter = Prefix + "/#")
{
    // These are EXPECT checks because gtest's ASSERT macros return without a value, which a
    // function with a result cannot do.
    auto c = std::make_unique<TMqttClient>();
    EXPECT_TRUE(c->Connect(broker.Port()));
    EXPECT_TRUE(c->Subscribe(filter));
    return c;
}

// For tests that need a plain broker running from the start. Those that need logins, TLS or a
// broker that is down at first build their own.
class MqttBridgeTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its broker.
    void SetUp() override { ASSERT_TRUE(broker.Start()) << broker.Error().toStdString(); }
    TBroker broker;
};

TEST_F(MqttBridgeTest, RetainedStatusAndPicturesRepliesNotRetainedOfflineAtStop)
{
    TBridge b;
    ASSERT_TRUE(b.Start(broker.Url()));
    const auto one = Jpeg('a'), three = Jpeg('c', 3000);
    // Published without waiting for the connection: what is handed over this early must still
    // reach the broker.
    b.bridge.PublishStatus(R"({"n":1})");
    b.bridge.PublishPicture(1, one, R"({"serial":1})");
    b.bridge.PublishPicture(3, three, R"({"serial":2})");
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 10000));
    EXPECT_TRUE(b.WaitLog("connected to " + broker.Url()));

    // This client must subscribe before the reply is published. A reply is not retained, so a
    // later subscriber would never get it.
    auto early = Watcher(broker, Prefix + "/reply");
    b.bridge.PublishReply("OK #013");
    const auto reply = early->WaitFor(Prefix + "/reply");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->payload, "OK #013");
    EXPECT_FALSE(reply->retained);

    // A subscriber that comes later finds the retained state, and no reply.
    auto late = Watcher(broker);
    const auto pic1 = late->WaitFor(Prefix + "/band1/picture");
    const auto pic3 = late->WaitFor(Prefix + "/band3/picture");
    const auto info3 = late->WaitFor(Prefix + "/band3/picture/info");
    const auto status = late->WaitFor(Prefix + "/status");
    ASSERT_TRUE(pic1 && pic3 && info3 && status);
    EXPECT_EQ(pic1->payload, *one);
    EXPECT_EQ(pic3->payload, *three);
    EXPECT_TRUE(pic1->retained && pic3->retained && info3->retained && status->retained);
    EXPECT_EQ(info3->payload, R"({"serial":2})");
    // The bridge adds the online field to the object it was given; the status passed in above had
    // just n.
    EXPECT_EQ(status->payload, R"({"n":1,"online":true})");
    EXPECT_TRUE(late->On(Prefix + "/reply").empty());

    b.bridge.Stop();
    // The client that is already subscribed sees the change live. The new client below shows that
    // "offline" also replaced the retained status, so the old one is not found after the stop.
    EXPECT_TRUE(late->WaitFor(Prefix + "/status", [](const TMqttMessage& m) { return m.payload == "offline"; }));
    auto after = Watcher(broker, Prefix + "/status");
    const auto gone = after->WaitFor(Prefix + "/status");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->payload, "offline");
}

TEST_F(MqttBridgeTest, CommandsOnlyWithControlAndMalformedOnesAnsweredOnTheErrorTopic)
{
    // Subscribed before the bridge starts, so that the error about the command left behind cannot
    // be missed.
    auto c = Watcher(broker, Prefix + "/command/error");
    const QString cmd = Prefix + "/command/";
    // Left behind by someone earlier: it must not fire at every (re)connect.
    ASSERT_TRUE(c->Publish(cmd + "capture", "2", true));

    TBridge b;
    ASSERT_TRUE(b.Start(broker.Url(), { 2, 5 }, true));
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 10000));
    const auto stale = c->WaitFor(Prefix + "/command/error", {}, 10000);
    ASSERT_TRUE(stale);
    EXPECT_TRUE(stale->payload.contains("retained")) << stale->payload.toStdString();
    // Emptied so that the next wait cannot be satisfied by this old error.
    c->Clear();
    // One published retained while the server listens is refused as well (the
    // broker clears the flag for live subscribers unless asked to keep it).
    ASSERT_TRUE(c->Publish(cmd + "send", "Hi", true));
    const auto live = c->WaitFor(Prefix + "/command/error", {}, 10000);
    ASSERT_TRUE(live);
    // The error names the full command that clears the topic, ready to paste.
    EXPECT_TRUE(live->payload.contains("mosquitto_pub -r -n -t test/cam/command/send")) << live->payload.toStdString();
    c->Clear();
    // Clearing them (mosquitto_pub -r -n) is no command and no error: the
    // count of errors below would show one.
    ASSERT_TRUE(c->Publish(cmd + "send", "", true));
    ASSERT_TRUE(c->Publish(cmd + "capture", "", true));

    // One command to be refused: the last level of its topic, its payload, and words the error
    // must contain.
    struct Bad {
        const char* command;
        QByteArray payload;
        const char* why;
    };
    // Each row must bring exactly one error, in this order, since the checks below pair them by
    // index. Band 7 is a valid number that is not among 2 and 5, while 99 is no band at all. In
    // the row with #999 the position counts characters, not bytes: the accented letter takes two
    // bytes but is character 4, so the code stands at character 5. The row of 26 bytes is one over
    // the limit.
    const Bad bad[] = {
        { "capture", "7", "not served" },
        { "capture", "x", "not a band" },
        { "capture", "99", "not a band" },
        { "capture", "-1", "not a band" },
        { "capture", "2 5", "not a band" },
        { "send", "", "empty" },
        { "send", "a\rb", "#nnn" },
        { "send", "a\x7f", "U+007F" },
        { "send", "caf\xc3\xa9#999", "#999 at character 5" },
        { "send", "caf\xe9", "not UTF-8" },
        { "send", QByteArray(26, 'x'), "26 bytes" },
        { "send", QByteArray(1000, 'x'), "1000 bytes" },
        { "reboot", "", "unknown command" },
    };
    for (const Bad& x : bad)
        ASSERT_TRUE(c->Publish(cmd + x.command, x.payload));
    // The good commands follow the bad ones, so they also show that a refused command does not
    // disturb those after it. An empty payload and PRESS both mean a capture without a band;
    // spaces and line ends around a number are ignored.
    ASSERT_TRUE(c->Publish(cmd + "capture", ""));
    ASSERT_TRUE(c->Publish(cmd + "capture", "PRESS"));   // Home Assistant's button
    ASSERT_TRUE(c->Publish(cmd + "capture", " 5\n"));
    ASSERT_TRUE(c->Publish(cmd + "send", "Hello#013#010"));
    // Unlike a band number, a text keeps its outer spaces: they are part of what is sent.
    ASSERT_TRUE(c->Publish(cmd + "send", " caf\xc3\xa9 "));

    // The sends were published last, so the captures are expected to be in by the time both have
    // arrived.
    ASSERT_TRUE(WaitUntil([&] { return b.sends.size() == 2; }, 10000));
    // Thirteen errors, one per row. Had the two empty retained messages above counted as errors,
    // there would be fifteen.
    ASSERT_TRUE(WaitUntil([&] { return c->On(Prefix + "/command/error").size() == std::size(bad); }, 10000))
        << c->On(Prefix + "/command/error").size();
    // A further entry with 2 would mean that the retained capture had fired after all.
    EXPECT_EQ(b.captures, (std::vector<std::optional<int>> { std::nullopt, std::nullopt, 5 }));
    // The codes #013#010 reach the callback as written; they are checked here but not yet turned
    // into bytes.
    EXPECT_EQ(b.sends, (QStringList { "Hello#013#010", QString::fromUtf8(" caf\u00e9 ") }));
    EXPECT_FALSE(b.offMainThread);
    const auto errors = c->On(Prefix + "/command/error");
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        const QJsonObject e = QJsonDocument::fromJson(errors[i].payload).object();
        EXPECT_EQ(e.value("command").toString(), bad[i].command) << i;
        EXPECT_TRUE(e.value("error").toString().contains(bad[i].why)) << i << " " << e.value("error").toString().toStdString();
        EXPECT_FALSE(errors[i].retained);
    }
    // Control characters come back as #nnn, never raw; UTF-8 as the text it is.
    const auto echo = [&](std::size_t i) { return QJsonDocument::fromJson(errors[i].payload).object().value("payload").toString(); };
    EXPECT_EQ(echo(6), "a#013b");
    EXPECT_EQ(echo(7), "a#127");
    EXPECT_EQ(echo(8), QString::fromUtf8("caf\u00e9#999"));
    // The payload was the single byte E9, which is not valid UTF-8. It comes back read as Latin-1,
    // where that byte is the accented e, so the error remains valid JSON text.
    EXPECT_EQ(echo(9), QString::fromUtf8("caf\u00e9"));
}

TEST_F(MqttBridgeTest, WithoutControlCommandsAreNotEvenHeard)
{
    TBridge b;
    // Band 1 is served, so the first two commands would be carried out if control were on, and the
    // third would be answered with an error.
    ASSERT_TRUE(b.Start(broker.Url(), { 1 }, false));
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 10000));
    auto c = Watcher(broker);
    c->Publish(Prefix + "/command/capture", "");
    c->Publish(Prefix + "/command/send", "hi");
    c->Publish(Prefix + "/command/capture", "x");
    // The reply is published after the commands went through the broker.
    b.bridge.PublishReply("barrier");
    ASSERT_TRUE(c->WaitFor(Prefix + "/reply"));
    // The condition is never true, so this simply waits 300 ms, giving a command that was heard
    // after all the time to show itself.
    WaitUntil([] { return false; }, 300);
    EXPECT_TRUE(b.captures.empty());
    EXPECT_TRUE(b.sends.empty());
    EXPECT_TRUE(c->On(Prefix + "/command/error").empty());
}

TEST(MqttBridgeBroker, DownAtStartThenUpGetsOnlyTheNewestPictureAndRestartLosesNothing)
{
    TBroker broker;
    // Sets the broker up without running it, so its address is known while nothing answers there.
    ASSERT_TRUE(broker.Prepare());
    TBridge b;
    ASSERT_TRUE(b.Start(broker.Url(), { 1, 3 }, false, true));
    ASSERT_TRUE(b.WaitLog("cannot reach " + broker.Url()));
    EXPECT_TRUE(b.LogHas("retrying"));
    b.bridge.PublishStatus(R"({"n":1})");
    // Three pictures for one band while the broker is down. Each replaces the one before, so just
    // "c" should be left to send.
    for (char c : { 'a', 'b', 'c' })
        b.bridge.PublishPicture(1, Jpeg(c), QByteArray("{\"fill\":\"") + c + "\"}");
    b.bridge.PublishPicture(3, Jpeg('z'), "{}");
    EXPECT_FALSE(b.bridge.Connected());

    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // Subscribes before the bridge is known to be connected. A client that came after the pictures
    // would find just the last retained one, and could not tell whether older ones had been sent
    // before it.
    auto w = Watcher(broker);
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 20000)) << b.log.join('\n').toStdString();
    ASSERT_TRUE(w->WaitFor(Prefix + "/band1/picture"));
    // Replies go out after the retained topics, so once this one is here, any extra picture would
    // be here too.
    b.bridge.PublishReply("barrier");
    ASSERT_TRUE(w->WaitFor(Prefix + "/reply"));
    const auto pictures = w->On(Prefix + "/band1/picture");
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].payload, *Jpeg('c'));

    // The broker goes away (and forgets everything: no persistence); what
    // changes meanwhile, and all the rest, is there again after it is back.
    w.reset();
    broker.Stop();
    ASSERT_TRUE(b.WaitLog("lost the connection to the broker"));
    // Without this wait the later wait for Connected could be met by the old connection, before
    // the loss was noticed.
    ASSERT_TRUE(WaitUntil([&] { return !b.bridge.Connected(); }, 5000));
    b.bridge.PublishPicture(1, Jpeg('d'), R"({"fill":"d"})");
    b.bridge.PublishStatus(R"({"n":2})");
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 20000)) << b.log.join('\n').toStdString();
    // Everything is watched, not just the prefix, because the discovery config checked last lies
    // under homeassistant/.
    auto again = Watcher(broker, "#");
    // Band 3 was not published again during the outage, yet it must be back. The restarted broker
    // knows nothing, so the bridge has to resend the last value of each retained topic, not just
    // those that changed.
    const auto want = std::vector<std::pair<QString, QByteArray>> {
        { Prefix + "/band1/picture", *Jpeg('d') },
        { Prefix + "/band1/picture/info", R"({"fill":"d"})" },
        { Prefix + "/band3/picture", *Jpeg('z') },
        { Prefix + "/band3/picture/info", "{}" },
        { Prefix + "/status", R"({"n":2,"online":true})" },
    };
    for (const auto& [topic, payload] : want) {
        const auto m = again->WaitFor(topic);
        ASSERT_TRUE(m) << topic.toStdString();
        EXPECT_EQ(m->payload, payload) << topic.toStdString();
    }
    EXPECT_TRUE(again->WaitFor("homeassistant/camera/test_cam_band3/config"));
}

TEST(MqttBridgeOptions, RefusedBeforeAnythingStarts)
{
    QTemporaryDir dir;
    const QString open = dir.filePath("open"), secret = dir.filePath("secret"), empty = dir.filePath("empty"),
                  group = dir.filePath("group");
    for (const QString& f : { open, secret, empty, group }) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // A file holding nothing but a line end counts as an empty password, so the line end is
        // not part of the password.
        file.write(f == empty ? "\n" : "pw\n");
    }
    ::chmod(open.toLocal8Bit().constData(), 0644);
    ::chmod(secret.toLocal8Bit().constData(), 0640);   // the group may, as for the auth file
    ::chmod(empty.toLocal8Bit().constData(), 0600);
    ::chmod(group.toLocal8Bit().constData(), 0660);   // any member could change it
    struct Case {
        MqttOptions o;
        std::vector<int> bands;
        const char* says;
    };
    // The defaults are all acceptable, so a row names just what it wants to be wrong.
    const auto opt = [](QString url, QString ca = {}, QString prefix = Prefix, QString user = {}, QString pw = {}) {
        MqttOptions o;
        o.url = url;
        o.caFile = ca;
        o.prefix = prefix;
        o.user = user;
        o.passwordFile = pw;
        return o;
    };
    // Each row breaks one rule, so the words it expects can be traced to that rule. The port 99999
    // is above the highest possible one, 65535. The prefix "/a" is refused as empty because its
    // first level, before the slash, is empty.
    const Case cases[] = {
        { opt("http://127.0.0.1"), { 1 }, "mqtt://HOST" },
        { opt("mqtt://"), { 1 }, "mqtt://HOST" },
        { opt("mqtt://host/path"), { 1 }, "mqtt://HOST" },
        { opt("mqtt://host:99999"), { 1 }, "mqtt://HOST" },
        { opt("mqtt://me:pw@host"), { 1 }, "--mqtt-password-file" },
        { opt("mqtt://host", secret), { 1 }, "--mqtt-ca needs an mqtts://" },
        { opt("mqtts://host", dir.filePath("none")), { 1 }, "cannot read" },
        { opt("mqtt://host", {}, "a/+/b"), { 1 }, "wildcards" },
        { opt("mqtt://host", {}, "a/#"), { 1 }, "wildcards" },
        { opt("mqtt://host", {}, "/a"), { 1 }, "empty" },
        { opt("mqtt://host", {}, "$SYS/cam"), { 1 }, "belong to the broker" },
        { opt("mqtt://host", {}, "$cam"), { 1 }, "belong to the broker" },
        { opt("mqtt://host", {}, ""), { 1 }, "empty" },
        { opt("mqtt://host", {}, Prefix, {}, secret), { 1 }, "needs --mqtt-user" },
        { opt("mqtt://host", {}, Prefix, "me", open), { 1 }, "readable or writable by others" },
        { opt("mqtt://host", {}, Prefix, "me", empty), { 1 }, "empty" },
        { opt("mqtt://host", {}, Prefix, "me", group), { 1 }, "writable by its group" },
        { opt("mqtt://host", {}, Prefix, "me", dir.filePath("none")), { 1 }, "No such file" },
        { opt("mqtt://host", {}, Prefix, "me", dir.path()), { 1 }, "not a regular file" },
        { opt("mqtt://host"), { 17 }, "1..16" },
    };
    for (const Case& c : cases) {
        // A new bridge for each row, so no refused start can influence the next.
        MqttBridge bridge;
        QString error;
        EXPECT_FALSE(bridge.Start(c.o, c.bands, &error)) << c.o.url.toStdString();
        EXPECT_TRUE(error.contains(c.says)) << c.o.url.toStdString() << ": " << error.toStdString();
        EXPECT_FALSE(bridge.Connected());
    }
    // Options that pass are enough for Start to succeed; no broker is expected on port 1, and
    // failing to reach it is not an error of Start. The secret file has mode 0640, so reading by
    // the group is accepted where writing was refused above.
    MqttBridge fine;
    QString error;
    EXPECT_TRUE(fine.Start(opt("mqtt://127.0.0.1:1", {}, Prefix, "me", secret), { 1 }, &error)) << error.toStdString();
    // What counts is the file read, not the name: a link to a fine file is fine.
    const QString link = dir.filePath("link");
    ASSERT_TRUE(QFile::link(secret, link));
    MqttBridge linked;
    EXPECT_TRUE(linked.Start(opt("mqtt://127.0.0.1:1", {}, Prefix, "me", link), { 1 }, &error)) << error.toStdString();
}

TEST(MqttBridgeLogin, WrongPasswordRefusedClearlyRightOneWorksWithinItsAcl)
{
    TBrokerConfig config;
    config.users = { { "cam", "right horse" }, { "watcher", "w" } };
    // The user cam may use its own prefix and nothing else. Discovery stays off in this test, as
    // its topics under homeassistant/ are outside that. The watcher may read everything but
    // publish nothing.
    config.acl = "user cam\ntopic readwrite test/cam/#\n\nuser watcher\ntopic read #\n";
    TBroker broker(config);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    QTemporaryDir dir;
    const auto passwordFile = [&](const QByteArray& pw) {
        // The name is the password in hex, so each password gets a file of its own and no
        // character in it can upset the path.
        const QString f = dir.filePath(QString::fromLatin1(pw.toHex()));
        QFile file(f);
        file.open(QIODevice::WriteOnly);
        file.write(pw + "\n");
        // Closed before the path is returned, so the content is on disk when the bridge reads it.
        file.close();
        ::chmod(f.toLocal8Bit().constData(), 0600);
        return f;
    };

    TBridge wrong;
    MqttOptions o;
    o.user = "cam";
    o.passwordFile = passwordFile("wrong horse");
    // Starting succeeds even with the wrong password. The broker judges it later, and the refusal
    // appears in the log.
    ASSERT_TRUE(wrong.Start(broker.Url(), { 1 }, false, false, o));
    ASSERT_TRUE(wrong.WaitLog("refused the connection")) << wrong.log.join('\n').toStdString();
    EXPECT_TRUE(wrong.LogHas("not authorised")) << wrong.log.join('\n').toStdString();
    EXPECT_TRUE(wrong.LogHas("--mqtt-password-file"));
    EXPECT_FALSE(wrong.bridge.Connected());

    // The refused bridge stays alive beside this one and goes on retrying, which the count at the
    // end relies on.
    TBridge right;
    o.passwordFile = passwordFile("right horse");
    ASSERT_TRUE(right.Start(broker.Url(), { 1 }, false, false, o));
    TMqttClient w;
    ASSERT_TRUE(w.Connect(broker.Port(), "watcher", "w"));
    ASSERT_TRUE(w.Subscribe("#"));
    // No wait for the connection here: the picture arrives live or retained, whichever comes
    // first, and the long timeout below covers the login.
    right.bridge.PublishPicture(1, Jpeg('q'), "{}");
    const auto m = w.WaitFor(Prefix + "/band1/picture", {}, 10000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, *Jpeg('q'));
    // Refused once, said once: no line per retry.
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(wrong.log.filter("refused").size(), 1);
}

TEST(MqttBridgeAcl, APublishTheBrokerRefusesIsSaidOnce)
{
    TBrokerConfig config;
    config.users = { { "cam", "pw" } };
    // Just the status topic is allowed, so of the three topics published below, the picture and
    // its info are refused.
    config.acl = "user cam\ntopic readwrite test/cam/status\n";
    TBroker broker(config);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    QTemporaryDir dir;
    QFile file(dir.filePath("pw"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("pw\n");
    file.close();
    ::chmod(file.fileName().toLocal8Bit().constData(), 0600);

    TBridge b;
    MqttOptions o;
    o.user = "cam";
    o.passwordFile = file.fileName();
    ASSERT_TRUE(b.Start(broker.Url(), { 1 }, false, false, o));
    b.bridge.PublishStatus("{}");
    b.bridge.PublishPicture(1, Jpeg('a'), "{}");
    // The reason comes from the broker's acknowledgement. MQTT 5 added such reasons; in MQTT 3.1.1
    // an acknowledged publish cannot carry a refusal.
    ASSERT_TRUE(b.WaitLog("refused the publish to test/cam/band1/picture: Not authorized")) << b.log.join('\n').toStdString();
    EXPECT_TRUE(b.WaitLog("refused the publish to test/cam/band1/picture/info"));
    EXPECT_FALSE(b.LogHas("refused the publish to test/cam/status"));
    // Refused a second time on the same topic, which must add no line.
    b.bridge.PublishPicture(1, Jpeg('b'), "{}");
    // Waits until the broker has answered everything outstanding; counting earlier could miss a
    // second line still on its way.
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Idle(); }, 10000));
    // The colon keeps the line about picture/info out of the count, since that topic begins with
    // the same words.
    EXPECT_EQ(b.log.filter("refused the publish to test/cam/band1/picture:").size(), 1) << b.log.join('\n').toStdString();
}

TEST(MqttBridgeAcl, ASubscriptionTheBrokerRefusesIsSaidOnceNotAtEveryReconnect)
{
    TBrokerConfig config;
    config.refuseSubscriptions = true;
    TBroker broker(config);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    TBridge b;
    // Control is on because without it the bridge makes no subscription that could be refused.
    ASSERT_TRUE(b.Start(broker.Url(), { 1 }, true));
    ASSERT_TRUE(b.WaitLog("refused the subscription to test/cam/command/+: Not authorized")) << b.log.join('\n').toStdString();
    broker.Stop();
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // The line stays in the log, so it is found even though the broker is already back by now.
    ASSERT_TRUE(b.WaitLog("lost the connection"));
    // Acknowledged after the broker has answered the new subscription.
    b.bridge.PublishReply("barrier");
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Idle(); }, 20000)) << b.log.join('\n').toStdString();
    // Two subscriptions were refused, one per connection, but one line is expected.
    EXPECT_EQ(b.log.filter("refused the subscription").size(), 1) << b.log.join('\n').toStdString();
}

TEST(MqttBridgeDiscovery, OneCameraPerBandRemovedAgainWithNoBands)
{
    TBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    {
        // Both bridges end with this block, but their retained configs stay on the broker. The
        // second half needs exactly that: something left over to remove.
        TBridge other;   // another machine's prefix, left alone throughout
        MqttOptions o;
        o.prefix = "test/barn";
        ASSERT_TRUE(other.Start(broker.Url(), { 1 }, false, true, o));
        TBridge b;
        ASSERT_TRUE(b.Start(broker.Url(), { 2, 4 }, false, true));
        ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected() && other.bridge.Connected(); }, 10000));
        auto w = Watcher(broker, "homeassistant/camera/+/config");
        const auto two = w->WaitFor("homeassistant/camera/test_cam_band2/config");
        ASSERT_TRUE(two);
        // Retained: a watcher that comes later gets it too (the first one may
        // have subscribed before it was published, and then it comes live).
        const auto kept = Watcher(broker, "homeassistant/camera/test_cam_band2/config")
                              ->WaitFor("homeassistant/camera/test_cam_band2/config");
        ASSERT_TRUE(kept);
        EXPECT_TRUE(kept->retained);
        const QJsonObject c = QJsonDocument::fromJson(two->payload).object();
        EXPECT_EQ(c.value("topic").toString(), "test/cam/band2/picture");
        EXPECT_EQ(c.value("json_attributes_topic").toString(), "test/cam/band2/picture/info");
        EXPECT_EQ(c.value("availability_topic").toString(), "test/cam/status");
        EXPECT_EQ(c.value("unique_id").toString(), "test_cam_band2");
        EXPECT_FALSE(c.value("device").toObject().value("identifiers").toArray().isEmpty());
        ASSERT_TRUE(w->WaitFor("homeassistant/camera/test_cam_band4/config"));
        ASSERT_TRUE(w->WaitFor("homeassistant/camera/test_barn_band1/config"));
        // Band 1 is not served here, so its config is either never seen or seen as an empty
        // message, which is how a removal looks to a client that was already subscribed.
        EXPECT_TRUE(w->On("homeassistant/camera/test_cam_band1/config").empty()
                    || w->On("homeassistant/camera/test_cam_band1/config")[0].payload.isEmpty());
    }
    TBridge none;
    // Discovery is on but there are no bands, which asks for the removal of all the cameras of
    // this prefix.
    ASSERT_TRUE(none.Start(broker.Url(), {}, false, true));
    ASSERT_TRUE(WaitUntil([&] { return none.bridge.Connected(); }, 10000));
    // Retained topics go out before replies: once the reply is here, so are the removals.
    auto barrier = Watcher(broker, Prefix + "/reply");
    none.bridge.PublishReply("barrier");
    ASSERT_TRUE(barrier->WaitFor(Prefix + "/reply"));
    // A new client, so it sees what the broker holds now. A removed topic leaves no message at
    // all, not even an empty one.
    auto w = Watcher(broker, "#");
    // The other prefix keeps its camera although its bridge has ended. Receiving it also shows
    // that retained cameras are reaching this client.
    ASSERT_TRUE(w->WaitFor("homeassistant/camera/test_barn_band1/config"));
    for (const TMqttMessage& m : w->Messages())
        EXPECT_FALSE(m.topic.startsWith("homeassistant/camera/test_cam_")) << m.topic.toStdString();
}

TEST(MqttBridgeDiscovery, EveryPrefixHasItsOwnIdAndAServerRemovesOnlyWhatItMade)
{
    TBroker broker;
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    const QString cameras = "homeassistant/camera/%1/config";
    // Under the id of test/cam: someone else's camera, and a stale one of
    // test/cam's own (it names its status topic).
    const QString foreign = cameras.arg("test_cam_band3"), stale = cameras.arg("test_cam_band4");
    {
        TMqttClient seed;
        ASSERT_TRUE(seed.Connect(broker.Port()));
        ASSERT_TRUE(seed.Publish(foreign, R"({"availability_topic":"elsewhere/status"})", true));
        ASSERT_TRUE(seed.Publish(stale, R"({"availability_topic":"test/cam/status"})", true));
        // Waits until the broker really holds the stale config, so that the servers start with it
        // in place.
        ASSERT_TRUE(Watcher(broker, stale)->WaitFor(stale));
    }
    // A slash becomes an underscore, so an underscore in the prefix has to become something else:
    // "__5f", after its hex code 5F. Otherwise sec/cam and sec_cam would both be sec_cam and
    // overwrite each other's configs.
    const struct {
        const char* prefix;
        int band;
        const char* id;
    } servers[] = { { "sec/cam", 1, "sec_cam" }, { "sec_cam", 2, "sec__5fcam" }, { "test/cam", 1, "test_cam" } };
    // Held by pointer because a growing vector moves its elements, and the callbacks would then
    // point to the old place.
    std::vector<std::unique_ptr<TBridge>> running;
    for (const auto& s : servers) {
        running.push_back(std::make_unique<TBridge>());
        MqttOptions o;
        o.prefix = s.prefix;
        ASSERT_TRUE(running.back()->Start(broker.Url(), { s.band }, false, true, o));
        // One after the other: each start's clean-up runs while the others are there.
        ASSERT_TRUE(WaitUntil([&] { return running.back()->bridge.Idle(); }, 10000)) << running.back()->log.join('\n').toStdString();
    }
    auto w = Watcher(broker, cameras.arg("+"));
    for (const auto& s : servers) {
        // For the second server this gives homeassistant/camera/sec__5fcam_band2/config.
        const QString topic = cameras.arg(QStringLiteral("%1_band%2").arg(s.id).arg(s.band));
        const auto config = w->WaitFor(topic);
        ASSERT_TRUE(config) << topic.toStdString();
        // The config under each id leads back to the status of its own prefix, so no server took
        // over another's.
        EXPECT_EQ(QJsonDocument::fromJson(config->payload).object().value("availability_topic").toString(),
                  QStringLiteral("%1/status").arg(s.prefix));
    }
    const auto kept = w->WaitFor(foreign);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->payload, R"({"availability_topic":"elsewhere/status"})");
    EXPECT_TRUE(w->On(stale).empty()) << "the stale camera of test/cam is still there";
}

TEST(MqttBridgeTls, MqttsWithItsCaAndAClearErrorWithTheWrongOne)
{
    TBrokerConfig config;
    config.tls = true;
    TBroker broker(config);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();

    TBridge untrusted;   // the system's trust store knows nothing of our CA
    // A certificate that cannot be verified does not make Start fail either; it is reported in the
    // log like an unreachable broker.
    ASSERT_TRUE(untrusted.Start(broker.Url(), { 1 }));
    ASSERT_TRUE(untrusted.WaitLog("cannot reach " + broker.Url())) << untrusted.log.join('\n').toStdString();
    EXPECT_TRUE(untrusted.LogHas("certificate verify failed")) << untrusted.log.join('\n').toStdString();
    EXPECT_TRUE(untrusted.LogHas("--mqtt-ca"));

    TBridge b;
    MqttOptions o;
    o.caFile = broker.CaFile();
    ASSERT_TRUE(b.Start(broker.Url(), { 1 }, false, false, o));
    ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 10000)) << b.log.join('\n').toStdString();
    b.bridge.PublishPicture(1, Jpeg('t'), "{}");
    TMqttClient w;
    ASSERT_TRUE(w.Connect(broker.Port(), {}, {}, broker.CaFile()));
    ASSERT_TRUE(w.Subscribe("#"));
    const auto m = w.WaitFor(Prefix + "/band1/picture");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->payload, *Jpeg('t'));
    // Checked again at the end: the bridge without the CA file is still refused while the other
    // has been working with the same broker.
    EXPECT_FALSE(untrusted.bridge.Connected());
}

TEST(MqttBridgeTls, TheSystemsTrustStoreStillWorksAfterTheBrokerRestarts)
{
    TBrokerConfig config;
    config.tls = true;
    TBroker broker(config);
    ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
    // The system's trust store as OpenSSL finds it, holding our CA alone: a
    // bundle file, or a folder of certificates named by subject hash.
    QTemporaryDir store;
    QString hash;
    // OpenSSL looks in a certificate folder for files named by the hash of the subject with a
    // number after it, hence the name ending in ".0" below. The output is trimmed because it ends
    // in a line break.
    ASSERT_EQ(testsupport::RunProgram({ "openssl", "x509", "-hash", "-noout", "-in", broker.CaFile() }, &hash), 0) << hash.toStdString();
    ASSERT_TRUE(QFile::copy(broker.CaFile(), store.filePath(hash.trimmed() + ".0")));
    // Each row points one variable at the CA and the other at a path that does not exist, so a
    // connection proves that this one kind of store was used.
    const struct {
        const char* name;
        QByteArray file, dir;
    } stores[] = {
        { "SSL_CERT_FILE", QFile::encodeName(broker.CaFile()), QFile::encodeName(store.filePath("none")) },
        { "SSL_CERT_DIR", QFile::encodeName(store.filePath("none.pem")), QFile::encodeName(store.path()) },
    };
    for (const auto& trust : stores) {
        SCOPED_TRACE(trust.name);
        qputenv("SSL_CERT_FILE", trust.file);
        qputenv("SSL_CERT_DIR", trust.dir);
        TBridge b;
        const bool started = b.Start(broker.Url(), { 1 });
        // The variables are in place during Start and gone before the reconnect below, so the
        // bridge must not need them again. They are removed before the check of the result, so
        // that a failed start does not leave them set for later tests.
        qunsetenv("SSL_CERT_FILE");
        qunsetenv("SSL_CERT_DIR");
        ASSERT_TRUE(started);
        ASSERT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 10000)) << b.log.join('\n').toStdString();
        broker.Stop();
        // The loss has to be seen first, or the wait after the restart could succeed on the old
        // connection.
        ASSERT_TRUE(WaitUntil([&] { return !b.bridge.Connected(); }, 10000));
        ASSERT_TRUE(broker.Start()) << broker.Error().toStdString();
        // The reconnect is what this test is for: the trust found at the start has to hold for
        // every later connection as well.
        EXPECT_TRUE(WaitUntil([&] { return b.bridge.Connected(); }, 20000)) << b.log.join('\n').toStdString();
        EXPECT_FALSE(b.LogHas("Invalid function arguments")) << b.log.join('\n').toStdString();
    }
}

TEST(MqttBridgeText, CommandChecks)
{
    // Starts with a value so that the first call must clear it: an empty payload is accepted and
    // means no particular band.
    std::optional<int> band = 9;
    QString error;
    EXPECT_TRUE(MqttBridge::ParseCapture("", { 3 }, &band, &error));
    EXPECT_FALSE(band);
    // 16 is the highest band and still accepted; 0 below is outside the range although it is a
    // number.
    EXPECT_TRUE(MqttBridge::ParseCapture("16", { 16 }, &band, &error));
    EXPECT_EQ(band, 16);
    EXPECT_FALSE(MqttBridge::ParseCapture("0", { 1 }, &band, &error));
    // Exactly 25 bytes pass and 26 do not. A # that is not followed by three digits is ordinary
    // text, so each counts as one character and comes back unchanged.
    EXPECT_EQ(MqttBridge::ParseSend(QByteArray(25, '#'), &error), QString(25, '#'));
    EXPECT_FALSE(MqttBridge::ParseSend(QByteArray(26, '#'), &error));
}

} // namespace

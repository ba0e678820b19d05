#include "tools/pixwell-serve/MqttBridge.h"

#include "tools/pixwell-serve/HaDiscovery.h"

#include "tools/host/CameraText.h"
#include "tools/host/PrivateFile.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QUrl>

#include <mosquitto.h>
#include <mqtt_protocol.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int KeepAliveS = 20;
constexpr std::size_t MaxQueuedEvents = 64;
constexpr int FirstRetryMs = 500;
constexpr int LastRetryMs = 10000;
constexpr auto ConnectTimeout = std::chrono::seconds(10);
// How long a stop waits for "offline" and the goodbye to leave.
constexpr auto StopFlushTime = std::chrono::milliseconds(1000);
const QByteArray OfflinePayload = "offline";

// Home Assistant's ids allow letters, digits, '-' and '_'. A level break
// ('/') becomes '_'; every other character, '_' among them, becomes "__" and
// the hex of its UTF-8 bytes. A prefix never has two '/' in a row, so "__"
// always starts such an escape, and two prefixes never share an id
// ("sec/cam" is sec_cam, "sec_cam" is sec__5fcam).
QString DiscoveryId(const QString& prefix)
{
    QString id;
    for (const char c : prefix.toUtf8()) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-')
            id += QLatin1Char(c);
        else if (u == '/')
            id += QLatin1Char('_');
        else
            id += QStringLiteral("__%1").arg(u, 2, 16, QLatin1Char('0'));
    }
    return id;
}

QString BandTopic(const QString& prefix, int band)
{
    return QStringLiteral("%1/band%2/picture").arg(prefix).arg(band);
}

bool CheckPrefix(const QString& prefix, QString* error)
{
    QString why;
    if (prefix.isEmpty())
        why = QStringLiteral("it is empty");
    else if (prefix.startsWith(QLatin1Char('$')))
        why = QStringLiteral("topics beginning with '$' belong to the broker");
    else if (prefix.contains(QLatin1Char('+')) || prefix.contains(QLatin1Char('#')))
        why = QStringLiteral("'+' and '#' are wildcards in MQTT");
    else if (prefix.startsWith(QLatin1Char('/')) || prefix.endsWith(QLatin1Char('/')) || prefix.contains(QStringLiteral("//")))
        why = QStringLiteral("no level may be empty");
    else if (prefix.contains(QChar(0)) || prefix.toUtf8().size() > 200)
        why = QStringLiteral("it must be at most 200 bytes of text");
    if (why.isEmpty())
        return true;
    *error = QStringLiteral("--mqtt-prefix \"%1\" cannot be used: %2").arg(prefix, why);
    return false;
}

// The rule of the HTTP side's auth file, read once as it is checked.
bool ReadPassword(const QString& path, std::string* password, QString* error)
{
    constexpr std::size_t MaxFileBytes = 4096;
    QByteArray line;
    if (!ReadPrivateFile(path, MaxFileBytes, &line, error)) {
        *error = QStringLiteral("--mqtt-password-file ") + *error;
        return false;
    }
    const qsizetype end = line.indexOf('\n');
    if (end >= 0)
        line.truncate(end);
    if (line.endsWith('\r'))
        line.chop(1);
    if (line.isEmpty()) {
        *error = QStringLiteral("--mqtt-password-file %1: the first line is empty").arg(path);
        return false;
    }
    password->assign(line.constData(), std::size_t(line.size()));
    return true;
}

// Where OpenSSL looks for the system's CAs (SSL_CERT_FILE and SSL_CERT_DIR
// override its built-in places, as for every program linked with it); only
// what exists, since libmosquitto refuses a CA file it cannot open.
bool SystemCas(std::string* file, std::string* dir)
{
    const char* f = std::getenv(X509_get_default_cert_file_env());
    const char* p = std::getenv(X509_get_default_cert_dir_env());
    file->assign(f ? f : X509_get_default_cert_file());
    dir->assign(p ? p : X509_get_default_cert_dir());
    if (!QFileInfo(QFile::decodeName(QByteArray::fromStdString(*file))).isReadable())
        file->clear();
    // A folder list (a:b) is OpenSSL's to read; one that names nothing that exists is no folder.
    const QStringList dirs = QFile::decodeName(QByteArray::fromStdString(*dir)).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (std::none_of(dirs.begin(), dirs.end(), [](const QString& d) { return QFileInfo(d).isDir(); }))
        dir->clear();
    return !file->empty() || !dir->empty();
}

std::once_flag libraryInit;

// A payload echoed in an answer: its text when it is UTF-8 (byte by byte as
// Latin-1 otherwise), control characters as #nnn, so it stays one line that
// cannot steer a terminal.
QString Echo(const QByteArray& bytes)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decode(bytes);
    if (decode.hasError())
        text = QString::fromLatin1(bytes);
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("#%1").arg(int(u), 3, 10, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

} // namespace

// Everything the network thread owns. Fields under `mutex` are shared with the
// main thread; the rest belong to the network thread alone.
struct MqttBridge::Impl {
    struct Slot {
        std::shared_ptr<const QByteArray> payload;
        bool dirty = false;   // newer than what the broker got
        int mid = 0;          // network thread: the message id on its way, 0 none
    };

    MqttBridge* q = nullptr;
    MqttOptions options;
    std::vector<int> bands;
    std::string host;
    int port = 1883;
    bool tls = false;
    std::string user, password;
    std::string caFile, caDir;   // TLS trust: --mqtt-ca, or the system's
    QString url;
    std::string statusTopic, commandPrefix, commandFilter;
    std::vector<std::string> discoveryTopics;   // of every band and option, with haDiscovery
    std::set<std::string> discoveryServed;      // those configs published now

    mosquitto* mosq = nullptr;
    int wakeFd = -1;   // wakes the network thread
    std::thread thread;
    // To the main thread: a queue under the mutex and an eventfd that its
    // event loop watches (a queued Qt call would hide the hand-over from
    // ThreadSanitizer inside Qt).
    struct Event {
        enum Kind { Log, Capture, Send } kind;
        QString text;
        std::optional<int> band;
    };
    int mainFd = -1;
    std::unique_ptr<QSocketNotifier> notifier;

    std::mutex mutex;
    bool stop = false;
    // Retained topics, each with only its newest payload, so memory stays
    // bounded however long the broker is away.
    std::map<std::string, Slot> retained;
    std::deque<std::pair<std::string, QByteArray>> queued;   // not retained, oldest first
    std::deque<Event> toMain;

    // Network thread only.
    bool linkUp = false;
    bool everUp = false;
    int connections = 0;     // accepted logins so far
    int transientMid = 0;
    std::string transientTopic;   // of transientMid
    std::set<QString> refusals;   // said already
    // The look at the retained discovery configs at each connect: subscribed,
    // then unsubscribed at once; the broker sends the retained messages
    // before its answer to the unsubscribe, so that answer ends the look.
    bool sweeping = false;
    int sweepSubMid = 0, sweepUnsubMid = 0;
    int refusal = 0;         // CONNACK code of the last refused login
    QString tlsDetail;       // the library's last error line, for TLS failures
    QString lastProblem;     // reported once, until it changes or the link comes up

    void Wake() const
    {
        const std::uint64_t one = 1;
        if (wakeFd >= 0)
            [[maybe_unused]] auto n = ::write(wakeFd, &one, sizeof one);
    }
    void Drain() const
    {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(wakeFd, &n, sizeof n);
    }
    void Store(const std::string& topic, std::shared_ptr<const QByteArray> payload)
    {
        {
            std::lock_guard lock(mutex);
            Slot& s = retained[topic];
            s.payload = std::move(payload);
            s.dirty = true;
        }
        Wake();
    }
    void Queue(const std::string& topic, QByteArray payload)
    {
        {
            std::lock_guard lock(mutex);
            queued.emplace_back(topic, std::move(payload));
            while (queued.size() > std::size_t(MaxQueuedMessages))
                queued.pop_front();
        }
        Wake();
    }
    void Post(Event e)
    {
        {
            std::lock_guard lock(mutex);
            // A flood of commands must not grow memory; the session coalesces
            // captures and bounds texts anyway.
            if (toMain.size() >= MaxQueuedEvents && e.kind != Event::Log)
                return;
            toMain.push_back(std::move(e));
        }
        const std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(mainFd, &one, sizeof one);
    }
    bool Stopping()
    {
        std::lock_guard lock(mutex);
        return stop;
    }

    bool Configure(const MqttOptions& options, const std::vector<int>& bands, QString* error);
    void Run();
    QString Pump();
    void Flush(bool statusOnly);
    bool StatusSent();
    bool NothingPending();
    void Problem(const QString& text);
    void RefusedOnce(const QString& text);
    QString Describe(int rc, int err) const;

    static Impl* Of(void* obj) { return static_cast<Impl*>(obj); }
    static void OnConnect(mosquitto*, void* obj, int rc);
    static void OnDisconnect(mosquitto*, void* obj, int);
    static void OnPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*);
    static void OnMessage(mosquitto*, void* obj, const mosquitto_message* m);
    static void OnSubscribe(mosquitto*, void* obj, int mid, int count, const int* granted, const mosquitto_property*);
    static void OnUnsubscribe(mosquitto*, void* obj, int mid);
    static void OnLog(mosquitto*, void* obj, int level, const char* text);
    void StartSweep(mosquitto* m);
    void SweepConfig(const std::string& topic, const QByteArray& payload);
};

MqttBridge::MqttBridge(QObject* parent) : QObject(parent), d_(std::make_unique<Impl>())
{
    d_->q = this;
}

MqttBridge::~MqttBridge()
{
    Stop();
}

// Checks the options and fills in what the connection needs; no network.
bool MqttBridge::Impl::Configure(const MqttOptions& options, const std::vector<int>& bands, QString* error)
{
    Impl& d = *this;
    const QUrl url(options.url, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")) || url.host().isEmpty()
        || !(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()) {
        *error = QStringLiteral("--mqtt wants mqtt://HOST[:PORT] or mqtts://HOST[:PORT], not \"%1\"").arg(options.url);
        return false;
    }
    // A password in the URL would show in every process listing.
    if (!url.userInfo().isEmpty()) {
        *error = QStringLiteral("--mqtt: give the user with --mqtt-user and the password with --mqtt-password-file, not in the URL");
        return false;
    }
    d.tls = scheme == QLatin1String("mqtts");
    d.port = url.port(d.tls ? 8883 : 1883);
    d.host = url.host().toStdString();
    d.url = QStringLiteral("%1://%2:%3").arg(scheme, url.host().contains(QLatin1Char(':')) ? "[" + url.host() + "]" : url.host()).arg(d.port);
    if (!options.caFile.isEmpty()) {
        if (!d.tls) {
            *error = QStringLiteral("--mqtt-ca needs an mqtts:// broker");
            return false;
        }
        if (!QFileInfo(options.caFile).isFile() || !QFileInfo(options.caFile).isReadable()) {
            *error = QStringLiteral("--mqtt-ca %1: cannot read it").arg(options.caFile);
            return false;
        }
        d.caFile = QFile::encodeName(options.caFile).toStdString();
        d.caDir.clear();
    } else if (d.tls && !SystemCas(&d.caFile, &d.caDir)) {
        *error = QStringLiteral("mqtts:// without --mqtt-ca needs the system's CA certificates, and there are none "
                                "(Debian package ca-certificates)");
        return false;
    }
    if (!CheckPrefix(options.prefix, error))
        return false;
    d.password.clear();
    if (!options.passwordFile.isEmpty()) {
        if (options.user.isEmpty()) {
            *error = QStringLiteral("--mqtt-password-file needs --mqtt-user");
            return false;
        }
        if (!ReadPassword(options.passwordFile, &d.password, error))
            return false;
    }
    for (int b : bands)
        if (b < FirstBand || b > LastBand) {
            *error = QStringLiteral("band %1 is not a band 1..16").arg(b);
            return false;
        }
    return true;
}

bool MqttBridge::Check(const MqttOptions& options, const std::vector<int>& bands, QString* error)
{
    QString dummy;
    Impl scratch;
    return scratch.Configure(options, bands, error ? error : &dummy);
}

bool MqttBridge::Start(const MqttOptions& options, const std::vector<int>& bands, QString* error)
{
    QString dummy;
    if (!error)
        error = &dummy;
    Impl& d = *d_;
    if (d.thread.joinable()) {
        *error = QStringLiteral("MQTT is running already");
        return false;
    }
    if (!d.Configure(options, bands, error))
        return false;
    d.options = options;
    d.bands = bands;
    d.user = options.user.toStdString();
    prefix_ = options.prefix;
    d.statusTopic = (prefix_ + QStringLiteral("/status")).toStdString();
    d.commandPrefix = (prefix_ + QStringLiteral("/command/")).toStdString();
    d.commandFilter = d.commandPrefix + "+";

    std::call_once(libraryInit, [] { mosquitto_lib_init(); });
    // No client id of ours: the broker's own random one never collides with
    // another machine's.
    d.mosq = mosquitto_new(nullptr, true, &d);
    d.wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    d.mainFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!d.mosq || d.wakeFd < 0 || d.mainFd < 0) {
        *error = QStringLiteral("MQTT client: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        Stop();
        return false;
    }
    d.notifier = std::make_unique<QSocketNotifier>(d.mainFd, QSocketNotifier::Read);
    connect(d.notifier.get(), &QSocketNotifier::activated, this, [this] { Deliver(false); });
    // MQTT 5: its acknowledgements say when the broker refuses a publish, and
    // retain-as-published shows a retained command that arrives live.
    mosquitto_int_option(d.mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
    mosquitto_int_option(d.mosq, MOSQ_OPT_TCP_NODELAY, 1);
    if (!d.user.empty())
        mosquitto_username_pw_set(d.mosq, d.user.c_str(), d.password.empty() ? nullptr : d.password.c_str());
    if (d.tls) {
        // The system's CAs are named as a file and a folder, never left to
        // the library's "use the OS certificates": libmosquitto 2.0 sets a
        // reused client's TLS up again only when a CA file or folder is set,
        // so every reconnect after the first would fail.
        const int rc = mosquitto_tls_set(d.mosq, d.caFile.empty() ? nullptr : d.caFile.c_str(),
                                         d.caDir.empty() ? nullptr : d.caDir.c_str(), nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            *error = QStringLiteral("--mqtt-ca %1: %2").arg(options.caFile, QString::fromLocal8Bit(mosquitto_strerror(rc)));
            Stop();
            return false;
        }
    }
    mosquitto_will_set(d.mosq, d.statusTopic.c_str(), int(OfflinePayload.size()), OfflinePayload.constData(), 1, true);
    mosquitto_connect_callback_set(d.mosq, &Impl::OnConnect);
    mosquitto_disconnect_callback_set(d.mosq, &Impl::OnDisconnect);
    mosquitto_publish_v5_callback_set(d.mosq, &Impl::OnPublish);
    mosquitto_message_callback_set(d.mosq, &Impl::OnMessage);
    mosquitto_subscribe_v5_callback_set(d.mosq, &Impl::OnSubscribe);
    mosquitto_unsubscribe_callback_set(d.mosq, &Impl::OnUnsubscribe);
    mosquitto_log_callback_set(d.mosq, &Impl::OnLog);

    if (options.haDiscovery) {
        // The served bands' entities and the device's. Those this server
        // made earlier for other bands or options go once the broker has
        // shown them (Sweep).
        const THaDevice device {prefix_, DiscoveryId(prefix_), QStringLiteral(SKYLOOM_VERSION), options.allowControl,
                                options.changeThreshold};
        for (const THaConfig& c : HaConfigs(device, bands)) {
            d.Store(c.topic.toStdString(), std::make_shared<const QByteArray>(c.payload));
            d.discoveryServed.insert(c.topic.toStdString());
        }
        for (int b = FirstBand; b <= LastBand; ++b)
            for (const QString& t : HaConfigTopics(device.id, b))
                d.discoveryTopics.push_back(t.toStdString());
        for (const QString& t : HaDeviceConfigTopics(device.id))
            d.discoveryTopics.push_back(t.toStdString());
    }
    {
        std::lock_guard lock(d.mutex);
        d.stop = false;
    }
    d.thread = std::thread([&d] { d.Run(); });
    return true;
}

void MqttBridge::Stop()
{
    Impl& d = *d_;
    if (d.thread.joinable()) {
        {
            std::lock_guard lock(d.mutex);
            d.stop = true;
        }
        d.Wake();
        d.thread.join();
    }
    if (d.mosq) {
        mosquitto_destroy(d.mosq);
        d.mosq = nullptr;
    }
    if (d.wakeFd >= 0) {
        ::close(d.wakeFd);
        d.wakeFd = -1;
    }
    // What it said until the end is still said; its commands come too late.
    Deliver(true);
    d.notifier.reset();
    if (d.mainFd >= 0) {
        ::close(d.mainFd);
        d.mainFd = -1;
    }
    d.toMain.clear();
    d.retained.clear();
    d.queued.clear();
    d.linkUp = false;
    d.transientMid = 0;
    connected_ = false;
}

void MqttBridge::PublishStatus(const QByteArray& json)
{
    if (!d_->mosq)
        return;
    // "online" beside whatever the host says, so the one topic answers both
    // "is it there" (the will says "offline") and "what is it doing".
    QJsonObject o = QJsonDocument::fromJson(json).object();
    o.insert(QStringLiteral("online"), true);
    d_->Store(d_->statusTopic, std::make_shared<const QByteArray>(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void MqttBridge::PublishPicture(int band, std::shared_ptr<const QByteArray> jpeg, const QByteArray& infoJson)
{
    if (!d_->mosq || !jpeg || band < FirstBand || band > LastBand)
        return;
    const QString topic = BandTopic(prefix_, band);
    d_->Store(topic.toStdString(), std::move(jpeg));
    d_->Store((topic + QStringLiteral("/info")).toStdString(), std::make_shared<const QByteArray>(infoJson));
}

void MqttBridge::PublishChange(int band, double score)
{
    if (!d_->mosq || band < FirstBand || band > LastBand)
        return;
    d_->Store(QStringLiteral("%1/band%2/change").arg(prefix_).arg(band).toStdString(),
              std::make_shared<const QByteArray>(QByteArray::number(score, 'f', 2)));
}

void MqttBridge::PublishReply(const QString& printable)
{
    if (d_->mosq)
        d_->Queue((prefix_ + QStringLiteral("/reply")).toStdString(), printable.toUtf8());
}

void MqttBridge::PublishCommandError(const QString& command, const QByteArray& payload, const QString& error)
{
    if (!d_->mosq)
        return;
    const QJsonObject answer {
        { "command", Echo(command.toUtf8()) },
        { "payload", Echo(payload.left(MaxCommandBytes)) },
        { "error", error },
    };
    d_->Queue(d_->commandPrefix + "error", QJsonDocument(answer).toJson(QJsonDocument::Compact));
}

void MqttBridge::Log(const QString& line)
{
    d_->Post({ Impl::Event::Log, line, std::nullopt });
}

// Main thread: what the network thread handed over, in order.
void MqttBridge::Deliver(bool logsOnly)
{
    Impl& d = *d_;
    if (d.mainFd >= 0) {
        std::uint64_t n = 0;
        [[maybe_unused]] auto r = ::read(d.mainFd, &n, sizeof n);
    }
    std::deque<Impl::Event> events;
    {
        std::lock_guard lock(d.mutex);
        events.swap(d.toMain);
    }
    for (const Impl::Event& e : events) {
        if (e.kind == Impl::Event::Log) {
            if (onLog)
                onLog(e.text);
            else
                std::fprintf(stderr, "mqtt: %s\n", e.text.toLocal8Bit().constData());
        } else if (logsOnly) {
            continue;
        } else if (e.kind == Impl::Event::Capture) {
            if (onCapture)
                onCapture(e.band);
        } else if (onSend) {
            onSend(e.text);
        }
    }
}

bool MqttBridge::ParseCapture(const QByteArray& payload, const std::vector<int>& bands, std::optional<int>* band,
                               QString* error)
{
    const QByteArray text = payload.trimmed();
    band->reset();
    // Home Assistant's MQTT button sends PRESS.
    if (text.isEmpty() || text == "PRESS")
        return true;
    bool ok = text.size() <= 2 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
    const int n = ok ? text.toInt(&ok) : 0;
    if (!ok || n < FirstBand || n > LastBand) {
        *error = QStringLiteral("\"%1\" is not a band 1..16 (or empty or PRESS for every band)").arg(Echo(text).left(40));
        return false;
    }
    if (std::find(bands.begin(), bands.end(), n) == bands.end()) {
        QStringList served;
        for (int b : bands)
            served << QString::number(b);
        *error = QStringLiteral("band %1 is not served here (bands %2)").arg(n).arg(served.join(QStringLiteral(", ")));
        return false;
    }
    *band = n;
    return true;
}

std::optional<QString> MqttBridge::ParseSend(const QByteArray& payload, QString* error)
{
    const TCameraText checked = CheckCameraTextUtf8(payload);
    if (!checked) {
        *error = checked.error;
        return std::nullopt;
    }
    return QString::fromUtf8(payload);
}

// Network thread: a message on PREFIX/command/+.
void MqttBridge::Command(const QByteArray& topic, const QByteArray& payload, bool retained)
{
    Impl& d = *d_;
    const QByteArray name = topic.mid(qsizetype(d.commandPrefix.size()));
    if (name == "error")
        return;   // our own answers
    // Clearing a retained command (an empty retained message) is no command.
    if (retained && payload.isEmpty())
        return;
    QString error;
    if (retained) {
        // Kept by the broker, it would run again at every reconnect.
        error = QStringLiteral("retained commands are not taken; publish it without the retain flag, and clear this one "
                               "with an empty retained message (mosquitto_pub -r -n -t %1)").arg(QString::fromUtf8(topic));
    } else if (payload.size() > MaxCommandBytes) {
        error = QStringLiteral("the payload is longer than %1 bytes").arg(MaxCommandBytes);
    } else if (name == "capture") {
        std::optional<int> band;
        if (ParseCapture(payload, d.bands, &band, &error)) {
            d.Post({ Impl::Event::Capture, {}, band });
            return;
        }
    } else if (name == "send") {
        if (const auto text = ParseSend(payload, &error)) {
            d.Post({ Impl::Event::Send, *text, std::nullopt });
            return;
        }
    } else {
        error = QStringLiteral("unknown command \"%1\" (capture or send)").arg(Echo(name).left(40));
    }
    PublishCommandError(QString::fromUtf8(name).left(40), payload, error);
}

// ---- network thread ----

void MqttBridge::Impl::Run()
{
    int retryMs = FirstRetryMs;
    std::minstd_rand jitter(std::random_device {}());
    while (!Stopping()) {
        refusal = 0;
        tlsDetail.clear();
        const int before = connections;
        int rc = mosquitto_connect_async(mosq, host.c_str(), port, KeepAliveS);
        int err = errno;
        QString failure;
        if (rc == MOSQ_ERR_SUCCESS)
            failure = Pump();
        else
            failure = Describe(rc, err);
        if (Stopping())
            break;
        if (connections != before)
            retryMs = FirstRetryMs;
        else if (refusal == 0)
            Problem(QStringLiteral("cannot reach %1: %2").arg(url, failure));
        // Wait, or wake at once for a stop; a little jitter keeps many
        // machines from all knocking the moment the broker is back.
        const int waitMs = retryMs + int(jitter() % unsigned(retryMs / 4 + 1));
        pollfd p { wakeFd, POLLIN, 0 };
        const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
        while (!Stopping()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0)
                break;
            if (::poll(&p, 1, int(left)) > 0)
                Drain();
        }
        retryMs = std::min(retryMs * 2, LastRetryMs);
    }
}

// One connection, from the connect until the socket closes or a stop has
// said goodbye. Returns why a connection that never came up failed.
QString MqttBridge::Impl::Pump()
{
    const auto started = Clock::now();
    bool stopping = false, goodbye = false;
    auto stopDeadline = Clock::time_point::max();
    QString failure = QStringLiteral("the connection closed");
    for (;;) {
        const int sock = mosquitto_socket(mosq);
        if (sock < 0)
            break;
        const auto now = Clock::now();
        if (!stopping && Stopping()) {
            stopping = true;
            stopDeadline = now + StopFlushTime;
            if (linkUp) {
                std::lock_guard lock(mutex);
                Slot& s = retained[statusTopic];
                s.payload = std::make_shared<const QByteArray>(OfflinePayload);
                s.dirty = true;
            } else {
                break;
            }
        }
        if (stopping) {
            if (now >= stopDeadline)
                break;
            // "offline" first, then the goodbye; pictures wait for next time.
            Flush(true);
            if (!goodbye && StatusSent()) {
                mosquitto_disconnect(mosq);
                goodbye = true;
            }
        } else if (linkUp) {
            Flush(false);
        } else if (now - started > ConnectTimeout) {
            failure = QStringLiteral("no answer within %1 s").arg(ConnectTimeout.count());
            ::shutdown(sock, SHUT_RDWR);
        }
        pollfd fds[2] = { { sock, short(POLLIN | (mosquitto_want_write(mosq) ? POLLOUT : 0)), 0 }, { wakeFd, POLLIN, 0 } };
        if (::poll(fds, 2, 1000) < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN)
            Drain();
        int rc = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR))
            rc = mosquitto_loop_read(mosq, 1);
        if (rc == MOSQ_ERR_SUCCESS && mosquitto_socket(mosq) >= 0 && (fds[0].revents & POLLOUT))
            rc = mosquitto_loop_write(mosq, 1);
        const int err = errno;
        if (rc != MOSQ_ERR_SUCCESS && !failure.startsWith(QLatin1String("no answer")))
            failure = Describe(rc, err);
        if (mosquitto_socket(mosq) >= 0)
            mosquitto_loop_misc(mosq);
        q->idle_ = linkUp && !stopping && NothingPending();
    }
    q->idle_ = false;
    if (linkUp) {
        // Left by the stop's deadline with the link still up.
        linkUp = false;
        q->connected_ = false;
    }
    return failure;
}

bool MqttBridge::Impl::NothingPending()
{
    std::lock_guard lock(mutex);
    return transientMid == 0 && !sweeping && queued.empty()
           && std::none_of(retained.begin(), retained.end(), [](const auto& t) { return t.second.dirty || t.second.mid != 0; });
}

bool MqttBridge::Impl::StatusSent()
{
    std::lock_guard lock(mutex);
    const Slot& s = retained[statusTopic];
    return !s.dirty && s.mid == 0;
}

// Hands the broker every retained topic that is newer than what it has (one
// message per topic on its way at a time) and the queued messages (one at a
// time). Only the network thread calls the library.
void MqttBridge::Impl::Flush(bool statusOnly)
{
    for (;;) {
        std::string topic;
        std::shared_ptr<const QByteArray> payload;
        Slot* slot = nullptr;
        bool retain = true;
        {
            std::lock_guard lock(mutex);
            for (auto& [t, s] : retained)
                if (s.dirty && s.mid == 0 && (!statusOnly || t == statusTopic)) {
                    topic = t;
                    payload = s.payload;
                    s.dirty = false;
                    slot = &s;
                    break;
                }
            if (!slot && !statusOnly && transientMid == 0 && !queued.empty()) {
                topic = queued.front().first;
                payload = std::make_shared<const QByteArray>(std::move(queued.front().second));
                queued.pop_front();
                retain = false;
            }
        }
        if (!payload)
            return;
        // The library may report the message written before it returns: it
        // writes the id into the slot first, so the callback finds it.
        int* mid = slot ? &slot->mid : &transientMid;
        if (!slot)
            transientTopic = topic;
        // QoS 1: only its acknowledgement can say that the broker refused it.
        const int rc = mosquitto_publish(mosq, mid, topic.c_str(), int(payload->size()), payload->constData(), 1, retain);
        if (rc != MOSQ_ERR_SUCCESS) {
            *mid = 0;
            if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_CONN_LOST) {
                if (slot) {
                    std::lock_guard lock(mutex);
                    slot->dirty = true;
                }
                return;
            }
            Problem(QStringLiteral("could not publish %1: %2").arg(QString::fromStdString(topic), Describe(rc, errno)));
        }
    }
}

// Refusals stay as they are until someone changes the broker: once each.
void MqttBridge::Impl::RefusedOnce(const QString& text)
{
    if (refusals.insert(text).second)
        q->Log(text);
}

void MqttBridge::Impl::Problem(const QString& text)
{
    if (text == lastProblem)
        return;
    lastProblem = text;
    q->Log(text + (everUp || Stopping() ? QString() : QStringLiteral("; retrying in the background")));
}

QString MqttBridge::Impl::Describe(int rc, int err) const
{
    if (rc == MOSQ_ERR_ERRNO)
        return QString::fromLocal8Bit(std::strerror(err));
    if (rc == MOSQ_ERR_TLS) {
        QString detail = tlsDetail;
        detail.remove(QRegularExpression(QStringLiteral("^OpenSSL Error\\[\\d+\\]: ")));
        return QStringLiteral("TLS failed: %1 (is --mqtt-ca the CA that signed the broker's certificate?)")
            .arg(detail.isEmpty() ? QStringLiteral("no details") : detail);
    }
    return QString::fromLocal8Bit(mosquitto_strerror(rc));
}

void MqttBridge::Impl::OnConnect(mosquitto* m, void* obj, int rc)
{
    Impl& d = *Of(obj);
    if (rc != 0) {
        d.refusal = rc;
        // MQTT 5 reason codes, and the 3.1.1 ones an older broker answers with.
        QString why;
        bool login = false;
        switch (rc) {
        case 1: case 0x84: why = QStringLiteral("it does not speak MQTT 5 (mosquitto does from 1.6)"); break;
        case 2: case 0x85: why = QStringLiteral("it rejected the client id"); break;
        case 3: case 0x88: case 0x89: why = QStringLiteral("it is not available"); break;
        case 4: case 0x86: why = QStringLiteral("bad user name or password"); login = true; break;
        case 5: case 0x87: why = QStringLiteral("not authorised"); login = true; break;
        default:
            why = QStringLiteral("%1 (reason code %2)").arg(QString::fromLatin1(mosquitto_reason_string(rc))).arg(rc);
        }
        QString text = QStringLiteral("the broker %1 refused the connection: %2").arg(d.url, why);
        if (login)
            text += d.user.empty() ? QStringLiteral(" (it wants a login: --mqtt-user and --mqtt-password-file)")
                                   : QStringLiteral(" for user \"%1\" (check --mqtt-user and --mqtt-password-file)")
                                         .arg(QString::fromStdString(d.user));
        d.Problem(text);
        return;
    }
    d.linkUp = true;
    d.everUp = true;
    ++d.connections;
    d.lastProblem.clear();
    d.q->connected_ = true;
    d.q->Log(QStringLiteral("connected to %1, topics under %2/").arg(d.url, d.q->prefix_));
    if (d.options.allowControl)
        mosquitto_subscribe_v5(m, nullptr, d.commandFilter.c_str(), 1, MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr);
    d.StartSweep(m);
    // A broker that restarted without persistence lost our retained topics:
    // every connection starts by publishing all of them again.
    std::lock_guard lock(d.mutex);
    for (auto& [t, s] : d.retained)
        if (s.payload)
            s.dirty = true;
}

void MqttBridge::Impl::OnDisconnect(mosquitto*, void* obj, int)
{
    Impl& d = *Of(obj);
    const bool was = d.linkUp;
    d.linkUp = false;
    d.q->connected_ = false;
    // Whatever was on its way died with the connection.
    d.transientMid = 0;
    d.sweeping = false;
    {
        std::lock_guard lock(d.mutex);
        for (auto& [t, s] : d.retained)
            s.mid = 0;
    }
    if (was && !d.Stopping())
        d.Problem(QStringLiteral("lost the connection to the broker %1; reconnecting").arg(d.url));
}

void MqttBridge::Impl::OnPublish(mosquitto*, void* obj, int mid, int reason, const mosquitto_property*)
{
    Impl& d = *Of(obj);
    std::string topic;
    if (d.transientMid == mid) {
        d.transientMid = 0;
        topic = d.transientTopic;
    } else {
        std::lock_guard lock(d.mutex);
        for (auto it = d.retained.begin(); it != d.retained.end(); ++it)
            if (it->second.mid == mid) {
                it->second.mid = 0;
                topic = it->first;
                // A removal is said once: a later reconnect must not remove
                // what someone else may have put there since.
                if (it->second.payload && it->second.payload->isEmpty() && !it->second.dirty)
                    d.retained.erase(it);
                break;
            }
    }
    // A broker that does not let us write there says so only here.
    if (reason >= 0x80 && !topic.empty())
        d.RefusedOnce(QStringLiteral("the broker %1 refused the publish to %2: %3 (see its ACL)")
                          .arg(d.url, QString::fromStdString(topic), QString::fromLatin1(mosquitto_reason_string(reason))));
}

void MqttBridge::Impl::OnMessage(mosquitto*, void* obj, const mosquitto_message* m)
{
    Impl& d = *Of(obj);
    if (!m || !m->topic)
        return;
    const QByteArray topic(m->topic);
    const QByteArray payload(static_cast<const char*>(m->payload), m->payloadlen);
    if (topic.startsWith(QByteArray::fromStdString(d.commandPrefix))) {
        if (d.options.allowControl)
            d.q->Command(topic, payload, m->retain);
    } else if (d.sweeping && m->retain) {
        d.SweepConfig(m->topic, payload);
    }
}

void MqttBridge::Impl::OnSubscribe(mosquitto* m, void* obj, int mid, int count, const int* granted, const mosquitto_property*)
{
    Impl& d = *Of(obj);
    if (d.sweeping && mid == d.sweepSubMid) {
        if (count >= 1 && granted && granted[0] >= 0x80)
            d.RefusedOnce(QStringLiteral("the broker %1 refused the subscription to the Home Assistant configs "
                                         "homeassistant/+/%2_*/config: %3 (see its ACL): stale ones stay")
                              .arg(d.url, DiscoveryId(d.q->prefix_), QString::fromLatin1(mosquitto_reason_string(granted[0]))));
        std::vector<char*> topics;
        for (std::string& t : d.discoveryTopics)
            topics.push_back(t.data());
        if (mosquitto_unsubscribe_multiple(m, &d.sweepUnsubMid, int(topics.size()), topics.data(), nullptr) != MOSQ_ERR_SUCCESS)
            d.sweeping = false;
        return;
    }
    if (count >= 1 && granted && granted[0] >= 0x80)
        d.RefusedOnce(QStringLiteral("the broker %1 refused the subscription to %2: %3 (see its ACL): commands cannot arrive")
                          .arg(d.url, QString::fromStdString(d.commandFilter),
                               QString::fromLatin1(mosquitto_reason_string(granted[0]))));
}

void MqttBridge::Impl::OnUnsubscribe(mosquitto*, void* obj, int mid)
{
    Impl& d = *Of(obj);
    if (mid == d.sweepUnsubMid)
        d.sweeping = false;
}

void MqttBridge::Impl::StartSweep(mosquitto* m)
{
    if (discoveryTopics.empty())
        return;
    std::vector<char*> topics;
    for (std::string& t : discoveryTopics)
        topics.push_back(t.data());
    sweeping = mosquitto_subscribe_multiple(m, &sweepSubMid, int(topics.size()), topics.data(), 0, 0, nullptr) == MOSQ_ERR_SUCCESS;
}

// A retained discovery config: removed when it is one this server made (it
// names our status topic) for a band no longer served; anyone else's stays.
void MqttBridge::Impl::SweepConfig(const std::string& topic, const QByteArray& payload)
{
    if (payload.isEmpty() || std::find(discoveryTopics.begin(), discoveryTopics.end(), topic) == discoveryTopics.end())
        return;
    if (discoveryServed.count(topic))
        return;
    const QJsonObject config = QJsonDocument::fromJson(payload).object();
    if (config.value(QStringLiteral("availability_topic")).toString().toStdString() != statusTopic)
        return;
    Store(topic, std::make_shared<const QByteArray>());
}

void MqttBridge::Impl::OnLog(mosquitto*, void* obj, int level, const char* text)
{
    if ((level & MOSQ_LOG_ERR) && text)
        Of(obj)->tlsDetail = QString::fromLocal8Bit(text);
}

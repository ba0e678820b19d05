/*
 * Runs a mosquitto broker as a child process and talks to it through a libmosquitto client.
 * Prepare settles the port and writes the configuration once; Start spawns the broker from that
 * file and polls until the port answers, and Stop ends the process but leaves port and files for
 * the next Start. The client's callbacks run on libmosquitto's network thread and store what they
 * get under mutex_. The calling thread sends a request, then polls that state until it changes or
 * the time runs out, so Connect comes before Subscribe and Publish.
 */
#include "tests/support/Broker.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Pty.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>

#include <mosquitto.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {


// Probes with a real TCP connection that is closed at once. It proves that something listens on
// the port, not that MQTT or TLS works there.
bool Accepts(int port)
{
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(std::uint16_t(port));
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

bool WriteFile(const QString& path, const QByteArray& text)
{
    QFile f(path);
    // A short write counts as failure too, so a full disk does not leave a cut-off configuration
    // unnoticed.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

} // namespace

double MonotonicS()
{
    // Seconds and nanoseconds joined: 12 s and 500000000 ns give 12.5. The clock ignores changes
    // of the wall time, so differences between two readings are real durations.
    timespec ts {};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

int RunProgram(const QStringList& argv, QString* output, int timeoutMs)
{
    int pipeFds[2];
    // Close-on-exec keeps the pipe's own descriptors out of other programs started meanwhile; a
    // stray write end there would hold back the end of file the loop below waits for.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    const long pid = SpawnProgram(argv, {}, pipeFds[1], pipeFds[1]);
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return -1;
    }
    // Collects output until end of file, which comes when the last write end is closed; that is
    // why the parent closes its own copy first. Draining the pipe while the program runs also
    // keeps it from blocking on a full pipe.
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        // The 100 ms limit brings a silent program back to the timeout check below.
        pollfd p { pipeFds[0], POLLIN, 0 };
        if (::poll(&p, 1, 100) > 0) {
            char buf[4096];
            const ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
            if (n > 0) {
                out.append(buf, n);
                continue;
            }
            if (n == 0)
                break;
        }
        if (clock.elapsed() > timeoutMs) {
            ::kill(pid_t(pid), SIGKILL);
            break;
        }
    }
    ::close(pipeFds[0]);
    int code = -1;
    // Waits for the end in both cases, after end of file and after SIGKILL, so no zombie stays
    // behind. The code stays -1 unless ReapProgram sets it.
    ReapProgram(pid, true, &code);
    if (output)
        *output = QString::fromLocal8Bit(out);
    return code;
}

TBroker::TBroker(TBrokerConfig config) : config_(std::move(config)) {}

TBroker::~TBroker()
{
    Stop();
}

QString TBroker::Url() const
{
    // With TLS the host is the name the server certificate is issued for; without it, the address
    // the listener is bound to.
    return config_.tls ? QStringLiteral("mqtts://localhost:%1").arg(port_) : QStringLiteral("mqtt://127.0.0.1:%1").arg(port_);
}

QString TBroker::CaFile() const
{
    return dir_.filePath("ca.crt");
}

QString TBroker::Log() const
{
    // Reads the file named by log_dest in WriteConfig afresh on each call; before mosquitto has
    // created it the result is empty.
    QFile f(dir_.filePath("mosquitto.log"));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
}

// Builds the file from config_ line by line and makes the files it refers to first: passwords,
// ACL, plugin settings, certificates. It needs port_ and a valid dir_, which Prepare sees to. A
// helper program that fails ends it with that program's output in error_.
bool TBroker::WriteConfig()
{
    const QString d = dir_.path();
    QStringList conf;
    conf << QStringLiteral("listener %1 %2").arg(port_).arg(config_.tls ? "localhost" : "127.0.0.1")
         << "persistence false"
         << "log_dest file " + d + "/mosquitto.log"
         << "log_type error" << "log_type warning" << "log_type notice" << "log_type information";
    // As root, mosquitto would drop to its own user, who cannot read our files.
    if (const passwd* pw = ::getpwuid(::geteuid()))
        conf << QStringLiteral("user %1").arg(QString::fromLocal8Bit(pw->pw_name));
    if (config_.users.empty()) {
        conf << "allow_anonymous true";
    } else {
        const QString file = d + "/passwords";
        for (std::size_t i = 0; i < config_.users.size(); ++i) {
            QStringList argv { "mosquitto_passwd", "-b" };
            // The option -c creates the password file anew, so it goes with the first user alone.
            // With two users, the second call adds to the file; another -c would drop the first
            // login.
            if (i == 0)
                argv << "-c";
            argv << file << config_.users[i].first << config_.users[i].second;
            QString out;
            if (RunProgram(argv, &out) != 0) {
                error_ = "mosquitto_passwd failed: " + out;
                return false;
            }
        }
        conf << "allow_anonymous false" << "password_file " + file;
    }
    if (!config_.acl.isEmpty()) {
        if (!WriteFile(d + "/acl", config_.acl.toUtf8())) {
            error_ = "cannot write the ACL";
            return false;
        }
        conf << "acl_file " + d + "/acl";
    }
    if (config_.refuseSubscriptions) {
        // The plugin sits in a directory named after the machine's architecture, so each directory
        // directly under /usr/lib is tried.
        const QStringList plugins = QDir("/usr/lib").entryList({ "*" }, QDir::Dirs | QDir::NoDotAndDotDot);
        QString plugin;
        for (const QString& arch : plugins)
            if (QFile::exists("/usr/lib/" + arch + "/mosquitto_dynamic_security.so"))
                plugin = "/usr/lib/" + arch + "/mosquitto_dynamic_security.so";
        if (plugin.isEmpty()) {
            error_ = "mosquitto's dynamic security plugin is missing (Debian package mosquitto)";
            return false;
        }
        if (!WriteFile(d + "/dynsec.json", R"({"defaultACLAccess":{"publishClientSend":true,"publishClientReceive":true,)"
                                           R"("subscribe":false,"unsubscribe":true},"clients":[],"groups":[],"roles":[]})"))
            return false;
        conf << "plugin " + plugin << "plugin_opt_config_file " + d + "/dynsec.json";
    }
    if (config_.tls) {
        // A CA of our own and a server certificate for localhost.
        const QStringList steps[] = {
            { "openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=Skyloom test CA",
              "-keyout", d + "/ca.key", "-out", d + "/ca.crt" },
            { "openssl", "req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", d + "/server.key",
              "-out", d + "/server.csr" },
            { "openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-days", "2", "-extfile", d + "/san.ext", "-out", d + "/server.crt" },
        };
        // Must exist before the third step, which copies these names into the server certificate
        // through -extfile.
        if (!WriteFile(d + "/san.ext", "subjectAltName=DNS:localhost,IP:127.0.0.1\n"))
            return false;
        // The order matters: the last step signs the request from the second step with the CA key
        // from the first.
        for (const QStringList& step : steps) {
            QString out;
            if (RunProgram(step, &out) != 0) {
                error_ = "openssl failed: " + out;
                return false;
            }
        }
        conf << "cafile " + d + "/ca.crt" << "certfile " + d + "/server.crt" << "keyfile " + d + "/server.key";
    }
    return WriteFile(d + "/mosquitto.conf", (conf.join('\n') + '\n').toUtf8());
}

// Does its work once. After a failure prepared_ stays false, so the next call picks a port again
// and rewrites the configuration; after success both stay fixed for later restarts.
bool TBroker::Prepare()
{
    if (prepared_)
        return true;
    if (!dir_.isValid()) {
        error_ = "no temporary directory";
        return false;
    }
    port_ = FreeLoopbackPort();
    if (port_ == 0 || !WriteConfig())
        return false;
    prepared_ = true;
    return true;
}

bool TBroker::Start(int timeoutMs)
{
    // Ends a broker from an earlier Start, which would still hold the same port.
    Stop();
    if (!Prepare())
        return false;
    pid_ = SpawnProgram({ "mosquitto", "-c", dir_.filePath("mosquitto.conf") }, {}, -1, -1);
    if (pid_ <= 0) {
        error_ = "cannot start mosquitto";
        pid_ = 0;
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < timeoutMs) {
        int code = 0;
        // Looked at before the port, so a broker that quits at once, over a bad configuration line
        // for example, is reported with its exit code and log instead of after the full timeout.
        if (ReapProgram(pid_, false, &code)) {
            pid_ = 0;
            error_ = QStringLiteral("mosquitto ended with %1: %2").arg(code).arg(Log());
            return false;
        }
        if (Accepts(port_))
            return true;
        ::usleep(20000);
    }
    error_ = "mosquitto did not take connections: " + Log();
    Stop();
    return false;
}

void TBroker::Stop()
{
    StopProgram(pid_, 5000);
    pid_ = 0;
}

// ---- client ----

TMqttClient::TMqttClient()
{
    mosquitto_lib_init();
    // A null id together with a clean session lets the library make up a client id, so several
    // clients can share a broker. The last argument comes back as obj in the callbacks.
    mosq_ = mosquitto_new(nullptr, true, this);
    mosquitto_connect_callback_set(mosq_, &TMqttClient::OnConnect);
    mosquitto_message_callback_set(mosq_, &TMqttClient::OnMessage);
    mosquitto_subscribe_callback_set(mosq_, &TMqttClient::OnSubscribe);
    mosquitto_int_option(mosq_, MOSQ_OPT_TCP_NODELAY, 1);
}

TMqttClient::~TMqttClient()
{
    // The order matters: without force, loop_stop waits for the network thread, which ends after a
    // disconnect. The handle may be destroyed once that thread, whose callbacks use this object,
    // is gone.
    mosquitto_disconnect(mosq_);
    mosquitto_loop_stop(mosq_, false);
    mosquitto_destroy(mosq_);
}

void TMqttClient::OnConnect(mosquitto*, void* obj, int rc)
{
    auto* self = static_cast<TMqttClient*>(obj);
    std::lock_guard lock(self->mutex_);
    // Zero means the broker accepted the login. Another code leaves Connect waiting until its
    // timeout.
    self->connackRc_ = rc;
}

void TMqttClient::OnMessage(mosquitto*, void* obj, const mosquitto_message* m)
{
    auto* self = static_cast<TMqttClient*>(obj);
    TMqttMessage msg;
    // Taken before the lock, so time spent waiting for the mutex does not count as delivery time.
    msg.receivedS = MonotonicS();
    msg.topic = m->topic;
    // A deep copy, since the library frees the message after the callback returns. The explicit
    // length keeps zero bytes in binary payloads.
    msg.payload = QByteArray(static_cast<const char*>(m->payload), m->payloadlen);
    msg.retained = m->retain;
    std::lock_guard lock(self->mutex_);
    self->messages_.push_back(std::move(msg));
}

void TMqttClient::OnSubscribe(mosquitto*, void* obj, int, int, const int*)
{
    auto* self = static_cast<TMqttClient*>(obj);
    std::lock_guard lock(self->mutex_);
    // The granted codes are not looked at: Subscribe learns that the broker answered, not what it
    // answered.
    ++self->subacks_;
}

bool TMqttClient::Connect(int port, const QString& user, const QString& password, const QString& caFile, int timeoutMs)
{
    if (!user.isEmpty())
        mosquitto_username_pw_set(mosq_, user.toUtf8().constData(), password.toUtf8().constData());
    if (!caFile.isEmpty() && mosquitto_tls_set(mosq_, caFile.toLocal8Bit().constData(), nullptr, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS)
        return false;
    // The TLS library compares this name with the certificate, so it has to be one the certificate
    // carries.
    const char* host = caFile.isEmpty() ? "127.0.0.1" : "localhost";
    // The connect call sends the request; the answer is read by the thread that loop_start begins,
    // and reaches connackRc_ through OnConnect.
    if (mosquitto_connect(mosq_, host, port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return connackRc_ == 0;
        },
        timeoutMs);
}

bool TMqttClient::Subscribe(const QString& filter, int timeoutMs)
{
    int before;
    {
        std::lock_guard lock(mutex_);
        // Read before the request goes out, because the answer can arrive on the network thread
        // before mosquitto_subscribe returns. With 2 seen so far, the wait ends at 3.
        before = subacks_;
    }
    if (mosquitto_subscribe(mosq_, nullptr, filter.toUtf8().constData(), 1) != MOSQ_ERR_SUCCESS)
        return false;
    return WaitUntil(
        [&] {
            std::lock_guard lock(mutex_);
            return subacks_ > before;
        },
        timeoutMs);
}

bool TMqttClient::Publish(const QString& topic, const QByteArray& payload, bool retain)
{
    // Sent with QoS 1. True means the library took the message, not that the broker has confirmed
    // it.
    return mosquitto_publish(mosq_, nullptr, topic.toUtf8().constData(), int(payload.size()), payload.constData(), 1, retain)
        == MOSQ_ERR_SUCCESS;
}

std::vector<TMqttMessage> TMqttClient::Messages() const
{
    // Hands out a copy, so the caller can go through it while new messages arrive.
    std::lock_guard lock(mutex_);
    return messages_;
}

std::vector<TMqttMessage> TMqttClient::On(const QString& topic) const
{
    // Compares whole topics, byte for byte; wildcards such as # have no meaning here. The order of
    // arrival is kept.
    const QByteArray t = topic.toUtf8();
    std::vector<TMqttMessage> out;
    std::lock_guard lock(mutex_);
    for (const TMqttMessage& m : messages_)
        if (m.topic == t)
            out.push_back(m);
    return out;
}

void TMqttClient::Clear()
{
    std::lock_guard lock(mutex_);
    messages_.clear();
}

std::optional<TMqttMessage> TMqttClient::WaitFor(const QString& topic, const std::function<bool(const TMqttMessage&)>& pred,
                                                 int timeoutMs, std::size_t from) const
{
    std::optional<TMqttMessage> found;
    WaitUntil(
        [&] {
            // On takes the lock itself and the mutex is not recursive, so it must not be held
            // here. The predicate therefore runs on a copy, without the lock. The index counts
            // messages on this topic: with from = 2 and three received, the third alone is tested.
            // Clear starts that count over.
            const auto all = On(topic);
            for (std::size_t i = from; i < all.size(); ++i)
                if (!pred || pred(all[i])) {
                    found = all[i];
                    return true;
                }
            return false;
        },
        timeoutMs);
    return found;
}

} // namespace testsupport

#pragma once
// A real mosquitto broker for a test, on a free loopback port with its own
// configuration file, and a small MQTT client (libmosquitto) to watch and
// drive it. The broker keeps its port across Stop() and Start(), so a test
// can restart it under a running client.
#include "tests/support/ChildProcess.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace testsupport {

struct TBrokerConfig {
    // With users, the broker wants a login: these (name, password), from a
    // password file made by mosquitto_passwd.
    std::vector<std::pair<QString, QString>> users;
    // ACL file text (mosquitto's "user" / "topic readwrite ..." lines).
    QString acl;
    // TLS listener with a certificate for "localhost" signed by CaFile().
    bool tls = false;
    // mosquitto's dynamic security plugin, refusing every subscription (its
    // ACL file only filters what it delivers; this one answers "not authorised").
    bool refuseSubscriptions = false;
};

class TBroker {
public:
    explicit TBroker(TBrokerConfig config = {});
    ~TBroker();   // Stop()
    TBroker(const TBroker&) = delete;
    TBroker& operator=(const TBroker&) = delete;

    // Picks the port and writes the configuration (Start does it when
    // needed); Url() is known from then on.
    bool Prepare();
    // Starts mosquitto and waits until it takes connections.
    bool Start(int timeoutMs = 10000);
    // SIGTERM and wait (SIGKILL after a while).
    void Stop();
    bool Running() const { return pid_ > 0; }
    int Port() const { return port_; }
    QString Url() const;      // mqtt://127.0.0.1:PORT, or mqtts://localhost:PORT
    QString CaFile() const;   // the CA of the TLS listener
    QString Error() const { return error_; }
    QString Log() const;      // the broker's own log so far
    QString Dir() const { return dir_.path(); }

private:
    bool WriteConfig();
    TBrokerConfig config_;
    QTemporaryDir dir_;
    int port_ = 0;
    long pid_ = 0;
    bool prepared_ = false;
    QString error_;
};

// Runs a program (no shell) and waits; the exit code, or -1 when it did not run.
int RunProgram(const QStringList& argv, QString* output = nullptr, int timeoutMs = 30000);

struct TMqttMessage {
    QByteArray topic, payload;
    bool retained = false;
    double receivedS = 0;   // CLOCK_MONOTONIC when it arrived
};

class TMqttClient {
public:
    TMqttClient();
    ~TMqttClient();
    TMqttClient(const TMqttClient&) = delete;
    TMqttClient& operator=(const TMqttClient&) = delete;

    // With a CA file the connection is TLS to "localhost".
    bool Connect(int port, const QString& user = {}, const QString& password = {}, const QString& caFile = {},
                 int timeoutMs = 5000);
    // Subscribes and waits for the broker's acknowledgement, so retained
    // messages are on their way when it returns.
    bool Subscribe(const QString& filter, int timeoutMs = 5000);
    bool Publish(const QString& topic, const QByteArray& payload, bool retain = false);

    std::vector<TMqttMessage> Messages() const;
    std::vector<TMqttMessage> On(const QString& topic) const;
    void Clear();
    // The first message on the topic (after `from` messages on it) that
    // satisfies pred, waiting for it while the Qt event loop runs.
    std::optional<TMqttMessage> WaitFor(const QString& topic, const std::function<bool(const TMqttMessage&)>& pred = {},
                                        int timeoutMs = 5000, std::size_t from = 0) const;

private:
    static void OnConnect(mosquitto*, void*, int);
    static void OnMessage(mosquitto*, void*, const mosquitto_message*);
    static void OnSubscribe(mosquitto*, void*, int, int, const int*);

    mosquitto* mosq_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<TMqttMessage> messages_;
    int connackRc_ = -1;
    int subacks_ = 0;
};

double MonotonicS();

} // namespace testsupport

#pragma once
// pixwell-serve's MQTT side: publishes status, pictures and the camera's
// replies to a broker and takes commands from it. It knows nothing of HTTP
// nor of the control: the main thread hands it encoded buffers and gets the
// commands back through onCapture and onSend.
//
// Threads: libmosquitto runs on a thread of ours that connects, reconnects
// with back-off and does all network work; the Publish* calls only store the
// newest payload per topic and wake it, so they never block the main thread
// on the network. Commands and log lines reach the main thread through a
// queue that its event loop takes up; the network thread never calls out of
// the bridge.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct MqttOptions {
    QString url;            // mqtt://HOST[:PORT] or mqtts://HOST[:PORT]
    QString caFile;         // mqtts only; the system's trust store when empty
    QString prefix;         // topic prefix, e.g. skyloom/barn
    QString user;
    QString passwordFile;   // first line is the password; others may not read or write it
    bool allowControl = false;
    bool haDiscovery = false;
    std::optional<double> changeThreshold;   // with haDiscovery: a motion sensor per band
};

class MqttBridge : public QObject {
    Q_OBJECT
public:
    static constexpr int FirstBand = 1, LastBand = 16;
    // Replies and command errors kept while the broker is away; older ones go.
    static constexpr int MaxQueuedMessages = 32;
    static constexpr int MaxCommandBytes = 1024;

    explicit MqttBridge(QObject* parent = nullptr);
    ~MqttBridge() override;   // Stop()

    // Checks the options, reads the password file and starts connecting in
    // the background; a broker that is down is no error (it is retried).
    // False with *error set for options that can never work. bands are
    // 1..16; with haDiscovery, an empty list removes every discovery config
    // of this prefix.
    bool Start(const MqttOptions& options, const std::vector<int>& bands, QString* error);
    // The same checks alone, before anything else starts.
    static bool Check(const MqttOptions& options, const std::vector<int>& bands, QString* error);
    // Publishes "offline" as the status, disconnects and ends the thread.
    void Stop();

    // Retained: the host's JSON object with "online": true added; the last
    // will and Stop() leave the text "offline" there instead.
    void PublishStatus(const QByteArray& json);
    // Retained: PREFIX/band<N>/picture (the JPEG bytes) and .../picture/info.
    void PublishPicture(int band, std::shared_ptr<const QByteArray> jpeg, const QByteArray& infoJson);
    // Retained: PREFIX/band<N>/change, the change score of its last complete
    // picture against the one before (0..255, two decimals).
    void PublishChange(int band, double score);
    // Not retained; the text is printable already (#nnn for control characters).
    void PublishReply(const QString& printable);
    // Not retained, on PREFIX/command/error: a command taken but not carried out.
    void PublishCommandError(const QString& command, const QByteArray& payload, const QString& error);

    bool Connected() const { return connected_.load(); }
    // Connected, and the broker has everything published so far.
    bool Idle() const { return idle_.load(); }
    QString Prefix() const { return prefix_; }

    std::function<void(std::optional<int> band)> onCapture;   // called on the main thread
    std::function<void(const QString& text)> onSend;          // called on the main thread
    // Connection news and refusals; stderr with an "mqtt: " prefix when unset.
    std::function<void(const QString& line)> onLog;

    // The command checks, public for the tests. Capture: "" or "PRESS" for every band (*band
    // empty), or one served band; false with *error set otherwise.
    static bool ParseCapture(const QByteArray& payload, const std::vector<int>& bands, std::optional<int>* band,
                             QString* error);
    // Send: a UTF-8 text that keeps the rule of texts to the camera (CameraText.h);
    // nullopt with *error set otherwise.
    static std::optional<QString> ParseSend(const QByteArray& payload, QString* error);

private:
    struct Impl;
    void Log(const QString& line);   // from any thread; lands on the main thread
    void Deliver(bool logsOnly);     // main thread
    void Command(const QByteArray& topic, const QByteArray& payload, bool retained);   // network thread

    std::unique_ptr<Impl> d_;
    QString prefix_;
    std::atomic<bool> connected_ { false };
    std::atomic<bool> idle_ { false };
};

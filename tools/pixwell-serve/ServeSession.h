#pragma once
// The camera side of pixwell-serve, on the Qt main thread: it creates the
// camera control by its class identifier, opens the port, takes turns on the
// bands, encodes every picture once and publishes it (TServeState), runs the
// clients' requests to the camera one after another, and reopens the device
// when it went away.
#include "tools/pixwell-serve/ServeOptions.h"
#include "tools/pixwell-serve/ServeState.h"

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QString>
#include <QTimer>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class TPixwell;
class TPixwellPicture;

class TServeSession : public QObject {
public:
    // After a request, a camera that sent nothing for this long does not
    // answer on the band.
    static constexpr int NoAnswerMs = 1500;
    // A band that did not answer is asked again after this long at the latest.
    static constexpr int RetryMs = 5000;
    // Replies to a text are collected until none came for this long, or for
    // ReplyWaitMs when none comes at all.
    static constexpr int ReplyQuietMs = 500;
    static constexpr int ReplyWaitMs = 2500;
    // Frames of a picture as it builds are encoded at most this often.
    static constexpr int FrameGapMs = 33;
    static constexpr int ReopenEveryMs = 1000;
    static constexpr int RecentPictures = 5;
    static constexpr int KeptReplies = 20;

    TServeSession(const TServeOptions& options, TServeState& state);
    ~TServeSession() override;

    // Creates the control and opens the port; returns a TServeExit code and
    // has printed why when it is not seOk.
    int Open();
    // Starts capturing and answering requests.
    void Start();
    // Stops capturing and closes the port.
    void Close();

    // Requests from outside (the server's requests arrive through
    // TServeState; these are for other front ends). Main thread.
    // ticket: where the answer goes (none: nobody waits for one).
    void RequestCapture(std::optional<int> bandIndex, std::shared_ptr<TControlTicket> ticket = nullptr);
    void RequestSend(int bandIndex, const QString& text, std::shared_ptr<TControlTicket> ticket = nullptr);

    // Told on the main thread after each change, for other front ends.
    std::function<void(const QByteArray& statusJson)> onStatus;
    std::function<void(int band, std::shared_ptr<const QByteArray> jpeg, const QByteArray& infoJson)> onPicture;
    std::function<void(const QString& printable)> onReply;
    // A band's change score, after each of its complete pictures but the first.
    std::function<void(int band, double score)> onChange;
    // A text asked for without an ticket (no HTTP client waits) that was
    // not sent, and why.
    std::function<void(const QString& text, const QString& error)> onSendFailed;

private:
    struct TJob {
        TControlRequest::Kind kind = TControlRequest::Kind::Capture;
        int bandIndex = 0;
        QString text;
        std::shared_ptr<TControlTicket> ticket;
    };
    using TTicket = std::shared_ptr<TControlTicket>;
    void SendFailed(const TTicket& ticket, const QString& text, int httpStatus, const QString& error);
    struct TRecent {
        qint64 time = 0;   // ms since the epoch, when the picture ended
        bool complete = false;
        int missing = 0;
    };
    struct TBand {
        int band = 1;
        std::int64_t nextDueMs = 0;   // steady clock
        int pictures = 0;
        int complete = 0;
        int incomplete = 0;
        std::optional<bool> answering;
        bool building = false;
        int cells = 0;
        std::int32_t serial = 0;      // of the last picture finished on the band
        std::deque<TRecent> recent;
        std::vector<TTicket> waitingCaptures;
        QImage lastComplete;          // the picture the next one's change is scored against
        qint64 lastCompleteTime = 0;  // ms since the epoch
        std::optional<double> change; // of the last complete picture; none before the second
    };
    enum class TPhase { Idle, Capturing, Sending };

    QString PortLabel() const;
    void Step();
    void CheckDevice();
    void Lost();
    void TryReopen();
    bool Select(int bandIndex);
    void StartCapture(int bandIndex);
    void StartSend(const TJob& job);
    void FinishSend();
    void NoAnswer(int bandIndex);
    // True when it changed.
    bool SetAnswering(int bandIndex, bool answering);
    void FailCaptures(int bandIndex, int httpStatus, const QString& why);
    bool Watching() const;
    void PictureChanged(std::int32_t cells);
    void PictureEnded(std::int32_t serial, bool complete, std::int32_t missing);
    void PublishBuilding();
    void Received(const std::u16string& message);
    // tell: also to onStatus (not for each frame of a building picture).
    void PublishStatus(bool tell = true);
    QByteArray StatusJson() const;
    void Answer(const TTicket& ticket, int httpStatus, const QByteArray& json);
    void DropAbandoned();
    static QByteArray Jpeg(const QImage& image, const QString& comment);

    TServeOptions FOptions;
    TServeState& FState;
    std::string FDevice;
    int FSlot = 1;
    std::unique_ptr<TPixwell> FHost;
    std::unique_ptr<TPixwellPicture> FPicture;

    std::vector<TBand> FBands;
    std::deque<TJob> FJobs;
    TPhase FPhase = TPhase::Idle;
    bool FInCall = false;          // inside a control call that waits (it handles events meanwhile)
    bool FStarted = false;
    int FSelected = -1;            // band index the transceiver is on
    int FActive = -1;              // band index of the running capture or send
    std::int64_t FPhaseMs = 0;     // steady: when the running command's call returned
    bool FSawPacket = false;
    TJob FSend;
    QStringList FSendReplies;
    std::int64_t FLastReplyMs = 0;
    bool FWasWatching = false;

    bool FLost = false;
    qint64 FLostSince = 0;         // ms since the epoch
    std::uint64_t FLiveSeq = 0;
    struct TReply {
        qint64 time;
        int band;
        QString text;
    };
    std::deque<TReply> FReplies;
    qint64 FLastPictureTime = 0;

    QTimer FPump;       // runs Step
    QTimer FDevicePoll; // notices a lost device and reopens it
    QTimer FFrameGap;   // coalesces the frames of a building picture
};

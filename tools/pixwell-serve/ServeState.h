#pragma once
// What the main thread publishes for the server's threads: per band the
// newest stream frame and the newest complete picture, the status, and the
// answers to control requests. Every buffer is immutable once published and
// shared by pointer, so a picture is encoded once whatever the number of
// clients, and a reader holds it as long as it sends it. The server's threads
// never call the control: they read from here and post requests back.
#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

inline constexpr char MjpegBoundary[] = "pixwellframe";

// One frame of the MJPEG stream: the JPEG, then the boundary line and the
// headers of the part that follows. A browser shows a part only once the
// next part's headers have come, so they go out right behind each picture;
// they cannot name what follows, which is why a frame says what it is in a
// JPEG comment (see FrameComment) instead of in its part headers.
struct TStreamFrame {
    QByteArray part;
    std::uint64_t seq = 0;   // per band, grows with every frame
};

// How a stream begins: the first boundary line and part headers.
QByteArray StreamOpening();

// What the picture in a frame is.
enum class TFrameState { Building, Complete, Incomplete };
// The comment of a frame's JPEG ("pixwell: serial=N state=building"): the
// picture's serial (the one it will have once finished, while it builds).
QString FrameComment(std::int32_t serial, TFrameState state);
// The frame for a JPEG, made once for every client.
std::shared_ptr<const TStreamFrame> MakeStreamFrame(const QByteArray& jpeg, std::uint64_t seq);

// The newest complete picture of a band.
struct TPictureFiles {
    QByteArray jpeg;
    QByteArray png;
    std::int32_t serial = 0;
    std::int64_t steadyMs = 0;   // when it ended (SteadyMs)
};

struct TBandView {
    std::shared_ptr<const TStreamFrame> live;       // building or just finished
    std::shared_ptr<const TStreamFrame> complete;   // complete pictures only
    std::shared_ptr<const TPictureFiles> files;
};

struct TControlAnswer {
    int httpStatus = 200;
    QByteArray json;
};

// One control request's answer, shared by its asker (the HTTP thread) and the
// main thread; whichever lets go last frees it, so no answer outlives both.
struct TControlTicket {
    // The asker has gone (timed out, hung up, stopped): a job not yet
    // begun is dropped.
    std::atomic<bool> abandoned {false};
    std::atomic<bool> answered {false};
    TControlAnswer answer;   // written once, before answered is set
};

// A request of a client for the main thread (it calls the control).
struct TControlRequest {
    enum class Kind { Send, Capture } kind = Kind::Capture;
    int bandIndex = 0;
    QString text;   // Send: with # escapes
    std::shared_ptr<TControlTicket> ticket;
};

class TServeState {
public:
    explicit TServeState(std::vector<int> bands);

    const std::vector<int>& Bands() const { return FBands; }
    int BandIndex(int band) const;   // -1 when not served

    // Main thread.
    void PublishLive(int index, std::shared_ptr<const TStreamFrame> frame);
    void PublishComplete(int index, std::shared_ptr<const TStreamFrame> frame, std::shared_ptr<const TPictureFiles> files);
    void PublishStatus(const QByteArray& json);
    // Fills the ticket (once) and wakes the server.
    void Answer(const std::shared_ptr<TControlTicket>& ticket, TControlAnswer answer);

    // Any thread.
    TBandView Band(int index) const;
    std::shared_ptr<const QByteArray> Status() const;

    // Called after every publish and answer, on the publishing thread; the
    // server wakes its loop with it. Set before the main thread publishes.
    void SetWake(std::function<void()> wake) { FWake = std::move(wake); }
    // Server thread -> main thread, never blocking; set before the server starts.
    void SetRequestHandler(std::function<void(TControlRequest)> handler) { FRequest = std::move(handler); }
    void Request(TControlRequest request);

    // Who watches, for capture on demand; written by the server thread.
    std::atomic<int> streamClients {0};
    std::atomic<int> connections {0};
    std::atomic<std::int64_t> lastSnapshotMs {0};   // steady clock ms of the last snapshot asked for

private:
    void Wake() const;

    const std::vector<int> FBands;
    mutable std::mutex FMutex;
    std::vector<TBandView> FViews;
    std::shared_ptr<const QByteArray> FStatus;
    std::function<void()> FWake;
    std::function<void(TControlRequest)> FRequest;
};

// Milliseconds of a steady clock, comparable across threads.
std::int64_t SteadyMs();

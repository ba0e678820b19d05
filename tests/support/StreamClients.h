#pragma once
// Many MJPEG stream clients of pixwell-serve in one thread (epoll), for the
// load test and the benchmark: each reads its stream as fast as it can and
// notes every frame it has whole. A frame is whole once the boundary and
// part headers that follow it have come, as a browser sees it.
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace testsupport {

class TStreamClients {
public:
    struct TClient {
        int fd = -1;
        bool headersDone = false;   // the HTTP response headers
        bool closed = false;
        int status = 0;
        long long frames = 0;
        long long bytes = 0;
        std::int64_t lastFrameUs = 0;
        std::int64_t longestGapUs = 0;   // between two frames (or the start and the first)
        QByteArray pending;   // unparsed bytes
        QByteArray head;      // the first bytes of the frame being read (its JPEG comment)
    };
    // (client, time in µs of the steady clock, the frame's first bytes)
    using TFrameHandler = std::function<void(int, std::int64_t, const QByteArray&)>;

    ~TStreamClients();
    // Connects count clients to 127.0.0.1:port and asks each for path.
    bool Connect(int port, const QByteArray& path, int count, QString* error);
    // Reads for ms; onTick runs about every millisecond.
    void Run(int ms, const TFrameHandler& onFrame = {}, const std::function<void()>& onTick = {});
    void CloseAll();
    std::vector<TClient>& Clients() { return clients_; }
    static std::int64_t NowUs();
    // "serial=N state=S" from a frame's first bytes (its JPEG comment); serial 0 when absent.
    static void FrameInfo(const QByteArray& head, int* serial, QByteArray* state);

private:
    void Parse(int index, std::int64_t now, const TFrameHandler& onFrame);
    std::vector<TClient> clients_;
    int epoll_ = -1;
    std::int64_t startUs_ = 0;
};

} // namespace testsupport

#pragma once
// The serial line towards the PC: a pseudo-terminal of our own or a given
// device, and the paced writer that puts frames on it, with injected faults.
#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <vector>

namespace camsim {

constexpr int LineRate = 921600;   // bit/s; 10 bits per byte on the wire
constexpr int AckRate = 9600;      // the transceiver's answer to the receive word
constexpr char AckByte = 0x06;

struct TFaults {
    int noiseEvery = 0;       // noise bytes before every k-th frame
    int noiseLength = 8;
    int falseSyncEvery = 0;   // a lone sync byte before every k-th frame
    int splitEvery = 0;       // every k-th frame in two pieces with a pause
    int splitAt = 14;
    int splitPauseMs = 100;
    int dropEvery = 0;        // one byte left out of every k-th frame
    int dropAt = 20;
    int vanishAfter = 0;      // the device goes away after this many frames
    quint32 seed = 1;
};

struct TAnswerProgress {
    int id = 0;
    int frames = 0;
    int framesSent = 0;
    qint64 bytes = 0;
    qint64 bytesSent = 0;
    qint64 firstByteNs = -1;
    qint64 lastByteNs = -1;
    int noise = 0, falseSync = 0, split = 0, dropped = 0;
    qint64 late = 0;   // bytes lost: the PC's line was not at the line rate yet
};

class TLine {
public:
    ~TLine();
    // A new pseudo-terminal in raw mode; path gets the slave's name.
    bool OpenPty(QString* path, QString* error);
    bool OpenDevice(const QString& path, QString* error);
    void Close();
    // Waits (at most maxMs) until the peer has read what was written; only a
    // pseudo-terminal of our own can tell.
    void Drain(int maxMs);
    int Fd() const { return fd_; }

    void SetFaults(const TFaults& faults) { faults_ = faults; rng_ = faults.seed ? faults.seed : 1; }

    // Queues the frames of one answer behind whatever is queued; the first
    // byte goes out no earlier than delayMs after the line is free.
    void QueueAnswer(int id, const std::vector<QByteArray>& frames, int delayMs);
    // Queues bytes paced at `rate` bit/s, part of no answer; what follows
    // them counts its pause from their last byte.
    void QueueSlow(const QByteArray& bytes, int delayMs, int rate);
    // Forgets everything not yet written; returns the answers that were cut.
    std::vector<TAnswerProgress> Cut();

    // Writes what is due at the line rate.
    void Service();
    bool Idle() const { return pieces_.empty(); }
    bool Blocked() const { return blocked_; }
    // On our own pseudo-terminal, the PC's line settings as log fields
    // (" rate=9600 cts=yes"); empty on a real device.
    QByteArray PcSettings() const;
    // When Service wants to run next (ns, NowNs clock), or -1 for "on POLLOUT / never".
    qint64 NextWakeNs() const;

    std::function<void(const TAnswerProgress&)> onAnswerDone;
    std::function<void(int framesSent)> onVanish;
    std::function<void(int error)> onGone;

private:
    struct TPiece {
        QByteArray bytes;
        int pauseMs = 0;
        int answerId = 0;
        bool endsFrame = false;
        bool endsAnswer = false;
        bool pauseApplied = false;
        qsizetype off = 0;
        qint64 byteNs = 0;   // 0: the line rate
    };
    unsigned char NoiseByte();
    // Our own pseudo-terminal shows the PC's settings: false while the PC's
    // line is not at the line rate (a real receiver would lose the bytes).
    bool PcAtLineRate() const;

    int fd_ = -1;
    int slaveKeep_ = -1;   // holds the slave open, so the master never hangs up
    TFaults faults_;
    quint32 rng_ = 1;
    std::deque<TPiece> pieces_;
    std::map<int, TAnswerProgress> answers_;
    qint64 lineAtNs_ = 0;   // when the line may carry the next byte
    bool blocked_ = false;
    int framesQueued_ = 0;
    int framesSent_ = 0;
};

} // namespace camsim

/*
 * Paces bytes onto a pseudo-terminal or serial device as a wire of a given bit rate would carry
 * them, with faults mixed in. QueueAnswer and QueueSlow turn frames and loose bytes into pieces;
 * Service writes as much of the front piece as the clock allows and reports through the callbacks,
 * and NextWakeNs tells when to call it next. They share lineAtNs_, the time the wire is free
 * again. A slaveKeep_ of 0 or more also marks a pty of our own, where the PC's side can be seen.
 */
#include "tools/camsim/Line.h"

#include "tools/camsim/Log.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace camsim {

namespace {

constexpr qint64 ByteNs = 10LL * 1000000000LL / LineRate;   // 10850 ns
// How far the writer may catch up at once after falling behind (a full pty).
constexpr qint64 BurstNs = 2000000;

// Without raw mode the tty would echo answer bytes back and translate CR and LF inside binary
// frames. The speed set here also satisfies PcAtLineRate until the PC picks another.
void MakeRaw(int fd)
{
    termios tio {};
    if (tcgetattr(fd, &tio) != 0)
        return;   // not a terminal: nothing to set
    cfmakeraw(&tio);
    cfsetispeed(&tio, B921600);
    cfsetospeed(&tio, B921600);
    tcsetattr(fd, TCSANOW, &tio);
}

} // namespace

TLine::~TLine()
{
    Close();
}

bool TLine::OpenPty(QString* path, QString* error)
{
    Close();
    char name[256] = {};
    int master = -1, slave = -1;
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    MakeRaw(slave);
    // Service counts on EAGAIN from a full pty; a blocking master would stall its caller.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(slave, F_SETFD, FD_CLOEXEC);
    fd_ = master;
    slaveKeep_ = slave;
    *path = QString::fromLocal8Bit(name);
    return true;
}

bool TLine::OpenDevice(const QString& path, QString* error)
{
    Close();
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    MakeRaw(fd);
    fd_ = fd;
    return true;
}

void TLine::Drain(int maxMs)
{
    if (slaveKeep_ < 0)
        return;
    // Bytes pass through the tty layer's own buffer before the count shows
    // them, so the queue must stay empty a while, not just once.
    const qint64 end = NowNs() + qint64(maxMs) * 1000000;
    // Twenty polls in a row, 1 ms apart, must find nothing unread; one waiting byte starts the
    // count again. Even an empty queue therefore costs about 20 ms, unless maxMs is shorter.
    int emptyFor = 0;
    while (NowNs() < end && emptyFor < 20) {
        int waiting = 0;
        if (ioctl(slaveKeep_, FIONREAD, &waiting) != 0)
            return;
        emptyFor = waiting > 0 ? 0 : emptyFor + 1;
        usleep(1000);
    }
}

void TLine::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    if (slaveKeep_ >= 0)
        ::close(slaveKeep_);
    fd_ = slaveKeep_ = -1;
}

// A xorshift generator, so the same seed gives the same noise. The state must not be 0, which
// would yield 0 for ever; SetFaults turns a seed of 0 into 1.
unsigned char TLine::NoiseByte()
{
    for (;;) {
        rng_ ^= rng_ << 13;
        rng_ ^= rng_ >> 17;
        rng_ ^= rng_ << 5;
        const auto b = static_cast<unsigned char>(rng_ >> 8);
        if (b != 0xDB)   // a sync byte in noise is the separate false-sync fault
            return b;
    }
}

void TLine::QueueAnswer(int id, const std::vector<QByteArray>& frames, int delayMs)
{
    TAnswerProgress& a = answers_[id];
    a.id = id;
    a.frames = static_cast<int>(frames.size());
    bool first = true;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        // Frames are numbered from 1 across answers, so splitEvery = 3 hits frames 3, 6, 9
        // wherever an answer begins.
        const int n = ++framesQueued_;
        const auto hit = [n](int every) { return every > 0 && n % every == 0; };
        QByteArray head;
        QByteArray frame = frames[i];
        if (hit(faults_.noiseEvery)) {
            for (int k = 0; k < faults_.noiseLength; ++k)
                head += char(NoiseByte());
            ++a.noise;
        }
        if (hit(faults_.falseSyncEvery)) {
            head += char(0xDB);
            ++a.falseSync;
        }
        if (hit(faults_.dropEvery) && faults_.dropAt >= 0 && faults_.dropAt < frame.size()) {
            frame.remove(faults_.dropAt, 1);
            ++a.dropped;
        }
        QByteArray whole = head + frame;
        std::vector<TPiece> parts;
        if (hit(faults_.splitEvery) && faults_.splitAt > 0 && faults_.splitAt < frame.size()) {
            // splitAt counts from the frame's own start: 8 noise bytes, a false sync and splitAt
            // 14 cut whole after 23 bytes.
            const qsizetype at = head.size() + faults_.splitAt;
            parts.push_back({whole.left(at), 0, id});
            parts.push_back({whole.mid(at), faults_.splitPauseMs, id});
            ++a.split;
        } else {
            parts.push_back({whole, 0, id});
        }
        if (first) {
            parts.front().pauseMs = delayMs;
            first = false;
        }
        // Both marks sit on the last piece, so a split frame counts once and the answer is done
        // when its final byte is out.
        parts.back().endsFrame = true;
        parts.back().endsAnswer = i + 1 == frames.size();
        for (auto& p : parts) {
            a.bytes += p.bytes.size();
            pieces_.push_back(std::move(p));
        }
    }
    // With no piece to end it, the answer would stay in answers_ until Cut reported it.
    if (frames.empty())
        answers_.erase(id);
}

void TLine::QueueSlow(const QByteArray& bytes, int delayMs, int rate)
{
    if (bytes.isEmpty() || rate <= 0)
        return;
    TPiece p {bytes, delayMs, 0};
    // At 9600 bit/s a byte takes 1041666 ns. The answer id of 0 keeps these bytes out of the loss
    // check in Service.
    p.byteNs = 10LL * 1000000000LL / rate;
    pieces_.push_back(std::move(p));
}

QByteArray TLine::PcSettings() const
{
    termios tio {};
    if (slaveKeep_ < 0 || tcgetattr(fd_, &tio) != 0)
        return {};
    static const struct {
        speed_t code;
        const char* rate;
    } rates[] = {{B300, "300"}, {B1200, "1200"}, {B2400, "2400"}, {B4800, "4800"}, {B9600, "9600"},
                 {B19200, "19200"}, {B38400, "38400"}, {B57600, "57600"}, {B115200, "115200"},
                 {B230400, "230400"}, {B460800, "460800"}, {B921600, "921600"}};
    const char* rate = "other";
    for (const auto& r : rates)
        if (cfgetospeed(&tio) == r.code)
            rate = r.rate;
    return QByteArray(" rate=") + rate + " cts=" + ((tio.c_cflag & CRTSCTS) ? "yes" : "no");
}

bool TLine::PcAtLineRate() const
{
    if (slaveKeep_ < 0)
        return true;   // a real device: the far end's settings are not ours to see
    termios tio {};
    return tcgetattr(fd_, &tio) != 0 || cfgetospeed(&tio) == B921600;
}

std::vector<TAnswerProgress> TLine::Cut()
{
    std::vector<TAnswerProgress> cut;
    for (auto& [id, a] : answers_)
        cut.push_back(a);
    answers_.clear();
    pieces_.clear();
    // Frames dropped unsent give their numbers back: with 10 queued and 4 sent, the next frame is
    // number 5 for the every-k-th faults.
    framesQueued_ = framesSent_;
    blocked_ = false;
    return cut;
}

void TLine::Service()
{
    while (!pieces_.empty() && fd_ >= 0) {
        TPiece& p = pieces_.front();
        const qint64 now = NowNs();
        if (!p.pauseApplied) {
            // The pause moves the line's free time once per piece; pauseApplied stops later calls
            // from adding it again while the piece waits.
            if (p.pauseMs > 0)
                lineAtNs_ = std::max(lineAtNs_, now) + qint64(p.pauseMs) * 1000000;
            p.pauseApplied = true;
        }
        // Credit for lost time is capped at 2 ms: at the line rate 2000000 / 10850 + 1 allows at
        // most 185 bytes in one write.
        if (lineAtNs_ < now - BurstNs)
            lineAtNs_ = now - BurstNs;
        if (now < lineAtNs_)
            return;
        const qint64 byteNs = p.byteNs > 0 ? p.byteNs : ByteNs;
        const qint64 allowed = (now - lineAtNs_) / byteNs + 1;
        const qsizetype want = std::min<qint64>(allowed, p.bytes.size() - p.off);
        // An answer's bytes on a PC line still at the command rate are lost.
        const bool lost = p.answerId != 0 && !PcAtLineRate();
        // Lost bytes count as written, so the pacing and the callbacks go on as on a real wire.
        const ssize_t w = lost ? ssize_t(want) : ::write(fd_, p.bytes.constData() + p.off, static_cast<size_t>(want));
        if (w < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                blocked_ = true;
                return;
            }
            const int err = errno;
            // The answers stay in answers_, so Cut can still name them.
            pieces_.clear();
            if (onGone)
                onGone(err);
            return;
        }
        blocked_ = false;
        lineAtNs_ += qint64(w) * byteNs;
        p.off += w;
        TAnswerProgress* a = nullptr;
        if (auto it = answers_.find(p.answerId); it != answers_.end()) {
            a = &it->second;
            if (a->firstByteNs < 0)
                a->firstByteNs = now;
            a->bytesSent += w;
            if (lost)
                a->late += w;
        }
        if (p.byteNs > 0 && p.off == p.bytes.size())
            lineAtNs_ = now;   // the pause after slow bytes counts from the last one
        if (p.off < p.bytes.size()) {
            if (w < want) {
                blocked_ = true;   // the pty took less: wait for room
                return;
            }
            continue;
        }
        // pop_front destroys the piece p refers to, so its flags are copied first.
        const bool endsFrame = p.endsFrame;
        const bool endsAnswer = p.endsAnswer;
        pieces_.pop_front();
        if (endsFrame) {
            ++framesSent_;
            if (a)
                ++a->framesSent;
            // Returning here skips onAnswerDone, even when this frame was the last of its answer.
            if (faults_.vanishAfter > 0 && framesSent_ >= faults_.vanishAfter) {
                pieces_.clear();
                answers_.clear();
                if (onVanish)
                    onVanish(framesSent_);
                return;
            }
        }
        if (endsAnswer && a) {
            a->lastByteNs = NowNs();
            // The copy outlives the erase, and the entry is gone before the callback runs, so it
            // may queue the same id anew.
            const TAnswerProgress done = *a;
            answers_.erase(done.id);
            if (onAnswerDone)
                onAnswerDone(done);   // may queue more
        }
    }
}

qint64 TLine::NextWakeNs() const
{
    if (pieces_.empty() || blocked_ || fd_ < 0)
        return -1;
    // Wake in steps of at least half a millisecond: about 46 bytes per write.
    return std::max(lineAtNs_, NowNs() + 500000);
}

} // namespace camsim

/*
 * Plays the transceiver and the camera as a state machine driven by what the PC sends. Bytes pass
 * through the parser to Handle; a transmit word on our band sets tuned_, and commands heard while
 * it is set collect in pending_. The receive word on our band turns pending_ into answers queued
 * on the line, and any other word cuts them and forgets what was heard. The line reports back
 * through callbacks, matched to answers_ by id. The caller must keep calling OnIdle, which handles
 * whatever depends on silence.
 */
#include "tools/camsim/Sim.h"

#include "tools/camsim/Log.h"

#include <cstring>

namespace camsim {

namespace {

constexpr qint64 QuietNs = 20000000;       // ignored bytes are logged after 20 ms of quiet
constexpr qint64 PartialNs = 500000000;    // a unit begun but not finished within 500 ms is noise

QByteArray Num(qint64 v)
{
    return QByteArray::number(v);
}

// The transceiver's image request, all 31 bytes: head, command 3, 50, then 1..26.
QByteArray ImageRequest()
{
    QByteArray f("\xDE\x02\xE7\x03\x32", 5);
    for (int i = 1; i <= 26; ++i)
        f += char(i);
    return f;
}

const char* OrderName(TOrder o)
{
    switch (o) {
    case TOrder::Segments: return "segments";
    case TOrder::Rows: return "rows";
    case TOrder::RowsUp: return "rows-up";
    }
    return "?";
}

} // namespace

TSim::TSim(TLine& line, const TPictureSource& pictures, const TSimOptions& options)
    : line_(line), pictures_(pictures), options_(options), nextSeq_(static_cast<unsigned char>(options.firstSeq))
{
    // The callbacks hold this, so the object must stay at its address and outlive any use of the
    // line that can call them. A planned vanish leaves the exit code at 0, while an unexpected
    // hangup sets 3.
    line_.onAnswerDone = [this](const TAnswerProgress& p) { AnswerDone(p); };
    line_.onVanish = [this](int frames) {
        Log().Line("vanish frames=" + Num(frames));
        // The frames before the vanishing were on the wire: let them arrive.
        line_.Drain(500);
        line_.Close();
        finished_ = true;
    };
    line_.onGone = [this](int err) {
        Log().Line("hangup error=" + QByteArray(std::strerror(err)).replace(' ', '_'));
        finished_ = true;
        exitCode_ = 3;
    };
}

void TSim::OnBytes(const QByteArray& bytes)
{
    // Bytes that complete no unit count as input too, so both idle timers restart here.
    lastInputNs_ = NowNs();
    for (const TPcUnit& u : parser_.Feed(bytes))
        Handle(u);
}

void TSim::OnIdle()
{
    const qint64 quiet = NowNs() - lastInputNs_;
    // A unit given up here adds its bytes to ignored_. As 500 ms of silence also exceeds the 20 ms
    // limit, the test below can log them in the same pass.
    if (parser_.HasPartial() && quiet >= PartialNs)
        for (const TPcUnit& u : parser_.Flush())
            Handle(u);
    if (!ignored_.isEmpty() && !parser_.HasPartial() && quiet >= QuietNs)
        FlushIgnored();
}

qint64 TSim::NextIdleNs() const
{
    // The partial unit's deadline must come first, as OnIdle logs nothing while one is held.
    // Returning the 20 ms deadline instead would make the main loop spin without sleeping until
    // 500 ms had passed.
    if (parser_.HasPartial())
        return lastInputNs_ + PartialNs;
    if (!ignored_.isEmpty())
        return lastInputNs_ + QuietNs;
    return -1;
}

void TSim::Handle(const TPcUnit& unit)
{
    switch (unit.kind) {
    case TPcUnit::Kind::Ignored:
        ignored_ += unit.bytes;
        break;
    case TPcUnit::Kind::Config:
        // Noise that came before the word is logged before it, which keeps the log in order of
        // arrival.
        FlushIgnored();
        HandleConfig(unit.bytes);
        break;
    case TPcUnit::Kind::Command:
        FlushIgnored();
        HandleCommand(unit.bytes);
        break;
    }
}

void TSim::FlushIgnored()
{
    if (ignored_.isEmpty())
        return;
    Log().Line("ignored count=" + Num(ignored_.size()) + " zeros=" + Num(ignored_.count('\0')));
    ignored_.clear();
}

void TSim::HandleConfig(const QByteArray& word)
{
    const int c = static_cast<unsigned char>(word[ConfigLength - 1]);
    const char* dir = "none";
    int band = 0;
    // Transmit bytes are 16, 22, up to 106 and receive bytes 1, 7, up to 91. They leave remainders
    // 4 and 1 when divided by 6, so no byte fits both. For example, 22 is transmit on band 2 and 7
    // is receive on band 2, while 17 fits neither and leaves band 0, which never equals a band
    // from 1 to 16.
    if (c >= 16 && (c - 16) % 6 == 0 && (c - 16) / 6 < 16) {
        dir = "tx";
        band = (c - 16) / 6 + 1;
    } else if (c >= 1 && (c - 1) % 6 == 0 && (c - 1) / 6 < 16) {
        dir = "rx";
        band = (c - 1) / 6 + 1;
    }
    const bool ours = band == options_.band;
    Log().Line("config byte=" + Num(c) + " dir=" + dir + " band=" + Num(band) + " ours=" + (ours ? "yes" : "no")
               + line_.PcSettings());

    if (ours && std::strcmp(dir, "rx") == 0) {
        // Listening on our band: whatever the camera heard is answered now.
        tuned_ = false;
        // The early return leaves running answers alone: a repeated receive word finds pending_
        // empty and queues nothing more.
        StartAnswers();
        return;
    }
    // Any other word takes the transceiver off our band's receive side.
    CutAnswers();
    // This also holds for a second transmit word on our band: requests heard before it are dropped
    // unanswered, and listening starts afresh.
    pending_.clear();
    imageHeard_ = false;
    textsHeard_.clear();
    tuned_ = ours && std::strcmp(dir, "tx") == 0;
}

void TSim::HandleCommand(const QByteArray& frame)
{
    const int cmd = static_cast<unsigned char>(frame[3]);
    QByteArray line = "frame cmd=" + Num(cmd);
    if (cmd == 3) {
        line += " type=image";
        // The camera takes only the exact request: a frame with any other byte
        // is logged with the first difference and not answered.
        static const QByteArray want = ImageRequest();
        for (int i = 0; i < CommandLength; ++i) {
            if (frame[i] != want[i]) {
                Log().Line(line + " mismatch at=" + Num(i) + " got=" + Num(static_cast<unsigned char>(frame[i]))
                           + " want=" + Num(static_cast<unsigned char>(want[i])));
                return;
            }
        }
        if (!tuned_) {
            Log().Line(line + " heard=no");
            return;
        }
        Log().Line(line + " heard=yes repeat=" + (imageHeard_ ? "yes" : "no") + line_.PcSettings());
        // Further copies in the same transmit phase are logged as repeats, so they yield one
        // picture and use up one capture number.
        if (!imageHeard_)
            pending_.push_back({true, 0, {}});
        imageHeard_ = true;
    } else if (cmd == 1) {
        const int len = static_cast<unsigned char>(frame[4]);
        const auto counter = static_cast<unsigned char>(frame[5]);
        // The text begins at byte 6 of 31, so at most 25 bytes can follow, whatever length the
        // frame claims. The log still shows the claimed length.
        const QByteArray text = frame.mid(6, std::min(len, 25));
        line += " type=text counter=" + Num(counter) + " len=" + Num(len) + " text=" + TLog::Quote(text);
        if (!tuned_) {
            Log().Line(line + " heard=no");
            return;
        }
        // The camera knows a message by its counter: the five copies are one.
        const QByteArray key = char(counter) + text;
        const bool repeat = textsHeard_.count(key) > 0;
        Log().Line(line + " heard=yes repeat=" + (repeat ? "yes" : "no"));
        if (!repeat) {
            textsHeard_.insert(key);
            pending_.push_back({false, counter, text});
        }
    } else {
        Log().Line(line + " type=unknown heard=" + (tuned_ ? "yes" : "no"));
    }
}

void TSim::StartAnswers()
{
    std::vector<TPending> todo;
    // Taking the list and clearing the heard marks together lets the same request count as new in
    // the next transmit phase.
    todo.swap(pending_);
    imageHeard_ = false;
    textsHeard_.clear();
    bool first = true;
    if (!todo.empty() && options_.ackBytes > 0) {
        // The transceiver answers the receive word at the rate the PC's line
        // has then; what the camera sends follows a moment later at the line rate.
        line_.QueueSlow(QByteArray(options_.ackBytes, AckByte), options_.replyDelayMs, AckRate);
        first = false;
    }
    const int firstId = nextAnswerId_ + 1;
    for (const TPending& p : todo) {
        const int id = ++nextAnswerId_;
        TAnswerInfo info;
        std::vector<QByteArray> frames;
        if (p.image) {
            info.image = true;
            // The number is used up when the answer is queued, so a picture that is cut short
            // still moves the next request on to the following capture.
            info.capture = ++captures_;
            frames = ImageFrames(pictures_.Picture(info.capture), options_.order);
            Log().Line("answer type=image capture=" + Num(info.capture) + " frames=" + Num(frames.size()) +
                       " order=" + OrderName(options_.order));
        } else {
            // The sequence number is one byte and goes from 255 to 0. Both copies of a doubled
            // reply carry the same number.
            info.seq = nextSeq_++;
            const QByteArray reply = (options_.fixedReply ? options_.replyText : p.text).left(24);
            const QByteArray f = ConsoleFrame(static_cast<unsigned char>(info.seq), reply);
            frames.push_back(f);
            if (options_.replyTwice)
                frames.push_back(f);
            Log().Line("answer type=text seq=" + Num(info.seq) + " len=" + Num(reply.size()) +
                       " text=" + TLog::Quote(reply) + " copies=" + Num(frames.size()));
        }
        // The entry is stored before queueing, so it is there whenever the line reports on this
        // id.
        answers_[id] = info;
        // With the defaults, the acknowledgement starts after 5 ms, the first answer waits 10 ms
        // and later ones wait 0. Without acknowledgement bytes, the first answer takes the 5 ms
        // itself.
        line_.QueueAnswer(id, frames, first ? options_.replyDelayMs : options_.ackBytes > 0 && id == firstId ? options_.ackGapMs : 0);
        first = false;
    }
}

void TSim::CutAnswers()
{
    for (const TAnswerProgress& p : line_.Cut()) {
        const TAnswerInfo info = answers_[p.id];
        answers_.erase(p.id);
        QByteArray l = "cut type=";
        l += info.image ? "image capture=" + Num(info.capture) : "text seq=" + Num(info.seq);
        l += " frames=" + Num(p.framesSent) + " of=" + Num(p.frames);
        if (p.late)
            l += " late=" + Num(p.late);
        Log().Line(l);
        // The dump file moves on to the next capture even after a cut, in step with captures_.
        if (info.image)
            Dump(info.capture + 1);
    }
}

void TSim::AnswerDone(const TAnswerProgress& p)
{
    const TAnswerInfo info = answers_[p.id];
    answers_.erase(p.id);
    QByteArray l = "done type=";
    l += info.image ? "image capture=" + Num(info.capture) : "text seq=" + Num(info.seq);
    // The time runs from the first byte to the last, so the delay before the answer is not in it.
    // Fractions of a millisecond are dropped.
    l += " frames=" + Num(p.framesSent) + " bytes=" + Num(p.bytesSent) +
         " ms=" + Num((p.lastByteNs - p.firstByteNs) / 1000000);
    if (p.late)
        l += " late=" + Num(p.late);
    if (p.noise || p.falseSync || p.split || p.dropped)
        l += " noise=" + Num(p.noise) + " falsesync=" + Num(p.falseSync) + " split=" + Num(p.split) +
             " drop=" + Num(p.dropped);
    Log().Line(l);
    if (info.image)
        Dump(info.capture + 1);
}

bool TSim::Dump(int capture)
{
    // Having no dump path counts as success, because main treats false from the first dump as
    // fatal.
    if (options_.dumpPath.isEmpty())
        return true;
    QString path = options_.dumpPath;
    // Without "%n" in the path, each capture replaces the same file.
    path.replace("%n", QString::number(capture));
    const bool ok = SavePicture(pictures_.Picture(capture), path);
    Log().Line("dump capture=" + Num(capture) + " file=" + path.toLocal8Bit() + " ok=" + (ok ? "yes" : "no"));
    return ok;
}

} // namespace camsim

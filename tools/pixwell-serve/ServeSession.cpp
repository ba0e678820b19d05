/*
 * Drives one camera transceiver through a control object and publishes pictures, replies and
 * status to the shared server state and to optional callbacks. Requests from the server's thread
 * are queued onto this object's thread, wait in FJobs, and are started by Step, which FPump calls
 * as well. Step keeps a small state machine in FPhase (idle, capturing, sending), and the
 * control's events move a capture to its end. Open must succeed before Start, since Step does
 * nothing without FHost and FStarted. When the device disappears, Lost fails what is waiting and
 * the device poll keeps trying to reopen it.
 */
#include "tools/pixwell-serve/ServeSession.h"

#include "app/PixwellControl_TLB.h"
#include "app/PixwellPicture.h"
#include "tools/host/CameraText.h"
#include "tools/host/HostText.h"
#include "tools/host/PortCheck.h"
#include "tools/pixwell-serve/ChangeScore.h"

#include <QBuffer>
#include <QDateTime>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

// The wall clock of the status: ms since the epoch, as ISO 8601 in UTC.
qint64 NowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

// Zero or less means "not yet" and becomes JSON null, so a time field that was never set can be
// passed as it is. 1000 becomes "1970-01-01T00:00:01.000Z".
QJsonValue Iso(qint64 ms)
{
    if (ms <= 0)
        return QJsonValue::Null;
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs);
}

void Complain(const QString& message)
{
    std::fprintf(stderr, "pixwell-serve: %s\n", message.toLocal8Bit().constData());
}

} // namespace

// Builds one TBand per option, in the order given. The position in FBands, not the band number, is
// the bandIndex used by requests, jobs and published frames: with bands 5 and 9, index 1 is band
// 9. The timers are only set up here; Start runs them.
TServeSession::TServeSession(const TServeOptions& options, TServeState& state)
    : FOptions(options), FState(state)
{
    for (int b : options.bands) {
        TBand band;
        band.band = b;
        FBands.push_back(band);
    }
    FPump.setInterval(50);
    connect(&FPump, &QTimer::timeout, this, [this] { Step(); });
    FDevicePoll.setInterval(ReopenEveryMs / 2);
    connect(&FDevicePoll, &QTimer::timeout, this, [this] { CheckDevice(); });
    // Single shot, and PictureChanged starts it only while it is idle. A burst of changes
    // therefore gives one live frame per gap instead of one JPEG per packet.
    FFrameGap.setSingleShot(true);
    FFrameGap.setInterval(FrameGapMs);
    connect(&FFrameGap, &QTimer::timeout, this, [this] { PublishBuilding(); });
    // The server's thread posts; the request is taken up on this thread.
    FState.SetRequestHandler([this](TControlRequest r) {
        // The lambda copies the request, because the caller's object may be gone when the event
        // loop gets to it. With this object as context, calls still queued are dropped when it is
        // destroyed.
        QMetaObject::invokeMethod(this, [this, r] {
            if (r.kind == TControlRequest::Kind::Send)
                RequestSend(r.bandIndex, r.text, r.ticket);
            else
                RequestCapture(r.bandIndex, r.ticket);
        }, Qt::QueuedConnection);
    });
}

// The handler goes first, so that no new request is posted to an object that is already closing.
TServeSession::~TServeSession()
{
    FState.SetRequestHandler(nullptr);
    Close();
}

// A device named by path stands alone; otherwise the slot is shown too, as in "Port 1
// (/dev/ttyUSB0)".
QString TServeSession::PortLabel() const
{
    const QString device = QString::fromLocal8Bit(FDevice.c_str());
    if (!FOptions.devicePath.isEmpty())
        return device;
    return QStringLiteral("Port %1 (%2)").arg(FSlot).arg(device);
}

// Returns seOk or the exit code for the process, after printing the reason. The port is checked
// before the control is created, so a missing or busy device is reported without needing the
// control. The event handlers are set before the port opens, so nothing that arrives during the
// opening is missed.
int TServeSession::Open()
{
    const TPortChoice port = ChoosePort(FOptions.slot, FOptions.devicePath);
    FSlot = port.slot;
    FDevice = port.device;
    const TPortCheck before = CheckPort(FDevice);
    if (before.state != TPortState::Usable) {
        const TPortProblem p = DescribePortProblem(before, PortLabel());
        Complain(p.message);
        return p.exitCode;
    }
    // The picture is built on the host, so the host is made first and, on failure, released last.
    try {
        FHost = std::make_unique<TPixwell>(nullptr);
        FPicture = std::make_unique<TPixwellPicture>(*FHost);
    } catch (const EOleError& e) {
        FPicture.reset();
        FHost.reset();
        Complain(ControlCreationProblem(e));
        return seNotRegistered;
    }
    FHost->OnReceive().Set(this, [this](QObject*, const std::u16string& m) { Received(m); });
    FPicture->OnPictureChange().Set(this, [this](QObject*, std::int32_t cells) { PictureChanged(cells); });
    FPicture->OnPictureEnd().Set(this, [this](QObject*, std::int32_t serial, bool complete, std::int32_t missing) {
        PictureEnded(serial, complete, missing);
    });
    try {
        FHost->StopCapture();
        // Slots count from 1 and the control's ports from 0: slot 1 opens port value 0.
        FHost->OpenPort(static_cast<TxVirtualPort>(FSlot - 1));
        // OpenPort can return without an exception and still leave no connection. The port is then
        // checked a second time, because its state may have changed since the first check and
        // tells which exit code fits.
        if (FHost->IsConnected() == 0) {
            const TPortProblem p = DescribePortProblem(CheckPort(FDevice), PortLabel());
            Complain(p.message);
            return p.exitCode;
        }
    } catch (const EOleError& e) {
        Complain(QStringLiteral("%1: %2").arg(PortLabel(), QString::fromUtf8(e.what())));
        return sePortFailed;
    }
    PublishStatus();
    return seOk;
}

// Makes every band due at once and calls Step directly, so the first capture does not wait for the
// pump's first tick. With equal due times the band given first on the command line goes first.
void TServeSession::Start()
{
    FStarted = true;
    const std::int64_t now = SteadyMs();
    for (TBand& b : FBands)
        b.nextDueMs = now;
    FPump.start();
    FDevicePoll.start();
    PublishStatus();
    Step();
}

// Stops the timers before touching the control, since a control call may handle events and would
// otherwise let Step in. A second call, such as the destructor's after an explicit one, ends at
// the null FHost.
void TServeSession::Close()
{
    FPump.stop();
    FDevicePoll.stop();
    FFrameGap.stop();
    FStarted = false;
    if (!FHost)
        return;
    try {
        // The loop is bounded at 16 so that a control that keeps reporting a connection cannot
        // hold up the exit.
        FHost->StopCapture();
        // Every open took a usage reference; give them all back.
        for (int i = 0; i < 16 && FHost->IsConnected() != 0; ++i)
            FHost->ClosePort();
    } catch (const EOleError&) {
        // Leaving anyway; the device closes with the process.
    }
    // FPicture refers to the host and has to go before it.
    FPicture.reset();
    FHost.reset();
}

// Without a bandIndex every band is asked for, and the ticket then waits in each of them. Tickets
// are kept with the band, not in the job, so one picture can answer several askers. If a capture
// of the band is already running, its job has left the queue: a new job is added, but the ticket
// is answered by the picture that ends first.
void TServeSession::RequestCapture(std::optional<int> bandIndex, std::shared_ptr<TControlTicket> ticket)
{
    if (ticket && ticket->abandoned)
        return;
    if (bandIndex && (*bandIndex < 0 || *bandIndex >= static_cast<int>(FBands.size())))
        return Answer(ticket, 404, R"({"error":"no such band"})");
    if (FLost)
        return Answer(ticket, 503, R"({"error":"device lost"})");
    for (int i = 0; i < static_cast<int>(FBands.size()); ++i) {
        if (bandIndex && i != *bandIndex)
            continue;
        // One request per band: a capture asked for while one waits is the same picture.
        const bool queued = std::any_of(FJobs.begin(), FJobs.end(), [&](const TJob& j) {
            return j.kind == TControlRequest::Kind::Capture && j.bandIndex == i;
        });
        if (!queued)
            FJobs.push_back({TControlRequest::Kind::Capture, i, {}, nullptr});
        if (ticket)
            FBands[i].waitingCaptures.push_back(ticket);
    }
    Step();
}

// A null ticket means the asker is not waiting for an HTTP answer; its failures go to onSendFailed
// instead. Success only queues the text here, and the answer comes from FinishSend once the
// replies have been collected.
void TServeSession::RequestSend(int bandIndex, const QString& text, std::shared_ptr<TControlTicket> ticket)
{
    if (ticket && ticket->abandoned)
        return;
    if (bandIndex < 0 || bandIndex >= static_cast<int>(FBands.size()))
        return SendFailed(ticket, text, 404, QStringLiteral("no such band"));
    if (FLost)
        return SendFailed(ticket, text, 503, QStringLiteral("device lost"));
    // Texts whose askers have left are removed before counting, so they do not use up places. The
    // limit is compared with the whole queue, captures included.
    DropAbandoned();
    constexpr std::size_t MaxWaitingTexts = 16;
    if (FJobs.size() >= MaxWaitingTexts)
        return SendFailed(ticket, text, 503, QStringLiteral("too many texts waiting"));
    FJobs.push_back({TControlRequest::Kind::Send, bandIndex, text, std::move(ticket)});
    Step();
}

// Exactly one way is taken: the ticket if there is one, else the callback if one is set.
void TServeSession::SendFailed(const TTicket& ticket, const QString& text, int httpStatus, const QString& error)
{
    if (ticket)
        Answer(ticket, httpStatus, QJsonDocument(QJsonObject {{"error", error}}).toJson(QJsonDocument::Compact));
    else if (onSendFailed)
        onSendFailed(text, error);
}

// Ignores a null ticket, so callers can pass a job's ticket unchecked; capture jobs carry none.
void TServeSession::Answer(const TTicket& ticket, int httpStatus, const QByteArray& json)
{
    if (ticket)
        FState.Answer(ticket, {httpStatus, json});
}

// A text whose asker has gone is not sent; a capture whose askers have all
// gone stays (it is the schedule's picture too), without their tickets.
void TServeSession::DropAbandoned()
{
    FJobs.erase(std::remove_if(FJobs.begin(), FJobs.end(), [](const TJob& j) {
        return j.kind == TControlRequest::Kind::Send && j.ticket && j.ticket->abandoned;
    }), FJobs.end());
    // The tickets can be dereferenced without a check because RequestCapture adds only non-null
    // ones.
    for (TBand& b : FBands)
        b.waitingCaptures.erase(std::remove_if(b.waitingCaptures.begin(), b.waitingCaptures.end(),
                                               [](const TTicket& t) { return t->abandoned.load(); }),
                                b.waitingCaptures.end());
}

// An open stream counts as watching, and so does a recent snapshot request. The window is the
// interval but at least one second: 0.2 s gives 1000 ms, 5 s gives 5000 ms. Someone polling once
// per interval or a little faster thus keeps the captures going.
bool TServeSession::Watching() const
{
    if (FState.streamClients.load() > 0)
        return true;
    const std::int64_t asked = FState.lastSnapshotMs.load();
    const std::int64_t window = std::max<std::int64_t>(static_cast<std::int64_t>(FOptions.intervalSec * 1000.0), 1000);
    return asked > 0 && SteadyMs() - asked < window;
}

// Everything on the line runs from here, one command at a time: a control
// call that waits handles events, so a timer or a request can come in while
// one runs, and must wait for it.
void TServeSession::Step()
{
    if (!FStarted || FInCall || FLost || !FHost)
        return;
    const std::int64_t now = SteadyMs();
    // The timeout applies only until the first packet; after that PictureEnded ends the phase.
    // NoAnswer sets the phase to idle, so the same Step goes on to the next job instead of waiting
    // for another tick.
    if (FPhase == TPhase::Capturing) {
        if (!FSawPacket && now - FPhaseMs >= NoAnswerMs)
            NoAnswer(FActive);
        if (FPhase != TPhase::Idle)
            return;
    }
    // The camera does not say how many replies will come, so silence ends the wait: ReplyQuietMs
    // after the latest reply, or ReplyWaitMs after the send when there was none.
    if (FPhase == TPhase::Sending) {
        if ((!FSendReplies.isEmpty() && now - FLastReplyMs >= ReplyQuietMs)
            || (FSendReplies.isEmpty() && now - FPhaseMs >= ReplyWaitMs))
            FinishSend();
        else
            return;
    }

    // Texts first, then pictures asked for, then the schedule.
    DropAbandoned();
    auto text = std::find_if(FJobs.begin(), FJobs.end(), [](const TJob& j) { return j.kind == TControlRequest::Kind::Send; });
    if (text != FJobs.end()) {
        // Copied before the erase, which invalidates the iterator.
        const TJob job = *text;
        FJobs.erase(text);
        return StartSend(job);
    }
    // No text is left at this point, so the front job is a capture and only its band matters.
    if (!FJobs.empty()) {
        const TJob job = FJobs.front();
        FJobs.pop_front();
        return StartCapture(job.bandIndex);
    }
    const bool watching = !FOptions.onDemand || Watching();
    // StatusJson derives "capturing" from FWasWatching, so the new value must be stored before
    // either PublishStatus below.
    const bool wasWatching = std::exchange(FWasWatching, watching);   // before the status says it
    if (watching && !wasWatching && FOptions.onDemand) {
        // Someone looks again: a picture now, not after the interval.
        for (TBand& b : FBands)
            b.nextDueMs = now;
        PublishStatus();
    } else if (!watching && wasWatching) {
        PublishStatus();
    }
    if (!watching)
        return;
    // Picks the band that has been due longest, the lower index on a tie. At now = 1000 with due
    // times 900, 800 and 1200, index 1 is taken. With interval 0 this makes the bands take turns,
    // because the one just started has the newest due time.
    int due = -1;
    for (int i = 0; i < static_cast<int>(FBands.size()); ++i)
        if (FBands[i].nextDueMs <= now && (due < 0 || FBands[i].nextDueMs < FBands[due].nextDueMs))
            due = i;
    if (due >= 0)
        StartCapture(due);
}

// Takes an index into FBands; bands 1..16 map to the control's channels 0..15. FSelected changes
// only after the call has returned, so an exception leaves the old selection and the next attempt
// selects again. Failure shows only as an exception, not in the result.
bool TServeSession::Select(int bandIndex)
{
    if (FSelected == bandIndex)
        return true;
    FHost->SelectChannel(static_cast<TxVirtualChannel>(FBands[bandIndex].band - 1));
    FSelected = bandIndex;
    return true;
}

// Phase, FActive and FSawPacket are set before the control is called, because its events may
// arrive while SingleCapture is still waiting. A picture that ends inside the call sets the phase
// to idle, and nothing afterwards may set it back.
void TServeSession::StartCapture(int bandIndex)
{
    TBand& b = FBands[bandIndex];
    // With an interval of 10 s, a capture started at 100 s makes the band due at 110 s, however
    // long the picture takes. If it takes 12 s, the band is already overdue when it ends.
    const std::int64_t now = SteadyMs();
    // Start to start; a picture that took longer than the interval is followed at once.
    b.nextDueMs = now + static_cast<std::int64_t>(FOptions.intervalSec * 1000.0);
    FActive = bandIndex;
    FPhase = TPhase::Capturing;
    FSawPacket = false;
    FPhaseMs = now;
    FInCall = true;
    try {
        Select(bandIndex);
        FHost->SingleCapture();   // returns after the command's own wait; packets may be in already
    } catch (const EOleError& e) {
        FPhase = TPhase::Idle;
        FailCaptures(bandIndex, 503, QString::fromUtf8(e.what()));
    }
    FInCall = false;
    // The no-answer time counts from the return of the call, so the command's own wait is not
    // charged to the camera.
    FPhaseMs = SteadyMs();
}

// Keeps a copy of the job in FSend for FinishSend, as the queue no longer holds it. The old
// replies are cleared before the call, since the first new one can arrive during it.
void TServeSession::StartSend(const TJob& job)
{
    FSend = job;
    FSendReplies.clear();
    FActive = job.bandIndex;
    FPhase = TPhase::Sending;
    FInCall = true;
    try {
        Select(job.bandIndex);
        FHost->SendString(job.text.toStdU16String());
    } catch (const EOleError& e) {
        FPhase = TPhase::Idle;
        SendFailed(job.ticket, job.text, 503, QString::fromUtf8(e.what()));
    }
    FInCall = false;
    FPhaseMs = SteadyMs();
}

// Silence is not an error: the answer is 200 with an empty "replies" list. Without a ticket the
// result is dropped, but the replies themselves have already gone to onReply.
void TServeSession::FinishSend()
{
    FPhase = TPhase::Idle;
    // What went on the wire, in the notation of the replies.
    QJsonObject o {{"band", FBands[FSend.bandIndex].band}, {"sent", PrintableBytes(CheckCameraText(FSend.text).bytes)},
                   {"replies", QJsonArray::fromStringList(FSendReplies)}};
    Answer(FSend.ticket, 200, QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// Reached from Step when no packet came in time and from PictureEnded when a picture ended empty.
// The waiting askers get 504.
void TServeSession::NoAnswer(int bandIndex)
{
    TBand& b = FBands[bandIndex];
    b.building = false;
    const bool changed = SetAnswering(bandIndex, false);
    // Asked again soon, not only after a long interval: the camera may
    // have been busy or out of reach for a moment.
    b.nextDueMs = std::min(b.nextDueMs, SteadyMs() + RetryMs);
    FailCaptures(bandIndex, 504, QStringLiteral("no answer on band %1").arg(b.band));
    // The phase is released only if this band is the one being captured, so a capture or send on
    // another band is left running.
    if (FPhase == TPhase::Capturing && FActive == bandIndex)
        FPhase = TPhase::Idle;
    if (changed)
        PublishStatus();
}

// The journal shows a band that does not answer (a camera on another band,
// switched off, out of reach) once, and once more when it answers again.
bool TServeSession::SetAnswering(int bandIndex, bool answering)
{
    TBand& b = FBands[bandIndex];
    // answering starts without a value, so the first result counts as a change either way. A first
    // success prints nothing; only a step from false to true prints "answers again". The return
    // value tells the caller whether the status needs publishing.
    if (b.answering == answering)
        return false;
    if (!answering)
        Complain(QStringLiteral("band %1 does not answer").arg(b.band));
    else if (b.answering == false)
        Complain(QStringLiteral("band %1 answers again").arg(b.band));
    b.answering = answering;
    return true;
}

// Answers everyone waiting for the band and forgets them, so a later picture does not answer them
// again. Capture jobs still queued for the band stay.
void TServeSession::FailCaptures(int bandIndex, int httpStatus, const QString& why)
{
    const QByteArray json = QJsonDocument(QJsonObject {{"band", FBands[bandIndex].band}, {"error", why}})
                                .toJson(QJsonDocument::Compact);
    for (const TTicket& t : FBands[bandIndex].waitingCaptures)
        Answer(t, httpStatus, json);
    FBands[bandIndex].waitingCaptures.clear();
}

// Has two modes: while the device is there it watches for its loss, afterwards it tries to get it
// back. It keeps out while a control call is running, because the poll timer can fire inside one.
void TServeSession::CheckDevice()
{
    if (!FHost || FInCall)
        return;
    if (FLost)
        return TryReopen();
    if (FHost->IsConnected() == 0)
        Lost();
}

// The host object is kept for TryReopen. With FLost set, Step returns early and new requests get
// 503 at once, so the queue stays empty until the device is back. Counters and earlier pictures
// are kept.
void TServeSession::Lost()
{
    FLost = true;
    FLostSince = NowMs();
    FPhase = TPhase::Idle;
    FFrameGap.stop();
    for (int i = 0; i < static_cast<int>(FBands.size()); ++i) {
        FBands[i].building = false;
        FailCaptures(i, 503, QStringLiteral("device lost"));
    }
    for (const TJob& j : FJobs)
        Answer(j.ticket, 503, R"({"error":"device lost"})");
    FJobs.clear();
    Complain(QStringLiteral("%1: device lost; reopening it every second").arg(PortLabel()));
    PublishStatus();
}

void TServeSession::TryReopen()
{
    // The control is asked to open only when the device is present and free, which keeps the log
    // quiet during a long absence.
    if (CheckPort(FDevice).state != TPortState::Usable)
        return;
    FInCall = true;
    try {
        FHost->OpenPort(static_cast<TxVirtualPort>(FSlot - 1));
        if (FHost->IsConnected() != 0) {
            FLost = false;
            // Forgets the selected channel, so the next Select sends it again; otherwise a capture
            // on the same band would skip the selection after the reopening.
            FSelected = -1;
            const std::int64_t now = SteadyMs();
            for (TBand& b : FBands)
                b.nextDueMs = now;
            Complain(QStringLiteral("%1: device back").arg(PortLabel()));
        } else {
            FHost->ClosePort();   // the failed open took a usage reference too
        }
    } catch (const EOleError& e) {
        Complain(QStringLiteral("%1: %2").arg(PortLabel(), QString::fromUtf8(e.what())));
    }
    FInCall = false;
    if (!FLost)
        PublishStatus();
}

// Encodes in memory and stores the comment in the file as a text entry, so a saved frame carries
// its own description.
QByteArray TServeSession::Jpeg(const QImage& image, const QString& comment)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpg");
    writer.setQuality(90);
    writer.setText(QStringLiteral("pixwell"), comment);
    writer.write(image);
    return bytes;
}

// Runs for changes while a picture is being received. FSawPacket turns off the no-answer timeout
// in Step. The status is published here only when the band's answering state changes; the progress
// follows with the next live frame.
void TServeSession::PictureChanged(std::int32_t cells)
{
    // The picture belongs to the band the transceiver is on.
    const int index = FSelected >= 0 ? FSelected : 0;
    TBand& b = FBands[index];
    FSawPacket = true;
    b.building = true;
    b.cells = cells;
    if (SetAnswering(index, true))
        PublishStatus();
    if (!FFrameGap.isActive())
        FFrameGap.start();
}

void TServeSession::PublishBuilding()
{
    if (!FPicture)
        return;
    const int index = FSelected >= 0 ? FSelected : 0;
    TBand& b = FBands[index];
    // The band may have stopped building while the timer ran, for example through NoAnswer; then
    // there is nothing to show.
    if (!b.building)
        return;
    // The unfinished picture is labelled with the serial after the last one, hence the + 1.
    const QByteArray jpeg = Jpeg(FPicture->Image(), FrameComment(FPicture->Serial() + 1, TFrameState::Building));
    FState.PublishLive(index, MakeStreamFrame(jpeg, ++FLiveSeq));
    PublishStatus(false);
}

void TServeSession::PictureEnded(std::int32_t serial, bool complete, std::int32_t missing)
{
    if (missing < 0)
        return;   // a request that was not sent: the picture on its way ends by itself
    // Otherwise a pending timer could publish a building frame after the finished one.
    FFrameGap.stop();
    const int index = FSelected >= 0 ? FSelected : 0;
    TBand& b = FBands[index];
    // A picture lacking all its cells counts as no answer and does not enter the counters or the
    // recent list. One with even a single cell counts as an answer, though an incomplete one.
    if (missing >= PixwellPictureCells) {
        // The request's picture ended without a single cell: nobody answered.
        NoAnswer(index);
        // Queued because this event can arrive inside a control call, where FInCall would make
        // Step return without starting anything.
        QMetaObject::invokeMethod(this, [this] { Step(); }, Qt::QueuedConnection);
        return;
    }
    FSawPacket = true;
    b.building = false;
    SetAnswering(index, true);
    b.serial = serial;
    ++b.pictures;
    // One of the two goes up with each picture, so complete plus incomplete equals pictures.
    ++(complete ? b.complete : b.incomplete);
    FLastPictureTime = NowMs();
    b.recent.push_front({FLastPictureTime, complete, missing});
    while (b.recent.size() > RecentPictures)
        b.recent.pop_back();

    const QImage image = FPicture->Image();
    const QByteArray jpeg = Jpeg(image, FrameComment(serial, complete ? TFrameState::Complete : TFrameState::Incomplete));
    auto frame = MakeStreamFrame(jpeg, ++FLiveSeq);
    FState.PublishLive(index, frame);
    const QJsonObject info {{"band", b.band}, {"serial", serial}, {"complete", complete}, {"missing", missing},
                            {"requested", Iso(FPicture->RequestTime())}, {"time", Iso(FLastPictureTime)}};
    const QByteArray infoJson = QJsonDocument(info).toJson(QJsonDocument::Compact);
    // Incomplete pictures appear only in the live stream. The snapshot files, the change score and
    // onPicture use complete ones, so missing cells are not taken for movement and do not replace
    // a whole picture.
    if (complete) {
        auto files = std::make_shared<TPictureFiles>();
        files->jpeg = jpeg;
        QBuffer buffer(&files->png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        files->serial = serial;
        files->steadyMs = SteadyMs();
        FState.PublishComplete(index, frame, std::move(files));
        // Compared with the previous complete picture of the same band, before that is replaced
        // below. The score is rounded to two decimals: 12.3456 becomes 12.35. When there is no
        // score, the earlier value stays.
        if (const std::optional<double> score = ChangeScore(b.lastComplete, image))
            b.change = std::round(*score * 100.0) / 100.0;
        b.lastComplete = image;
        b.lastCompleteTime = FLastPictureTime;
        if (b.change && onChange)
            onChange(b.band, *b.change);
        if (onPicture)
            onPicture(b.band, std::make_shared<const QByteArray>(jpeg), infoJson);
    }
    // An incomplete picture also answers with 200; the "complete" and "missing" fields tell the
    // asker.
    for (const TTicket& t : b.waitingCaptures)
        Answer(t, 200, infoJson);
    b.waitingCaptures.clear();
    // Must happen before the queued Step runs, or that would still find the capture in progress.
    if (FPhase == TPhase::Capturing && FActive == index)
        FPhase = TPhase::Idle;
    PublishStatus();
    QMetaObject::invokeMethod(this, [this] { Step(); }, Qt::QueuedConnection);
}

// Each reply goes into the history, newest first and limited to KeptReplies. Only those arriving
// during a send are also collected for its asker, in order of arrival, and each one restarts the
// quiet time.
void TServeSession::Received(const std::u16string& message)
{
    const QString text = Printable(message);
    const int band = FBands[FSelected >= 0 ? FSelected : 0].band;
    FReplies.push_front({NowMs(), band, text});
    while (FReplies.size() > KeptReplies)
        FReplies.pop_back();
    if (FPhase == TPhase::Sending) {
        FSendReplies << text;
        FLastReplyMs = SteadyMs();
    }
    if (onReply)
        onReply(text);
    PublishStatus();
}

// Builds the whole status anew from the fields on each call; the totals are sums over the bands.
QByteArray TServeSession::StatusJson() const
{
    QJsonArray bands;
    int pictures = 0, complete = 0, incomplete = 0;
    for (const TBand& b : FBands) {
        QJsonArray recent;
        for (const TRecent& r : b.recent)
            recent.append(QJsonObject {{"time", Iso(r.time)}, {"complete", r.complete}, {"missing", r.missing}});
        QJsonObject band {
            // Nothing answers through a lost device, whatever it said before.
            {"band", b.band}, {"answering", FLost ? QJsonValue(false) : b.answering ? QJsonValue(*b.answering) : QJsonValue(QJsonValue::Null)},
            {"pictures", b.pictures}, {"complete", b.complete}, {"incomplete", b.incomplete},
            {"building", b.building}, {"cells", b.cells}, {"serial", b.serial},
            {"lastPicture", b.recent.empty() ? QJsonValue(QJsonValue::Null) : Iso(b.recent.front().time)},
            {"lastComplete", b.lastCompleteTime ? Iso(b.lastCompleteTime) : QJsonValue(QJsonValue::Null)},
            {"change", b.change ? QJsonValue(*b.change) : QJsonValue(QJsonValue::Null)},
            {"recent", recent}};
        // "motion" is present only when a threshold is set. The comparison is strict and a band
        // without a score is not moving: with a threshold of 5, a change of 5 gives false and 5.01
        // gives true.
        if (FOptions.changeThreshold)
            band.insert("motion", b.change.has_value() && *b.change > *FOptions.changeThreshold);
        bands.append(band);
        pictures += b.pictures;
        complete += b.complete;
        incomplete += b.incomplete;
    }
    QJsonArray replies;
    for (const TReply& r : FReplies)
        replies.append(QJsonObject {{"time", Iso(r.time)}, {"band", r.band}, {"text", r.text}});
    // "capturing" tells whether the schedule is active, not whether a picture is on its way:
    // without on-demand it is true as long as the device is there, otherwise it follows the
    // watching state of the last Step.
    const QJsonObject o {
        {"connected", FHost && !FLost},
        {"device", QString::fromLocal8Bit(FDevice.c_str())},
        {"deviceLost", FLost},
        {"deviceLostSince", FLost ? Iso(FLostSince) : QJsonValue(QJsonValue::Null)},
        {"bands", bands},
        {"picturesTaken", pictures},
        {"complete", complete},
        {"incomplete", incomplete},
        {"lastPicture", Iso(FLastPictureTime)},
        {"replies", replies},
        {"control", FOptions.allowControl},
        {"onDemand", FOptions.onDemand},
        {"interval", FOptions.intervalSec},
        {"capturing", !FLost && (!FOptions.onDemand || FWasWatching)},
    };
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// FState gets every status. With tell false the onStatus callback is left out, which
// PublishBuilding uses so that progress within a picture does not reach its receiver.
void TServeSession::PublishStatus(bool tell)
{
    const QByteArray json = StatusJson();
    FState.PublishStatus(json);
    if (tell && onStatus)
        onStatus(json);
}

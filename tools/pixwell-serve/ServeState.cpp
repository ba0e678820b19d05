/*
 * Keeps the newest frames, files and status behind one mutex and hands them out as shared
 * pointers. A publisher swaps pointers under the lock, releases it and then calls the wake
 * callback, so that callback can read the state without deadlock. Answers bypass the mutex and
 * travel through an atomic flag in the ticket. Small builders here produce the stream's bytes.
 */
#include "tools/pixwell-serve/ServeState.h"

#include <algorithm>
#include <chrono>

std::int64_t SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

namespace {

QByteArray PartStart()
{
    return QByteArray("--") + MjpegBoundary + "\r\nContent-Type: image/jpeg\r\n\r\n";
}

} // namespace

QByteArray StreamOpening()
{
    return PartStart();
}

QString FrameComment(std::int32_t serial, TFrameState state)
{
    static const char* const names[] = {"building", "complete", "incomplete"};
    return QStringLiteral("serial=%1 state=%2").arg(serial).arg(QLatin1String(names[static_cast<int>(state)]));
}

std::shared_ptr<const TStreamFrame> MakeStreamFrame(const QByteArray& jpeg, std::uint64_t seq)
{
    auto f = std::make_shared<TStreamFrame>();
    f->seq = seq;
    // The tail added below is 46 bytes (2 for the line break, 44 for the next part's start), so
    // the 64 spare bytes avoid a second allocation.
    f->part.reserve(jpeg.size() + 64);
    f->part += jpeg;
    f->part += "\r\n" + PartStart();
    return f;
}

TServeState::TServeState(std::vector<int> bands)
    : FBands(std::move(bands)), FViews(FBands.size()), FStatus(std::make_shared<const QByteArray>("{}"))
{
}

int TServeState::BandIndex(int band) const
{
    const auto it = std::find(FBands.begin(), FBands.end(), band);
    return it == FBands.end() ? -1 : static_cast<int>(it - FBands.begin());
}

void TServeState::PublishLive(int index, std::shared_ptr<const TStreamFrame> frame)
{
    {
        std::lock_guard lock(FMutex);
        FViews.at(index).live = std::move(frame);
    }
    Wake();
}

void TServeState::PublishComplete(int index, std::shared_ptr<const TStreamFrame> frame,
                                  std::shared_ptr<const TPictureFiles> files)
{
    {
        // Frame and files change under one lock, so Band never returns the frame of one call with
        // the files of another.
        std::lock_guard lock(FMutex);
        TBandView& v = FViews.at(index);
        v.complete = std::move(frame);
        v.files = std::move(files);
    }
    Wake();
}

void TServeState::PublishStatus(const QByteArray& json)
{
    auto copy = std::make_shared<const QByteArray>(json);
    {
        std::lock_guard lock(FMutex);
        FStatus = std::move(copy);
    }
    Wake();
}

void TServeState::Answer(const std::shared_ptr<TControlTicket>& ticket, TControlAnswer answer)
{
    if (!ticket || ticket->answered.load())
        return;
    // The answer must be in place before the release store: a thread that sees the flag through an
    // acquire load then also sees the whole answer.
    ticket->answer = std::move(answer);
    ticket->answered.store(true, std::memory_order_release);
    Wake();
}

TBandView TServeState::Band(int index) const
{
    std::lock_guard lock(FMutex);
    return FViews.at(index);
}

std::shared_ptr<const QByteArray> TServeState::Status() const
{
    std::lock_guard lock(FMutex);
    return FStatus;
}

void TServeState::Request(TControlRequest request)
{
    if (FRequest)
        FRequest(std::move(request));
}

void TServeState::Wake() const
{
    if (FWake)
        FWake();
}

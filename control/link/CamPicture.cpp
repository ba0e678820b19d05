#include "control/link/CamPicture.h"

#include "platform/Tick.h"

#include <algorithm>
#include <chrono>

TOCCamPicture::TOCCamPicture(platform::TComponent* owner)
    : platform::TComponent(owner)
{
    FQuiet.SetSingleShot(true);
    FQuiet.SetPrecise(true);
    FQuiet.SetInterval(QuietMs);
    FQuiet.SetHandler([this] { Quiet(); });
    FNotSentTimer.SetSingleShot(true);
    FNotSentTimer.SetInterval(0);
    FNotSentTimer.SetHandler([this] { EndNotSent(); });
}

TOCCamPicture::~TOCCamPicture() = default;

void TOCCamPicture::AddListener(TListener* listener)
{
    if (listener && std::find(FListeners.begin(), FListeners.end(), listener) == FListeners.end())
        FListeners.push_back(listener);
}

void TOCCamPicture::RemoveListener(TListener* listener)
{
    if (FNotifying > 0) {
        // Being told: blanked, so the places of the others stay where they are.
        std::replace(FListeners.begin(), FListeners.end(), listener, static_cast<TListener*>(nullptr));
        return;
    }
    FListeners.erase(std::remove(FListeners.begin(), FListeners.end(), listener), FListeners.end());
}

template <class F>
void TOCCamPicture::Notify(F&& tell)
{
    // A listener may go away, or take others with it, while it is told: the
    // list is walked by place, with no copy (this runs for segment changes
    // while a picture streams), and the blanks go once the outermost telling ends.
    // Listeners added meanwhile are told from the next change on.
    ++FNotifying;
    const std::size_t count = FListeners.size();
    for (std::size_t i = 0; i < count; ++i)
        if (TListener* l = FListeners[i])
            tell(*l);
    if (--FNotifying == 0)
        FListeners.erase(std::remove(FListeners.begin(), FListeners.end(), nullptr), FListeners.end());
}

void TOCCamPicture::RequestSent()
{
    if (FOpen)
        End(false);   // the next request takes its place
    ++FRequests;
    FOpen = true;
    FCommandRunning = true;
    FQuiet.Stop();
    FRequestTime = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    FArrived = 0;
    FLastSegment = -1;
    FCells.reset();
}

void TOCCamPicture::RequestDone()
{
    FCommandRunning = false;
    if (FOpen) {
        FLastPacket = platform::GetTickCount();
        ArmQuiet();
    }
}

void TOCCamPicture::RequestNotSent()
{
    // Not told inside the caller's own call: a handler that asks again would
    // be dropped again inside itself.
    ++FNotSentPending;
    FNotSentTimer.Start(0);
}

void TOCCamPicture::EndNotSent()
{
    while (FNotSentPending > 0) {
        --FNotSentPending;
        ++FFinished;
        Notify([](TListener& l) { l.PictureEnd(false, NotSent); });
    }
}

void TOCCamPicture::ArmQuiet()
{
    // Restarting a Qt timer for every packet costs the main thread dearly
    // while a picture streams in; the pending one checks the packet time.
    if (!FQuiet.Active())
        FQuiet.Start(QuietMs);
}

void TOCCamPicture::ImagePacket(int row, int segment)
{
    if (row < 0 || row >= Rows || segment < 0 || segment >= Segments)
        return;
    ++FGeneration;
    if (!FOpen)
        return;
    if (!FCommandRunning) {
        FLastPacket = platform::GetTickCount();
        ArmQuiet();
    }
    const std::size_t cell = std::size_t(row) * Segments + std::size_t(segment);
    if (!FCells.test(cell)) {
        FCells.set(cell);
        ++FArrived;
    }
    const std::uint32_t request = FRequests;
    if (segment != FLastSegment) {
        FLastSegment = segment;
        const int arrived = FArrived;
        Notify([arrived](TListener& l) { l.PictureChange(arrived); });
        // A handler may have sent a new request: this packet is not its own.
        if (request != FRequests || !FOpen)
            return;
    }
    if (FArrived == Cells)
        End(true);
}

void TOCCamPicture::Quiet()
{
    if (!FOpen || FCommandRunning)
        return;
    const std::uint32_t quiet = platform::GetTickCount() - FLastPacket;
    if (quiet >= std::uint32_t(QuietMs))
        End(false);
    else
        FQuiet.Start(QuietMs - int(quiet));
}

void TOCCamPicture::End(bool complete)
{
    FOpen = false;
    FQuiet.Stop();
    ++FFinished;
    const int missing = Cells - FArrived;
    Notify([complete, missing](TListener& l) { l.PictureEnd(complete, missing); });
}

#pragma once
// When a picture is done. The image component has no frames: it draws every
// cell that comes. This component counts the distinct cells that arrived
// since the last image request and ends that picture once, complete when all
// 1936 cells came, incomplete when the stream went quiet or a new request
// took its place.
//
// Decisions a host can rely on:
// - Every image request that goes out ends exactly once: complete at its
//   last cell; incomplete after QuietMs without an image packet, counted from
//   the end of the request's command (its wait for the answer) and from each
//   packet after it; or incomplete at once when the next request goes out
//   first. A request nothing answers therefore ends incomplete with every
//   cell missing, QuietMs after its command.
// - Image packets with no request outstanding (another PC on the band, the
//   tail of a picture that already ended) are drawn by the image component
//   as always, but they open, count toward and end no picture.
#include "platform/Component.h"
#include "platform/Timer.h"
#include <bitset>
#include <cstdint>
#include <vector>

class TOCCamPicture : public platform::TComponent {
public:
    static constexpr int Rows = 121;       // rows 0..120
    static constexpr int Segments = 16;
    static constexpr int Cells = Rows * Segments;   // 1936
    static constexpr int QuietMs = 300;

    // Told of every picture's progress and end, on the main thread. A
    // listener may remove itself (or another) while it is being told.
    class TListener {
    public:
        virtual void PictureChange(int cellsArrived) = 0;
        virtual void PictureEnd(bool complete, int missingCells) = 0;

    protected:
        ~TListener() = default;
    };

    explicit TOCCamPicture(platform::TComponent* owner = nullptr);
    ~TOCCamPicture() override;

    // An image request goes out now (ends a picture still open).
    void RequestSent();
    // Its command has ended: the line is back at the receive rate.
    void RequestDone();
    // An image request was not sent (another one was on its way or waiting):
    // it ends as soon as the caller is back in the message loop, with
    // MissingCells = NotSent, and leaves the picture that is open alone.
    void RequestNotSent();
    static constexpr int NotSent = -1;
    // An accepted image packet (row 0..120, segment 0..15).
    void ImagePacket(int row, int segment);

    bool Open() const { return FOpen; }
    // Of the request that brought the current picture, in ms since the Unix
    // epoch (UTC); 0 before the first request.
    std::int64_t RequestTime() const { return FRequestTime; }
    int CellsArrived() const { return FArrived; }
    // Pictures ended since the component was created.
    std::uint32_t Finished() const { return FFinished; }
    // Changes with every image packet, requested or not: the pixels may have changed.
    std::uint32_t PixelGeneration() const { return FGeneration; }

    void AddListener(TListener* listener);
    void RemoveListener(TListener* listener);

private:
    void End(bool complete);
    void Quiet();
    void ArmQuiet();
    void EndNotSent();
    template <class F>
    void Notify(F&& tell);

    bool FOpen = false;
    bool FCommandRunning = false;
    std::int64_t FRequestTime = 0;
    int FArrived = 0;
    int FLastSegment = -1;   // of this picture's last packet; -1 before its first
    std::uint32_t FFinished = 0;
    std::uint32_t FGeneration = 0;
    std::uint32_t FLastPacket = 0;   // tick of the last packet (or the command's end) that counts
    std::uint32_t FRequests = 0;   // tells a handler's new request from the old one
    std::bitset<Cells> FCells;
    platform::TTimer FQuiet;
    platform::TTimer FNotSentTimer;   // ends the requests that were not sent
    int FNotSentPending = 0;
    std::vector<TListener*> FListeners;   // blank places while being told, see Notify
    int FNotifying = 0;
};

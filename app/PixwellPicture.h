#pragma once
// TPixwellPicture: a host's view of the camera control's picture interface
// (IPixwellPicture, version 1.1 of the type library) beside the wrapper
// TPixwell: the exact pixels of the current picture, its serial number,
// request time and cell count, and the two picture events. Calls are
// early-bound; failures raise EOleError (see app/OleControl.h).
//
// Events come on the Qt main thread. A handler may destroy this object and
// its TPixwell (releasing the control); nothing of either is touched after.
#include "app/PixwellControl_TLB.h"
#include "platform/Event.h"
#include "platform/com/Variant.h"

#include <QImage>
#include <cstdint>

class TPixwellPicture {
public:
    // Raises EOleError when the control lacks the picture interface (a
    // control older than 1.1) or its events cannot be connected.
    explicit TPixwellPicture(TPixwell& host);
    ~TPixwellPicture();
    TPixwellPicture(const TPixwellPicture&) = delete;
    TPixwellPicture& operator=(const TPixwellPicture&) = delete;

    // A Format_RGB888 copy of Pixels, 192 x 120.
    QImage Image() const;
    // PixwellPictureBytes: R, G, B per pixel, rows top-down, no padding.
    platform::com::ByteArray Pixels() const;
    // Pictures finished (complete or not) since the control was created.
    std::int32_t Serial() const;
    // ms since the Unix epoch (UTC) of the request that brought the current picture; 0 none.
    std::int64_t RequestTime() const;
    // Distinct cells (of 1936) that arrived since that request.
    std::int32_t CellsArrived() const;

    // Sender is the host TPixwell.
    platform::TEvent<QObject*, std::int32_t /*serial*/, bool /*complete*/, std::int32_t /*missing*/>& OnPictureEnd()
    {
        return FOnPictureEnd;
    }
    platform::TEvent<QObject*, std::int32_t /*cellsArrived*/>& OnPictureChange() { return FOnPictureChange; }

    IPixwellPicture* PictureIntf() const { return FPicture.Get(); }

private:
    platform::com::HRESULT Dispatch(platform::com::DISPID id, platform::com::DISPPARAMS& params);

    TPixwell& FHost;
    platform::com::ComPtr<IPixwellPicture> FPicture;
    platform::com::ComPtr<TOleEventSink> FSink;
    platform::com::ComPtr<platform::com::IConnectionPoint> FPoint;
    platform::com::DWORD FCookie = 0;
    platform::TEvent<QObject*, std::int32_t, bool, std::int32_t> FOnPictureEnd;
    platform::TEvent<QObject*, std::int32_t> FOnPictureChange;
};

// A Format_RGB888 image of picture bytes (a black picture when they are not
// PixwellPictureBytes long).
QImage PictureImage(const platform::com::ByteArray& pixels);

// The quality our JPEGs are written with (Qt's writer, 0..100).
inline constexpr int PictureJpegQuality = 95;

// Writes picture to fileName with Qt's writer for format ("bmp", "png",
// "jpg"; quality -1 is the writer's default), in one step as the control
// saves its BMP: beside the target and renamed over it once complete, or in
// place where the folder lets no file be created. On failure returns false
// with reason saying what failed, and an existing file stays as it was.
bool WritePictureFile(const QImage& picture, const QString& fileName, const char* format, int quality,
                      QString* reason);

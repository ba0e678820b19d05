/*
 * Connects a host to the control's picture interface and events, and turns raw picture bytes into
 * images and files. The constructor takes the interface, finds the connection point and subscribes
 * a sink, which routes each event through Dispatch to the event fields; the destructor undoes the
 * subscription. The getters ask the control afresh on every call and raise when it reports
 * failure. PictureImage and WritePictureFile need no control, so they also serve bytes and images
 * from elsewhere.
 */
#include "app/PixwellPicture.h"

#include "platform/MessageBox.h"
#include "platform/com/HResult.h"
#include "platform/com/Text.h"

#include <QImageWriter>
#include <QSaveFile>
#include <cstring>

using namespace platform::com;

namespace {

std::string MessageOf(HRESULT hr)
{
    return U16ToUtf8(ErrorMessage(hr));
}

void Check(HRESULT hr)
{
    if (FAILED(hr))
        throw EOleException(hr, MessageOf(hr));
}

} // namespace

TPixwellPicture::TPixwellPicture(TPixwell& host)
    : FHost(host)
{
    FPicture = host.OleObjectAs<IPixwellPicture>();
    if (!FPicture)
        throw EOleError(E_NOINTERFACE,
                        "The camera control has no picture interface (IPixwellPicture): version 1.1 or later is needed");
    auto container = host.OleObjectAs<IConnectionPointContainer>();
    HRESULT hr = container ? container->FindConnectionPoint(DIID_IPixwellPictureEvents, FPoint.Put())
                           : E_NOINTERFACE;
    if (FAILED(hr) || !FPoint)
        throw EOleError(FAILED(hr) ? hr : E_NOINTERFACE,
                        "The camera control offers no picture events: " + MessageOf(FAILED(hr) ? hr : E_NOINTERFACE));
    // The callback captures this, so the sink must be disconnected before the object goes away, on
    // every path.
    FSink = MakeCom<TOleEventSink>(DIID_IPixwellPictureEvents,
                                   [this](DISPID id, DISPPARAMS& params) { return Dispatch(id, params); });
    hr = FPoint->Advise(static_cast<IDispatch*>(FSink.Get()), &FCookie);
    if (FAILED(hr)) {
        // A constructor that throws gets no destructor call, so the callback is cut here in case
        // someone still holds the sink.
        FSink->Disconnect();
        throw EOleError(hr, "Cannot connect to the camera control's picture events: " + MessageOf(hr));
    }
}

TPixwellPicture::~TPixwellPicture()
{
    // A zero cookie means no subscription was made. Unadvise stops the events; Disconnect then
    // cuts the callback, because the sink is reference counted and may outlive this object.
    if (FPoint && FCookie)
        FPoint->Unadvise(FCookie);
    if (FSink)
        FSink->Disconnect();
}

HRESULT TPixwellPicture::Dispatch(DISPID id, DISPPARAMS& params)
{
    auto arg = [&params](UINT i, VARTYPE vt, Variant& out) {
        return GetArg(&params, i, vt, out, nullptr);
    };
    switch (id) {
    case PixwellPictureEventsDispId::OnPictureEnd: {
        if (HRESULT hr = CheckArgs(&params, 3); FAILED(hr))
            return hr;
        Variant serial, complete, missing;
        // All three conversions run, in order, before the first failure is returned, so the
        // handler sees either a full set of arguments or nothing.
        for (HRESULT hr : {arg(0, VT_I4, serial), arg(1, VT_BOOL, complete), arg(2, VT_I4, missing)})
            if (FAILED(hr))
                return hr;
        // The values are already converted copies, and comparing with zero turns a VARIANT_BOOL of
        // -1 into true.
        FOnPictureEnd(&FHost, serial.lVal(), complete.boolVal() != 0, missing.lVal());
        return S_OK;
    }
    case PixwellPictureEventsDispId::OnPictureChange: {
        if (HRESULT hr = CheckArgs(&params, 1); FAILED(hr))
            return hr;
        Variant cells;
        if (HRESULT hr = arg(0, VT_I4, cells); FAILED(hr))
            return hr;
        FOnPictureChange(&FHost, cells.lVal());
        return S_OK;
    }
    default:
        return DISP_E_MEMBERNOTFOUND;
    }
}

ByteArray TPixwellPicture::Pixels() const
{
    ByteArray bytes;
    Check(FPicture->get_Pixels(&bytes));
    return bytes;
}

QImage TPixwellPicture::Image() const
{
    return PictureImage(Pixels());
}

std::int32_t TPixwellPicture::Serial() const
{
    std::int32_t v = 0;
    Check(FPicture->get_Serial(&v));
    return v;
}

std::int64_t TPixwellPicture::RequestTime() const
{
    std::int64_t v = 0;
    Check(FPicture->get_RequestTime(&v));
    return v;
}

std::int32_t TPixwellPicture::CellsArrived() const
{
    std::int32_t v = 0;
    Check(FPicture->get_CellsArrived(&v));
    return v;
}

QImage PictureImage(const ByteArray& pixels)
{
    QImage image(PixwellPictureWidth, PixwellPictureHeight, QImage::Format_RGB888);
    // The copy below trusts the length, so any other size, an empty array included, gives a black
    // picture of the normal dimensions instead of reading past the end.
    if (pixels.size() != std::size_t(PixwellPictureBytes)) {
        image.fill(Qt::black);
        return image;
    }
    // QImage pads its lines to 4 bytes; 192 * 3 needs none, but copy per line anyway.
    constexpr int lineBytes = PixwellPictureWidth * 3;
    // Each row is 192 * 3 = 576 bytes; the last one, y = 119, starts at byte 68544 and ends at
    // 69120.
    for (int y = 0; y < PixwellPictureHeight; ++y)
        std::memcpy(image.scanLine(y), pixels.data() + std::size_t(y) * lineBytes, lineBytes);
    return image;
}

bool WritePictureFile(const QImage& picture, const QString& fileName, const char* format, int quality,
                      QString* reason)
{
    auto fail = [&](const QString& why) {
        if (reason)
            *reason = why;
        return false;
    };
    if (fileName.isEmpty())
        return fail(QStringLiteral("No file name was given."));
    QSaveFile file(fileName);
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    QImageWriter writer(&file, format);
    // A negative quality leaves the writer's default in place.
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(picture)) {
        // The text is taken before cancelWriting, which sets an error of its own on the file. A
        // device error such as a full disk comes first, as it says more than the writer's general
        // message.
        const QString why = file.error() != QFileDevice::NoError ? file.errorString() : writer.errorString();
        file.cancelWriting();
        return fail(why);
    }
    // Only here does the new content replace the target, and write errors held back until now are
    // reported.
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

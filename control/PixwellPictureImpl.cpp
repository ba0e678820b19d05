/*
 * Gives hosts the shared picture component's state and passes its notifications on as events. The
 * constructor registers the surface as a listener and notes the finished count, so serials run per
 * surface although the picture is shared. Late-bound reads go through Invoke, which checks id,
 * flags and arguments and then calls the same getters that early-bound callers use. In the other
 * direction PictureChange and PictureEnd pack their values into Variants, and Fire hands them to
 * the connected sink. Pixels come from one cache shared by all surfaces.
 */
#include "control/PixwellPictureImpl.h"

#include "control/Pixwell.h"
#include "platform/com/Text.h"

#include <QtDebug>

using namespace platform::com;

namespace {

// Goes through Instance, so the first use creates the components. The result is null while no
// application runs and after the shutdown has destroyed them, so callers test it each time.
TOCCamPicture* SharedPicture()
{
    TPixwellLinks* links = TPixwellLinks::Instance();
    return links ? links->Picture() : nullptr;
}

struct TPictureMember {
    const char16_t* name;
    DISPID id;
};
const TPictureMember PictureMembers[] = {
    {u"Pixels", PixwellPictureDispId::Pixels},
    {u"Serial", PixwellPictureDispId::Serial},
    {u"RequestTime", PixwellPictureDispId::RequestTime},
    {u"CellsArrived", PixwellPictureDispId::CellsArrived},
};

} // namespace

ByteArray CurrentPicturePixels()
{
    // Converted once per change, however many hosts read it.
    static ByteArray cached;
    static std::uint32_t cachedGeneration = 0;
    // Null at first, so the first call converts even if the generation is still 0. Later a
    // different picture component also forces a conversion, whatever its generation.
    static const TOCCamPicture* cachedFrom = nullptr;
    TPixwellLinks* links = TPixwellLinks::Instance();
    if (!links)
        return ByteArray(std::vector<std::uint8_t>(PixwellPictureBytes, 0));
    const std::uint32_t generation = links->Picture()->PixelGeneration();
    if (cachedFrom == links->Picture() && generation == cachedGeneration)
        return cached;
    const platform::TBitmap& image = links->Image()->Bitmap();
    std::vector<std::uint8_t> bytes(PixwellPictureBytes, 0);
    // The result has a fixed size: a larger bitmap is clipped, and a smaller one leaves the
    // remaining bytes 0, which is black.
    const int w = std::min(image.width, PixwellPictureWidth);
    const int h = std::min(image.height, PixwellPictureHeight);
    for (int y = 0; y < h; ++y) {
        const std::uint32_t* line = image.Row(y);
        // Output rows are spaced by the full picture width, not by w, so a narrower bitmap still
        // starts each row in the right place.
        std::uint8_t* out = bytes.data() + std::size_t(y) * PixwellPictureWidth * 3;
        // Bits 16 to 23 go out first and the top byte is dropped: 0x00112233 becomes 0x11, 0x22,
        // 0x33.
        for (int x = 0; x < w; ++x) {
            *out++ = static_cast<std::uint8_t>(line[x] >> 16);
            *out++ = static_cast<std::uint8_t>(line[x] >> 8);
            *out++ = static_cast<std::uint8_t>(line[x]);
        }
    }
    cached = ByteArray(std::move(bytes));
    cachedGeneration = generation;
    cachedFrom = links->Picture();
    return cached;
}

// The outer pointer is stored without a reference. The surface lives inside the control, so a
// counted one would make the control keep itself alive.
TPixwellPictureSurface::TPixwellPictureSurface(IUnknown* outer)
    : FOuter(outer)
    , FEventPoint(MakeCom<TEventSinkPoint>(DIID_IPixwellPictureEvents))
{
    if (TOCCamPicture* picture = SharedPicture()) {
        FFinishedAtCreation = picture->Finished();
        picture->AddListener(this);
    }
}

TPixwellPictureSurface::~TPixwellPictureSurface()
{
    // Unregisters first, so no notification can reach a surface whose event point is already
    // detached.
    if (TOCCamPicture* picture = SharedPicture())
        picture->RemoveListener(this);
    // A host may still hold the point.
    FEventPoint->Detach();
}

HRESULT TPixwellPictureSurface::QueryInterface(REFIID iid, void** ppv)
{
    if (!ppv)
        return E_POINTER;
    // Only the picture interface is answered here. Everything else, IUnknown included, comes from
    // the control, which keeps one COM identity for both.
    if (iid == IID_IPixwellPicture) {
        *ppv = static_cast<IPixwellPicture*>(this);
        AddRef();
        return S_OK;
    }
    return FOuter->QueryInterface(iid, ppv);
}

ULONG TPixwellPictureSurface::AddRef() { return FOuter->AddRef(); }
ULONG TPixwellPictureSurface::Release() { return FOuter->Release(); }

HRESULT TPixwellPictureSurface::get_Pixels(ByteArray* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, u"The output parameter is null");
    *Value = CurrentPicturePixels();
    return S_OK;
}

HRESULT TPixwellPictureSurface::get_Serial(std::int32_t* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, u"The output parameter is null");
    // Counts from this surface's creation: if 7 pictures had finished then and 9 have now, Serial
    // is 2. Without a picture component it is 0.
    TOCCamPicture* picture = SharedPicture();
    *Value = picture ? static_cast<std::int32_t>(picture->Finished() - FFinishedAtCreation) : 0;
    return S_OK;
}

HRESULT TPixwellPictureSurface::get_RequestTime(std::int64_t* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, u"The output parameter is null");
    TOCCamPicture* picture = SharedPicture();
    *Value = picture ? picture->RequestTime() : 0;
    return S_OK;
}

HRESULT TPixwellPictureSurface::get_CellsArrived(std::int32_t* Value)
{
    if (!Value)
        return ReturnError(E_POINTER, u"The output parameter is null");
    TOCCamPicture* picture = SharedPicture();
    *Value = picture ? picture->CellsArrived() : 0;
    return S_OK;
}

HRESULT TPixwellPictureSurface::GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids)
{
    if (!ids)
        return E_POINTER;
    // One unknown name fails the whole call, but the ids are still filled in: "pixels" followed by
    // a second name gives the Pixels id, DISPID_UNKNOWN and DISP_E_UNKNOWNNAME.
    HRESULT hr = S_OK;
    for (std::size_t i = 0; i < names.size(); ++i) {
        ids[i] = DISPID_UNKNOWN;
        // Only the member name is looked up; the members have no parameters.
        if (i == 0)
            for (const TPictureMember& m : PictureMembers)
                if (QString::fromStdU16String(names[i]).compare(QString::fromUtf16(m.name), Qt::CaseInsensitive) == 0)
                    ids[i] = m.id;
        if (ids[i] == DISPID_UNKNOWN)
            hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT TPixwellPictureSurface::Invoke(DISPID id, WORD flags, DISPPARAMS* params, Variant* result,
                                       EXCEPINFO* ei, UINT* /*argErr*/)
{
    namespace d = PixwellPictureDispId;
    if (id != d::Pixels && id != d::Serial && id != d::RequestTime && id != d::CellsArrived)
        return DISP_E_MEMBERNOTFOUND;
    // Read-only properties: a get (or a call, as late binders do) without arguments.
    if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD)) || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return DISP_E_MEMBERNOTFOUND;
    // Takes the place of a null params, so that CheckArgs sees an empty argument list.
    DISPPARAMS none;
    if (HRESULT hr = CheckArgs(params ? params : &none, 0); FAILED(hr))
        return hr;
    // The value is built here and moved to the caller only on success, so a failed call leaves
    // result untouched.
    Variant v;
    HRESULT hr = S_OK;
    try {
        switch (id) {
        case d::Pixels: {
            ByteArray bytes;
            hr = get_Pixels(&bytes);
            v = Variant::Bytes(std::move(bytes));
            break;
        }
        case d::Serial: {
            std::int32_t n = 0;
            hr = get_Serial(&n);
            v = Variant::I4(n);
            break;
        }
        case d::RequestTime: {
            std::int64_t t = 0;
            hr = get_RequestTime(&t);
            v = Variant::I8(t);
            break;
        }
        case d::CellsArrived: {
            std::int32_t n = 0;
            hr = get_CellsArrived(&n);
            v = Variant::I4(n);
            break;
        }
        }
    } catch (const std::bad_alloc&) {
        return DispatchError(ei, E_OUTOFMEMORY, u"Out of memory");
    }
    // The getter's own description is used only if its code matches hr; otherwise the text would
    // belong to some other error, and the general message for hr is taken.
    if (FAILED(hr)) {
        auto info = TakeErrorInfo();
        return DispatchError(ei, hr, info && info->hr == hr ? info->description : HResultMessage(hr));
    }
    // A caller may pass no result; the getter has run and its value is dropped.
    if (result)
        *result = std::move(v);
    return S_OK;
}

void TPixwellPictureSurface::Fire(DISPID id, std::span<const Variant> args)
{
    // Held in a ComPtr, so the sink outlives the call even if the handler disconnects it.
    ComPtr<IDispatch> sink = FEventPoint->Sink();
    if (!sink)
        return;
    // The host may release the control inside its handler: the control stays
    // alive until the call returns, and nothing of it is touched after.
    ComPtr<IUnknown> keep(FOuter);
    const HRESULT hr = DispCallMethod(sink.Get(), id, args);
    if (FAILED(hr))
        qWarning("Pixwell control: the host's picture event handler %d failed: %s", id,
                 U16ToUtf8(ErrorMessage(hr)).c_str());
}

void TPixwellPictureSurface::PictureChange(int cellsArrived)
{
    const Variant args[] = {Variant::I4(cellsArrived)};
    Fire(PixwellPictureEventsDispId::OnPictureChange, args);
}

void TPixwellPictureSurface::PictureEnd(bool complete, int missingCells)
{
    // Taken from get_Serial, so the event's number has the same starting point as the Serial
    // property.
    std::int32_t serial = 0;
    get_Serial(&serial);
    const Variant args[] = {Variant::I4(serial), Variant::Bool(complete), Variant::I4(missingCells)};
    Fire(PixwellPictureEventsDispId::OnPictureEnd, args);
}

#pragma once
// IPixwellPicture of the control object: the current picture's pixels, its
// serial number, request time and cell count, early-bound and through
// IDispatch, and IPixwellPictureEvents fired through a connection point of
// its own. It lives inside the control object and shares its identity and
// reference count (QueryInterface for anything else goes to the control).
#include "control/PixwellControl_TLB.h"
#include "control/link/CamPicture.h"
#include "platform/com/ConnectionPoint.h"

class TPixwellPictureSurface final : public IPixwellPicture, private TOCCamPicture::TListener {
public:
    // outer: the control object that holds this surface.
    explicit TPixwellPictureSurface(platform::com::IUnknown* outer);
    ~TPixwellPictureSurface();

    // The event point, for the control's FindConnectionPoint.
    platform::com::IConnectionPoint* EventPoint() const { return FEventPoint.Get(); }

    // IUnknown, delegated to the control.
    platform::com::HRESULT QueryInterface(platform::com::REFIID iid, void** ppv) override;
    platform::com::ULONG AddRef() override;
    platform::com::ULONG Release() override;

    // IDispatch
    platform::com::HRESULT GetIDsOfNames(std::span<const std::u16string> names, DISPID* ids) override;
    platform::com::HRESULT Invoke(DISPID id, platform::com::WORD flags, platform::com::DISPPARAMS* params,
                                  platform::com::Variant* result, platform::com::EXCEPINFO* excepinfo,
                                  platform::com::UINT* argErr) override;

    // IPixwellPicture
    platform::com::HRESULT get_Pixels(platform::com::ByteArray* Value) override;
    platform::com::HRESULT get_Serial(std::int32_t* Value) override;
    platform::com::HRESULT get_RequestTime(std::int64_t* Value) override;
    platform::com::HRESULT get_CellsArrived(std::int32_t* Value) override;

private:
    void PictureChange(int cellsArrived) override;
    void PictureEnd(bool complete, int missingCells) override;
    void Fire(DISPID id, std::span<const platform::com::Variant> args);

    platform::com::IUnknown* FOuter;
    platform::com::ComPtr<platform::com::TEventSinkPoint> FEventPoint;
    std::uint32_t FFinishedAtCreation = 0;
};

// The picture as PixwellPictureBytes of R, G, B, rows top-down; the same
// bytes for every caller until an image packet changes them.
platform::com::ByteArray CurrentPicturePixels();

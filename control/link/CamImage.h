#pragma once
// Picture and text assembly from the packets of the receive filter.
#include "control/link/ComFilter.h"
#include "platform/Bitmap.h"
#include "platform/Event.h"

#include "platform/Component.h"
#include <array>
#include <cstdint>
#include <string>

// Text event of the image component and of the panel.
using TOnMessage = platform::TEvent<platform::TObject*, const std::string&>;

class TOCCamImage : public platform::TComponent {
public:
    static constexpr int ImageWidth = 192;
    static constexpr int ImageHeight = 120;
    static constexpr int MaxRow = 120;          // rows 0..120 are accepted
    static constexpr int MaxConsoleText = 24;   // text bytes a console packet holds

    explicit TOCCamImage(platform::TComponent* owner = nullptr);
    ~TOCCamImage() override;

    // The 192 x 120 picture (0xFFRRGGBB), owned by the component.
    const platform::TBitmap& Bitmap() const { return FImage; }

    platform::TEvent<platform::TObject*>& OnChange() { return FOnChange; }
    TOnMessage& OnMessage() { return FOnMessage; }

    TOCDataFilter* DataFilter() const { return FDataFilter; }
    // Takes the filter's two packet events; null only lets go of the old filter.
    void SetDataFilter(TOCDataFilter* filter);

    // Blanks the picture and every cell stamp, then signals a change.
    void ClearImage();

    // Handlers of the filter's OnImageData and OnConsoleData; count is unused.
    void ImageData(platform::TObject* Sender, const TDataBlock& Data, std::uint16_t count);
    void ConsoleData(platform::TObject* Sender, const TDataBlock& Data, std::uint16_t count);

    // Tick at which cell (row, segment) was last drawn; 0 after ClearImage.
    std::uint32_t CellStamp(int row, int segment) const;

protected:
    virtual void DoChange();
    virtual void DoMessage(const std::string& Msg);

private:
    static constexpr int StampRows = 126;
    static constexpr int StampSegments = 17;

    void DrawSegment(std::uint8_t row, std::uint8_t segment, const TDataBlock& packet);

    platform::TBitmap FImage;
    platform::TEvent<platform::TObject*> FOnChange;
    TOnMessage FOnMessage;
    platform::TGuard<TOCDataFilter> FDataFilter;
    std::array<std::uint32_t, StampRows * StampSegments> FCellStamps {};
};

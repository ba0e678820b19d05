// The main window's shared, platform-free part: what a file name's extension
// asks Save to write, and what stored settings mean. (The texts and tables
// themselves are checked word for word on the windows that show them.)
#include "app/MainTexts.h"

#include <gtest/gtest.h>

using namespace maintexts;

// Checks plain functions against tables of inputs and expected results, with no window or
// simulator. A file name gives a picture format, two optional stored numbers give indices with
// flags that tell whether each was usable, and an index gives a caption.
TEST(MainTexts, SaveFormatFollowsTheExtensionInAnyCase)
{
    // Only a complete last extension counts: "jpe" is not taken for a JPEG, "png" without a dot is
    // no extension, and ".png.txt" ends in txt. All three fall back to Bmp.
    const std::pair<const char*, TPictureFormat> cases[] = {
        {"shot.bmp", TPictureFormat::Bmp},      {"shot.png", TPictureFormat::Png},
        {"C:\\x\\Shot.PNG", TPictureFormat::Png}, {"shot.jpg", TPictureFormat::Jpeg},
        {"shot.JPEG", TPictureFormat::Jpeg},    {"shot.jpe", TPictureFormat::Bmp},
        {"png", TPictureFormat::Bmp},           {".png.txt", TPictureFormat::Bmp},
        {"", TPictureFormat::Bmp},              {"shot", TPictureFormat::Bmp},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(PictureFormatFor(name), format) << name;
}

TEST(MainTexts, StoredIndicesReadUpToTheFirstMissingValueAndOutOfRangeStartsAtZero)
{
    struct TCase {
        std::optional<std::int64_t> port, channel;
        std::int32_t usbPort, rfChannel;
        bool portStored, channelStored;
    };
    // Ports run from 0 to 7 and channels from 0 to 15. Unlike a missing port, one out of range
    // does not stop the channel from being read. The low 32 bits of 1 << 40 are zero, so narrowing
    // before the range check would wrongly accept it as port 0.
    const TCase cases[] = {
        {std::nullopt, std::nullopt, 0, 0, false, false},
        {std::nullopt, 5, 0, 0, false, false},   // reading stops at the missing port
        {2, std::nullopt, 2, 0, true, false},
        {7, 15, 7, 15, true, true},
        {8, 16, 0, 0, false, false},
        {-1, -1, 0, 0, false, false},
        {0, 0, 0, 0, true, true},
        {std::int64_t(1) << 40, 3, 0, 3, false, true},
    };
    for (const TCase& c : cases) {
        const TStoredIndices d = InterpretStored(c.port, c.channel);
        SCOPED_TRACE(testing::Message() << c.port.value_or(-99) << "," << c.channel.value_or(-99));
        EXPECT_EQ(d.USBPort, c.usbPort);
        EXPECT_EQ(d.RFChannel, c.rfChannel);
        EXPECT_EQ(d.portStored, c.portStored);
        EXPECT_EQ(d.channelStored, c.channelStored);
    }
}

TEST(MainTexts, PortAndBandItems)
{
    // Indices count from 0 and captions from 1. Only a single digit gets the & mnemonic: band
    // index 8 gives "&9", index 9 a plain "10".
    EXPECT_EQ(PortCaption(0), "Port &1");
    EXPECT_EQ(PortCaption(7), "Port &8");
    EXPECT_EQ(BandCaption(8), "  Band &9");
    EXPECT_EQ(BandCaption(9), "  Band 10");
    EXPECT_EQ(StatusConnected(2), "Port 3 connected");
    EXPECT_THROW(MenuEntry("NoSuchItem"), std::out_of_range);
    EXPECT_EQ(MenuEntry("Save1").shortcut, 16467);
}

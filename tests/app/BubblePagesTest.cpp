// The help bubble's shared rules, without a window: what both the Qt and the
// Win32 bubble place, page and open.
#include "app/BubblePages.h"

#include <gtest/gtest.h>

using namespace bubble;

TEST(BubblePagesTest, ButtonsFollowTheTitleBand)
{
    // A band of 18: the close button's top is 3; the arrows line up with it on the right.
    const TButtonPlaces p = PlaceButtons(Width, 18, HeaderLabelY);
    EXPECT_EQ(p.exitBtn, (TRect {279 - 15 - 8, 3, 15, 14}));
    EXPECT_EQ(p.rightBtn, (TRect {256 + 15 - 17, 29, 17, 17}));
    EXPECT_EQ(p.leftBtn, (TRect {254 - 17 - 2, 29, 17, 17}));
    // Odd differences round toward zero, also for a band lower than the button.
    EXPECT_EQ(PlaceButtons(Width, 19, 29).exitBtn.y, 3);
    EXPECT_EQ(PlaceButtons(Width, 11, 29).exitBtn.y, 0);
    EXPECT_EQ(TitleTop(19, 13), 3);
    EXPECT_EQ(FirstPlace(100, 50, 398), (TPoint {508, 75}));
}

TEST(BubblePagesTest, PagingStaysInRangeAndDisablesTheArrowAtEachEnd)
{
    struct {
        int from;
        bool right;
        TPaging want;
    } const cases[] = {
        {0, true, {1, true, true}},  {5, true, {6, true, false}}, {6, true, {6, true, false}},
        {1, false, {0, false, true}}, {0, false, {0, false, true}}, {6, false, {5, true, true}},
        {99, true, {6, true, false}}, {-4, false, {0, false, true}},
    };
    for (const auto& c : cases) {
        const TPaging p = Navigate(c.from, c.right);
        EXPECT_EQ(p.pageIndex, c.want.pageIndex) << c.from << c.right;
        EXPECT_EQ(p.leftEnabled, c.want.leftEnabled) << c.from << c.right;
        EXPECT_EQ(p.rightEnabled, c.want.rightEnabled) << c.from << c.right;
    }
}

TEST(BubblePagesTest, ParagraphBreaksShowAsEmptyLines)
{
    EXPECT_EQ(DisplayText("a \n\r\rb\n\r\rc", "\r\n"), "a \r\n\r\nb\r\n\r\nc");
    EXPECT_EQ(DisplayText("one\rtwo\n", "\n"), "one\rtwo\n");   // lone CR or LF: left as they are
    EXPECT_EQ(DisplayText("", "\n"), "");
}

TEST(BubblePagesTest, FootSettingsFallBackWhenMissingOrEmpty)
{
    EXPECT_EQ(FootText(MakerAddress, std::nullopt), MakerAddress.fallback);
    EXPECT_EQ(FootText(MakerAddress, "  \t"), MakerAddress.fallback);
    EXPECT_EQ(FootText(MakerNotice, " Made here: "), "Made here:");
}

TEST(BubblePagesTest, OnlyWebAddressesAreHandedOn)
{
    struct {
        const char* address;
        const char* opened;   // nullptr: not handed on
    } const cases[] = {
        {"https://maker.test/pixwell", "https://maker.test/pixwell"},
        {" HTTP://Maker.test ", "HTTP://Maker.test"},
        {"www.example.org", "http://www.example.org"},
        {"www.example.org/a?b#c", "http://www.example.org/a?b#c"},
        {"", nullptr},
        {"   ", nullptr},
        {"/usr/bin/xterm", nullptr},
        {"file:///etc/passwd", nullptr},
        {"javascript:alert(1)", nullptr},
        {"https://", nullptr},
        {"https:///path", nullptr},
        {"ftp://host/x", nullptr},
        {"C:\\Windows\\notepad.exe", nullptr},
        {"https://host/a b", nullptr},
        {"https://host/\"x", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = WebAddressToOpen(c.address);
        if (c.opened)
            EXPECT_EQ(got.value_or("(none)"), c.opened) << c.address;
        else
            EXPECT_FALSE(got.has_value()) << c.address << " -> " << *got;
    }
}

// Picture assembly and console texts, driven by hand-made packets and a fake tick.
#include "tests/support/BitmapImage.h"
#include "control/link/CamImage.h"

#include "platform/Tick.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// A block counts 26 bytes: the kind byte, the row byte and 24 bytes of colour or text.
constexpr std::uint16_t kPacket = 26;

// An image packet whose colour bytes are all different, so a wrong mapping shows.
TDataBlock ImagePacket(std::uint8_t kind, std::uint8_t row, std::uint8_t base = 10)
{
    TDataBlock d {};
    d[0] = kind;
    d[1] = row;
    // With base 10 this gives 16 in d[2] up to 85 in d[25]. The values span 69, less than 256, so
    // they stay distinct even when a larger base makes the cast wrap.
    for (int i = 2; i < 26; ++i)
        d[i] = static_cast<std::uint8_t>(base + 3 * i);
    return d;
}

// One colour for the whole cell: makes back-filled lines easy to tell apart.
TDataBlock SolidPacket(std::uint8_t segment, std::uint8_t row, std::uint8_t value)
{
    TDataBlock d {};
    // The low four bits carry the segment, so callers pass 0 to 15; a larger value would spill
    // into the kind bits.
    d[0] = 0x40 | segment;
    d[1] = row;
    for (int i = 2; i < 26; ++i)
        d[i] = value;
    return d;
}

// The length field is set apart from the text's real size, so a test can announce more or fewer
// characters than it supplies.
TDataBlock ConsolePacket(std::uint8_t length, std::uint8_t seq, const std::vector<std::uint8_t>& text)
{
    TDataBlock d {};
    // The length takes the low five bits below the console kind 0xA0: 2 gives 0xA2 and 31 gives
    // 0xBF. The mask keeps a larger length from changing the kind.
    d[0] = static_cast<std::uint8_t>(0xA0 | (length & 0x1F));
    d[1] = seq;
    for (std::size_t i = 0; i < text.size() && i < 24; ++i)
        d[2 + i] = text[i];
    return d;
}

class CamImageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The lambda reads this fixture's tick, so TearDown has to remove it before the fixture is
        // destroyed; a later tick query would otherwise use a dead object.
        platform::SetTickSource([this] { return tick; });
        image.OnChange().Set(this, [this](platform::TObject* sender) {
            EXPECT_EQ(sender, &image);
            ++changes;
        });
        image.OnMessage().Set(this, [this](platform::TObject* sender, const std::string& msg) {
            EXPECT_EQ(sender, &image);
            messages.push_back(msg);
        });
    }
    void TearDown() override { platform::SetTickSource({}); }

    void Feed(const TDataBlock& d) { image.ImageData(nullptr, d, kPacket); }
    void Console(const TDataBlock& d) { image.ConsoleData(nullptr, d, kPacket); }
    // The result includes the alpha byte, which is why comparisons with black mask it with
    // 0xFFFFFF.
    QRgb Pixel(int x, int y) const { return ToQImage(image.Bitmap()).pixel(x, y); }
    // The colour of a solid cell drawn at line y, or 0 for black.
    int LineValue(int segment, int y) const { return qRed(Pixel(12 * segment, y)); }
    // Puts the unit's last segment at a known value without touching the picture.
    void SetLastSegment(std::uint8_t s) { Feed(SolidPacket(s, 0, 0)); }

    // The start lies far more than 6000 ms above 0, so a cell that was never drawn, with stamp 0,
    // counts as stale.
    std::uint32_t tick = 100000;
    TOCCamImage image;
    int changes = 0;
    std::vector<std::string> messages;
};

} // namespace

TEST(CamImageFresh, FirstPacketsAfterLoading)
{
    // Unit state starts at 0 only in a fresh process: run the body in one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The body runs in a child process, where a failed EXPECT would not reach the parent, so the
    // checks are gathered in ok and returned as the exit code. Segment 0 and sequence number 0
    // equal the initial state and therefore raise nothing; the first segment 1 in a valid row and
    // the first sequence number 1 do.
    EXPECT_EXIT(
        {
            TOCCamImage image;
            int changes = 0;
            std::vector<std::string> messages;
            image.OnChange().Set(&changes, [&](platform::TObject*) { ++changes; });
            image.OnMessage().Set(&messages, [&](platform::TObject*, const std::string& m) { messages.push_back(m); });
            bool ok = true;
            image.ImageData(nullptr, ImagePacket(0x40, 10), kPacket);   // segment 0 = initial
            ok = ok && changes == 0;
            image.ImageData(nullptr, ImagePacket(0x41, 121), kPacket);  // dropped: keeps segment 0
            ok = ok && changes == 0;
            image.ImageData(nullptr, ImagePacket(0x40, 11), kPacket);
            ok = ok && changes == 0;
            image.ImageData(nullptr, ImagePacket(0x41, 11), kPacket);
            ok = ok && changes == 1;
            image.ConsoleData(nullptr, ConsolePacket(2, 0, {'h', 'i'}), kPacket);  // seq 0 = initial
            ok = ok && messages.empty();
            image.ConsoleData(nullptr, ConsolePacket(2, 1, {'h', 'i'}), kPacket);
            ok = ok && messages.size() == 1;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(CamImageTest, ConstructedBlackAndStale)
{
    // 16 segments of 12 pixels give the width of 192. The height of 120 covers rows 120 down to 1,
    // since row 0 has no line.
    EXPECT_EQ(ToQImage(image.Bitmap()).width(), 192);
    EXPECT_EQ(ToQImage(image.Bitmap()).height(), 120);
    for (int y = 0; y < 120; y += 7)
        for (int x = 0; x < 192; x += 5)
            ASSERT_EQ(Pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;
    EXPECT_EQ(image.CellStamp(0, 0), 0u);
    EXPECT_EQ(image.CellStamp(120, 15), 0u);
}

TEST_F(CamImageTest, PixelMappingAndRowPlacement)
{
    // k -> bytes of R, G, B, as the camera packs them.
    const int map[12][3] = {{3, 2, 5},    {3, 4, 5},    {7, 6, 9},    {7, 8, 9},
                            {11, 10, 13}, {11, 12, 13}, {15, 14, 17}, {15, 16, 17},
                            {19, 18, 21}, {19, 20, 21}, {23, 22, 25}, {23, 24, 25}};
    struct Case {
        std::uint8_t kind, row;
        int segment, line;
    } cases[] = {
        {0x40, 120, 0, 0},    // top line
        {0x47, 60, 7, 60},
        {0x4F, 1, 15, 119},   // bottom line, last columns
        {0x5F, 2, 15, 118},   // bit 4 is not part of the segment
        {0x53, 33, 3, 87},
    };
    for (const Case& c : cases) {
        image.ClearImage();
        // The row serves as the base too, so the cases differ in colour and a cell left over from
        // an earlier case would not match.
        const TDataBlock d = ImagePacket(c.kind, c.row, static_cast<std::uint8_t>(c.row));
        Feed(d);
        // Two neighbouring pixels share their red and blue bytes and differ in green: k = 0 reads
        // d[3], d[2], d[5] and k = 1 reads d[3], d[4], d[5]. Six such pairs use up the 24 colour
        // bytes.
        for (int k = 0; k < 12; ++k) {
            const QRgb p = Pixel(12 * c.segment + k, c.line);
            EXPECT_EQ(qRed(p), d[map[k][0]]) << "kind " << int(c.kind) << " k " << k;
            EXPECT_EQ(qGreen(p), d[map[k][1]]) << "kind " << int(c.kind) << " k " << k;
            EXPECT_EQ(qBlue(p), d[map[k][2]]) << "kind " << int(c.kind) << " k " << k;
        }
        // Neighbouring cells of the same line stay black.
        if (c.segment > 0) {
            EXPECT_EQ(Pixel(12 * c.segment - 1, c.line) & 0xFFFFFF, 0u);
        }
        // Segment 15 has no right-hand neighbour, as 12 * 15 + 12 = 192 is one past the last
        // column; segment 0 likewise has none on the left.
        if (c.segment < 15) {
            EXPECT_EQ(Pixel(12 * c.segment + 12, c.line) & 0xFFFFFF, 0u);
        }
        EXPECT_EQ(image.CellStamp(c.row, c.segment), tick);
    }
}

TEST_F(CamImageTest, RowsAbove120AreIgnored)
{
    SetLastSegment(2);
    changes = 0;
    // The deep copy keeps the snapshot independent of the bitmap's memory, so later drawing cannot
    // alter both sides of the comparison.
    const QImage before = ToQImage(image.Bitmap()).copy();
    for (int row : {121, 200, 255})
        Feed(SolidPacket(5, static_cast<std::uint8_t>(row), 0x77));
    EXPECT_EQ(ToQImage(image.Bitmap()), before);
    EXPECT_EQ(changes, 0);
    // The dropped packets named segment 5. Had one of them been remembered, this packet for
    // segment 2 would raise a change.
    Feed(SolidPacket(2, 50, 0x77));   // still segment 2 last: no change
    EXPECT_EQ(changes, 0);
}

TEST_F(CamImageTest, EdgeRowsBackFillIntoStaleCells)
{
    struct Case {
        int row;
        std::vector<int> lines;   // lines that get the cell's colour
        std::vector<int> stamped; // rows whose cell gets the current tick
    } cases[] = {
        {120, {0, 1, 2}, {120, 119, 118}},
        {60, {60, 61, 62}, {60, 59, 58}},
        {1, {119}, {1, 0}},   // row 0 is stamped but lies below the picture
        {0, {}, {0}},
    };
    for (const Case& c : cases) {
        // Clearing resets the stamps to 0, which makes the cells stale again; otherwise the rows
        // stamped by one case would stop the back-fill in the next.
        image.ClearImage();
        Feed(SolidPacket(4, static_cast<std::uint8_t>(c.row), 0x99));
        for (int y = 0; y < 120; ++y) {
            const bool want = std::find(c.lines.begin(), c.lines.end(), y) != c.lines.end();
            ASSERT_EQ(LineValue(4, y), want ? 0x99 : 0) << "row " << c.row << " line " << y;
        }
        for (int r = 0; r <= 120; ++r) {
            const bool want = std::find(c.stamped.begin(), c.stamped.end(), r) != c.stamped.end();
            ASSERT_EQ(image.CellStamp(r, 4), want ? tick : 0u) << "row " << c.row << " stamp " << r;
        }
        // Other segments are untouched.
        EXPECT_EQ(image.CellStamp(c.row, 3), 0u);
        EXPECT_EQ(image.CellStamp(c.row, 5), 0u);
    }
}

TEST_F(CamImageTest, StaleFromSixThousandAndOneMilliseconds)
{
    struct Case {
        std::uint32_t below;    // tick when row 49 was drawn
        std::uint32_t age;      // ms until row 50 arrives
        bool filled;
    } cases[] = {
        {100000, 6000, false},
        {100000, 6001, true},
        {0xFFFFF000u, 6000, false},   // the tick wraps in between
        {0xFFFFF000u, 6001, true},
        {0xFFFFFFFFu, 1, false},
    };
    for (const Case& c : cases) {
        image.ClearImage();
        tick = c.below;
        Feed(SolidPacket(9, 49, 0x11));
        // The sum may wrap: 0xFFFFF000 + 6000 becomes 1904. The unsigned difference to the stamp
        // is still 6000, so the cell must count as fresh.
        tick = c.below + c.age;
        Feed(SolidPacket(9, 50, 0x22));
        EXPECT_EQ(LineValue(9, 70), 0x22);
        EXPECT_EQ(LineValue(9, 71), c.filled ? 0x22 : 0x11) << c.below << "+" << c.age;
        EXPECT_EQ(image.CellStamp(49, 9), c.filled ? tick : c.below);
    }
}

TEST_F(CamImageTest, FreshRowBelowStopsTheBackFill)
{
    // Row 48 is stale, row 49 fresh: only row 50 is drawn.
    tick = 200000;
    Feed(SolidPacket(6, 48, 0x10));
    // 4000 ms stays within the limit, so row 49 finds row 48 fresh and does not renew its stamp.
    // Row 48 can then be stale at the next step while row 49 is not.
    tick += 4000;
    Feed(SolidPacket(6, 49, 0x20));
    tick += 3000;   // 48 is 7000 ms old, 49 3000 ms
    Feed(SolidPacket(6, 50, 0x30));
    EXPECT_EQ(LineValue(6, 70), 0x30);
    EXPECT_EQ(LineValue(6, 71), 0x20);
    EXPECT_EQ(LineValue(6, 72), 0x10);
}

TEST_F(CamImageTest, ArrivalOrders)
{
    // Bottom up: each row finds the row below fresh, so only row 1 fills row 0.
    for (int r = 1; r <= 120; ++r) {
        // One millisecond per row keeps the whole pass at 120 ms, so no cell drawn in it grows
        // stale before the pass ends.
        ++tick;
        Feed(SolidPacket(2, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r)));
        ASSERT_EQ(LineValue(2, 120 - r), r);
        if (r > 1) {
            ASSERT_EQ(LineValue(2, 120 - r + 1), r - 1) << "row " << r << " overwrote the row below";
        }
    }
    // Row 0 gets no packet of its own here; its stamp comes from row 1, which found it never
    // drawn.
    EXPECT_NE(image.CellStamp(0, 2), 0u);

    // Top down into stale cells: every second row fills the two below it.
    image.ClearImage();
    tick = 300000;
    for (int r = 120; r >= 1; --r) {
        ++tick;
        Feed(SolidPacket(3, static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r)));
        const int y = 120 - r;
        ASSERT_EQ(LineValue(3, y), r);
        // Row 120 fills 119 and 118. Row 119 then finds 118 fresh and draws only itself, and row
        // 118 finds 117 stale and fills again, so the rows at an even distance from the top fill.
        const bool fills = (120 - r) % 2 == 0;
        if (r >= 2) {
            // A row that does not fill leaves the line below with the colour of the row above it,
            // r + 1, from the fill one step earlier.
            ASSERT_EQ(LineValue(3, y + 1), fills ? r : r + 1) << "row " << r;
        }
        if (r >= 3) {
            ASSERT_EQ(LineValue(3, y + 2), fills ? r : 0) << "row " << r;
        }
    }
    // Each row's own packet overwrites what was filled in ahead of it, so the finished picture
    // shows no trace of the back-fill.
    for (int r = 1; r <= 120; ++r)
        ASSERT_EQ(LineValue(3, 120 - r), r) << "line of row " << r;
}

TEST_F(CamImageTest, ChangeOnlyWhenTheSegmentChanges)
{
    SetLastSegment(0);
    changes = 0;
    for (int r = 1; r <= 50; ++r)
        Feed(SolidPacket(0, static_cast<std::uint8_t>(r), 1));
    EXPECT_EQ(changes, 0);
    Feed(SolidPacket(1, 5, 1));
    EXPECT_EQ(changes, 1);
    Feed(SolidPacket(1, 6, 1));
    Feed(SolidPacket(1, 121, 1));
    EXPECT_EQ(changes, 1);
    Feed(SolidPacket(0, 121, 1));   // dropped rows never count as a change
    EXPECT_EQ(changes, 1);
    Feed(SolidPacket(15, 7, 1));
    Feed(ImagePacket(0x5F, 8));     // still segment 15
    EXPECT_EQ(changes, 2);

    // Clearing raises OnChange by itself, without any change of segment, which accounts for the
    // third count.
    image.ClearImage();
    EXPECT_EQ(changes, 3);
    EXPECT_EQ(image.CellStamp(7, 15), 0u);
    EXPECT_EQ(Pixel(180, 113) & 0xFFFFFF, 0u);
    Feed(SolidPacket(15, 9, 1));    // ClearImage keeps the last segment
    EXPECT_EQ(changes, 3);
}

TEST_F(CamImageTest, EventsWithoutHandlersAndReplacedHandlers)
{
    image.OnChange().Clear();
    image.OnMessage().Clear();
    // The next packet goes to segment 2, so it is a real change that meets an empty OnChange
    // event.
    SetLastSegment(1);
    Feed(SolidPacket(2, 3, 1));
    Console(ConsolePacket(1, 201, {'x'}));
    image.ClearImage();
    EXPECT_EQ(changes, 0);
    EXPECT_TRUE(messages.empty());

    int other = 0;
    image.OnChange().Set(&other, [&](platform::TObject*) { ++other; });
    Feed(SolidPacket(3, 3, 1));
    EXPECT_EQ(other, 1);
    EXPECT_EQ(changes, 0);
}

TEST_F(CamImageTest, ConsoleTextsByLength)
{
    // 24 characters fill the text part of a packet completely, so the lengths 25 and 31 would
    // reach past its end unless they are cut to 24.
    const std::vector<std::uint8_t> full = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H', 'I', 'J', 'K', 'L',
                                            'M', 'N', 'O', 'P', 'Q', 'R', 'S', 'T', 'U', 'V', 'W', 'X'};
    struct Case {
        std::uint8_t length;
        std::vector<std::uint8_t> text;
        std::string want;
    } cases[] = {
        {0, {'z'}, ""},
        {2, {'h', 'i', 'z'}, "hi"},
        {5, {'a', 0, 'b', 0, 0}, std::string("a\0b\0\0", 5)},   // zero bytes stay
        {3, {0xE4, 0xFF, 0x80}, "\xE4\xFF\x80"},
        {24, full, "ABCDEFGHIJKLMNOPQRSTUVWX"},
        {25, full, "ABCDEFGHIJKLMNOPQRSTUVWX"},   // more than the packet holds
        {31, full, "ABCDEFGHIJKLMNOPQRSTUVWX"},
    };
    // The number goes up with each packet, because a text with the same number as the one before
    // would be dropped as a repeat.
    std::uint8_t seq = 40;
    for (const Case& c : cases) {
        messages.clear();
        Console(ConsolePacket(c.length, seq++, c.text));
        ASSERT_EQ(messages.size(), 1u) << int(c.length);
        EXPECT_EQ(messages[0], c.want) << int(c.length);
    }
}

TEST_F(CamImageTest, RepeatedSequenceNumbersAreDropped)
{
    Console(ConsolePacket(1, 7, {'s'}));   // known last sequence number
    messages.clear();
    // A number is compared just with the one before it, not by order: 0 passes after 1, and 1
    // passes again after 0. The second text of a repeated pair, "b" or "e", is dropped.
    const struct {
        std::uint8_t seq;
        const char* text;
    } stream[] = {{1, "a"}, {1, "b"}, {0, "c"}, {1, "d"}, {1, "e"}, {255, "f"}, {0, "g"}};
    for (const auto& p : stream)
        Console(ConsolePacket(1, p.seq, {std::uint8_t(p.text[0])}));
    EXPECT_EQ(messages, (std::vector<std::string> {"a", "c", "d", "f", "g"}));
    // Image packets do not touch the console sequence.
    Feed(SolidPacket(1, 1, 1));
    // The last text had number 0, so this one is still a repeat although an image packet came in
    // between; the count stays at five.
    Console(ConsolePacket(1, 0, {'h'}));
    EXPECT_EQ(messages.size(), 5u);
}

TEST_F(CamImageTest, DataFilterBinding)
{
    TOCDataFilter first;
    TOCDataFilter second;
    image.SetDataFilter(&first);
    EXPECT_EQ(image.DataFilter(), &first);
    EXPECT_TRUE(first.OnImageData().IsBoundTo(&image));
    EXPECT_TRUE(first.OnConsoleData().IsBoundTo(&image));

    SetLastSegment(0);
    changes = 0;
    // Raising the filter's own events shows that the bindings lead into the image, without any
    // bytes having to be framed.
    first.OnImageData()(&first, SolidPacket(8, 30, 0x55), kPacket);
    EXPECT_EQ(LineValue(8, 90), 0x55);
    EXPECT_EQ(changes, 1);
    first.OnConsoleData()(&first, ConsolePacket(2, 99, {'o', 'k'}), kPacket);
    EXPECT_EQ(messages, std::vector<std::string> {"ok"});

    // Changing the filter has to release both events of the old one, or the image would go on
    // taking packets from two sources.
    image.SetDataFilter(&second);
    EXPECT_FALSE(first.OnImageData().Assigned());
    EXPECT_FALSE(first.OnConsoleData().Assigned());
    EXPECT_TRUE(second.OnImageData().IsBoundTo(&image));

    // The image is a fixture member and outlives the two local filters, so it is detached before
    // they go out of scope.
    image.SetDataFilter(nullptr);
    EXPECT_EQ(image.DataFilter(), nullptr);
    EXPECT_FALSE(second.OnImageData().Assigned());
    EXPECT_FALSE(second.OnConsoleData().Assigned());
}

TEST(CamImageLifetime, DestroyedImageLeavesTheFilterUnbound)
{
    TOCDataFilter filter;
    {
        TOCCamImage image;
        image.SetDataFilter(&filter);
    }
    // The filter outlives the image here; a binding left behind would call into a destroyed object
    // at the next packet.
    EXPECT_FALSE(filter.OnImageData().Assigned());
    EXPECT_FALSE(filter.OnConsoleData().Assigned());
    // A filter that goes first is not touched by the image afterwards.
    auto* gone = new TOCDataFilter;
    TOCCamImage image;
    image.SetDataFilter(gone);
    delete gone;
    EXPECT_EQ(image.DataFilter(), nullptr);
    // Binding a new filter first releases the old one, so the image must already have forgotten
    // the deleted filter at this point.
    image.SetDataFilter(&filter);
    EXPECT_TRUE(filter.OnImageData().IsBoundTo(&image));
}

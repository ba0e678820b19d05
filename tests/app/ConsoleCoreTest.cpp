// The console's screen without a window: what it asks of the window side
// (row draws, one-line scrolls, beeps, a full redraw) and its text as the
// Win32 terminal reports it.
#include "app/ConsoleCore.h"

#include <gtest/gtest.h>

namespace {

// Counts what the screen asks of its window, so the hooks can be checked without one. Unfocused,
// and with a fixed end line time, it gives the same results on each run.
class TRecordingScreen : public TConsoleScreen {
public:
    // Rows of 10 in a height of (lastRow + 1) * 10: for 3 the height is 40, which gives rows 0 to
    // 3.
    explicit TRecordingScreen(int lastRow) { SetMetrics(10, (lastRow + 1) * 10); }
    std::vector<int> drawn;
    int scrolls = 0, redraws = 0, beeps = 0;

protected:
    void DrawRow(int row) override { drawn.push_back(row); }
    void ScrollOneLine() override { ++scrolls; }
    void Redraw() override { ++redraws; }
    void Beep() override { ++beeps; }
    void HideCursor() override {}
    void ShowCursor() override {}
    bool Focused() const override { return false; }
    std::string EndLineTime() const override { return "1.1.2027 12:00:00"; }
};

// Screen rows have a fixed width, filled with blanks. The text must not be longer than width.
std::string Row(const std::string& text, int width = TConsoleScreen::TextLineWidth)
{
    return text + std::string(width - text.size(), ' ');
}

TEST(ConsoleCoreTest, WindowHooksAndText)
{
    struct TCase {
        const char* name;
        std::string input;
        int lastRow;
        std::string text;
        int scrolls, beeps;
    };
    // In the last case rows 0 and 1 take \"1\" and \"2\"; the line feeds before \"3\" and \"4\"
    // each need a new row, hence two scrolls.
    const TCase cases[] = {
        {"one line", "abc", 3, Row("abc"), 0, 0},
        {"BEL beeps and places nothing", "a\ab", 3, Row("ab"), 0, 1},
        {"LF keeps the column", "a\nb", 3, Row("a") + "\r\n" + Row(" b"), 0, 0},
        {"the last row scrolls one line per new row", "1\r\n2\r\n3\r\n4", 1, Row("3") + "\r\n" + Row("4"), 2, 0},
    };
    for (const TCase& c : cases) {
        TRecordingScreen s(c.lastRow);
        s.Write(c.input);
        EXPECT_EQ(s.Text(), c.text) << c.name;
        EXPECT_EQ(s.scrolls, c.scrolls) << c.name;
        EXPECT_EQ(s.beeps, c.beeps) << c.name;
        // Fatal, as back() needs an element.
        ASSERT_FALSE(s.drawn.empty()) << c.name;
        EXPECT_EQ(s.drawn.back(), s.CursorY()) << c.name << ": the cursor row is drawn last";
    }
}

TEST(ConsoleCoreTest, ClearAndHexModeRedrawTheWholeScreen)
{
    TRecordingScreen s(3);
    s.Write("x\n");
    s.ClearScreen();
    EXPECT_EQ(s.redraws, 1);
    EXPECT_EQ(s.Text(), Row(""));
    s.SetHexMode(true);
    // The counter runs on from the clearing above, so 2 means one redraw for the mode change.
    EXPECT_EQ(s.redraws, 2);
    s.Write("A");
    EXPECT_EQ(s.Text(), Row("41", TConsoleScreen::HexLineWidth) + "A");
}

} // namespace

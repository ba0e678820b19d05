/*
 * Runs the Qt terminal inside a shown host window and checks its rows, cursor, painting, caret,
 * typing and log file. Text enters through Write or typed keys; the tests then compare Lines(),
 * with CursorX counted from 1 and CursorY from 0. Rows are padded to a fixed width: 80 in text
 * mode, and in hex mode 49 columns of dump followed by one character per byte. The widget's height
 * and font decide how many rows fit, and a new line beyond them pushes rows off the top. With a
 * log open those rows go to the file, and clearing or closing writes the ones still on screen.
 */
#include "app/Console.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <regex>
#include <sstream>

namespace {

// The expected form of a screen row. s must not be longer than width, because the difference is
// unsigned.
std::string Pad(const std::string& s, std::size_t width = 80)
{
    return s + std::string(width - s.size(), ' ');
}

// Splits a log at CR LF; binary mode keeps both bytes as written. A file that cannot be opened
// reads as empty and gives no lines.
std::vector<std::string> ReadLines(const std::string& path, std::string* raw = nullptr)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string all = ss.str();
    if (raw)
        *raw = all;
    std::vector<std::string> lines;
    std::size_t start = 0;
    // start ends up just behind the last CR LF. For \"a\\r\\nb\" that is 3 of 4 bytes, so the
    // check after the loop reports the unfinished line.
    for (std::size_t pos; (pos = all.find("\r\n", start)) != std::string::npos; start = pos + 2)
        lines.push_back(all.substr(start, pos - start));
    EXPECT_EQ(start, all.size()) << "every line ends with CR LF";
    return lines;
}

// A shown host window with the terminal inside; rows sets the terminal's height.
class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_unique<QWidget>();
        host->resize(800, 600);
        // Created before the host is shown, so it becomes visible along with it. The host owns it
        // as its child; the fixture's pointer only refers to it.
        console = new TOCConsole(host.get());
        host->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
        SetRows(20);
    }

    // Height for `rows` rows (LastRow = rows - 1), a few pixels to spare.
    void SetRows(int rows)
    {
        // The half row to spare disappears in the division by the line height. Even for one row
        // the terminal keeps a last row of 1, which the check allows for.
        console->resize(700, rows * console->LineHeight() + console->LineHeight() / 2);
        ASSERT_EQ(console->LastRow(), std::max(1, rows - 1));
    }

    std::unique_ptr<QWidget> host;
    TOCConsole* console = nullptr;
};

TEST_F(ConsoleTest, FreshTerminal)
{
    EXPECT_EQ(console->parentWidget(), host.get());
    // An empty screen is one blank row, not an empty list.
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("")});
    EXPECT_EQ(console->CursorX(), 1);
    EXPECT_EQ(console->CursorY(), 0);
    EXPECT_TRUE(console->Active());
    EXPECT_FALSE(console->Echo() || console->HexMode() || console->CRtoCRLF() || console->AutoLF());
    EXPECT_FALSE(console->Log().IsOpen);
    EXPECT_EQ(console->palette().color(QPalette::Window), QColor(0, 0, 128));
    EXPECT_EQ(console->palette().color(QPalette::WindowText), QColor(Qt::white));
    // The set-up installs a metric-compatible stand-in for Courier New.
    EXPECT_EQ(QFontInfo(console->font()).family(), QStringLiteral("Liberation Mono"));
    EXPECT_EQ(QFontInfo(console->font()).pointSize(), 10);
    EXPECT_EQ(console->LineHeight(), QFontMetrics(console->font()).height());

    // A second terminal, because SetUp has already resized the first and the initial size can no
    // longer be seen there.
    TOCConsole fresh(host.get());
    EXPECT_EQ(fresh.size(), QSize(185, 41));
    EXPECT_EQ(fresh.LastRow(), std::max(1, 41 / fresh.LineHeight() - 1));
    EXPECT_THROW(TOCConsole{nullptr}, std::invalid_argument);
}

// One input and the screen it must leave: x counts columns from 1, y rows from 0.
struct ScreenCase {
    const char* name;
    bool crToCrLf;
    std::string input;
    std::vector<std::string> rows;   // padded to 80
    int x, y;
};

TEST_F(ConsoleTest, TextModeScreen)
{
    const std::string eighty(80, 'x');
    // Backspace erases: after \"ABC\" two of them remove C and B, so X gives \"AX\". With CRtoCRLF
    // on, CR and LF each start a row; 80 characters, which wrap at once, followed by CR LF thus
    // end on row 3.
    const ScreenCase cases[] = {
        {"two letters", false, "AB", {"AB"}, 3, 0},
        {"backspaces", false, "ABC\b\bX", {"AX"}, 3, 0},
        {"backspace at column 1", false, "\bA\b\b", {""}, 1, 0},
        {"CR without LF", false, "ABC\rX", {"XBC"}, 2, 0},
        {"CR LF, CRtoCRLF off", false, "A\r\nB", {"A", "B"}, 2, 1},
        {"CR LF, CRtoCRLF on", true, "A\r\nB", {"A", "", "B"}, 2, 2},
        {"CR alone, CRtoCRLF on", true, "AB\r", {"AB", ""}, 1, 1},
        {"LF keeps the column", false, "AB\nC", {"AB", "  C"}, 4, 1},
        {"80 characters wrap at once", false, eighty, {eighty, ""}, 1, 1},
        {"80 characters then CR LF", true, eighty + "\r\n", {eighty, "", "", ""}, 1, 3},
        {"wrap continues on the next row", false, eighty + "yz", {eighty, "yz"}, 3, 1},
        {"control codes are placed", false, "\tA\x0b\x01\x1b", {"\tA\x0b\x01\x1b"}, 6, 0},
        {"Latin-1 bytes are placed", false, "\xe4\xff", {"\xe4\xff"}, 3, 0},
        {"BEL places nothing", false, "A\aB", {"AB"}, 3, 0},
        {"FF clears", true, "AB\r\nCD\fE", {"E"}, 2, 0},
        {"empty write", false, "", {""}, 1, 0},
    };
    for (const ScreenCase& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one terminal, so rows, cursor and the CR option are set anew before
        // each.
        console->ClearScreen();
        console->SetCRtoCRLF(c.crToCrLf);
        console->Write(c.input);
        std::vector<std::string> expected;
        for (const std::string& r : c.rows)
            expected.push_back(Pad(r));
        EXPECT_EQ(console->Lines(), expected);
        EXPECT_EQ(console->CursorX(), c.x);
        EXPECT_EQ(console->CursorY(), c.y);
    }
}

TEST_F(ConsoleTest, WritesAccumulateAndInactiveDropsText)
{
    console->Write("AB");
    console->Write("\n");
    console->Write("C");
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("AB"), Pad("  C")}));
    console->SetActive(false);
    // Were they not dropped, the line feed would add a row and the form feed clear the screen. The
    // column stays at 4, from \"C\" written at column 3.
    console->Write("XYZ\n\f");
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("AB"), Pad("  C")}));
    EXPECT_EQ(console->CursorX(), 4);
}

TEST_F(ConsoleTest, ScrollsAtLastRowWithoutScrollBack)
{
    SetRows(4);
    console->SetCRtoCRLF(true);
    console->Write("L0\rL1\rL2\rL3");
    EXPECT_EQ(console->CursorY(), 3);
    // Four rows are full, so each of the two new lines pushes one off the top: L0, then L1.
    console->Write("\rL4\rL5");
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("L2"), Pad("L3"), Pad("L4"), Pad("L5")}));
    EXPECT_EQ(console->CursorY(), 3);
    EXPECT_EQ(console->CursorX(), 3);

    // A smaller window keeps its rows until the next new line, which then
    // scrolls as often as needed.
    SetRows(2);
    EXPECT_EQ(console->Lines().size(), 4u);
    // The new line would make five rows where two fit, so three leave at once and L5 moves up to
    // row 0.
    console->Write("\rL6");
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("L5"), Pad("L6")}));
    EXPECT_EQ(console->CursorY(), 1);
}

TEST_F(ConsoleTest, SizeSetWhileHiddenCountsForTheNextLine)
{
    host->hide();
    console->resize(700, 3 * console->LineHeight());   // the resize event waits for the next show
    console->SetCRtoCRLF(true);
    console->Write("a\rb\rc\rd");
    // No resize event has arrived, so the height must be looked up when writing. Three rows fit,
    // and the fourth line pushes out \"a\".
    EXPECT_EQ(console->LastRow(), 2);
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("b"), Pad("c"), Pad("d")}));
}

TEST_F(ConsoleTest, WindowWithRoomForLessThanTwoRows)
{
    // None of these heights holds two rows, yet the last row never falls below 1, so the terminal
    // always has two rows to work with.
    for (int height : {0, 1, console->LineHeight() + 1}) {
        SCOPED_TRACE(height);
        console->resize(300, height);
        EXPECT_EQ(console->LastRow(), 1);
    }
    console->SetCRtoCRLF(true);
    console->Write("a\rb\rc\rd");
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("c"), Pad("d")}));
    EXPECT_EQ(console->CursorY(), 1);
}

TEST_F(ConsoleTest, MetricsFollowTheFont)
{
    const int before = console->LineHeight();
    QFont big = console->font();
    big.setPointSize(20);
    // Changing the font must renew both the line height and, with the widget's height unchanged,
    // the number of rows that fit.
    console->setFont(big);
    EXPECT_EQ(console->LineHeight(), QFontMetrics(big).height());
    EXPECT_GT(console->LineHeight(), before);
    EXPECT_EQ(console->LastRow(), std::max(1, console->height() / console->LineHeight() - 1));
}

TEST_F(ConsoleTest, HexRows)
{
    console->SetHexMode(true);
    ASSERT_TRUE(console->HexMode());
    console->Write("Hi\r");
    // A byte takes three columns, so 16 of them need 48, and one more blank gives 49 before the
    // characters. CR is dumped as 0D and shown as a dot; three bytes put the cursor at 1 + 3 * 3 =
    // 10.
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("48 69 0D", 49) + "Hi."});
    EXPECT_EQ(console->CursorX(), 10);

    console->ClearScreen();
    std::string bytes;
    // Includes BEL, LF, FF, CR and backspace, which would act on the screen in text mode. Here
    // codes below 0x20 become dots, while 0x7F and above are kept as they are.
    for (int b : {0x00, 0x07, 0x0A, 0x0C, 0x0D, 0x1F, 0x20, 0x41, 0x7F, 0x80, 0xC4, 0xFF, 0x08, 0x31, 0x32, 0x33})
        bytes.push_back(char(b));
    console->Write(bytes);   // 16 bytes fill the row; control codes are only dumped
    const std::string row0 = "00 07 0A 0C 0D 1F 20 41 7F 80 C4 FF 08 31 32 33  ......\x20\x41\x7f\x80\xc4\xff.123";
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{row0, Pad("", 49)}));
    // The row wraps as soon as the 16th byte is placed, so a blank second row exists before the
    // 17th arrives.
    EXPECT_EQ(console->CursorX(), 1);
    EXPECT_EQ(console->CursorY(), 1);
    console->Write("Z");   // the 17th byte
    EXPECT_EQ(console->Lines()[1], Pad("5A", 49) + "Z");
    EXPECT_EQ(console->CursorX(), 4);
}

TEST_F(ConsoleTest, SwitchingModesClears)
{
    console->Write("AB");
    console->SetHexMode(true);
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("", 49)});
    console->Write("A");
    // Setting the mode it already has must keep the contents; only a real change clears.
    console->SetHexMode(true);   // no change, no clearing
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("41", 49) + "A"});
    console->SetHexMode(false);
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("")});
    EXPECT_EQ(console->CursorX(), 1);
    console->SetHexMode(true);   // also from an empty screen
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("", 49)});
}

// Any bytes, in any mode and window size, keep the screen well-formed.
TEST_F(ConsoleTest, RandomBytesKeepTheScreenConsistent)
{
    // A fixed seed gives the same bytes on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        // Round 0 already switches, so the first 50 rounds run in hex mode and the modes then
        // alternate.
        if (round % 50 == 0)
            console->SetHexMode(!console->HexMode());
        if (round % 37 == 0)
            console->resize(300, int(rng() % 100));
        console->SetCRtoCRLF(rng() % 2);
        std::string bytes(rng() % 120, '\0');
        for (char& b : bytes)
            b = char(rng() % 4 ? rng() % 32 : rng() % 256);   // mostly control codes
        console->Write(bytes);
        const auto& lines = console->Lines();
        ASSERT_EQ(console->CursorY(), int(lines.size()) - 1);
        ASSERT_LE(int(lines.size()), std::max(console->LastRow() + 1, 2) + 1);
        for (const std::string& l : lines) {
            // 49 columns of dump and at most 16 characters make 65.
            if (console->HexMode())
                ASSERT_TRUE(l.size() >= 49 && l.size() <= 65) << l.size();
            else
                ASSERT_EQ(l.size(), 80u);
        }
        // The cursor stands at the start of a byte's three columns: 1, 4, up to 1 + 15 * 3 = 46.
        // In text mode column 80 is the highest, as the 80th character wraps at once.
        if (console->HexMode())
            ASSERT_TRUE(console->CursorX() >= 1 && console->CursorX() <= 46 && console->CursorX() % 3 == 1);
        else
            ASSERT_TRUE(console->CursorX() >= 1 && console->CursorX() <= 80);
    }
}

TEST_F(ConsoleTest, OneDrawPerChangedLine)
{
    // Only counts; returning false lets the paint event go on to the terminal.
    struct PaintCounter : QObject {
        int count = 0;
        bool eventFilter(QObject*, QEvent* e) override
        {
            count += e->type() == QEvent::Paint;
            return false;
        }
    } counter;
    // Paints still pending from the set-up are delivered before the counter is installed.
    QCoreApplication::processEvents();
    console->installEventFilter(&counter);
    console->Write("a message of some forty characters length");
    // The event loop has not run since Write, so the paint must have happened inside it, once for
    // the row and not once per character.
    EXPECT_EQ(counter.count, 1);
    counter.count = 0;
    console->Write("\rone\ntwo\nthree");
    EXPECT_EQ(counter.count, 3);
    // CR returns to column 1, but each LF keeps the column: \"two\" starts after 3 blanks and
    // \"three\" after 6.
    EXPECT_EQ(console->Lines()[2], Pad("      three"));
}

TEST_F(ConsoleTest, CaretOnlyWhileFocusedInTextMode)
{
    // A widget has the keyboard focus only while its window is active, so the focus checks below
    // depend on this.
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    console->clearFocus();   // activation may have focused it already
    EXPECT_FALSE(console->CaretVisible());
    console->setFocus();
    ASSERT_TRUE(console->hasFocus());
    EXPECT_TRUE(console->CaretVisible());
    console->Write("abc");
    EXPECT_TRUE(console->CaretVisible());
    console->SetHexMode(true);
    EXPECT_FALSE(console->CaretVisible());
    console->ClearScreen();   // one hide, one show: stays hidden
    console->Write("\x01");
    EXPECT_FALSE(console->CaretVisible());
    // The focus was never lost, so leaving hex mode must bring the caret back by itself.
    console->SetHexMode(false);
    EXPECT_TRUE(console->CaretVisible());
    console->clearFocus();
    EXPECT_FALSE(console->CaretVisible());
    console->SetHexMode(true);
    console->setFocus();   // focus arriving in hex mode shows no caret
    EXPECT_FALSE(console->CaretVisible());
}

TEST_F(ConsoleTest, TypingWithEchoAndAutoLF)
{
    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host.get()));
    std::string seen;
    // The handler sees each character before the checks below, including the LF that AutoLF adds
    // after Return, so \"\\r\\n\" appears in seen for one key.
    console->OnKeyPress().Set(this, [&](QObject* sender, char& key) {
        EXPECT_EQ(sender, console);
        seen.push_back(key);
    });
    QTest::mouseClick(console, Qt::LeftButton);
    EXPECT_TRUE(console->hasFocus());

    QTest::keyClicks(console, "ab");
    EXPECT_EQ(seen, "ab");
    EXPECT_EQ(console->Lines()[0], Pad(""));   // no echo
    console->SetEcho(true);
    console->SetAutoLF(true);
    QTest::keyClicks(console, "cd");
    QTest::keyClick(console, Qt::Key_Return);
    QTest::keyClick(console, Qt::Key_Left);   // wanted, but types nothing
    QTest::keyClicks(console, "e");
    EXPECT_EQ(seen, "abcd\r\ne");
    // CRtoCRLF is off here: the echoed CR goes back to column 1 and the added LF moves down, which
    // puts \"e\" at the start of row 1.
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("cd"), Pad("e")}));
}

class ConsoleLogTest : public ConsoleTest {
protected:
    QTemporaryDir dir;
    std::string Path(const char* name) const { return (dir.path() + '/' + name).toStdString(); }
};

TEST_F(ConsoleLogTest, LinesLeavingTheScreenAndTheEndLine)
{
    SetRows(3);
    console->SetCRtoCRLF(true);
    const std::string path = Path("console.log");
    {
        // Closed at the end of its block, before the log opens the same path; its line must be
        // gone afterwards.
        std::ofstream old(path);
        old << "older contents\n";
    }
    console->OpenLog(path);
    EXPECT_TRUE(console->Log().IsOpen);
    EXPECT_EQ(console->Log().FileName, path);
    console->Write("L0\rL1\rL2\rL3\rL4");   // L0 and L1 leave the screen
    console->ClearScreen();                  // L2..L4 are flushed
    console->Write("last");
    console->CloseLog();                     // the screen, then the end line
    EXPECT_FALSE(console->Log().IsOpen);
    console->CloseLog();                     // no effect when closed

    const auto lines = ReadLines(path);
    // Two rows that scrolled off, three flushed by the clearing, \"last\" from the closing, and
    // the end line: 7. A row written when it left the screen must not be written again.
    ASSERT_EQ(lines.size(), 7u);
    const std::vector<std::string> body(lines.begin(), lines.end() - 1);
    EXPECT_EQ(body, (std::vector<std::string>{Pad("L0"), Pad("L1"), Pad("L2"), Pad("L3"), Pad("L4"), Pad("last")}));
    // The date's form follows the locale, so the pattern asks only for some text and a time of
    // day.
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("--- Ende der Aufzeichnung: \\S.*\\d\\d:\\d\\d:\\d\\d ---")))
        << lines.back();
}

TEST_F(ConsoleLogTest, EndLineInTheLocalesDateAndTimeFormat)
{
    struct Case {
        const char* locale;
        const char* line;   // the end line as a pattern
    };
    const Case cases[] = {
        {"en_US", R"(--- Ende der Aufzeichnung: \d{1,2}/\d{1,2}/\d\d \d{1,2}:\d\d:\d\d [AP]M ---)"},
        {"de_DE", R"(--- Ende der Aufzeichnung: \d\d\.\d\d\.\d\d \d\d:\d\d:\d\d ---)"},
    };
    // A default-constructed QLocale is the current default. It is kept because setDefault applies
    // to the whole process.
    const QLocale previous;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(c.locale)));
        const std::string path = Path("end.log");
        console->OpenLog(path);
        console->CloseLog();
        const auto lines = ReadLines(path);
        ASSERT_FALSE(lines.empty());
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex(c.line))) << lines.back();
    }
    QLocale::setDefault(previous);
}

TEST_F(ConsoleLogTest, HexLinesAndClosingOnDestruction)
{
    const std::string path = Path("hex.log");
    {
        // Nobody closes this log: the destructor at the end of the block must write the remaining
        // row and the end line before the file is read.
        TOCConsole local(host.get());
        local.SetHexMode(true);
        local.OpenLog(path);
        local.Write("Hi");
    }
    const auto lines = ReadLines(path);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], Pad("48 69", 49) + "Hi");
    EXPECT_EQ(lines[1].rfind("--- Ende der Aufzeichnung: ", 0), 0u);
}

TEST_F(ConsoleLogTest, ReopeningReplacesAndClosesThePrevious)
{
    const std::string first = Path("first.log"), second = Path("second.log");
    console->OpenLog(first);
    console->Write("one");
    // Opening another log finishes the first as CloseLog would, with the row on screen and an end
    // line, hence two lines in it.
    console->OpenLog(second);
    EXPECT_EQ(console->Log().FileName, second);
    const auto a = ReadLines(first);
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[0], Pad("one"));
    console->CloseLog();
    console->OpenLog(second);   // replaced, not appended
    console->CloseLog();
    // The row still on screen and one end line. Appending to the earlier log would give four
    // lines.
    EXPECT_EQ(ReadLines(second).size(), 2u);
}

TEST_F(ConsoleLogTest, FailuresRaiseWithAClearMessage)
{
    // Caught by hand, not with EXPECT_THROW, because the message must name the path.
    try {
        console->OpenLog(Path("missing-dir/x.log"));
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("missing-dir/x.log"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(console->Log().IsOpen);

    // /dev/full takes the open and fails every write.
    if (!QFile::exists(QStringLiteral("/dev/full")))
        GTEST_SKIP() << "no /dev/full";
    SetRows(2);
    console->SetCRtoCRLF(true);
    console->OpenLog("/dev/full");
    // Both rows fit, so nothing has been sent to the log yet and this write succeeds.
    console->Write("a\rb");
    try {
        // The first new line pushes \"a\" into the log, where writing fails. The error must come
        // only after the rest of the text is on screen.
        console->Write("\rc\rd");
        FAIL() << "no error";
    } catch (const EInOutError& e) {
        EXPECT_NE(std::string(e.what()).find("/dev/full"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("No space"), std::string::npos) << e.what();
    }
    // The broken log is closed; the screen took the whole text and goes on.
    EXPECT_FALSE(console->Log().IsOpen);
    EXPECT_EQ(console->Lines(), (std::vector<std::string>{Pad("c"), Pad("d")}));
    EXPECT_EQ(console->CursorY(), 1);
    // Pushes another row off the top; with the log closed there is nothing left to fail.
    EXPECT_NO_THROW(console->Write("\re"));
    EXPECT_EQ(console->Lines()[1], Pad("e"));

    console->OpenLog("/dev/full");
    // Clearing flushes the rows to the log and fails there, but the screen must still end up
    // blank. The log is closed by that failure and is opened again for the next check.
    EXPECT_THROW(console->ClearScreen(), EInOutError);
    EXPECT_EQ(console->Lines(), std::vector<std::string>{Pad("")});
    console->OpenLog("/dev/full");
    // The failing close must raise and still leave the log closed.
    EXPECT_THROW(console->CloseLog(), EInOutError);
    EXPECT_FALSE(console->Log().IsOpen);
}

} // namespace

// The command line both pixwell-capture programs (Linux, Windows) read.
#include "tools/pixwell-capture/CaptureOptions.h"

#include <gtest/gtest.h>

namespace {

// Checks how the command line becomes capture options, and how a name pattern becomes a file name.
// ParseCaptureOptions either fills the options or returns nothing and sets the message, so the
// table loop splits on whether a case expects an error. The other tests cover what --send implies
// for taking pictures, and how placeholders and file extensions are read.
struct ParseCase {
    std::vector<std::string> args;
    std::string error;   // part of the message; empty: parses
    // Refused cases put zeros here; they are not compared.
    int slot, band, count;
    double timeout;
    std::string pattern;
};

TEST(CaptureOptions, FormsOfTheCommandLine)
{
    const std::string def = DefaultNamePattern;
    // A series needs a number in its name, so --count 3 turns pic.png into pic-%n.png. The long
    // --send case has 20 digits and 6 escapes, 26 bytes once decoded.
    const ParseCase cases[] = {
        {{}, "", 1, 1, 1, 5, def},
        {{"--port", "3", "--band=16", "--timeout", " 2.5 "}, "", 3, 16, 1, 2.5, def},
        {{"-o", "a.bmp"}, "", 1, 1, 1, 5, "a.bmp"},
        {{"-oa.jpg"}, "", 1, 1, 1, 5, "a.jpg"},
        {{"--output=b.png", "--band", "2", "--band", "4"}, "", 1, 4, 1, 5, "b.png"},   // the last value counts
        {{"--count", "3", "pic.png"}, "", 1, 1, 3, 5, "pic-%n.png"},
        {{"--count", "2", "dir.x/pic"}, "the name must end in", 0, 0, 0, 0, ""},
        {{"--count", "2", "p%03n.png"}, "", 1, 1, 2, 5, "p%03n.png"},
        {{"--", "-x.png"}, "", 1, 1, 1, 5, "-x.png"},
        {{"--band", "--count"}, "is not a band", 0, 0, 0, 0, ""},   // a value is whatever follows
        {{"-x"}, "unknown option -x", 0, 0, 0, 0, ""},
        {{"-hx"}, "unknown option -x", 0, 0, 0, 0, ""},
        {{"--help=1"}, "unexpected value after --help", 0, 0, 0, 0, ""},
        {{"--timeout"}, "--timeout needs a value", 0, 0, 0, 0, ""},
        {{"--timeout", "1,5"}, "seconds above 0", 0, 0, 0, 0, ""},
        {{"--timeout", "nan"}, "seconds above 0", 0, 0, 0, 0, ""},
        {{"--interval", "604801"}, "seconds", 0, 0, 0, 0, ""},
        {{"--port", "0"}, "slot 1..8", 0, 0, 0, 0, ""},
        {{"--count", "1000001"}, "count 1..1000000", 0, 0, 0, 0, ""},
        {{"--send", "\xC3\xA4"}, "", 1, 1, 1, 5, def},         // ä is Latin-1
        {{"--send", "\xC4\x80"}, "(U+0100) is not printable Latin-1", 0, 0, 0, 0, ""},
        {{"--send", "\xFF"}, "not UTF-8", 0, 0, 0, 0, ""},
        {{"--send", "#256"}, "#256 at character 1 is not a byte", 0, 0, 0, 0, ""},
        {{"--send", "12345678901234567890#001#002#003#004#005#006"}, "the text is 26 bytes", 0, 0, 0, 0, ""},
        {{""}, "the output name is empty", 0, 0, 0, 0, ""},
        {{"a%"}, "unknown placeholder \"%\"", 0, 0, 0, 0, ""},
    };
    for (const ParseCase& c : cases) {
        // Each argument is bracketed so an empty one, or blanks inside one, can be seen in a
        // failure message.
        std::string joined;
        for (const auto& a : c.args)
            joined += "[" + a + "]";
        SCOPED_TRACE(joined);
        std::string error;
        const auto o = ParseCaptureOptions(c.args, error);
        if (!c.error.empty()) {
            EXPECT_FALSE(o);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // A refused case has no options to look at, so the checks below must be skipped.
            continue;
        }
        ASSERT_TRUE(o) << error;
        EXPECT_EQ(o->slot, c.slot);
        EXPECT_EQ(o->band, c.band);
        EXPECT_EQ(o->count, c.count);
        EXPECT_DOUBLE_EQ(o->timeoutSec, c.timeout);
        EXPECT_EQ(o->pattern, c.pattern);
    }
}

TEST(CaptureOptions, SendAloneTakesNoPictureAndKeepsItsBytes)
{
    std::string error;
    // The escape stays as typed, five characters for A#001, while the UTF-8 pair C3 BF becomes the
    // single character U+00FF.
    auto o = ParseCaptureOptions({"--send", "A#001\xC3\xBF"}, error);
    ASSERT_TRUE(o) << error;
    EXPECT_FALSE(o->takePictures);
    EXPECT_EQ(*o->sendText, std::u16string(u"A#001\u00FF"));
    // The count equals the default, yet naming it is enough to ask for a picture beside the text.
    o = ParseCaptureOptions({"--send", "x", "--count", "1"}, error);
    ASSERT_TRUE(o);
    EXPECT_TRUE(o->takePictures);
}

TEST(CaptureOptions, NamePatterns)
{
    std::tm when {};
    // std::tm counts years from 1900 and months from 0, so month 0 prints as 01.
    when.tm_year = 2026 - 1900;
    when.tm_mon = 0;
    when.tm_mday = 2;
    when.tm_hour = 3;
    when.tm_min = 4;
    when.tm_sec = 5;
    // A width pads with zeros with or without a leading 0, and only %n takes one. "%%" is consumed
    // as a pair, so "p%%n" leaves a literal "%n".
    const struct {
        const char* pattern;
        int number;
        const char* out;   // nullptr: refused
    } cases[] = {
        {"p-%Y%m%d-%H%M%S.png", 1, "p-20260102-030405.png"},
        {"p%n.bmp", 12, "p12.bmp"},
        {"p%4n.bmp", 12, "p0012.bmp"},
        {"p%04n.bmp", 12, "p0012.bmp"},
        {"100%%.png", 1, "100%.png"},
        {"p%%n.png", 1, "p%n.png"},
        {"p%2Y.png", 1, nullptr},
        {"p%q.png", 1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::string error;
        const std::string out = ExpandNamePattern(c.pattern, c.number, when, &error);
        if (c.out)
            EXPECT_EQ(out, c.out);
        else
            EXPECT_TRUE(out.empty() && !error.empty());
    }
    EXPECT_TRUE(PatternHasNumber("a%3n"));
    EXPECT_FALSE(PatternHasNumber("a%%n"));
    EXPECT_EQ(PictureFormatOf("x.JPEG"), "jpg");
    // Only the last path component counts, after either kind of slash, so a dot in a folder name
    // is no extension.
    EXPECT_EQ(PictureFormatOf("dir.png/x"), "");
    EXPECT_EQ(PictureFormatOf("C:\\dir.bmp\\x.Bmp"), "bmp");
}

} // namespace

// The one rule for texts the host programs hand the camera.
#include "tools/host/CameraText.h"

#include <gtest/gtest.h>

namespace {

using P = TCameraText::TProblem;

// Pins what CheckCameraText and its UTF-8 variant make of a text: bytes ready for the wire, or a
// problem with a reason. A table of cases goes through one loop that checks both outcomes. In the
// text, '#' with up to three digits stands for one byte, so the limit of 25 counts bytes after
// decoding, not characters typed.
TEST(CameraText, WholeTextsPassAndTheRestIsRefusedWithTheReason)
{
    // "#0651" shows the digit limit: 065 gives 'A' and the 1 stays text. A '#' with no digit after
    // it becomes a zero byte.
    const struct {
        QString text;
        P problem;
        QByteArray bytes;   // on the wire, when it passes
        const char* says;   // in the reason, when refused
    } cases[] = {
        {"Hello", P::None, "Hello", ""},
        {" hi ", P::None, " hi ", ""},   // blanks are sent, not trimmed
        {QString::fromUtf8("caf\u00E9 \u00A0\u00FF"), P::None, "caf\xE9 \xA0\xFF", ""},
        {"Hi#13#10", P::None, "Hi\r\n", ""},
        {"#0#255", P::None, QByteArray("\0\xFF", 2), ""},
        {"#35", P::None, "#", ""},
        // What else '#' means is the control's own notation.
        {"a#b", P::None, QByteArray("a\0b", 3), ""},
        {"#", P::None, QByteArray(1, '\0'), ""},
        {"#2555", P::None, "\xFF" "5", ""},
        {"#0651", P::None, "A1", ""},
        {QString(25, 'A'), P::None, QByteArray(25, 'A'), ""},
        {QString("#13").repeated(25), P::None, QByteArray(25, '\r'), ""},
        {QString(26, 'A'), P::TooLong, {}, "26 bytes"},
        {QString(1000, 'A'), P::TooLong, {}, "1000 bytes"},
        {QString(24, 'A') + "#13#10", P::TooLong, {}, "26 bytes"},
        {"#999", P::NotAByte, {}, "#999 at character 1"},
        {"ok#256", P::NotAByte, {}, "#256 at character 3"},
        {"#2560", P::NotAByte, {}, "#256 at"},
        {"", P::Empty, {}, "empty"},
        {"a\x7F", P::NotPrintable, {}, "character 2 (U+007F)"},
        {QString::fromUtf8("a\u0085"), P::NotPrintable, {}, "U+0085"},
        {"tab\t", P::NotPrintable, {}, "U+0009"},
        {"a\rb", P::NotPrintable, {}, "#nnn"},
        {QString::fromUtf8("\u20AC"), P::NotPrintable, {}, "U+20AC"},
        {QString::fromUtf8("a\U0001F600b"), P::NotPrintable, {}, "character 2 (U+1F600)"},
    };
    for (const auto& c : cases) {
        // Cut to 40 characters so the 1000-character case keeps its failure message readable.
        SCOPED_TRACE(c.text.left(40).toStdString());
        const TCameraText t = CheckCameraText(c.text);
        EXPECT_EQ(t.problem, c.problem) << t.error.toStdString();
        if (c.problem == P::None) {
            EXPECT_TRUE(t);
            EXPECT_EQ(t.bytes, c.bytes);
            EXPECT_TRUE(t.error.isEmpty());
        } else {
            EXPECT_FALSE(t);
            // A refused text yields no bytes at all, not the part before the bad character.
            EXPECT_TRUE(t.bytes.isEmpty());
            EXPECT_TRUE(t.error.contains(QLatin1String(c.says))) << t.error.toStdString();
        }
    }
}

TEST(CameraText, Utf8BytesAreReadAsText)
{
    EXPECT_EQ(CheckCameraTextUtf8("caf\xC3\xA9").bytes, "caf\xE9");
    EXPECT_EQ(CheckCameraTextUtf8("caf\xE9").problem, P::NotUtf8);   // Latin-1 bytes are no UTF-8
    // This is well-formed UTF-8 for U+20AC, so decoding succeeds and the character check is what
    // refuses it.
    EXPECT_EQ(CheckCameraTextUtf8("\xE2\x82\xAC").problem, P::NotPrintable);
    EXPECT_EQ(CheckCameraTextUtf8(QByteArray(1000, 'x')).problem, P::TooLong);
}

} // namespace

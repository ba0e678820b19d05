// The change score: 0 for the same picture, 255 for black against white,
// little for fine noise that the blur evens out, nothing for pictures that
// cannot be compared.
#include "tools/pixwell-serve/ChangeScore.h"

#include <gtest/gtest.h>

namespace {

QImage Filled(QRgb colour)
{
    QImage i(192, 120, QImage::Format_RGB32);
    i.fill(colour);
    return i;
}

// Grey 128 with every other pixel 20 lighter or darker: noise of mean zero.
QImage Checkered(int amplitude)
{
    QImage i = Filled(qRgb(128, 128, 128));
    for (int y = 0; y < i.height(); ++y)
        for (int x = 0; x < i.width(); ++x) {
            const int v = 128 + ((x + y) % 2 ? amplitude : -amplitude);
            i.setPixel(x, y, qRgb(v, v, v));
        }
    return i;
}

TEST(ChangeScoreTest, ScoresPerChannelFromZeroTo255)
{
    struct Case {
        const char* what;
        QImage before, after;
        double low, high;
    };
    QImage half = Filled(qRgb(0, 0, 0));
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 96; ++x)
            half.setPixel(x, y, qRgb(255, 0, 0));
    const Case cases[] = {
        {"the same picture", Filled(qRgb(10, 200, 30)), Filled(qRgb(10, 200, 30)), 0, 0},
        {"black against white", Filled(qRgb(0, 0, 0)), Filled(qRgb(255, 255, 255)), 255, 255},
        {"one channel of all pixels", Filled(qRgb(0, 0, 0)), Filled(qRgb(0, 0, 255)), 85, 85},
        {"red in half the picture", Filled(qRgb(0, 0, 0)), half, 42.4, 42.6},
        // Unblurred this would score 20.
        {"noise of mean zero", Filled(qRgb(128, 128, 128)), Checkered(20), 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<double> score = ChangeScore(c.before, c.after);
        ASSERT_TRUE(score);
        EXPECT_GE(*score, c.low - 1e-9);
        EXPECT_LE(*score, c.high + 1e-9);
    }
    EXPECT_FALSE(ChangeScore(QImage(), Filled(0)));
    EXPECT_FALSE(ChangeScore(Filled(0), Filled(0).scaled(96, 60)));
}

} // namespace

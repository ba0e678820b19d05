// The Windows program has no Qt to draw its pictures, so it carries them as
// bitmap resources: the toolbar's ten pictures over the mask colour magenta,
// and the sixteen band pictures. They must be what the Qt program draws.
// SKYLOOM_WRITE_WIN32_PICTURES=1 writes them anew after a change of the drawing.
#include "app/Resources.h"

#include <QPainter>

#include <gtest/gtest.h>

namespace {

QImage ToolStrip()
{
    QImage strip(resources::ToolPictureWidth * resources::ToolPictureCount, resources::ToolPictureHeight,
                 QImage::Format_RGB888);
    strip.fill(QColor(255, 0, 255));
    QPainter p(&strip);
    for (int i = 0; i < resources::ToolPictureCount; ++i)
        p.drawImage(i * resources::ToolPictureWidth, 0, resources::ToolPicture(i));
    return strip;
}

QImage BandStrip()
{
    QImage strip(16 * 16, 16, QImage::Format_RGB888);
    QPainter p(&strip);
    for (int band = 1; band <= 16; ++band)
        p.drawImage((band - 1) * 16, 0, resources::BandPicture(band));
    return strip;
}

TEST(Win32Pictures, ResourcesAreWhatTheQtProgramDraws)
{
    const std::pair<const char*, QImage> strips[] = {{"toolbar.bmp", ToolStrip()}, {"bands.bmp", BandStrip()}};
    for (const auto& [name, drawn] : strips) {
        SCOPED_TRACE(name);
        const QString path = QStringLiteral(SKYLOOM_SOURCE_DIR "/app/win32/") + name;
        if (qEnvironmentVariableIsSet("SKYLOOM_WRITE_WIN32_PICTURES"))
            ASSERT_TRUE(drawn.save(path, "BMP"));
        const QImage stored = QImage(path).convertToFormat(QImage::Format_RGB888);
        ASSERT_EQ(stored.size(), drawn.size());
        EXPECT_EQ(stored, drawn) << "run this test with SKYLOOM_WRITE_WIN32_PICTURES=1 after changing the drawing";
    }
}

} // namespace

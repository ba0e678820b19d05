/*
 * Makes the simulated camera's pictures and cuts them into 28-byte frames. TPictureSource hands
 * out a loaded file or, when it holds none, a computed pattern; both pass through ShareRedBlue, so
 * the two pixels of a pair agree in red and blue. ImageFrames depends on this, because ImageFrame
 * reads red and blue from the left pixel of a pair alone. Saving what Picture returns for a
 * capture therefore gives the image that its frames describe.
 */
#include "tools/camsim/Picture.h"

#include <QFile>
#include <QFileInfo>
#include <cstdio>

namespace camsim {

namespace {

QImage TestPattern(int capture)
{
    QImage img(PictureWidth, PictureHeight, QImage::Format_RGB32);
    // A diagonal band and a square move with each capture; red runs across,
    // blue down. The bright green is 219, the sync byte, which must pass as data.
    const int markX = (capture * 24) % (PictureWidth - 16);
    // markX is even for every capture (1 gives 24, 8 gives 192 % 176 = 16), so the square never
    // splits a pair.
    for (int y = 0; y < PictureHeight; ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x < PictureWidth; ++x) {
            const int r = (x / 2) * 255 / (PictureWidth / 2 - 1);
            const int b = y * 255 / (PictureHeight - 1);
            // Odd columns get 8 more green (227 beside 219, 56 beside 48), so swapping the two
            // greens of a pair changes the picture.
            int g = (((x + 2 * y + 16 * capture) / 24) % 2 ? 219 : 48) + (x & 1) * 8;
            if (g > 255)
                g = 255;
            if (x >= markX && x < markX + 16 && y >= 52 && y < 68)
                line[x] = qRgb(255, 255, 255);
            else
                line[x] = qRgb(r, g, b);
        }
    }
    return img;
}

// Red and blue are sent once per pair of pixels.
QImage ShareRedBlue(const QImage& in)
{
    QImage img = in.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < img.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
        for (int x = 0; x + 1 < img.width(); x += 2) {
            // Adding 1 rounds halves up: 10 and 13 give 12. A second run changes nothing, since 12
            // and 12 give 12 again.
            const int r = (qRed(line[x]) + qRed(line[x + 1]) + 1) / 2;
            const int b = (qBlue(line[x]) + qBlue(line[x + 1]) + 1) / 2;
            line[x] = qRgb(r, qGreen(line[x]), b);
            line[x + 1] = qRgb(r, qGreen(line[x + 1]), b);
        }
    }
    return img;
}

QByteArray ImageFrame(const QImage& picture, int row, int segment)
{
    // Row 0 has no line of its own; it carries the bottom line again.
    const int y = row == 0 ? PictureHeight - 1 : PictureHeight - row;
    const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    QByteArray f(FrameLength, '\0');
    f[0] = char(SyncByte);
    f[1] = char(0x40 | segment);
    f[2] = char(row);
    for (int g = 0; g < 6; ++g) {
        // Segment 15 with g = 5 gives x = 190, the last pair, whose blue lands in f[26].
        const int x = 12 * segment + 2 * g;
        // green left, red of both, green right, blue of both
        f[3 + 4 * g] = char(qGreen(line[x]));
        f[4 + 4 * g] = char(qRed(line[x]));
        f[5 + 4 * g] = char(qGreen(line[x + 1]));
        f[6 + 4 * g] = char(qBlue(line[x]));
    }
    // f[27], the final byte, stays 0: never 0xDB, so it cannot start a false frame.
    return f;
}

} // namespace

bool TPictureSource::Load(const QStringList& files, QString* error)
{
    images_.clear();
    for (const QString& file : files) {
        QImage img(file);
        if (img.isNull()) {
            if (error)
                *error = file;
            return false;
        }
        // Sharing has to follow scaling, because smooth scaling blends neighbouring columns and
        // would make the pixels of a pair differ again.
        img = img.convertToFormat(QImage::Format_RGB32)
                  .scaled(PictureWidth, PictureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        images_.push_back(ShareRedBlue(img));
    }
    return true;
}

QImage TPictureSource::Picture(int capture) const
{
    if (images_.empty())
        return ShareRedBlue(TestPattern(capture));
    const int n = static_cast<int>(images_.size());
    // With three images, captures 1 and 4 both give index 0. Adding n keeps the index from going
    // negative for captures below 1.
    return images_[static_cast<std::size_t>(((capture - 1) % n + n) % n)];
}

std::vector<QByteArray> ImageFrames(const QImage& picture, TOrder order)
{
    std::vector<QByteArray> frames;
    frames.reserve(Rows * Segments);
    switch (order) {
    case TOrder::Segments:
        for (int s = 0; s < Segments; ++s)
            for (int r = Rows - 1; r >= 0; --r)
                frames.push_back(ImageFrame(picture, r, s));
        break;
    case TOrder::Rows:
        for (int r = Rows - 1; r >= 0; --r)
            for (int s = 0; s < Segments; ++s)
                frames.push_back(ImageFrame(picture, r, s));
        break;
    case TOrder::RowsUp:
        for (int r = 0; r < Rows; ++r)
            for (int s = 0; s < Segments; ++s)
                frames.push_back(ImageFrame(picture, r, s));
        break;
    }
    return frames;
}

QByteArray ConsoleFrame(unsigned char seq, const QByteArray& text)
{
    const QByteArray t = text.left(24);
    QByteArray f(FrameLength, '\0');
    f[0] = char(SyncByte);
    // The cut to 24 bytes keeps the length within the low five bits, clear of 0xA0: 24 gives 0xB8.
    // It also leaves f[27] at 0.
    f[1] = char(0xA0 | t.size());
    f[2] = char(seq);
    for (int i = 0; i < t.size(); ++i)
        f[3 + i] = t[i];
    return f;
}

bool SavePicture(const QImage& picture, const QString& path)
{
    // The format is named outright because the ".part" suffix tells Qt nothing about it.
    const char* format = QFileInfo(path).suffix().compare("bmp", Qt::CaseInsensitive) == 0 ? "BMP" : "PNG";
    const QString part = path + ".part";
    if (!picture.save(part, format)) {
        QFile::remove(part);
        return false;
    }
    // rename() replaces the old file atomically.
    return std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) == 0;
}

} // namespace camsim

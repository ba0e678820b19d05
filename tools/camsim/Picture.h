#pragma once
// The camera side of a picture: what is sent, and what the PC ends up with.
#include <QByteArray>
#include <QImage>
#include <QStringList>
#include <vector>

namespace camsim {

constexpr int PictureWidth = 192;
constexpr int PictureHeight = 120;
constexpr int Rows = 121;        // rows 0..120; row r lies on line 120 - r, row 0 on none
constexpr int Segments = 16;     // twelve columns each
constexpr int FrameLength = 28;  // sync byte, 26-byte packet, final byte
constexpr unsigned char SyncByte = 0xDB;

enum class TOrder { Segments, Rows, RowsUp };

// The pictures of successive captures: image files in turn, or a test pattern
// that moves from one capture to the next. Captures count from 1.
class TPictureSource {
public:
    // Loads the files; on failure returns false and names the file in error.
    bool Load(const QStringList& files, QString* error);
    // The picture exactly as the PC assembles it: 192 x 120, RGB32, the two
    // pixels of each pair sharing red and blue (one packet carries one red
    // and one blue per pair).
    QImage Picture(int capture) const;

private:
    std::vector<QImage> images_;
};

// 1936 frames of 28 bytes, in the given order.
std::vector<QByteArray> ImageFrames(const QImage& picture, TOrder order);
// One 28-byte console frame; the text is cut to 24 bytes.
QByteArray ConsoleFrame(unsigned char seq, const QByteArray& text);

// Writes a picture as BMP (".bmp") or PNG (anything else), replacing the file
// in one step so a reader never sees half of it.
bool SavePicture(const QImage& picture, const QString& path);

} // namespace camsim

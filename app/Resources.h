#pragma once
// The program's pictures, drawn in code so they stay sharp and need no files:
// the ten toolbar pictures, the sixteen band pictures and the program's icon.
#include <QIcon>
#include <QImage>

namespace resources {

inline constexpr int ToolPictureCount = 10;
inline constexpr int ToolPictureWidth = 25;
inline constexpr int ToolPictureHeight = 16;

// Toolbar picture 0..9 in the toolbar's order: connect, single capture, auto
// capture, stop, console hidden, console shown, save, clipboard, help, image size.
// Out of range gives a blank picture.
QImage ToolPicture(int index);

// The camera board's four channel jumpers for band 1..16 (16 x 16, white ground).
// Out of range gives a white picture.
QImage BandPicture(int band);

// The program's icon at the usual sizes.
QIcon ProgramIcon();

} // namespace resources

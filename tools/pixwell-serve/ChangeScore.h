#pragma once
// How much a picture changed since the one before: both pictures get a 3 x 3
// box blur first, so single pixels that the radio link got wrong count
// little; then the mean of the absolute differences of every pixel's red,
// green and blue, 0 (the same) .. 255 (black against white).
#include <QImage>

#include <optional>

// Nothing for pictures of different sizes or a null one.
std::optional<double> ChangeScore(const QImage& before, const QImage& after);

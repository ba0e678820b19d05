/*
 * Scores the difference between two equally sized pictures by summing each one's 3 x 3
 * neighbourhoods and averaging the absolute differences of the sums. The work stays in whole
 * numbers until ChangeScore divides by nine at the end.
 */
#include "tools/pixwell-serve/ChangeScore.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// Each channel of each pixel as the sum of the 3 x 3 pixels around it (the
// edges repeated), i.e. nine times the blurred value.
std::vector<int> BoxSums(const QImage& rgb)
{
    const int w = rgb.width(), h = rgb.height();
    std::vector<int> rows(static_cast<std::size_t>(w) * h * 3);
    std::vector<int> sums(rows.size());
    auto at = [w](int x, int y, int c) { return (static_cast<std::size_t>(y) * w + x) * 3 + c; };
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x) {
            // At an edge the pixel stands in for its missing neighbour: a row starting 10, 40
            // gives 10 + 10 + 40 = 60 at x = 0.
            const QRgb l = line[x > 0 ? x - 1 : x], m = line[x], r = line[x + 1 < w ? x + 1 : x];
            rows[at(x, y, 0)] = qRed(l) + qRed(m) + qRed(r);
            rows[at(x, y, 1)] = qGreen(l) + qGreen(m) + qGreen(r);
            rows[at(x, y, 2)] = qBlue(l) + qBlue(m) + qBlue(r);
        }
    }
    for (int y = 0; y < h; ++y) {
        const int up = y > 0 ? y - 1 : y, down = y + 1 < h ? y + 1 : y;
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c)
                sums[at(x, y, c)] = rows[at(x, up, c)] + rows[at(x, y, c)] + rows[at(x, down, c)];
    }
    return sums;
}

} // namespace

std::optional<double> ChangeScore(const QImage& before, const QImage& after)
{
    if (before.isNull() || after.isNull() || before.size() != after.size())
        return std::nullopt;
    // BoxSums reads four-byte QRgb pixels, so any other format must be converted first.
    const std::vector<int> a = BoxSums(before.convertToFormat(QImage::Format_RGB32));
    const std::vector<int> b = BoxSums(after.convertToFormat(QImage::Format_RGB32));
    // A sum reaches 9 * 255 = 2295, so black against white would overflow 32 bits from about
    // 312,000 pixels.
    std::int64_t total = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        total += std::abs(a[i] - b[i]);
    return static_cast<double>(total) / 9.0 / static_cast<double>(a.size());
}

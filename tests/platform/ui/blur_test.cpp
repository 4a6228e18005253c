// The blur behind shadows and `.blur`: three box passes each way, matched pixel for pixel against the plain
// per-pixel formula, for both pixel formats, thin and tiny images and boxes wider than the image.

#include "platform/ui/private/paint.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace morvane::ui::detail {
namespace {

// The same three boxes as the blur, summed and divided pixel by pixel (zero outside the image).
QImage referenceBlur(QImage image, double sigma) {
    const int n = 3;
    double ideal = std::sqrt(12 * sigma * sigma / n + 1);
    int wl = int(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int m = int(std::lround((12 * sigma * sigma - n * wl * wl - 4 * n * wl - 3 * n) / (-4.0 * wl - 4)));
    const int channels = image.format() == QImage::Format_Alpha8 ? 1 : 4;
    const int w = image.width(), h = image.height();
    for (int pass = 0; pass < n; ++pass) {
        const int r = ((pass < m ? wl : wl + 2) - 1) / 2, window = 2 * r + 1;
        if (r <= 0) continue;
        for (bool rows : {true, false}) {
            QImage out = image.copy();
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    for (int ch = 0; ch < channels; ++ch) {
                        unsigned sum = 0;
                        for (int k = -r; k <= r; ++k) {
                            const int xx = rows ? x + k : x, yy = rows ? y : y + k;
                            if (xx >= 0 && xx < w && yy >= 0 && yy < h) sum += image.constScanLine(yy)[xx * channels + ch];
                        }
                        out.scanLine(y)[x * channels + ch] = std::uint8_t((sum + window / 2) / window);
                    }
            image = out;
        }
    }
    return image;
}

TEST(BlurTest, MatchesThePlainFormulaPixelForPixel) {
    std::mt19937 random(7);
    struct Case {
        QImage::Format format;
        int w, h;
        double sigma;
    };
    const Case cases[] = {
        {QImage::Format_Alpha8, 61, 45, 3},
        {QImage::Format_Alpha8, 90, 40, 14.2},  // a time text's glow
        {QImage::Format_Alpha8, 300, 7, 5},     // boxes taller than the image
        {QImage::Format_Alpha8, 7, 300, 5},
        {QImage::Format_Alpha8, 1, 1, 60},
        {QImage::Format_ARGB32_Premultiplied, 33, 29, 0.5},
        {QImage::Format_ARGB32_Premultiplied, 40, 30, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " sigma " << c.sigma);
        QImage image(c.w, c.h, c.format);
        const int bytes = c.w * (c.format == QImage::Format_Alpha8 ? 1 : 4);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < bytes; ++x) image.scanLine(y)[x] = std::uint8_t(random() % 4 == 0 ? 255 : random() % 256);
        const QImage expected = referenceBlur(image, c.sigma);
        blurImage(image, c.sigma);
        int differing = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < bytes; ++x) differing += image.constScanLine(y)[x] != expected.constScanLine(y)[x];
        EXPECT_EQ(differing, 0);
    }
}

}  // namespace
}  // namespace morvane::ui::detail

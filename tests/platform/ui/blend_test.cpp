// Small images blended straight into a window's pixels: every value matches what Qt's own source-over drawing
// gives, for rows of any length (four pixels at a time and the rest one by one), transparent, opaque and
// partly covered runs, the painter's opacity and a clip.

#include "platform/ui/private/paint.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace morvane::ui::detail {
namespace {

// Premultiplied pixels in runs of four: transparent, opaque, or any alpha with channels no greater.
QImage randomSprite(int w, int h, QImage::Format format, std::mt19937& random) {
    QImage image(w, h, format);
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const unsigned kind = (unsigned(x) / 4 + unsigned(y) + random() % 2) % 3;
            const std::uint32_t a = format == QImage::Format_RGB32 || kind == 1 ? 255 : kind == 0 ? 0 : random() % 256;
            auto channel = [&] { return a == 0 ? 0u : std::uint32_t(random() % (a + 1)); };
            line[x] = a << 24 | channel() << 16 | channel() << 8 | channel();
        }
    }
    return image;
}

TEST(BlendTest, MatchesQtsSourceOverPixelForPixel) {
    std::mt19937 random(11);
    const QImage::Format formats[] = {QImage::Format_ARGB32_Premultiplied, QImage::Format_RGB32};
    for (QImage::Format targetFormat : formats)
        for (QImage::Format spriteFormat : formats)
            for (int w : {1, 3, 4, 5, 8, 13, 31})
                for (double opacity : {1.0, 0.999, 0.5, 0.02, 0.0}) {
                    SCOPED_TRACE(testing::Message() << "width " << w << " opacity " << opacity << " target "
                                                    << targetFormat << " sprite " << spriteFormat);
                    const QImage sprite = randomSprite(w, 7, spriteFormat, random);
                    QImage target = randomSprite(40, 20, QImage::Format_ARGB32_Premultiplied, random);
                    target = target.convertToFormat(targetFormat);
                    QImage expected = target.copy();
                    const QPoint at(3, 5);
                    const QRect clip(0, 6, 40, 5);  // cuts the sprite's first and last row
                    {
                        QPainter p(&expected);
                        p.setClipRect(clip);
                        p.setOpacity(opacity);
                        p.drawImage(at, sprite);
                    }
                    blendInto(target, sprite, at, clip, opacity);
                    int differing = 0;
                    for (int y = 0; y < target.height(); ++y)
                        for (int x = 0; x < target.width(); ++x) differing += target.pixel(x, y) != expected.pixel(x, y);
                    EXPECT_EQ(differing, 0);
                }
}

}  // namespace
}  // namespace morvane::ui::detail

// Rings drawn along their band: each pixel covered as much as the stroke covers it (counted on a fine grid
// of samples), inside the clip only, at both pixel ratios and under a scale, and as heavy as Qt's stroke.

#include "platform/ui/private/paint.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace morvane::ui::detail {
namespace {

struct Comparison {
    int worst = 0;          // the largest difference of one channel
    double inkOurs = 0;     // the sums of alpha, to compare the weights
    double inkQt = 0;
};

// Rows are read as packed 32-bit pixels and the bounds come from `a` alone, so both images need a
// 32-bit format and the same size. Channels are compared as stored, without undoing the
// premultiplied alpha.
Comparison compare(const QImage& a, const QImage& b) {
    Comparison c;
    for (int y = 0; y < a.height(); ++y) {
        auto* ra = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        auto* rb = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x) {
            const int most = std::max({std::abs(qRed(ra[x]) - qRed(rb[x])), std::abs(qGreen(ra[x]) - qGreen(rb[x])),
                                       std::abs(qBlue(ra[x]) - qBlue(rb[x])), std::abs(qAlpha(ra[x]) - qAlpha(rb[x]))});
            c.worst = std::max(c.worst, most);
            c.inkOurs += qAlpha(ra[x]);
            c.inkQt += qAlpha(rb[x]);
        }
    }
    return c;
}

TEST(RingTest, LooksLikeQtsStrokeOfTheSameCircle) {
    struct Case {
        const char* name;
        double radius, width, dpr, scale;
        QRectF clip;  // empty: none
    };
    const Case cases[] = {
        {"hairline", 120, 1, 1, 1, {}},
        {"thick", 90.3, 6, 1, 1, {}},
        {"retina", 60, 1.5, 2, 1, {}},
        {"scaled up", 40, 1, 1, 2.6, {}},
        {"clipped", 120, 2, 1, 1, {20, 30, 140, 90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The page is 300 logical units square at either ratio, so the image for a ratio of 2 is
        // 600 pixels wide.
        const int side = int(std::ceil(300 * c.dpr));
        QImage ours(side, side, QImage::Format_ARGB32_Premultiplied), qt(side, side, QImage::Format_ARGB32_Premultiplied);
        ours.setDevicePixelRatio(c.dpr);
        qt.setDevicePixelRatio(c.dpr);
        const QColor color = QColor::fromRgbF(0.6f, 0.3f, 0.9f, 0.4f);
        // A centre off the pixel grid, so the ring's four quarters cover their pixels differently.
        const QPointF centre(0.25, -0.4);
        auto paint = [&](QImage& image, bool fast) {
            image.fill(QColor(20, 10, 30));
            QPainter p(&image);
            preparePainter(p);
            // The clip is set before the translation and the scale, so its rectangle is in page
            // coordinates; set later it would move and grow with the ring.
            if (!c.clip.isEmpty()) p.setClipRect(c.clip);
            p.translate(150, 150);
            p.scale(c.scale, c.scale);
            if (fast) {
                // Radius and width are divided by the scale that the painter multiplies back in,
                // so the ring on the page keeps the size in the table: 40 at scale 2.6 is passed
                // as about 15.4.
                EXPECT_TRUE(drawRing(p, centre, c.radius / c.scale, c.width / c.scale, color));
            } else {
                QPainterPath circle;
                circle.addEllipse(centre, c.radius / c.scale, c.radius / c.scale);
                p.strokePath(circle, QPen(color, c.width / c.scale));
            }
        };
        paint(ours, true);
        paint(qt, false);
        // The pixel's area within the stroke's edges, counted on a 16 x 16 grid of samples.
        QImage exact(side, side, QImage::Format_ARGB32_Premultiplied);
        exact.setDevicePixelRatio(c.dpr);
        exact.fill(QColor(20, 10, 30));
        {
            // The same mapping as the painter's, done by hand into device pixels: for the retina
            // case the centre is (300.5, 299.2), the radius 120 and half the width 1.5. The scale
            // moves only the centre, since it cancels out of the radius and the width.
            const double cx = (150 + centre.x() * c.scale) * c.dpr, cy = (150 + centre.y() * c.scale) * c.dpr;
            const double r = c.radius * c.dpr, half = c.width * c.dpr / 2;
            const QRectF clip = c.clip.isEmpty() ? QRectF(0, 0, side, side)
                                                 : QRectF(c.clip.topLeft() * c.dpr, c.clip.size() * c.dpr);
            QPainter p(&exact);
            for (int y = 0; y < side; ++y)
                for (int x = 0; x < side; ++x) {
                    if (!clip.contains(x + 0.5, y + 0.5)) continue;
                    // Only saves work: no point of a pixel is more than about 0.71 from its
                    // centre, so a pixel this far from the band cannot touch it.
                    if (std::abs(std::hypot(x + 0.5 - cx, y + 0.5 - cy) - r) > half + 1) continue;
                    int inside = 0;
                    for (int i = 0; i < 16; ++i)
                        for (int j = 0; j < 16; ++j) {
                            const double d = std::hypot(x + (i + 0.5) / 16 - cx, y + (j + 0.5) / 16 - cy);
                            inside += std::abs(d - r) <= half;
                        }
                    if (!inside) continue;
                    QColor part = color;
                    // Coverage thins the colour's alpha: 128 samples of 256 inside turn 0.4 into
                    // 0.2.
                    part.setAlphaF(color.alphaF() * inside / 256.0);
                    // The rectangle is one device pixel expressed in the painter's logical units,
                    // hence the division by the ratio.
                    p.fillRect(QRectF(x / c.dpr, y / c.dpr, 1 / c.dpr, 1 / c.dpr), part);
                }
        }
        const Comparison diff = compare(ours, exact);
        // The limit holds for the worst channel of the worst pixel, so a single misplaced pixel
        // fails the test where an average would hide it.
        EXPECT_LE(diff.worst, 8);
        // And as heavy as Qt's own stroke of the circle.
        const Comparison weight = compare(ours, qt);
        EXPECT_NEAR(weight.inkOurs, weight.inkQt, weight.inkQt * 0.003);
    }
}

// A false return means the caller has to stroke the circle itself. Each check sets up one obstacle
// and the state is put back in between, so that a refusal has a single cause. The radius of 80
// used after the first check is not too small: the test above has a ring of 40 drawn.
TEST(RingTest, LeavesWhatItCannotDrawToTheCaller) {
    QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::black);
    QPainter p(&image);
    const QColor color(255, 255, 255);
    EXPECT_FALSE(drawRing(p, {100, 100}, 10, 1, color)) << "small rings stay with Qt";
    p.save();
    p.rotate(10);
    EXPECT_FALSE(drawRing(p, {100, 100}, 80, 1, color)) << "a rotation";
    p.restore();
    p.save();
    // The circle would come out 80 wide and 160 high from its centre, which one radius cannot
    // describe.
    p.scale(1, 2);
    EXPECT_FALSE(drawRing(p, {100, 50}, 80, 1, color)) << "an ellipse on the device";
    p.restore();
    QPainterPath round;
    round.addEllipse(QRectF(20, 20, 160, 160));
    p.setClipPath(round);
    EXPECT_FALSE(drawRing(p, {100, 100}, 80, 1, color)) << "a clip of another shape";
    p.setClipping(false);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    EXPECT_FALSE(drawRing(p, {100, 100}, 80, 1, color)) << "another composition";
    QImage indexed(200, 200, QImage::Format_RGB16);
    QPainter other(&indexed);
    EXPECT_FALSE(drawRing(other, {100, 100}, 80, 1, color)) << "another pixel format";
    // Back to the ordinary composition, or the check below would pass because of the mode and not
    // the clip.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setClipRegion(QRegion(0, 0, 50, 50) + QRegion(100, 100, 50, 50));
    EXPECT_FALSE(drawRing(p, {100, 100}, 80, 1, color)) << "a clip of several rectangles whose parts are not told";
}

// As a window repaints the tiles a rippling ring asks for: an opaque backing store, a clip of several
// tiles, and the ring's scale reaching the painter with its two axes a few parts in 10^8 apart.
TEST(RingTest, DrawsIntoAWindowsTilesUnderAScale) {
    // The ring has a radius of 40 x 2.6 = 104 around (128, 128). It crosses the first and third
    // tiles, while the second lies wholly in its hole, with its farthest corner about 90.5 from
    // the centre.
    const QRegion tiles = QRegion(0, 0, 64, 64) + QRegion(64, 128, 64, 64) + QRegion(192, 64, 64, 64);
    const QColor color = QColor::fromRgbF(0.6f, 0.3f, 0.9f, 0.45f);
    auto paint = [&](QImage& image, bool fast) {
        image.fill(QColor(20, 10, 30));
        QPainter p(&image);
        preparePainter(p);
        p.setClipRegion(tiles);
        p.translate(128, 128);
        // At a radius of 104 the axes differ by about 0.000003 of a pixel. A test for exactly
        // equal scales would refuse this ring as an ellipse.
        p.scale(2.6, 2.6 * (1 + 3e-8));
        if (fast) {
            // Handing over the region that is also the clip tells drawRing its rectangles; the
            // test above shows a clip of several rectangles refused without it.
            EXPECT_TRUE(drawRing(p, {0, 0}, 40, 1, color, &tiles));
        } else {
            QPainterPath circle;
            circle.addEllipse(QPointF(0, 0), 40, 40);
            p.strokePath(circle, QPen(color, 1));
        }
    };
    QImage ours(256, 256, QImage::Format_RGB32), qt(256, 256, QImage::Format_RGB32);
    paint(ours, true);
    paint(qt, false);
    EXPECT_LE(compare(ours, qt).worst, 40);  // antialiasing differs at the edges; the ring is the same
    int outside = 0, inside = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const bool changed = ours.pixel(x, y) != QColor(20, 10, 30).rgb();
            if (tiles.contains(QPoint(x, y))) inside += changed;
            else outside += changed;
        }
    // Guards against an empty success: a ring that drew nothing would also leave the outside
    // untouched.
    EXPECT_GT(inside, 100);
    EXPECT_EQ(outside, 0);
}

}  // namespace
}  // namespace morvane::ui::detail

// What the kit relies on of the UI layer's bitmaps: either pixel order, drawing into a bitmap, decoding an
// encoded image, copies with pixels of their own, and the device scale a canvas draws at.

#include "platform/ui/harness.h"
#include "platform/ui/painter.h"
#include "platform/ui/view.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace morvane::ui {
namespace {

class BitmapDrawingTest : public test::WorldTest {};

TEST_F(BitmapDrawingTest, BothPixelOrdersDrawAndReadAlike) {
    for (PixelOrder order : {PixelOrder::rgba, PixelOrder::bgra}) {
        Bitmap b(20, 10, 2, order);
        EXPECT_EQ(b.size(), (Size{10, 5}));
        paintInto(b, [](Painter& p) { p.fillRect({0, 0, 5, 5}, Color::hex(0x204080)); });  // the left half, in points
        auto left = b.pixel(3, 3), right = b.pixel(15, 3);
        EXPECT_EQ(left.r, 0x20);
        EXPECT_EQ(left.g, 0x40);
        EXPECT_EQ(left.b, 0x80);
        EXPECT_EQ(left.a, 255);
        EXPECT_EQ(right.a, 0);
        // Drawn as a view, the bitmap shows its own colours.
        auto shared = std::make_shared<Bitmap>(b);
        Harness h(Image::bitmap(shared).frame(10, 5), {10, 5});
        auto img = h.image(2);
        EXPECT_EQ(img->pixel(3, 3).b, 0x80);
        // Written and decoded again.
        auto file = world.home() / "b.png";
        ASSERT_TRUE(b.writePng(file));
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto decoded = Bitmap::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->pixel(3, 3).g, 0x40);
    }
    const std::uint8_t junk[] = {1, 2, 3};
    EXPECT_EQ(Bitmap::decode(junk, sizeof junk), nullptr);
    EXPECT_EQ(Bitmap::decode(nullptr, 0), nullptr);
}

TEST_F(BitmapDrawingTest, ACopyShowsItsOwnPixels) {
    auto a = std::make_shared<Bitmap>(4, 4, 1, PixelOrder::bgra);
    paintInto(*a, [](Painter& p) { p.fillRect({0, 0, 4, 4}, Color::hex(0xFF0000)); });
    Harness first(Image::bitmap(a).frame(4, 4), {4, 4});
    EXPECT_EQ(first.image()->pixel(1, 1).r, 255);  // the back end now holds an image of `a`
    auto b = std::make_shared<Bitmap>(*a);
    paintInto(*b, [](Painter& p) { p.fillRect({0, 0, 4, 4}, Color::hex(0x00FF00)); });
    Harness second(Image::bitmap(b).frame(4, 4), {4, 4});
    EXPECT_EQ(second.image()->pixel(1, 1).g, 255);
    EXPECT_EQ(second.image()->pixel(1, 1).r, 0);
    EXPECT_EQ(first.image()->pixel(1, 1).r, 255);
}

TEST_F(BitmapDrawingTest, CanvasesKnowTheirDeviceScale) {
    double seen = 0;
    Harness h(Canvas([&](Painter& p, Size) { seen = p.deviceScale(); }).frame(10, 10), {10, 10});
    h.image(1);
    EXPECT_DOUBLE_EQ(seen, 1);
    h.image(2);
    EXPECT_DOUBLE_EQ(seen, 2);
    Harness scaled(Canvas([&](Painter& p, Size) { seen = p.deviceScale(); }).frame(10, 10).scale(1.5), {20, 20});
    scaled.image(2);
    EXPECT_DOUBLE_EQ(seen, 3);
}

}  // namespace
}  // namespace morvane::ui

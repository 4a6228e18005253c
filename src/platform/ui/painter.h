#pragma once

#include "platform/ui/color.h"
#include "platform/ui/font.h"
#include "platform/ui/geometry.h"
#include "platform/ui/path.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace morvane::ui {

// The order of the four bytes of a pixel. `bgra` is the drawing back end's own order: code that fills pixels
// itself and hands the bitmap to be drawn at once avoids a conversion with it.
enum class PixelOrder { rgba, bgra };

// A raster image: 8-bit colour and alpha per pixel (red, green, blue, alpha unless the order says otherwise),
// alpha premultiplied, rows top to bottom, sRGB. `scale` is pixels per point. Share it as a
// shared_ptr<const Bitmap>; after editing pixels call changed().
class Bitmap {
public:
    Bitmap(int width, int height, double scale = 1, PixelOrder order = PixelOrder::rgba);
    // A copy has its own pixels and its own back-end image.
    Bitmap(const Bitmap& other)
        : width_(other.width_), height_(other.height_), scale_(other.scale_), order_(other.order_), pixels_(other.pixels_) {}
    Bitmap& operator=(const Bitmap& other) {
        if (this != &other) {
            width_ = other.width_, height_ = other.height_, scale_ = other.scale_, order_ = other.order_;
            pixels_ = other.pixels_;
            native_.reset();
        }
        return *this;
    }
    static std::shared_ptr<Bitmap> load(const std::filesystem::path& file);  // null when unreadable
    // An encoded image (PNG, JPEG …) in memory; null when it cannot be decoded.
    static std::shared_ptr<Bitmap> decode(const std::uint8_t* data, std::size_t size);

    int width() const { return width_; }
    int height() const { return height_; }
    double scale() const { return scale_; }
    PixelOrder order() const { return order_; }
    Size size() const { return {width_ / scale_, height_ / scale_}; }
    std::uint8_t* pixels() { return pixels_.data(); }
    const std::uint8_t* pixels() const { return pixels_.data(); }
    // Premultiplied components of one pixel, 0 … 255, whatever the order.
    struct Pixel {
        std::uint8_t r, g, b, a;
    };
    Pixel pixel(int x, int y) const;
    void changed() { native_.reset(); }
    bool writePng(const std::filesystem::path& file) const;

private:
    friend struct BitmapAccess;
    int width_, height_;
    double scale_;
    PixelOrder order_;
    std::vector<std::uint8_t> pixels_;
    mutable std::shared_ptr<void> native_;  // the drawing back end's copy
};

// What a Canvas draws with. Gradient unit points refer to the bounds of what is filled.
class Painter {
public:
    Size size() const { return size_; }

    void fill(const Path& path, const ShapeStyle& style);
    void stroke(const Path& path, const ShapeStyle& style, const StrokeStyle& stroke);
    void fillRect(const Rect& rect, const ShapeStyle& style);
    void fillEllipse(const Rect& rect, const ShapeStyle& style);
    void drawImage(const Bitmap& image, const Rect& destination);
    // Text on one line, its box placed so that `anchor` of the box lies on `at`.
    void drawText(std::string_view text, const Font& font, const ShapeStyle& style, Point at,
                  UnitPoint anchor = UnitPoint::topLeading());
    void drawSymbol(std::string_view name, const Font& font, const ShapeStyle& style, Point center);

    // Opacity applied to everything drawn from now on (multiplied with the canvas's own).
    void setOpacity(double opacity);
    double opacity() const;
    void translate(double dx, double dy);
    void rotate(double degrees);
    void scale(double sx, double sy);
    void concat(const Transform& t);
    void clip(const Path& path);
    void save();
    void restore();

    // Device pixels per point where the painter draws now (the display's scale, times any scaling above).
    double deviceScale() const;

    struct Impl;
    Painter(Impl* impl, Size size) : impl_(impl), size_(size) {}

private:
    Impl* impl_;
    Size size_;
};

// Draws onto a bitmap with a painter whose points are the bitmap's points (pixels ÷ scale); the bitmap's
// pixels are drawn over, not cleared.
void paintInto(Bitmap& target, const std::function<void(Painter&)>& draw);

}  // namespace morvane::ui

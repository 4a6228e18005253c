#pragma once

namespace morvane {

// Points and rectangles in global screen coordinates: origin at the top left of the desktop's
// coordinate space (on X11 the root window, which the toolkit's windows and screens use too), x growing
// rightwards and y downwards, in points. The window list, the displays, the pointer and the browsers' own
// window bounds are all given this way.
struct ScreenPoint {
    double x = 0, y = 0;
    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenRect {
    double x = 0, y = 0, width = 0, height = 0;

    double minX() const { return width < 0 ? x + width : x; }
    double minY() const { return height < 0 ? y + height : y; }
    double maxX() const { return width < 0 ? x : x + width; }
    double maxY() const { return height < 0 ? y : y + height; }
    double absWidth() const { return maxX() - minX(); }
    double absHeight() const { return maxY() - minY(); }
    // Half-open, like the window server's own test: the left and top edges belong to the rectangle.
    bool contains(ScreenPoint p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

}  // namespace morvane

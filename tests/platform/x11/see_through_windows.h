#pragma once

// Windows a compositor may draw see-through, made as a user's programs make them: one of an ARGB visual (a
// terminal with a transparent background), and one given a shape with a hole in it.

#include "x11_test_support.h"

#include <xcb/shape.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace morvane::test {

// A top-level window of the screen's 32-bit visual, whose pixels carry their own alpha; none when the
// server has no such visual.
inline std::optional<xcb_window_t> argbWindow(XClient& x, int left, int top, int width, int height,
                                              std::uint32_t pid = 0) {
    const xcb_setup_t* setup = xcb_get_setup(x.raw());
    xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
    std::optional<xcb_visualid_t> visual;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d)) {
        if (d.data->depth != 32) continue;
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR) {
                visual = v.data->visual_id;
                break;
            }
    }
    if (!visual) return std::nullopt;
    xcb_colormap_t colormap = xcb_generate_id(x.raw());
    xcb_create_colormap(x.raw(), XCB_COLORMAP_ALLOC_NONE, colormap, x.root(), *visual);
    xcb_window_t id = xcb_generate_id(x.raw());
    // Every pixel transparent: what lies behind shows wherever a compositor draws it.
    std::uint32_t values[] = {0x00000000u, 0x00000000u, colormap};
    xcb_create_window(x.raw(), 32, id, x.root(), std::int16_t(left), std::int16_t(top), std::uint16_t(width),
                      std::uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, *visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_COLORMAP, values);
    if (pid) x.setCardinals(id, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
    x.sync();
    return id;
}

// Gives the window the shape of these rectangles, relative to its inside.
inline void shapeWindow(XClient& x, xcb_window_t window, const std::vector<xcb_rectangle_t>& parts) {
    xcb_shape_rectangles(x.raw(), XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, window, 0, 0,
                         std::uint32_t(parts.size()), parts.data());
    x.sync();
}

}  // namespace morvane::test

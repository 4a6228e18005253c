#pragma once

#include "platform/geometry.h"

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// One area of the desktop a display shows, in the window server's pixels.
struct DisplayArea {
    std::uint32_t id = 0;  // the CRTC, or the monitor's name (an atom); 0 for the root window
    std::string name;      // the output it drives, where known
    ScreenRect frame;
    bool primary = false;
    friend bool operator==(const DisplayArea&, const DisplayArea&) = default;
};

// Which areas count as the displays. What the X server shows is its lit CRTCs (each at its panning area
// where one is set, at its scanout size with any transform otherwise), all of them on the root window.
// Any client may define monitors of its own (`xrandr --setmonitor`, no root needed), and they may lie: a
// 16 x 16 monitor stands for a whole output. So the monitors are taken only where they lay out exactly
// what the CRTCs show (each at least the smallest size below, none overlapping another, together covering
// every CRTC's area and nothing beyond), as one screen split in two does; otherwise the CRTCs are the
// displays (one for each place, clones once). With no lit CRTC (no RandR, every output off) the root
// window is the one display.
std::vector<DisplayArea> displayLayout(const std::vector<DisplayArea>& monitors, const std::vector<DisplayArea>& crtcs,
                                       const ScreenRect& root);

// The smallest a client's monitor may be and still be taken for a display: a gate's lanes fit in it.
inline constexpr double smallestMonitorWidth = 400, smallestMonitorHeight = 300;

}  // namespace morvane

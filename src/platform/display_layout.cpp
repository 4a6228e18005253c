/*
 * Chooses the displays from the monitors, the CRTCs and the root window. displayLayout() first
 * reduces the CRTCs to distinct areas that have a size; monitorsLayOut() then tests the monitors
 * against those areas, and sameCover() compares the two sets by the points they cover, however
 * each is cut up.
 */
#include "platform/display_layout.h"

#include <algorithm>

namespace morvane {

namespace {

bool sized(const ScreenRect& r) { return r.absWidth() > 0 && r.absHeight() > 0; }

// The comparisons are strict, so rectangles that only share an edge do not overlap: halves
// spanning x 0 to 960 and 960 to 1920 may stand side by side.
bool overlap(const ScreenRect& a, const ScreenRect& b) {
    return a.minX() < b.maxX() && b.minX() < a.maxX() && a.minY() < b.maxY() && b.minY() < a.maxY();
}

// Whether the two sets of rectangles cover the same points: every cell between the edges of either lies
// wholly inside or wholly outside each rectangle, so its middle tells for all of it.
bool sameCover(const std::vector<ScreenRect>& a, const std::vector<ScreenRect>& b) {
    // One 1920 x 1080 area against its two halves gives the x edges 0, 960 and 1920, hence two
    // cells with middles (480, 540) and (1440, 540); both sets hold both points, so the covers
    // match.
    std::vector<double> xs, ys;
    for (const auto* set : {&a, &b})
        for (auto& r : *set) {
            xs.insert(xs.end(), {r.minX(), r.maxX()});
            ys.insert(ys.end(), {r.minY(), r.maxY()});
        }
    for (auto* v : {&xs, &ys}) {
        std::sort(v->begin(), v->end());
        v->erase(std::unique(v->begin(), v->end()), v->end());
    }
    auto in = [](const std::vector<ScreenRect>& set, ScreenPoint p) {
        return std::any_of(set.begin(), set.end(), [&](const ScreenRect& r) { return r.contains(p); });
    };
    for (std::size_t j = 0; j + 1 < ys.size(); ++j)
        for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
            const ScreenPoint middle{(xs[i] + xs[i + 1]) / 2, (ys[j] + ys[j + 1]) / 2};
            if (in(a, middle) != in(b, middle)) return false;
        }
    return true;
}

bool monitorsLayOut(const std::vector<DisplayArea>& monitors, const std::vector<ScreenRect>& shown) {
    if (monitors.empty()) return false;
    std::vector<ScreenRect> frames;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const ScreenRect& f = monitors[i].frame;
        if (f.absWidth() < smallestMonitorWidth || f.absHeight() < smallestMonitorHeight) return false;
        for (std::size_t k = 0; k < i; ++k)
            if (overlap(f, monitors[k].frame)) return false;
        frames.push_back(f);
    }
    return sameCover(frames, shown);
}

}  // namespace

std::vector<DisplayArea> displayLayout(const std::vector<DisplayArea>& monitors, const std::vector<DisplayArea>& crtcs,
                                       const ScreenRect& root) {
    std::vector<DisplayArea> shown;
    std::vector<ScreenRect> areas;
    for (auto& c : crtcs) {
        if (!sized(c.frame)) continue;
        // Only an identical frame counts as a clone; areas that differ in size or merely overlap
        // stay separate. `shown` and `areas` grow together, so an index found in one serves the
        // other.
        auto same = std::find(areas.begin(), areas.end(), c.frame);
        if (same != areas.end()) {
            // A clone shows the same place: one display, primary when either is.
            shown[std::size_t(same - areas.begin())].primary |= c.primary;
            continue;
        }
        shown.push_back(c);
        areas.push_back(c.frame);
    }
    // Without this the result would be empty, since no monitor can match an empty set of areas.
    if (shown.empty()) return {DisplayArea{0, {}, root, true}};
    if (monitorsLayOut(monitors, areas)) return monitors;
    return shown;
}

}  // namespace morvane

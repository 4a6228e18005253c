// Which areas count as the displays: the monitors clients define only where they lay out exactly what the
// server's CRTCs show, the CRTCs otherwise, the root window without them.

#include "platform/display_layout.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

DisplayArea area(std::uint32_t id, ScreenRect frame, bool primary = false) { return {id, "out-" + std::to_string(id), frame, primary}; }

TEST(DisplayLayoutTest, MonitorsCountOnlyWhereTheyLayOutWhatTheServerShows) {
    const ScreenRect root{0, 0, 3840, 1080};
    const DisplayArea left = area(1, {0, 0, 1920, 1080}, true), right = area(2, {1920, 0, 1920, 1080});
    const DisplayArea whole = area(3, {0, 0, 3840, 1080}, true);
    struct Case {
        const char* what;
        std::vector<DisplayArea> monitors, crtcs, expected;
    };
    const Case cases[] = {
        {"one monitor for each CRTC", {left, right}, {left, right}, {left, right}},
        {"one screen split in two", {left, right}, {whole}, {left, right}},
        {"a 16 x 16 monitor for the output", {area(9, {0, 0, 16, 16}, true)}, {whole}, {whole}},
        {"a 720 x 450 monitor for the output", {area(9, {0, 0, 720, 450}, true)}, {whole}, {whole}},
        {"a small monitor beside the server's own", {whole, area(9, {0, 0, 16, 16})}, {whole}, {whole}},
        {"monitors that overlap", {left, area(9, {1000, 0, 2840, 1080})}, {whole}, {whole}},
        {"a monitor beyond what is shown", {left, area(9, {1920, 0, 2000, 1080})}, {whole}, {whole}},
        {"a strip too narrow for a gate", {area(8, {0, 0, 100, 1080}), area(9, {100, 0, 3740, 1080})}, {whole}, {whole}},
        {"no monitor at all", {}, {left, right}, {left, right}},
        {"a clone of the primary", {}, {left, area(4, {0, 0, 1920, 1080})}, {left}},
        {"a CRTC of no size", {}, {left, area(5, {0, 0, 0, 0})}, {left}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(displayLayout(c.monitors, c.crtcs, root), c.expected);
    }
    // No CRTC lit (every output off, or no RandR): the root window is the one display.
    EXPECT_EQ(displayLayout({area(9, {0, 0, 16, 16})}, {}, root), (std::vector<DisplayArea>{{0, "", root, true}}));
}

}  // namespace

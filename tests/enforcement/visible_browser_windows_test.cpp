#include "enforcement/site_block_engine.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

using Engine = SiteBlockEngine;
using Window = SiteBlockEngine::ScreenWindow;
using WindowTab = SiteBlockEngine::WindowTab;

const std::vector<ScreenRect> oneDisplay = {{0, 0, 1000, 800}};

Window win(std::int32_t pid, ScreenRect frame, double alpha = 1, std::int64_t layer = 0) {
    return Window{pid, layer, alpha, frame};
}
Window argb(Window w) {
    w.translucentVisual = true;
    return w;
}
Window shaped(Window w, std::vector<ScreenRect> parts) {
    w.shape = std::move(parts);
    return w;
}

TEST(VisibleBrowserWindows, ListEntriesConvertOnlyWithOwnerLayerAndBounds) {
    EXPECT_EQ(Window::from({7, 0, std::nullopt, ScreenRect{1, 2, 3, 4}}), win(7, {1, 2, 3, 4}, 1.0));
    EXPECT_EQ(Window::from({7, 3, 0.25, ScreenRect{1, 2, 3, 4}}), win(7, {1, 2, 3, 4}, 0.25, 3));
    EXPECT_FALSE(Window::from({std::nullopt, 0, 1.0, ScreenRect{}}));
    EXPECT_FALSE(Window::from({7, std::nullopt, 1.0, ScreenRect{}}));
    EXPECT_FALSE(Window::from({7, 0, 1.0, std::nullopt}));
    EXPECT_FALSE(Window::from({std::int64_t(1) << 40, 0, 1.0, ScreenRect{}}));
}

TEST(VisibleBrowserWindows, SameFrameAllowsFourPointsOnEachEdge) {
    ScreenRect a{100, 100, 800, 600};
    EXPECT_TRUE(Engine::sameFrame(a, {104, 96, 800, 600}));
    EXPECT_TRUE(Engine::sameFrame(a, {100, 100, 804, 596}));
    EXPECT_FALSE(Engine::sameFrame(a, {105, 100, 800, 600}));
    EXPECT_FALSE(Engine::sameFrame(a, {100, 100, 795, 600}));
}

TEST(VisibleBrowserWindows, UncoveredShareSamplesAnEightByEightGrid) {
    ScreenRect r{0, 0, 800, 800};
    EXPECT_EQ(Engine::uncoveredShare(r, {}, oneDisplay), 1.0);
    EXPECT_EQ(Engine::uncoveredShare(r, {{0, 0, 800, 400}}, oneDisplay), 0.5);
    EXPECT_EQ(Engine::uncoveredShare(r, {}, {}), 0.0);
    // Only the part on a display counts: a window half off the right edge.
    EXPECT_EQ(Engine::uncoveredShare({600, 0, 800, 800}, {}, oneDisplay), 0.5);
}

TEST(VisibleBrowserWindows, QuarterUncoveredIsTheThreshold) {
    std::set<std::int32_t> owners = {1};
    ScreenRect browser{0, 0, 800, 800};
    // Columns of 100 points: covering six of eight columns leaves 16 of 64 points; covering more leaves 15.
    auto quarter = Engine::visibleWindows({win(2, {0, 0, 600, 800}), win(1, browser)}, owners, oneDisplay);
    EXPECT_EQ(quarter.size(), 1u);
    auto less = Engine::visibleWindows({win(2, {0, 0, 600, 800}), win(2, {600, 0, 100, 60}), win(1, browser)},
                                       owners, oneDisplay);
    EXPECT_TRUE(less.empty());
}

TEST(VisibleBrowserWindows, WhatCountsAndWhatCovers) {
    std::set<std::int32_t> owners = {1};
    ScreenRect full{0, 0, 800, 600};
    struct Case {
        const char* what;
        std::vector<Window> list;
        std::vector<ScreenRect> displays;
        std::size_t visible;
    } cases[] = {
        {"plain window", {win(1, full)}, oneDisplay, 1},
        {"199 wide", {win(1, {0, 0, 199, 600})}, oneDisplay, 0},
        {"149 high", {win(1, {0, 0, 800, 149})}, oneDisplay, 0},
        {"200 x 150", {win(1, {0, 0, 200, 150})}, oneDisplay, 1},
        {"other owner", {win(9, full)}, oneDisplay, 0},
        {"no display (asleep or locked)", {win(1, full)}, {}, 0},
        {"opaque window in front", {win(2, full), win(1, full)}, oneDisplay, 0},
        {"half-transparent window in front", {win(2, full, 0.4), win(1, full)}, oneDisplay, 1},
        // A compositor draws it see-through: what it would cover shows, and counts as seen.
        {"window at half opacity in front", {win(2, full, 0.5), win(1, full)}, oneDisplay, 1},
        {"window all but opaque in front", {win(2, full, 0.999), win(1, full)}, oneDisplay, 1},
        {"window of an ARGB visual in front (a transparent terminal)", {argb(win(2, full)), win(1, full)}, oneDisplay,
         1},
        // A shaped window hides only what its shape covers.
        {"shaped window, a hole in the middle",
         {shaped(win(2, full), {{0, 0, 800, 100}, {0, 500, 800, 100}}), win(1, full)}, oneDisplay, 1},
        {"shaped window covering it all", {shaped(win(2, full), {{0, 0, 400, 600}, {400, 0, 400, 600}}), win(1, full)},
         oneDisplay, 0},
        {"shaped window whose shape could not be read", {shaped(win(2, full), {}), win(1, full)}, oneDisplay, 1},
        {"floating panel in front", {win(2, full, 1, 3), win(1, full)}, oneDisplay, 1},
        {"dock in front", {win(2, full, 1, 20), win(1, full)}, oneDisplay, 1},
        {"the browser's own window kept above the others", {win(1, full, 1, 3)}, oneDisplay, 1},
        {"the browser's window above hides its window behind", {win(1, full, 1, 3), win(1, full)}, oneDisplay, 1},
        {"shield in front", {win(2, {0, 0, 1000, 800}, 1, 1000), win(1, full)}, oneDisplay, 0},
        {"transparent shield", {win(2, {0, 0, 1000, 800}, 0.3, 1000), win(1, full)}, oneDisplay, 1},
        {"shield at half opacity", {win(2, {0, 0, 1000, 800}, 0.5, 1000), win(1, full)}, oneDisplay, 1},
        {"shield of an ARGB visual", {argb(win(2, {0, 0, 1000, 800}, 1, 1000)), win(1, full)}, oneDisplay, 1},
        {"stacked exactly", {win(1, full), win(1, full)}, oneDisplay, 1},
        {"half off screen, rest a quarter uncovered", {win(2, {0, 0, 1000, 300}), win(1, {600, 0, 800, 600})},
         oneDisplay, 1},
        {"half off screen and more than half covered", {win(2, {0, 0, 1000, 340}), win(1, {600, 0, 800, 600})},
         oneDisplay, 0},
    };
    for (auto& c : cases) EXPECT_EQ(Engine::visibleWindows(c.list, owners, c.displays).size(), c.visible) << c.what;
}

TEST(VisibleBrowserWindows, WindowUnderThePointer) {
    std::vector<Window> list = {win(2, {0, 0, 100, 100}, 0.3), win(3, {0, 0, 100, 100}, 1, 3),
                                win(1, {0, 0, 500, 500}), win(4, {0, 0, 900, 900})};
    EXPECT_EQ(Engine::window({50, 50}, list)->pid, 1);
    EXPECT_EQ(Engine::window({600, 600}, list)->pid, 4);
    EXPECT_FALSE(Engine::window({950, 10}, list));
    EXPECT_EQ(Engine::window({500, 10}, list)->pid, 4);  // right edge is outside
}

TEST(VisibleBrowserWindows, TabsPairWithWindowsByBounds) {
    std::vector<ScreenRect> frames = {{100, 100, 800, 600}, {0, 0, 400, 300}};
    WindowTab a{"a", 1, ScreenRect{0, 0, 400, 300}, "https://a.com/"};
    WindowTab b{"b", 2, ScreenRect{104, 100, 800, 600}, "https://b.com/"};
    WindowTab c{"c", 3, ScreenRect{105, 100, 800, 600}, "https://c.com/"};
    auto shown = Engine::tabsShown({c, a, b}, frames, true);
    EXPECT_EQ(shown, (std::vector<WindowTab>{b, a}));
    EXPECT_TRUE(Engine::tabsShown({c}, frames, true).empty());  // 5 points off every visible window
}

TEST(VisibleBrowserWindows, TabsPairWithWindowsByIndexWithoutBounds) {
    std::vector<ScreenRect> frames = {{0, 0, 800, 600}, {50, 50, 800, 600}};
    WindowTab t3{"3", 3, std::nullopt, "https://c.com/"};
    WindowTab t1{"1", 1, std::nullopt, "https://a.com/"};
    WindowTab t2{"2", 2, std::nullopt, "https://b.com/"};
    auto shown = Engine::tabsShown({t3, t1, t2}, frames, false);
    ASSERT_EQ(shown, (std::vector<WindowTab>{t1, t2}));
    EXPECT_EQ(Engine::frame(shown[0], frames), frames[0]);
    EXPECT_EQ(Engine::frame(shown[1], frames), frames[1]);
    EXPECT_EQ(Engine::frame(t3, frames), frames[0]);  // past the visible windows: the first one
    EXPECT_EQ(Engine::frame(WindowTab{"0", 0, std::nullopt, ""}, frames), frames[0]);
    EXPECT_FALSE(Engine::frame(t1, {}));
    EXPECT_EQ(Engine::frame(WindowTab{"b", 2, ScreenRect{1, 2, 3, 4}, ""}, frames), (ScreenRect{1, 2, 3, 4}));
}

TEST(VisibleBrowserWindows, AFrontWindowReadStandsAlone) {
    std::vector<ScreenRect> frames = {{0, 0, 800, 600}, {50, 50, 800, 600}};
    WindowTab front{"", 1, std::nullopt, "https://a.com/"};
    WindowTab other{"9", 1, ScreenRect{0, 0, 800, 600}, "https://b.com/"};
    EXPECT_EQ(Engine::tabsShown({other, front}, frames, true), (std::vector<WindowTab>{front}));
}

// The windows of a browser whose every window is listed count as soon as any part of them shows, whatever
// their size; only those wholly covered or off the displays are hidden.
TEST(VisibleBrowserWindows, AListedBrowsersWindowCountsWhereverAnyPartShows) {
    const std::set<std::int32_t> owners = {1, 2}, glimpsed = {1};
    struct Case {
        const char* what;
        std::vector<Window> list;
        std::size_t visible, hidden;
    } cases[] = {
        {"a strip 149 high", {win(1, {0, 0, 1000, 149})}, 1, 0},
        {"a window 199 wide", {win(1, {0, 0, 199, 600})}, 1, 0},
        {"a peephole: all but one column covered", {win(9, {0, 0, 700, 800}), win(1, {0, 0, 800, 800})}, 1, 0},
        {"wholly covered", {win(9, {0, 0, 1000, 800}), win(1, {0, 0, 800, 600})}, 0, 1},
        {"off the displays", {win(1, {1000, 0, 400, 400})}, 0, 1},
        {"another browser keeps the usual rule", {win(9, {0, 0, 700, 800}), win(2, {0, 0, 800, 800})}, 0, 1},
    };
    for (auto& c : cases) {
        auto placed = Engine::placedWindows(c.list, owners, oneDisplay, glimpsed);
        EXPECT_EQ(placed.visible.size(), c.visible) << c.what;
        EXPECT_EQ(placed.hidden.size(), c.hidden) << c.what;
    }
}

// A browser whose extension lists every window: a tab is left out only where its window is found among the
// browser's windows the user cannot see, and every visible window is accounted for.
TEST(VisibleBrowserWindows, TabsAmongEveryWindowAreLeftOutOnlyWhereTheirWindowIsSurelyHidden) {
    const ScreenRect big{0, 0, 1050, 780}, small{20, 20, 508, 147}, third{300, 200, 800, 600};
    auto tab = [](const char* id, std::int64_t index, std::optional<ScreenRect> bounds) {
        return WindowTab{id, index, bounds, std::string("https://") + id + ".test/"};
    };
    auto minimised = [&](const char* id, std::int64_t index, std::optional<ScreenRect> bounds) {
        WindowTab t = tab(id, index, bounds);
        t.minimized = true;
        return t;
    };
    auto ids = [](const std::vector<WindowTab>& tabs) {
        std::string out;
        for (auto& t : tabs) out += t.id;
        return out;
    };
    struct Case {
        const char* what;
        std::vector<WindowTab> tabs;
        std::vector<ScreenRect> visible, hidden;
        const char* shown;
    } cases[] = {
        // The focused window first in the extension's order, too small to count: the big one's tab is shown.
        {"a small window in front of a big one", {tab("s", 1, small), tab("b", 2, big)}, {big}, {small}, "b"},
        {"a window covered by another", {tab("b", 1, big), tab("t", 2, third)}, {big}, {third}, "b"},
        {"places in other units (a scaled display)",
         {tab("s", 1, ScreenRect{40, 40, 1016, 294}), tab("b", 2, ScreenRect{0, 0, 2100, 1560})}, {big}, {small}, "sb"},
        {"places unknown", {tab("s", 1, std::nullopt), tab("b", 2, std::nullopt)}, {big}, {small}, "sb"},
        {"a visible window no tab matches (a private one)", {tab("s", 1, small), tab("b", 2, big)}, {big, third}, {small},
         "sb"},
        {"two windows stacked exactly", {tab("a", 1, big), tab("b", 2, big)}, {big}, {big}, "ab"},
        {"a window no listed window matches behind", {tab("b", 1, big), tab("s", 2, small)}, {big}, {small, third}, "b"},
        // Moved while its place was not reported yet: it is nowhere, so it may be anywhere.
        {"a tab whose window is on no list", {tab("g", 1, ScreenRect{900, 0, 600, 600}), tab("b", 2, big)}, {big},
         {small}, "gb"},
        {"a tab that matches two hidden windows", {tab("b", 1, big), tab("s", 2, small)}, {big},
         {small, ScreenRect{22, 18, 508, 147}}, "bs"},
        {"no visible window", {tab("s", 1, small)}, {}, {small}, ""},
        // Where the browser's windows are on no list at all (another display, Wayland), they may show anywhere.
        {"no window on any list", {tab("s", 1, small), tab("b", 2, big)}, {}, {}, "sb"},
        // The panes of a split view: the tabs of one window, shown or hidden with it.
        {"the panes of a split view", {tab("a", 1, big), tab("p", 1, big), tab("s", 2, small)}, {big}, {small}, "ap"},
        {"the panes of a split view in a hidden window", {tab("a", 1, small), tab("p", 1, small), tab("b", 2, big)},
         {big}, {small}, "b"},
        // A window the browser calls minimised counts where a window on screen shows it: its state list is
        // anybody's to write. One that no window on the list shows is left out (minimised windows are unmapped).
        {"a window called minimised, on screen", {minimised("h", 1, big), tab("s", 2, small)}, {big}, {small}, "h"},
        {"a window called minimised, on no list", {minimised("h", 1, third), tab("b", 2, big)}, {big}, {small}, "b"},
        {"a window called minimised beside a visible window no tab matches", {minimised("h", 1, third), tab("b", 2, big)},
         {big, small}, {}, "hb"},
    };
    for (auto& c : cases) {
        auto shown = Engine::tabsShownAmong(c.tabs, c.visible, c.hidden);
        EXPECT_EQ(ids(shown), c.shown) << c.what;
    }
    // A paired tab takes the frame of its window.
    auto shown = Engine::tabsShownAmong({tab("b", 1, ScreenRect{2, 2, 1050, 780})}, {big}, {});
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(Engine::frame(shown[0], {big}), big);
}

}  // namespace

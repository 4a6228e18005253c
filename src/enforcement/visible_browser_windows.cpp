// Which browser windows the user can really see, decided from the window list alone, and which tab
// each of them shows.

#include "enforcement/site_block_engine.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

namespace {

constexpr double kMinimumWidth = 200;
constexpr double kMinimumHeight = 150;
constexpr double kMinimumUncovered = 0.25;
// The window under the pointer is the first one at least this opaque: the one the user looks at there.
constexpr double kPointerAlpha = 0.5;
constexpr double kFrameSlack = 4;
constexpr int kGrid = 8;

}  // namespace

std::optional<SiteBlockEngine::ScreenWindow> SiteBlockEngine::ScreenWindow::from(const WindowListEntry& entry) {
    // The owner the window server knows made the window, where it tells: a window's own word can be changed
    // by anybody, and a browser window said to be another program's would go unread.
    auto owner = entry.serverPid ? entry.serverPid : entry.ownerPid;
    if (!owner || !entry.layer || !entry.bounds) return std::nullopt;
    if (*owner < std::numeric_limits<std::int32_t>::min() || *owner > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    ScreenWindow w;
    w.pid = static_cast<std::int32_t>(*owner);
    w.layer = *entry.layer;
    w.alpha = entry.alpha.value_or(1.0);
    w.frame = *entry.bounds;
    w.translucentVisual = entry.translucentVisual;
    w.shape = entry.shape;
    return w;
}

bool SiteBlockEngine::sameFrame(const ScreenRect& a, const ScreenRect& b) {
    return std::abs(a.minX() - b.minX()) <= kFrameSlack && std::abs(a.minY() - b.minY()) <= kFrameSlack &&
           std::abs(a.maxX() - b.maxX()) <= kFrameSlack && std::abs(a.maxY() - b.maxY()) <= kFrameSlack;
}

double SiteBlockEngine::uncoveredShare(const ScreenRect& rect, const std::vector<ScreenRect>& covers,
                                       const std::vector<ScreenRect>& displays) {
    int count = 0;
    double width = rect.absWidth(), height = rect.absHeight();
    // Only covers that overlap the rectangle can hide a sample point; on a busy desktop that is a few.
    std::vector<ScreenRect> overlapping;
    for (auto& c : covers)
        if (c.minX() < rect.maxX() && rect.minX() < c.maxX() && c.minY() < rect.maxY() && rect.minY() < c.maxY())
            overlapping.push_back(c);
    for (int i = 0; i < kGrid; ++i) {
        for (int j = 0; j < kGrid; ++j) {
            ScreenPoint p{rect.minX() + (i + 0.5) * width / kGrid, rect.minY() + (j + 0.5) * height / kGrid};
            bool onDisplay = std::any_of(displays.begin(), displays.end(), [&](auto& d) { return d.contains(p); });
            if (!onDisplay) continue;
            bool covered =
                std::any_of(overlapping.begin(), overlapping.end(), [&](auto& c) { return c.contains(p); });
            if (!covered) ++count;
        }
    }
    return count / double(kGrid * kGrid);
}

std::vector<SiteBlockEngine::ScreenWindow> SiteBlockEngine::visibleWindows(const std::vector<ScreenWindow>& windows,
                                                                           const std::set<std::int32_t>& owners,
                                                                           const std::vector<ScreenRect>& displays) {
    return placedWindows(windows, owners, displays).visible;
}

SiteBlockEngine::PlacedWindows SiteBlockEngine::placedWindows(const std::vector<ScreenWindow>& windows,
                                                              const std::set<std::int32_t>& owners,
                                                              const std::vector<ScreenRect>& displays,
                                                              const std::set<std::int32_t>& glimpsed) {
    PlacedWindows result;
    std::vector<ScreenRect> covers;
    for (auto& w : windows) {
        const bool owned = owners.count(w.pid) > 0;
        // A browser's own window the user keeps above the others (the window manager's "always on top")
        // stands on the floating level, and is the browser's window all the same.
        const auto cover = [&] {
            for (auto& part : w.coveredParts()) covers.push_back(part);
        };
        if (w.layer != 0 && !(owned && w.layer == WindowServer::floatingLevel)) {
            // Panels, docks and menus neither count nor cover; an opaque shield hides everything behind it.
            if (w.layer >= screenSaverLayer() && w.hidesWhatIsBehind()) cover();
            continue;
        }
        if (owned) {
            bool visible = glimpsed.count(w.pid)
                               ? uncoveredShare(w.frame, covers, displays) > 0
                               : w.frame.absWidth() >= kMinimumWidth && w.frame.absHeight() >= kMinimumHeight &&
                                     uncoveredShare(w.frame, covers, displays) >= kMinimumUncovered;
            (visible ? result.visible : result.hidden).push_back(w);
        }
        // A window a compositor may draw see-through (a terminal at half opacity, one with a transparent
        // background) hides nothing: what it would cover counts as seen.
        if (w.hidesWhatIsBehind()) cover();
    }
    return result;
}

std::optional<SiteBlockEngine::ScreenWindow> SiteBlockEngine::window(ScreenPoint point,
                                                                     const std::vector<ScreenWindow>& windows) {
    for (auto& w : windows)
        if (w.layer == 0 && w.alpha >= kPointerAlpha && w.frame.contains(point)) return w;
    return std::nullopt;
}

std::vector<SiteBlockEngine::WindowTab> SiteBlockEngine::tabsShown(std::vector<WindowTab> tabs,
                                                                   const std::vector<ScreenRect>& windows,
                                                                   bool boundsKnown) {
    std::stable_sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    for (auto& t : tabs)
        if (t.id.empty()) return {t};  // a front-window read: its one tab stands alone
    std::vector<WindowTab> result;
    if (boundsKnown) {
        for (auto& frame : windows) {
            auto it = std::find_if(tabs.begin(), tabs.end(),
                                   [&](const WindowTab& t) { return t.bounds && sameFrame(*t.bounds, frame); });
            if (it == tabs.end()) continue;
            result.push_back(std::move(*it));
            tabs.erase(it);
        }
    } else {
        std::size_t n = std::min(tabs.size(), windows.size());
        result.assign(std::make_move_iterator(tabs.begin()), std::make_move_iterator(tabs.begin() + std::ptrdiff_t(n)));
    }
    return result;
}

std::vector<SiteBlockEngine::WindowTab> SiteBlockEngine::tabsShownAmong(std::vector<WindowTab> tabs,
                                                                        const std::vector<ScreenRect>& visible,
                                                                        const std::vector<ScreenRect>& hidden) {
    std::stable_sort(tabs.begin(), tabs.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
    std::vector<ScreenRect> frames = visible;
    frames.insert(frames.end(), hidden.begin(), hidden.end());
    // The listed windows: the tabs one window shows (the panes of a split view) share its index and place.
    struct Listed {
        std::optional<ScreenRect> bounds;
        std::size_t first = 0, end = 0;  // its tabs
        bool minimized = false;
    };
    std::vector<Listed> listed;
    for (std::size_t t = 0; t < tabs.size(); ++t) {
        if (!listed.empty() && tabs[listed.back().first].index == tabs[t].index) listed.back().end = t + 1;
        else listed.push_back({tabs[t].bounds, t, t + 1, tabs[t].minimized});
    }
    auto matches = [](const Listed& l, const ScreenRect& f) { return l.bounds && sameFrame(*l.bounds, f); };
    // Each window on the list with the one listed window that matches it, where exactly one does and that
    // one matches no other window.
    std::vector<std::optional<std::size_t>> pairedListed(frames.size());
    std::vector<std::optional<std::size_t>> pairedFrame(listed.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        std::optional<std::size_t> only;
        std::size_t count = 0;
        for (std::size_t l = 0; l < listed.size(); ++l)
            if (matches(listed[l], frames[f])) only = l, ++count;
        if (count != 1) continue;
        auto elsewhere = std::ranges::count_if(frames, [&](const ScreenRect& g) { return matches(listed[*only], g); });
        if (elsewhere != 1) continue;
        pairedListed[f] = only;
        pairedFrame[*only] = f;
    }
    // A visible window that no listed window accounts for may show any of them.
    for (std::size_t f = 0; f < visible.size(); ++f)
        if (!pairedListed[f]) return tabs;
    std::vector<WindowTab> result;
    for (std::size_t l = 0; l < listed.size(); ++l) {
        if (pairedFrame[l] && *pairedFrame[l] >= visible.size()) continue;  // in a window the user cannot see
        // Minimised, the browser says, and no window on screen shows it (a minimised window is unmapped).
        if (!pairedFrame[l] && listed[l].minimized) continue;
        for (std::size_t t = listed[l].first; t < listed[l].end; ++t) {
            if (pairedFrame[l]) tabs[t].bounds = frames[*pairedFrame[l]];
            result.push_back(std::move(tabs[t]));
        }
    }
    return result;
}

std::optional<ScreenRect> SiteBlockEngine::frame(const WindowTab& tab, const std::vector<ScreenRect>& windows) {
    if (tab.bounds) return tab.bounds;
    std::int64_t n = std::max<std::int64_t>(tab.index, 1);
    if (static_cast<std::int64_t>(windows.size()) >= n) return windows[static_cast<std::size_t>(n - 1)];
    if (!windows.empty()) return windows.front();
    return std::nullopt;
}

}  // namespace morvane

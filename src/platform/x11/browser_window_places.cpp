#include "platform/x11/browser_window_places.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace morvane {

namespace {

constexpr double kSlack = 4;
// The scales a browser's units may stand at against the server's pixels (a display scaled from a quarter
// to four times), and how far the width's and the height's ratios may differ for one window.
constexpr double kSmallestScale = 0.25, kLargestScale = 4, kRatioTolerance = 0.02;

bool near(double a, double b, double slack) { return std::abs(a - b) <= slack; }

bool accounts(const ScreenRect& reported, const ServerWindowPlace& window, double scale) {
    const double slack = kSlack * std::max(1.0, scale);
    return std::any_of(window.places.begin(), window.places.end(), [&](const ScreenRect& p) {
        return near(p.width, reported.width * scale, slack) && near(p.height, reported.height * scale, slack) &&
               (window.moved || (near(p.x, reported.x * scale, slack) && near(p.y, reported.y * scale, slack)));
    });
}

// The server windows the reported ones account for at one scale, one each, as many as can be (augmenting
// paths, in the order of `shown`: a server window matched stays matched, so the earlier ones come first).
std::vector<bool> matching(const std::vector<ServerWindowPlace>& shown, const std::vector<ScreenRect>& reported, double scale) {
    std::vector<std::optional<std::size_t>> ownerOf(reported.size());  // the server window each accounts for
    std::function<bool(std::size_t, std::vector<bool>&)> take = [&](std::size_t s, std::vector<bool>& tried) {
        for (std::size_t r = 0; r < reported.size(); ++r) {
            if (tried[r]) continue;
            if (!shown[s].places.empty() && !accounts(reported[r], shown[s], scale)) continue;
            tried[r] = true;
            if (!ownerOf[r] || take(*ownerOf[r], tried)) {
                ownerOf[r] = s;
                return true;
            }
        }
        return false;
    };
    std::vector<bool> out(shown.size(), false);
    for (std::size_t s = 0; s < shown.size(); ++s) {
        std::vector<bool> tried(reported.size(), false);
        take(s, tried);
    }
    for (auto& owner : ownerOf)
        if (owner) out[*owner] = true;
    return out;
}

}  // namespace

std::vector<bool> accountedFor(const std::vector<ServerWindowPlace>& shown,
                               const std::vector<std::optional<ScreenRect>>& reported) {
    std::vector<ScreenRect> placed;
    for (auto& r : reported)
        if (r && r->width > 0 && r->height > 0) placed.push_back(*r);
    std::size_t anywhere = reported.size() - placed.size();

    // The scales to try: the same units, and every ratio at which a reported window has a server window's
    // shape.
    std::vector<double> scales{1};
    for (auto& w : shown)
        for (auto& p : w.places)
            for (auto& r : placed) {
                const double across = p.width / r.width, down = p.height / r.height;
                if (across < kSmallestScale || across > kLargestScale || !near(across, down, kRatioTolerance * across))
                    continue;
                if (std::none_of(scales.begin(), scales.end(), [&](double s) { return near(s, across, 0.005); }))
                    scales.push_back(across);
            }
    std::vector<bool> best(shown.size(), false);
    std::size_t most = 0;
    for (double scale : scales) {
        auto matched = matching(shown, placed, scale);
        const auto count = std::size_t(std::count(matched.begin(), matched.end(), true));
        if (count > most) most = count, best = std::move(matched);
    }
    // A reported window without a place accounts for any one left, the earliest first.
    for (std::size_t s = 0; s < shown.size() && anywhere > 0; ++s)
        if (!best[s]) best[s] = true, --anywhere;
    return best;
}

}  // namespace morvane

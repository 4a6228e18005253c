#pragma once

// The Scroll Guard page (ScrollGuardView): the shared count of scrolling in its header while it runs, the
// two settings (when the question comes, how long quitting closes a site), the watched sites with a live
// countdown on each one the user quit, an add row, and chips for well-known feeds not watched yet. The page
// keeps no state of the guard: it reads the scroll guard service and edits through it. Only the rows of
// closed sites redraw on their 1 s timers.

#include "platform/date.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "rules/scroll/scroll_guard.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct ScrollQuickSite {
    std::string_view name, domain, icon;
    bool operator==(const ScrollQuickSite&) const = default;
};

namespace ScrollGuardPage {

inline constexpr std::string_view title = "Scroll Guard";
inline constexpr std::string_view subtitle = "A question after a few minutes of scrolling";
inline constexpr std::string_view questionTitle = "The question";
inline constexpr std::string_view questionCaption = "Morvane covers the site and asks: keep scrolling, or quit this website.";
inline constexpr std::string_view askAfter = "Ask after";
inline constexpr std::string_view askAfterDetail = "Time counts while you scroll, click or type on a watched site.";
inline constexpr std::string_view closesFor = "Quitting closes the site for";
inline constexpr std::string_view closesForDetail = "Its tab goes to the wall until then, like any blocked site.";
inline constexpr std::string_view watchedCaption =
    "One count for all of them: hopping from feed to feed is still one scroll. Five minutes away from them starts it over.";
inline constexpr std::string_view emptyText = "No site is watched. Add one, or pick one below.";
inline constexpr std::string_view quickTitle = "Quick add";
inline constexpr std::string_view closedHelp = "Closed until the time is up";
inline constexpr double settingsDividerInset = 50;

// The twelve chips, in order.
const std::array<ScrollQuickSite, 12>& quickSites();
// The chips whose domain no watched site covers (aliases and subdomains included), in table order.
std::vector<ScrollQuickSite> unaddedQuick(const ScrollGuard& rule);
// "Watched · 6".
std::string sectionTitle(std::size_t count);
// "e.g. news.ycombinator.com".
std::string placeholder();
// The header's status while the count is at least a second: "Scrolling · 1:01" (whole seconds, cut).
std::optional<std::string> statusText(double seconds);
// The whole seconds, rounded up, from `now` until `reopens`; none when that is not above 0.
std::optional<std::int64_t> secondsUntil(std::optional<Date> reopens, Date now);

}  // namespace ScrollGuardPage

struct ScrollGuardView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ScrollGuardView&, const ScrollGuardView&) = default;
};

// One watched site: the domain, and while it is closed the time until it reopens (moving every second),
// else the remove button under the pointer.
struct ScrollGuardSiteRow {
    std::string domain;
    std::optional<Date> reopens;
    std::function<void()> onRemove;

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ScrollGuardSiteRow& a, const ScrollGuardSiteRow& b) {
        return a.domain == b.domain && a.reopens == b.reopens;
    }
};

// The entry row: a domain, "Add" and cancel. Return adds.
struct ScrollGuardAddRow {
    ui::Binding<std::string> domain;
    std::function<void()> onAdd;
    std::function<void()> onCancel;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane

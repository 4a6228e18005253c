#pragma once

// The Budget page (BudgetView): the budgeted sites with their rings, minutes per hour and what is left of the
// hour (or, once used up, when the site reopens), an add row with its own minutes, and chips that budget
// well-known sites at 5 minutes an hour. The list comes from the blocklist store and every edit goes
// through it; the counts come from the time budget service. Each row redraws on its own 1 s timer while
// shown. While a site's window is open its minutes are locked and it cannot be removed.

#include "model/blocked_site.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct BudgetQuickSite {
    std::string_view name, domain, icon;
    bool operator==(const BudgetQuickSite&) const = default;
};

namespace BudgetPage {

inline constexpr std::string_view title = "Budget";
inline constexpr std::string_view subtitle = "A few minutes an hour on a site, then it hits the wall";
inline constexpr std::string_view caption =
    "Minutes run whenever the site is on screen, on any display, even in a window you haven't clicked. When "
    "they're gone, the tab shows the wall until the hour is up.";
inline constexpr std::string_view emptyText = "No budgets yet. Add a site, or pick one below.";
inline constexpr std::string_view quickTitle = "Quick add · 5 min/h";
inline constexpr std::string_view lockHelp = "Locked until the hour is up";
inline constexpr std::int64_t quickMinutes = 5;
inline constexpr std::int64_t defaultMinutes = 5;
inline constexpr std::int64_t maxStepperMinutes = BudgetedSite::mostMinutes;
inline constexpr double dividerInset = 66;

// The eight chips, in order.
const std::array<BudgetQuickSite, 8>& quickSites();
// The chips whose domain no budgeted site's clean domain equals, in table order.
std::vector<BudgetQuickSite> unaddedQuick(const std::vector<BudgetedSite>& budgeted);
// "Budgeted · 3".
std::string sectionTitle(std::size_t count);
// "e.g. x.com".
std::string placeholder();
// Seconds as "m:ss" (minutes not capped): 450 is "7:30".
std::string clock(std::int64_t seconds);

// What a site row shows, from the site, its remaining seconds and the seconds left in its window.
struct RowFace {
    std::string domain;         // the clean domain
    std::string minutesLabel;   // "10 MIN/H"
    std::optional<std::string> resetText;  // "· window resets in 40 min", while a window is open with time left
    double ringHead = 0;        // used / total
    bool exhausted = false;     // no time left: amber ring, the countdown until the window closes
    std::string clockText;      // the window's countdown when exhausted with a window, else the time left
    std::string clockLabel;     // "BACK IN" or "LEFT"
    bool windowOpen = false;    // the lock instead of the stepper, and no remove button
    bool canDecrease = false, canIncrease = false;
    bool operator==(const RowFace&) const = default;
};
RowFace rowFace(const BudgetedSite& site, std::int64_t remaining, std::optional<std::int64_t> windowLeft);

}  // namespace BudgetPage

struct BudgetView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const BudgetView&, const BudgetView&) = default;
};

// One budgeted site; it reads the service's counts itself, every second while shown.
struct BudgetSiteRow {
    BudgetedSite site;

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const BudgetSiteRow& a, const BudgetSiteRow& b) {
        return a.site.id == b.site.id && a.site.domain == b.site.domain && a.site.minutesPerHour == b.site.minutesPerHour;
    }
};

// The entry row: a domain, its minutes per hour (1 to 60), "Add" and cancel. Return adds.
struct BudgetAddRow {
    ui::Binding<std::string> domain;
    ui::Binding<std::int64_t> minutes;
    std::function<void()> onAdd;
    std::function<void()> onCancel;

    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane

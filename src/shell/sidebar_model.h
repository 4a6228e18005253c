#pragma once

// What the sidebar (SidebarView, with SidebarButton, SidebarSubButton and SidebarSubsectionGroup) shows and
// what its buttons do: the FOCUS buttons with the Timer button's live clock, the TOOLS groups with the
// sub-buttons of the Rules and Progress tabs, the footer, and the TODAY block. The view builds a
// SidebarContent on every draw, lays it out and calls press() with the button's target inside the
// button's animation; nothing here draws, stores or calls a service.

#include "design/neon_palette.h"
#include "shell/navigation.h"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace morvane {

class HabitStore;
class TimerService;

// The clock a running timer puts at the end of the Timer button.
struct LiveClock {
    std::string time;
    const NeonPalette* palette = &NeonPalette::violet;
    bool ticking = false;  // drawn in the palette's label colour
    bool operator==(const LiveClock&) const = default;
};

// The first that holds: a running countdown (amber); a running stopwatch (cyan); an active, paused or
// scheduled session (its phase's colours; ticking while the clock runs, and always for a scheduled
// session); else none.
std::optional<LiveClock> liveClock(const TimerService& timer);
// The Timer button's colours: the live clock's, else amber in countdown mode, cyan in stopwatch mode, the
// current phase's otherwise.
const NeonPalette& timerButtonPalette(const TimerService& timer);

// A symbol name drawn in its outline form: every ".fill" removed ("bolt.fill" is drawn as "bolt").
std::string outlineSymbol(std::string_view icon);

// Where a sidebar button leads.
using SidebarTarget = std::variant<FocusPane, AppTab, RulesPane, ProgressPane>;

struct SidebarButtonState {
    std::string title, icon;
    bool isSelected = false;
    const NeonPalette* palette = &NeonPalette::violet;
    std::optional<std::string> trailing;
    bool trailingIsLive = false;
    SidebarTarget target;
    bool operator==(const SidebarButtonState&) const = default;
};

struct SidebarSubButtonState {
    std::string title, icon;
    bool isSelected = false;
    SidebarTarget target;  // a RulesPane or a ProgressPane
    bool operator==(const SidebarSubButtonState&) const = default;
};

// A TOOLS entry: its button and, while it is the selected Rules or Progress tab with two or more panes,
// its sub-buttons.
struct SidebarToolGroup {
    SidebarButtonState button;
    std::vector<SidebarSubButtonState> subButtons;
    bool opens = false;  // a tab with two or more panes, whose sub-buttons open under it while it is selected
    bool operator==(const SidebarToolGroup&) const = default;
};

// The TODAY block: today's completed focus sessions against the daily goal.
struct TodayBlock {
    std::int64_t count = 0;
    std::int64_t goal = 1;   // at least 1
    int barCount = 1;        // min(12, max(count, goal))
    std::string countText;   // "6"
    std::string unit;        // "session" for exactly 1, else "sessions"
    std::string goalText;    // "goal 4"
    bool isLit(int bar) const { return bar < count; }

    static TodayBlock make(std::int64_t count, std::int64_t goal);
    // The habit store's count for the current day and its goal.
    static TodayBlock current(const HabitStore& habits);
    bool operator==(const TodayBlock&) const = default;
};

struct SidebarContent {
    static constexpr double width = 220;
    static constexpr const char* brand = "Morvane";
    static constexpr const char* listName = "Sidebar";  // what a screen reader calls the list of entries

    std::vector<SidebarButtonState> focusButtons;  // the FOCUS label is drawn even when this is empty
    bool showsToolsLabel = false;                  // TOOLS is drawn only above at least one group
    std::vector<SidebarToolGroup> tools;
    std::vector<SidebarButtonState> footer;  // Extensions, then Settings, each when visible
    TodayBlock today;

    static SidebarContent make(const NavigationSelection& selection, const NavigationLists& lists,
                               const TimerService& timer, const HabitStore& habits);
    // The title of the entry drawn selected (the innermost: a pane's sub-button over its tab), else empty.
    std::string selectedTitle() const;
};

// A press on a button leading to `target`: a focus pane selects the Focus tab and that pane; a Rules or
// Progress tab moves its pane onto the first visible one when the stored pane is not visible; a pane
// selects its tab and itself; every other tab only becomes the selected tab.
void press(NavigationSelection& selection, const SidebarTarget& target, const NavigationLists& lists);

}  // namespace morvane

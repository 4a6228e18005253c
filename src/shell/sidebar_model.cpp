/*
 * Turns the navigation selection, the visible tabs and panes, the timer and the habit store into
 * plain values for the sidebar to draw, and turns a press back into a changed selection.
 * SidebarContent::make gathers the whole content, with liveClock deciding the Timer button's time
 * and colours. Each button carries a target, and press() picks the selection fields to write from
 * the target's type. No state is kept between calls, so a result is a snapshot. Palettes travel as
 * pointers and must outlive the content.
 */
#include "shell/sidebar_model.h"

#include "platform/run_loop.h"
#include "progress/habit/habit_store.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

std::optional<LiveClock> liveClock(const TimerService& timer) {
    const bool chrono = timer.isStopwatchMode.get();
    const bool countdown = timer.isChronoCountdownMode.get();
    // Both mode flags together mean the countdown, the stopwatch flag alone the stopwatch, so
    // these two tests can't both hold. A chosen mode whose clock stands still falls through to the
    // session test.
    if (chrono && countdown && timer.countdownRunning.get())
        return LiveClock{timer.countdownString(), &NeonPalette::amber, true};
    if (chrono && !countdown && timer.stopwatchRunning.get())
        return LiveClock{timer.stopwatchString(), &NeonPalette::cyan, true};
    // A paused session (pausing ends isSessionActive) keeps its time on the button, not ticking.
    const bool scheduled = timer.isScheduledSessionActive.get();
    if (timer.isSessionInProgress() || scheduled)
        return LiveClock{timer.timeString(), &NeonPalette::session(timer.currentSessionType.get()),
                         timer.isRunning.get() || scheduled};
    return std::nullopt;
}

const NeonPalette& timerButtonPalette(const TimerService& timer) {
    // The reference is to the palette behind the pointer, not to the local clock, so it stays
    // valid after the return.
    if (auto clock = liveClock(timer)) return *clock->palette;
    if (timer.isStopwatchMode.get())
        return timer.isChronoCountdownMode.get() ? NeonPalette::amber : NeonPalette::cyan;
    return NeonPalette::session(timer.currentSessionType.get());
}

std::string outlineSymbol(std::string_view icon) {
    std::string out(icon);
    // The search resumes where the text closed up, so "a.fill.fill" becomes "a.fill" and then "a".
    for (auto at = out.find(".fill"); at != std::string::npos; at = out.find(".fill", at)) out.erase(at, 5);
    return out;
}

TodayBlock TodayBlock::make(std::int64_t count, std::int64_t goal) {
    TodayBlock t;
    t.count = count;
    // Raised before the bars are counted, so a goal and count of 0 still give one unlit bar.
    t.goal = std::max<std::int64_t>(goal, 1);
    // A count of 2 against a goal of 4 gives four bars, two lit; 15 against 4 gives twelve, all
    // lit. The cap is applied in 64 bits, before the cast to int.
    t.barCount = static_cast<int>(std::min<std::int64_t>(12, std::max(count, t.goal)));
    t.countText = std::to_string(count);
    t.unit = count == 1 ? "session" : "sessions";
    t.goalText = "goal " + std::to_string(t.goal);
    return t;
}

TodayBlock TodayBlock::current(const HabitStore& habits) {
    // The same clock by which the view arms its midnight timer.
    return make(habits.count(RunLoop::main().now()), habits.dailyGoal.get());
}

namespace {

template <class T>
bool contains(const std::vector<T>& list, T value) {
    return std::ranges::find(list, value) != list.end();
}

SidebarButtonState tabButton(AppTab tab, const NavigationSelection& s) {
    return {std::string(title(tab)), std::string(icon(tab)), s.tab == tab, &NeonPalette::violet, std::nullopt, false,
            tab};
}

// The Rules or Progress entry: a single pane stands for the tab under its own title and symbol and never
// opens sub-buttons; two or more open while the tab is selected.
template <class Pane>
SidebarToolGroup paneGroup(AppTab tab, const std::vector<Pane>& panes, Pane selected, const NavigationSelection& s) {
    SidebarToolGroup group{tabButton(tab, s), {}};
    group.opens = panes.size() >= 2;
    // Only title and icon change. The target stays the tab, so a press still runs
    // selectVisiblePane, which lands on this one pane.
    if (panes.size() == 1) {
        group.button.title = title(panes.front());
        group.button.icon = icon(panes.front());
    }
    // Unlike `opens`, this depends on the selection: three panes under an unselected tab give
    // opens = true and no sub-buttons.
    if (s.tab == tab && panes.size() >= 2)
        for (Pane pane : panes)
            group.subButtons.push_back({std::string(title(pane)), std::string(icon(pane)), selected == pane, pane});
    return group;
}

}  // namespace

SidebarContent SidebarContent::make(const NavigationSelection& s, const NavigationLists& lists,
                                    const TimerService& timer, const HabitStore& habits) {
    SidebarContent c;
    for (FocusPane pane : lists.focusPanes) {
        SidebarButtonState b{std::string(title(pane)), std::string(icon(pane)),
                             s.tab == AppTab::focus && s.focusPane == pane, &NeonPalette::violet, std::nullopt,
                             false, pane};
        if (pane == FocusPane::timer) {
            // Set even without a live clock, so a chosen but stopped mode still colours the
            // button.
            b.palette = &timerButtonPalette(timer);
            if (auto clock = liveClock(timer)) {
                b.trailing = clock->time;
                b.trailingIsLive = clock->ticking;
            }
        }
        c.focusButtons.push_back(std::move(b));
    }
    for (AppTab tab : lists.visibleTabs) {
        // Focus is already shown by its panes, and Extensions and Settings go to the footer. A tab
        // without a case of its own becomes a group without sub-buttons.
        switch (tab) {
            case AppTab::focus:
            case AppTab::extensions:
            case AppTab::settings: break;
            case AppTab::rules: c.tools.push_back(paneGroup(tab, lists.rulePanes, s.rulesPane, s)); break;
            case AppTab::progress: c.tools.push_back(paneGroup(tab, lists.progressPanes, s.progressPane, s)); break;
            default: c.tools.push_back({tabButton(tab, s), {}}); break;
        }
    }
    c.showsToolsLabel = !c.tools.empty();
    // The footer's order is fixed here, whatever the order of visibleTabs.
    for (AppTab tab : {AppTab::extensions, AppTab::settings})
        if (contains(lists.visibleTabs, tab)) c.footer.push_back(tabButton(tab, s));
    c.today = TodayBlock::current(habits);
    return c;
}

namespace {

template <class Pane>
void selectVisiblePane(Pane& selected, const std::vector<Pane>& panes) {
    // With no visible panes the stored one is left alone, since front() needs a non-empty list.
    if (!panes.empty() && !contains(panes, selected)) selected = panes.front();
}

}  // namespace

void press(NavigationSelection& s, const SidebarTarget& target, const NavigationLists& lists) {
    std::visit(
        [&](auto value) {
            using T = decltype(value);
            if constexpr (std::is_same_v<T, FocusPane>) {
                s.tab = AppTab::focus;
                s.focusPane = value;
            } else if constexpr (std::is_same_v<T, RulesPane>) {
                s.tab = AppTab::rules;
                s.rulesPane = value;
            } else if constexpr (std::is_same_v<T, ProgressPane>) {
                s.tab = AppTab::progress;
                s.progressPane = value;
            } else {
                s.tab = value;
                if (value == AppTab::rules) selectVisiblePane(s.rulesPane, lists.rulePanes);
                if (value == AppTab::progress) selectVisiblePane(s.progressPane, lists.progressPanes);
            }
        },
        target);
}

// Later matches overwrite earlier ones, so the order of the loops matters: a selected sub-button
// replaces its tab's title. If the stored pane is not among the sub-buttons, the tab's title
// stands.
std::string SidebarContent::selectedTitle() const {
    std::string title;
    for (const auto& b : focusButtons)
        if (b.isSelected) title = b.title;
    for (const auto& g : tools) {
        if (g.button.isSelected) title = g.button.title;
        for (const auto& sub : g.subButtons)
            if (sub.isSelected) title = sub.title;
    }
    for (const auto& b : footer)
        if (b.isSelected) title = b.title;
    return title;
}

}  // namespace morvane

#pragma once

// The main window's navigation: its tabs, the panes inside the Focus, Rules and Progress tabs, which of them
// exist for the modules that are switched on and the mode in force, and how a selection leaves an entry that
// went away. The sidebar (SidebarView) draws the lists and the main window's content (ContentView) shows the
// page of the selection; both bind MainWindowContent, which keeps these values.

#include "model/vesk_module.h"
#include "platform/json.h"

#include <set>
#include <string_view>
#include <vector>

namespace morvane {

// The raw value of each case is its title as the sidebar shows it; fromRaw accepts exactly those texts.
enum class AppTab { focus, schedule, rules, progress, sounds, posture, extensions, settings };
enum class FocusPane { protection, timer, presets };
enum class RulesPane { budget, scrollGuard, creatorGate, veskPorn };
enum class ProgressPane { dailyTasks, habit, deadline };

template <>
struct EnumCases<AppTab> {
    static constexpr std::array cases{
        std::pair{AppTab::focus, std::string_view("Focus")},
        std::pair{AppTab::schedule, std::string_view("Schedule")},
        std::pair{AppTab::rules, std::string_view("Rules")},
        std::pair{AppTab::progress, std::string_view("Progress")},
        std::pair{AppTab::sounds, std::string_view("Sounds")},
        std::pair{AppTab::posture, std::string_view("Posture")},
        std::pair{AppTab::extensions, std::string_view("Extensions")},
        std::pair{AppTab::settings, std::string_view("Settings")},
    };
};
template <>
struct EnumCases<FocusPane> {
    static constexpr std::array cases{
        std::pair{FocusPane::protection, std::string_view("Protection")},
        std::pair{FocusPane::timer, std::string_view("Timer")},
        std::pair{FocusPane::presets, std::string_view("Presets")},
    };
};
template <>
struct EnumCases<RulesPane> {
    static constexpr std::array cases{
        std::pair{RulesPane::budget, std::string_view("Budget")},
        std::pair{RulesPane::scrollGuard, std::string_view("Scroll Guard")},
        std::pair{RulesPane::creatorGate, std::string_view("Creator Gate")},
        std::pair{RulesPane::veskPorn, std::string_view("Vesk Porn")},
    };
};
template <>
struct EnumCases<ProgressPane> {
    static constexpr std::array cases{
        std::pair{ProgressPane::dailyTasks, std::string_view("Daily Tasks")},
        std::pair{ProgressPane::habit, std::string_view("Habit")},
        std::pair{ProgressPane::deadline, std::string_view("Deadline")},
    };
};

// Titles and system symbol names.
inline std::string_view title(AppTab tab) { return toRaw(tab); }
inline std::string_view title(FocusPane pane) { return toRaw(pane); }
inline std::string_view title(RulesPane pane) { return toRaw(pane); }
inline std::string_view title(ProgressPane pane) { return toRaw(pane); }
std::string_view icon(AppTab tab);
std::string_view icon(FocusPane pane);
std::string_view icon(RulesPane pane);
std::string_view icon(ProgressPane pane);

// What exists now, in display order: the tabs, and the panes of the three tabs that have them.
struct NavigationLists {
    std::vector<AppTab> visibleTabs;
    std::vector<FocusPane> focusPanes;  // Timer first, then Protection, then Presets in Vesk mode
    std::vector<RulesPane> rulePanes;
    std::vector<ProgressPane> progressPanes;

    // `veskMode` is the mode in force (a scheduled block's own mode while one runs).
    static NavigationLists make(const std::set<VeskModule>& enabledModules, bool veskMode);
    // From the module switches and the timer, as they are now.
    static NavigationLists current();

    bool operator==(const NavigationLists&) const = default;
};

// The selected tab and the selected pane of each tab. Nothing stores them: every launch starts on the
// Timer of the Focus tab.
struct NavigationSelection {
    AppTab tab = AppTab::focus;
    FocusPane focusPane = FocusPane::timer;
    RulesPane rulesPane = RulesPane::budget;
    ProgressPane progressPane = ProgressPane::dailyTasks;

    // Moves each selection that points at an absent entry: a pane onto the first pane of its list (a
    // pane whose list is empty keeps its value), a tab onto Extensions, never onto Focus. Returns whether
    // anything moved.
    bool syncVisible(const NavigationLists& lists);

    bool operator==(const NavigationSelection&) const = default;
};

}  // namespace morvane

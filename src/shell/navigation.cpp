/*
 * Gives navigation entries their symbols, works out which entries exist, and moves a selection off
 * those that don't. make() fills the pane lists first, because the Rules and Progress tabs depend
 * on whether their lists came out empty; current() feeds it the live module switches and mode.
 * syncVisible() then checks a selection against such lists. The lists never depend on the
 * selection.
 */
#include "shell/navigation.h"

#include "model/module_store.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

// The return after the switch serves a value outside the enumerators and gives an empty view. The
// named symbols are literals, so the views returned here stay valid.
std::string_view icon(AppTab tab) {
    switch (tab) {
        case AppTab::focus: return "bolt.fill";
        case AppTab::schedule: return "calendar.badge.clock";
        case AppTab::rules: return "nosign";
        case AppTab::progress: return "chart.bar.fill";
        case AppTab::sounds: return "waveform";
        case AppTab::posture: return "figure.stand";
        case AppTab::extensions: return "square.grid.2x2";
        case AppTab::settings: return "gearshape.fill";
    }
    return {};
}

std::string_view icon(FocusPane pane) {
    switch (pane) {
        case FocusPane::protection: return "shield.fill";
        case FocusPane::timer: return "timer";
        case FocusPane::presets: return "scope";
    }
    return {};
}

// The rules and progress panes wear their modules' symbols.
std::string_view icon(RulesPane pane) {
    switch (pane) {
        case RulesPane::budget: return icon(VeskModule::budget);
        case RulesPane::scrollGuard: return icon(VeskModule::scrollGuard);
        case RulesPane::creatorGate: return icon(VeskModule::creatorGate);
        case RulesPane::veskPorn: return icon(VeskModule::veskPorn);
    }
    return {};
}

std::string_view icon(ProgressPane pane) {
    switch (pane) {
        case ProgressPane::dailyTasks: return icon(VeskModule::dailyTasks);
        case ProgressPane::habit: return icon(VeskModule::habit);
        case ProgressPane::deadline: return icon(VeskModule::deadline);
    }
    return {};
}

NavigationLists NavigationLists::make(const std::set<VeskModule>& on, bool veskMode) {
    auto has = [&on](VeskModule m) { return on.contains(m); };
    NavigationLists lists;
    // The order of this table is the display order, whatever the order of the set: with Creator
    // Gate and Budget on, the list is Budget, Creator Gate.
    for (auto [pane, module] : {std::pair{RulesPane::budget, VeskModule::budget},
                                std::pair{RulesPane::scrollGuard, VeskModule::scrollGuard},
                                std::pair{RulesPane::creatorGate, VeskModule::creatorGate},
                                std::pair{RulesPane::veskPorn, VeskModule::veskPorn}})
        if (has(module)) lists.rulePanes.push_back(pane);
    for (auto [pane, module] : {std::pair{ProgressPane::dailyTasks, VeskModule::dailyTasks},
                                std::pair{ProgressPane::habit, VeskModule::habit},
                                std::pair{ProgressPane::deadline, VeskModule::deadline}})
        if (has(module)) lists.progressPanes.push_back(pane);
    // No module switch touches these two, so this list is never empty.
    lists.focusPanes = {FocusPane::timer, FocusPane::protection};
    if (veskMode) lists.focusPanes.push_back(FocusPane::presets);

    auto& tabs = lists.visibleTabs;
    tabs.push_back(AppTab::focus);
    if (has(VeskModule::schedule)) tabs.push_back(AppTab::schedule);
    // Reads the list filled above, so it has to stay after the loops. With only the habit module
    // on, rulePanes is empty and progressPanes holds one pane, which gives the tabs Focus,
    // Progress, Extensions, Settings.
    if (!lists.rulePanes.empty()) tabs.push_back(AppTab::rules);
    if (!lists.progressPanes.empty()) tabs.push_back(AppTab::progress);
    if (has(VeskModule::sounds)) tabs.push_back(AppTab::sounds);
    if (has(VeskModule::posture)) tabs.push_back(AppTab::posture);
    tabs.push_back(AppTab::extensions);
    tabs.push_back(AppTab::settings);
    return lists;
}

// The result is a snapshot: a later change of a switch or of the mode needs a new call.
NavigationLists NavigationLists::current() {
    return make(ModuleStore::shared().enabledModules.get(), TimerService::shared().effectiveVeskModeEnabled());
}

namespace {

template <class T>
bool contains(const std::vector<T>& list, T value) {
    return std::ranges::find(list, value) != list.end();
}

template <class T>
bool moveOntoList(T& selection, const std::vector<T>& list) {
    // The empty test also protects front() below, which has no defined result on an empty vector.
    if (list.empty() || contains(list, selection)) return false;
    selection = list.front();
    return true;
}

}  // namespace

bool NavigationSelection::syncVisible(const NavigationLists& lists) {
    bool moved = moveOntoList(rulesPane, lists.rulePanes);
    // Uses |= and not ||, which would skip the remaining calls after the first move and leave
    // their panes stale. For example, when Vesk mode goes off while Presets is selected, the focus
    // list is Timer, Protection and the pane moves to Timer.
    moved |= moveOntoList(progressPane, lists.progressPanes);
    moved |= moveOntoList(focusPane, lists.focusPanes);
    // Every tab other than Focus, Extensions and Settings exists only while the list gives it, so one
    // test covers both the tab's own condition and its presence in the list.
    if (!contains(lists.visibleTabs, tab)) {
        // make() adds Extensions unconditionally, so with its lists the selection lands on a tab
        // that exists.
        tab = AppTab::extensions;
        moved = true;
    }
    return moved;
}

}  // namespace morvane

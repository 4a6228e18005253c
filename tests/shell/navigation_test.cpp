// The tabs and panes that exist for the switched-on modules, and where a selection goes when its entry
// goes away.

#include "shell/navigation.h"

#include <gtest/gtest.h>

using namespace morvane;
using M = VeskModule;
using T = AppTab;

// Each case hands a module set and the Vesk flag to NavigationLists::make and compares the four
// resulting lists whole, so an entry that is missing, extra or out of place fails the case.
TEST(NavigationTest, TabsAndPanesFollowTheModulesAndTheMode) {
    struct Case {
        const char* name;
        // As a std::set this drops the order in which a case names its modules, so the order of
        // the expected tabs and panes has to come from make itself.
        std::set<VeskModule> on;
        bool vesk;
        std::vector<AppTab> tabs;
        std::vector<RulesPane> rules;
        std::vector<ProgressPane> progress;
        std::vector<FocusPane> focus;
    };
    // The two possible focus lists: the flag appends presets at the end. Modules play no part, as
    // the second case gets presets with nothing switched on.
    const std::vector<FocusPane> soft = {FocusPane::timer, FocusPane::protection};
    const std::vector<FocusPane> vesk = {FocusPane::timer, FocusPane::protection, FocusPane::presets};
    // Focus, Extensions and Settings are expected even for the empty set. Rules and Progress need
    // at least one pane behind them: veskPorn alone brings Rules, deadline alone brings Progress,
    // and sounds and posture each bring a tab of their own.
    const Case cases[] = {
        {"nothing on", {}, false, {T::focus, T::extensions, T::settings}, {}, {}, soft},
        {"nothing on, Vesk mode", {}, true, {T::focus, T::extensions, T::settings}, {}, {}, vesk},
        {"everything on",
         {M::schedule, M::budget, M::scrollGuard, M::creatorGate, M::veskPorn, M::dailyTasks, M::habit, M::deadline,
          M::sounds, M::posture},
         true,
         {T::focus, T::schedule, T::rules, T::progress, T::sounds, T::posture, T::extensions, T::settings},
         {RulesPane::budget, RulesPane::scrollGuard, RulesPane::creatorGate, RulesPane::veskPorn},
         {ProgressPane::dailyTasks, ProgressPane::habit, ProgressPane::deadline},
         vesk},
        {"one module of each list, in list order",
         {M::veskPorn, M::deadline, M::posture},
         false,
         {T::focus, T::rules, T::progress, T::posture, T::extensions, T::settings},
         {RulesPane::veskPorn},
         {ProgressPane::deadline},
         soft},
    };
    for (auto& c : cases) {
        auto lists = NavigationLists::make(c.on, c.vesk);
        EXPECT_EQ(lists.visibleTabs, c.tabs) << c.name;
        EXPECT_EQ(lists.rulePanes, c.rules) << c.name;
        EXPECT_EQ(lists.progressPanes, c.progress) << c.name;
        EXPECT_EQ(lists.focusPanes, c.focus) << c.name;
    }
}

// A selection holds a tab and one pane for each of the three pane lists, and syncVisible repairs
// them in place against the lists of the moment. An absent pane falls back to the first of its
// list, an absent tab to Extensions.
TEST(NavigationTest, ASelectionLeavesAnAbsentEntryForTheFirstPresentOneAndATabForExtensions) {
    using S = NavigationSelection;
    struct Case {
        const char* name;
        S before;
        std::set<VeskModule> on;
        bool vesk;
        S after;
    };
    // With nothing on, the rules and progress lists are empty, yet the default selection is
    // expected back unchanged: an empty list leaves its pane selection alone, since there is no
    // first entry to move to.
    const S fresh;
    // Traced for Budget going: with scrollGuard and veskPorn on, the rules panes are {scrollGuard,
    // veskPorn}; budget is not among them, so the first one, scrollGuard, is taken, while the
    // Rules tab is still listed and stays.
    const Case cases[] = {
        {"a fresh launch with nothing on keeps every selection", fresh, {}, false, fresh},
        {"the last rules module goes while Rules is shown: Extensions, not Focus",
         {T::rules, FocusPane::timer, RulesPane::budget, ProgressPane::dailyTasks}, {}, false,
         {T::extensions, FocusPane::timer, RulesPane::budget, ProgressPane::dailyTasks}},
        {"Budget goes, Scroll Guard stays: the first remaining pane, the tab stays",
         {T::rules, FocusPane::timer, RulesPane::budget, ProgressPane::dailyTasks}, {M::scrollGuard, M::veskPorn}, false,
         {T::rules, FocusPane::timer, RulesPane::scrollGuard, ProgressPane::dailyTasks}},
        {"Vesk mode ends on the Presets pane: Timer",
         {T::focus, FocusPane::presets, RulesPane::budget, ProgressPane::dailyTasks}, {}, false,
         {T::focus, FocusPane::timer, RulesPane::budget, ProgressPane::dailyTasks}},
        {"turning Scroll Guard on alone moves the stale rules pane but never the tab",
         {T::settings, FocusPane::timer, RulesPane::budget, ProgressPane::dailyTasks}, {M::scrollGuard}, false,
         {T::settings, FocusPane::timer, RulesPane::scrollGuard, ProgressPane::dailyTasks}},
        {"a selection still present stays",
         {T::progress, FocusPane::protection, RulesPane::budget, ProgressPane::habit}, {M::habit}, false,
         {T::progress, FocusPane::protection, RulesPane::budget, ProgressPane::habit}},
        {"Sounds goes while shown", {T::sounds, FocusPane::timer, RulesPane::budget, ProgressPane::habit}, {}, true,
         {T::extensions, FocusPane::timer, RulesPane::budget, ProgressPane::habit}},
        {"Schedule goes while shown", {T::schedule, FocusPane::timer, RulesPane::budget, ProgressPane::habit},
         {M::habit}, true, {T::extensions, FocusPane::timer, RulesPane::budget, ProgressPane::habit}},
    };
    for (auto& c : cases) {
        // Works on a copy, because syncVisible changes the selection and the case's own `before`
        // is still needed to tell whether a change was due.
        S s = c.before;
        // The return value must report a change exactly when one happened, so the expectation is
        // derived from the case itself instead of being written out as another field.
        EXPECT_EQ(s.syncVisible(NavigationLists::make(c.on, c.vesk)), c.after != c.before) << c.name;
        EXPECT_EQ(s, c.after) << c.name;
    }
}

// The raw value doubles as the text shown, so lookup is exact: a different case gives an empty
// optional, and a space, as in "Scroll Guard", is part of the value.
TEST(NavigationTest, TitlesAreTheRawValuesExactly) {
    EXPECT_EQ(fromRaw<AppTab>(std::string_view("Focus")), AppTab::focus);
    EXPECT_EQ(fromRaw<AppTab>(std::string_view("focus")), std::nullopt);
    EXPECT_EQ(fromRaw<RulesPane>(std::string_view("Scroll Guard")), RulesPane::scrollGuard);
    // The pane is "Budget" although its module is "Budget Mode"; it wears the module's symbol.
    EXPECT_EQ(title(RulesPane::budget), "Budget");
    // Compared with the module's icon and not with a literal, so changing the symbol for one but
    // not the other fails here.
    EXPECT_EQ(icon(RulesPane::budget), icon(VeskModule::budget));
    EXPECT_EQ(icon(ProgressPane::habit), "square.grid.3x3.fill");
    EXPECT_EQ(icon(AppTab::settings), "gearshape.fill");
}

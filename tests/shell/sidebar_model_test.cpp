// The sidebar's buttons, the Timer button's live clock on the virtual clock, the TODAY bars and what a press
// selects.

#include "shell/sidebar_model.h"

#include "progress/habit/habit_store.h"
#include "shell_fixture.h"

using namespace morvane;
using namespace morvane::test;

namespace {

// The fixture applies the softBlock() settings before a test body runs. It keeps no sidebar
// content of its own: content is built again on each request from `selection`, the timer and the
// stores, so a test changes one of those and asks again.
class SidebarTest : public ShellTest {
protected:
    SidebarTest() { useSettings(softBlock()); }

    // Builds the content with no modules switched on, since the focus buttons are there without
    // them. front() relies on Timer being the first focus button, an order that
    // ToolsGroupsFooterAndSubButtons checks by title.
    SidebarButtonState timerButton() {
        auto content = SidebarContent::make(selection, NavigationLists::make({}, false), timer(), HabitStore::shared());
        return content.focusButtons.front();
    }
    // What the Timer button shows: its trailing text ("-" for none), whether it ticks, its palette.
    std::tuple<std::string, bool, const NeonPalette*> shown() {
        auto b = timerButton();
        // The palette is handed out as a pointer and compared by address, so the button has to
        // refer to the shared palette object; an equal copy would fail.
        return {b.trailing.value_or("-"), b.trailingIsLive, b.palette};
    }

    NavigationSelection selection;
};

const NeonPalette* violet = &NeonPalette::violet;
const NeonPalette* cyan = &NeonPalette::cyan;
const NeonPalette* amber = &NeonPalette::amber;
const NeonPalette* teal = &NeonPalette::teal;

}  // namespace

TEST_F(SidebarTest, TheTimerButtonCarriesTheLiveClockOfWhatRuns) {
    auto& t = timer();
    using Shown = std::tuple<std::string, bool, const NeonPalette*>;
    EXPECT_EQ(shown(), Shown("-", false, violet)) << "idle in a fresh focus phase";
    // isStopwatchMode decides first and isChronoCountdownMode only picks between stopwatch and
    // countdown. Amber therefore needs both flags, and clearing the first alone brings back the
    // violet session although the second is still set.
    t.isStopwatchMode = true;
    EXPECT_EQ(shown(), Shown("-", false, cyan)) << "stopwatch mode, stopped";
    t.isChronoCountdownMode = true;
    EXPECT_EQ(shown(), Shown("-", false, amber)) << "countdown mode, stopped";
    t.isStopwatchMode = false;

    t.start();
    // A focus phase is 25 minutes, 1500 seconds; 1497 are left after three, which reads 24:57. The
    // five seconds that pass during the pause below take nothing off.
    world.advance(3);
    EXPECT_EQ(shown(), Shown("24:57", true, violet)) << "a running session";
    t.pause();
    world.advance(5);
    EXPECT_EQ(shown(), Shown("24:57", false, violet)) << "paused: the time stays, not ticking";
    t.start();
    world.advance(2);

    t.isStopwatchMode = true;
    t.setCountdownDuration(600);
    t.startCountdown();
    // 600 - 4 = 596 seconds, 9 minutes 56. The countdown's text has an hours field, which the
    // session's text lacks.
    world.advance(4);
    EXPECT_EQ(shown(), Shown("00:09:56", true, amber)) << "a running countdown wins over the session";
    t.pauseCountdown();
    // Compared with timeString() instead of a fixed text, so the check holds whatever the
    // session's clock reads by now. What matters is which clock the button picks.
    EXPECT_EQ(std::get<0>(shown()), t.timeString()) << "the session's time takes its place";
    t.isChronoCountdownMode = false;
    t.startStopwatch();
    world.advance(1);
    EXPECT_EQ(std::get<0>(shown()), t.stopwatchString());
    EXPECT_EQ(std::get<2>(shown()), cyan) << "a running stopwatch";
    // The session and the stopwatch are reset by separate calls. A stopwatch left running would go
    // on supplying the button's text and hide the break checked next. The paused countdown needs
    // no reset, as it gives way to the others.
    t.reset();
    t.resetStopwatch();
    t.isStopwatchMode = false;

    t.switchSession(SessionType::shortBreak);
    EXPECT_EQ(std::get<0>(shown()), "-") << "a break picked with nothing started is no session";
    t.start();
    world.advance(1);
    EXPECT_EQ(shown(), Shown("04:59", true, teal)) << "the break runs";
    // The break has 299 seconds left, so 300 more carry it one second past its end. The following
    // focus phase shows its full 25:00 instead of "-" because a cycle is under way, yet it doesn't
    // tick until started.
    world.advance(5 * 60);
    EXPECT_EQ(shown(), Shown("25:00", false, violet)) << "the next phase of the cycle, waiting to be started";
}

TEST_F(SidebarTest, AScheduledSessionAlwaysTicks) {
    auto& t = timer();
    // The block's times come from the virtual clock, so the present moment lies inside its
    // one-hour window whatever the real time is.
    Date now = world.loop().now();
    t.startScheduledBlock(Uuid::random(), "Deep work", now, now + 3600, ScheduleProtectionMode::soft, "Soft Block", {},
                          {}, ScheduleRhythm::continuous, true);
    world.advance(1);
    auto [time, ticking, palette] = shown();
    EXPECT_EQ(time, t.timeString());
    EXPECT_TRUE(ticking);
    // Written directly instead of through pause(), so that only the flag changes and the scheduled
    // block itself stays in place.
    t.isRunning = false;  // even with its clock reading as stopped
    EXPECT_TRUE(std::get<1>(shown()));
}

TEST_F(SidebarTest, ToolsGroupsFooterAndSubButtons) {
    // `selection` is read by reference at each call. The assignments to it further down only show
    // in content made after them; `none` keeps what it was built with.
    auto make = [&](std::set<VeskModule> on) {
        return SidebarContent::make(selection, NavigationLists::make(on, false), timer(), HabitStore::shared());
    };
    auto titles = [](const auto& buttons) {
        std::vector<std::string> out;
        for (auto& b : buttons) out.push_back(b.title);
        return out;
    };

    auto none = make({});
    EXPECT_EQ(titles(none.focusButtons), (std::vector<std::string>{"Timer", "Protection"}));
    EXPECT_FALSE(none.showsToolsLabel);
    EXPECT_EQ(titles(none.footer), (std::vector<std::string>{"Extensions", "Settings"}));

    // One rules pane stands for the tab under its own title and symbol, and never opens sub-buttons.
    selection.tab = AppTab::rules;
    // Each of these two modules gives one tool: Scroll Guard is the single visible rules pane, and
    // Sounds has a button of its own.
    auto one = make({VeskModule::scrollGuard, VeskModule::sounds});
    ASSERT_EQ(one.tools.size(), 2u);
    EXPECT_TRUE(one.showsToolsLabel);
    EXPECT_EQ(one.tools[0].button.title, "Scroll Guard");
    EXPECT_EQ(one.tools[0].button.icon, "hand.draw.fill");
    EXPECT_TRUE(one.tools[0].button.isSelected);
    EXPECT_TRUE(one.tools[0].subButtons.empty());
    EXPECT_EQ(one.tools[1].button.title, "Sounds");

    // Two or more open while their tab is selected, and only then.
    selection.rulesPane = RulesPane::veskPorn;
    // Four modules fold into two buttons: budget and veskPorn under Rules, habit and deadline
    // under Progress. Progress also has two panes here, but its tab is not selected, so its list
    // stays empty.
    auto two = make({VeskModule::budget, VeskModule::veskPorn, VeskModule::habit, VeskModule::deadline});
    ASSERT_EQ(two.tools.size(), 2u);
    EXPECT_EQ(two.tools[0].button.title, "Rules");
    ASSERT_EQ(two.tools[0].subButtons.size(), 2u);
    EXPECT_FALSE(two.tools[0].subButtons[0].isSelected);
    EXPECT_TRUE(two.tools[0].subButtons[1].isSelected);
    EXPECT_EQ(two.tools[0].subButtons[1].target, SidebarTarget(RulesPane::veskPorn));
    EXPECT_EQ(two.tools[1].button.title, "Progress");
    EXPECT_TRUE(two.tools[1].subButtons.empty());
}

TEST_F(SidebarTest, PressesWriteTheSelection) {
    auto lists = NavigationLists::make({VeskModule::scrollGuard, VeskModule::veskPorn, VeskModule::habit}, true);
    NavigationSelection s;
    press(s, FocusPane::presets, lists);
    // Comparing the whole selection also shows that the press left the rules and progress panes at
    // their defaults. The default rules pane, budget, is missing from `lists`, which sets up the
    // fallback checked next.
    EXPECT_EQ(s, (NavigationSelection{AppTab::focus, FocusPane::presets, RulesPane::budget, ProgressPane::dailyTasks}));
    // The stored rules pane is not visible: the first visible one; a visible one stays.
    press(s, AppTab::rules, lists);
    EXPECT_EQ(s.tab, AppTab::rules);
    EXPECT_EQ(s.rulesPane, RulesPane::scrollGuard);
    press(s, RulesPane::veskPorn, lists);
    // Going by way of Settings must not lose the pane: the return to Rules finds veskPorn still
    // stored and visible, and keeps it.
    press(s, AppTab::settings, lists);
    press(s, AppTab::rules, lists);
    EXPECT_EQ(s.rulesPane, RulesPane::veskPorn);
    press(s, ProgressPane::habit, lists);
    EXPECT_EQ(s.tab, AppTab::progress);
    EXPECT_EQ(s.progressPane, ProgressPane::habit);
    // The footer changes no pane.
    press(s, AppTab::extensions, lists);
    EXPECT_EQ(s, (NavigationSelection{AppTab::extensions, FocusPane::presets, RulesPane::veskPorn, ProgressPane::habit}));
}

TEST(TodayBlockTest, BarsCountUpToTheGoalAndNeverPastTwelve) {
    struct Case {
        std::int64_t count, goal;
        int bars, lit;
        const char* unit;
        const char* goalText;
    };
    // A goal below 1 counts as 1, and there are as many bars as the larger of count and goal, at
    // most 12. For count 2 and goal -3 the goal becomes 1, giving 2 bars, both lit; for 20 of 4
    // the 20 is cut to 12. The unit is singular for a count of exactly 1.
    const Case cases[] = {
        {0, 4, 4, 0, "sessions", "goal 4"},  {1, 4, 4, 1, "session", "goal 4"},
        {6, 4, 6, 6, "sessions", "goal 4"},  {20, 4, 12, 12, "sessions", "goal 4"},
        {0, 0, 1, 0, "sessions", "goal 1"},  {2, -3, 2, 2, "sessions", "goal 1"},
    };
    for (auto& c : cases) {
        auto t = TodayBlock::make(c.count, c.goal);
        int lit = 0;
        for (int i = 0; i < t.barCount; ++i) lit += t.isLit(i);
        EXPECT_EQ(t.barCount, c.bars) << c.count << " of " << c.goal;
        EXPECT_EQ(lit, c.lit) << c.count << " of " << c.goal;
        EXPECT_EQ(t.unit, c.unit) << c.count;
        EXPECT_EQ(t.goalText, c.goalText) << c.goal;
    }
}

TEST_F(SidebarTest, TodayCountsTheHabitStoresCurrentDay) {
    auto& habits = HabitStore::shared();
    habits.dailyGoal = 3;
    // 86400 seconds back falls on the previous day, so this session must not be counted: the text
    // is "1", not "2".
    habits.recordFocusSession(world.loop().now() - 86400);
    habits.recordFocusSession(world.loop().now());
    auto today = TodayBlock::current(habits);
    EXPECT_EQ(today.countText, "1");
    EXPECT_EQ(today.unit, "session");
    EXPECT_EQ(today.barCount, 3);
}

TEST(SidebarSymbolTest, FilledSymbolsAreDrawnInOutline) {
    // Only the ending ".fill" goes. Other parts, such as ".slash", stay, and a name without the
    // ending comes back unchanged.
    EXPECT_EQ(outlineSymbol("gearshape.fill"), "gearshape");
    EXPECT_EQ(outlineSymbol("hand.raised.slash.fill"), "hand.raised.slash");
    EXPECT_EQ(outlineSymbol("timer"), "timer");
}

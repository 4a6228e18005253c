// The status card's texts and switch locks, the rhythm switch's help, and the cut of the rhythm timeline.

#include "editors_test_support.h"

#include "design/neon_palette.h"
#include "schedule/editors/rhythm_views.h"
#include "schedule/editors/status_card.h"

using namespace morvane;
using namespace morvane::ui;

namespace {

// Checks three schedule widgets in two ways: their pure functions (title, status line, timeline
// segments) against tables of expected values, and the built views through a Harness that finds
// nodes, clicks them and reads their help. The widgets hold no state of their own here. Each gets
// a pair of closures that read and write a local of the test, so a click shows up in that local.
// After such a change the test builds the view again and passes it to setRoot before looking at
// what is drawn.
class StatusRhythmTest : public test::EditorsTest {};

TEST_F(StatusRhythmTest, TheStatusCardSaysWhatTheScheduleDoes) {
    struct Case {
        bool enabled, inBlock;
        std::string next, title, line;
    };
    // The running block outranks the next one: the last row passes "Deep work" as next and still
    // gets the protecting line. An empty next gives the hint, with the schedule on or off, since
    // statusLine is not told which.
    const Case cases[] = {
        {true, false, "Deep work \u00B7 Tomorrow 09:00", "Schedule on", "Next \u00B7 Deep work \u00B7 Tomorrow 09:00"},
        {true, false, "", "Schedule on", "Pick days and hours. Morvane does the rest."},
        {false, false, "", "Schedule off", "Pick days and hours. Morvane does the rest."},
        {true, true, "Deep work", "Schedule on", "A focus block is protecting you now."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ScheduleSimpleStatusCard::title(c.enabled), c.title);
        EXPECT_EQ(ScheduleSimpleStatusCard::statusLine(c.inBlock, c.next), c.line);
    }
}

TEST_F(StatusRhythmTest, WhileABlockRunsTheCardIsLitLiveAndItsSwitchesHold) {
    bool enabled = true, hard = false;
    int adds = 0;
    // Only inBlock is fixed when a card is built; the switches and the add button work on the
    // locals by reference.
    auto card = [&](bool inBlock) {
        return View(ScheduleSimpleStatusCard{{[&] { return enabled; }, [&](bool v) { enabled = v; }},
                                             {[&] { return hard; }, [&](bool v) { hard = v; }},
                                             inBlock,
                                             "",
                                             [&] { ++adds; }})
            .frame(820, {});
    };
    Harness h(card(false), {840, 120});
    EXPECT_FALSE(h.find("Text", "LIVE"));
    EXPECT_TRUE(button(h, "Hard Routine")->isEnabled());
    h.click(*button(h, "New block"));
    EXPECT_EQ(adds, 1);

    h.setRoot(card(true));
    EXPECT_TRUE(h.find("Text", "LIVE"));
    EXPECT_TRUE(h.find("Text", "A focus block is protecting you now."));
    EXPECT_FALSE(button(h, "Hard Routine")->isEnabled()) << "the hard routine holds either way during a block";
    EXPECT_TRUE(button(h, "Schedule")->isEnabled()) << "the schedule may be switched off while the hard routine is off";
    // Set directly, not by a click, because the switch is locked by now. With both inBlock and
    // hard true, the Schedule switch locks as well.
    hard = true;
    h.setRoot(card(true));
    EXPECT_FALSE(button(h, "Schedule")->isEnabled());
    EXPECT_TRUE(h.find("Text", "Relaunches and can't be stopped"));
}

TEST_F(StatusRhythmTest, TheRhythmSwitchHelpFollowsTheSelection) {
    ScheduleRhythm rhythm = ScheduleRhythm::continuous;
    auto root = [&] { return View(ScheduleRhythmSwitch{{[&] { return rhythm; }, [&](ScheduleRhythm r) { rhythm = r; }}, false}); };
    Harness h(root(), {300, 60});
    // This reference is used only before setRoot; afterwards the test searches the tree again.
    const Node& pomodoro = *h.find("Text", "Pomodoro");
    // The pointer is over Pomodoro while continuous is selected, so the help must describe
    // continuous. The check after the click is the mirror image.
    EXPECT_EQ(h.helpAt(h.center(pomodoro)), "Blocked from start to end. No breaks.") << "not the option under the pointer";
    h.click(pomodoro);
    EXPECT_EQ(rhythm, ScheduleRhythm::pomodoro);
    h.setRoot(root());
    EXPECT_EQ(h.helpAt(h.center(*h.find("Text", "Nonstop"))),
              "Focus and break phases from your Pomodoro settings. Unblocked during breaks.");
}

TEST_F(StatusRhythmTest, ADisabledRhythmSwitchIgnoresClicksAndFades) {
    ScheduleRhythm rhythm = ScheduleRhythm::continuous;
    Harness h(View(ScheduleRhythmSwitch{{[&] { return rhythm; }, [&](ScheduleRhythm r) { rhythm = r; }}, true}), {300, 60});
    h.click(*h.find("Text", "Pomodoro"));
    EXPECT_EQ(rhythm, ScheduleRhythm::continuous);
    EXPECT_NEAR(h.find("Text", "Pomodoro")->effectiveOpacity(), 0.5, 1e-9);
}

TEST_F(StatusRhythmTest, TheTimelineCutsABlockIntoItsPhases) {
    using S = ScheduleRhythmTimeline::Segment;
    const auto focus = NeonPalette::violet.edge, rest = NeonPalette::teal.deep;
    // A bar 120 points wide: a 60-minute block gives 2 points a minute.
    struct Case {
        int minutes;
        bool enabled;
        std::vector<S> segments;
    };
    // Each phase is drawn 1 point in from both its ends. At 2 points a minute, 25 minutes of focus
    // span 0 to 50 and give x 1, width 48; the 5-minute break spans 50 to 60 and gives 51 and 8.
    // The 30-minute row has 4 points a minute, hence 98 and 18. Switched off, the opacities drop
    // and the focus flag is false. Zero and negative lengths give no segments.
    const Case cases[] = {
        {60, true,
         {{SessionType::focus, 1, 48, focus, 1, true},
          {SessionType::shortBreak, 51, 8, rest, 0.55, false},
          {SessionType::focus, 61, 48, focus, 1, true},
          {SessionType::shortBreak, 111, 8, rest, 0.55, false}}},
        {30, false,
         {{SessionType::focus, 1, 98, focus, 0.3, false}, {SessionType::shortBreak, 101, 18, rest, 0.15, false}}},
        {0, true, {}},
        {-30, true, {}},
    };
    for (const auto& c : cases) {
        ScheduleRhythmTimeline timeline{ScheduleRhythm::pomodoro, c.minutes, PomodoroSettings{}, c.enabled};
        EXPECT_EQ(timeline.segments(120), c.segments) << c.minutes << " minutes";
    }
    // A long break after the fourth focus phase; a sliver of a phase keeps 1 point.
    auto phases = ScheduleRhythmTimeline{ScheduleRhythm::pomodoro, 131, PomodoroSettings{}, true}.segments(131);
    // At 1 point a minute, four focus phases and three short breaks take 115 minutes and the long
    // break runs to 130, leaving one minute: 4 + 3 + 1 + 1 = 9. The assertion stops the test
    // before indexes 7 and 8 could run past the end.
    ASSERT_EQ(phases.size(), 9u);
    EXPECT_EQ(phases[7].type, SessionType::longBreak);
    // One point less the two 1-point insets would be -1, so the minimum width applies.
    EXPECT_DOUBLE_EQ(phases[8].width, 1) << "the last minute of focus";
}

TEST_F(StatusRhythmTest, TheTimelineDrawsOnlyItsTrackForABlockOfNoLength) {
    Harness h(View(ScheduleRhythmTimeline{ScheduleRhythm::pomodoro, 0, PomodoroSettings{}, true}).frame(200, {}), {200, 10});
    EXPECT_EQ(h.findAll("Capsule").size(), 1u);
    h.setRoot(View(ScheduleRhythmTimeline{ScheduleRhythm::pomodoro, 60, PomodoroSettings{}, true}).frame(200, {}));
    EXPECT_EQ(h.findAll("Capsule").size(), 5u) << "the track and four phases";
    // A continuous block is a single phase whatever the Pomodoro settings, so the track and one
    // capsule make two.
    h.setRoot(View(ScheduleRhythmTimeline{ScheduleRhythm::continuous, 60, PomodoroSettings{}, false}).frame(200, {}));
    settle(h);
    ASSERT_EQ(h.findAll("Capsule").size(), 2u);
    EXPECT_FALSE(h.find(".shadow")) << "a switched-off block does not glow";
}

}  // namespace

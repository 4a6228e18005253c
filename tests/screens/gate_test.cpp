// The focus gate, its cards and icons, the HUD, the mission card, and where the coordinator puts its
// windows.

#include "screens/gate/focus_gate.h"
#include "screens/gate/focus_hud.h"
#include "screens/gate/preset_card.h"
#include "screens/gate/transition_card.h"
#include "screens/timer/pomodoro_page.h"
#include "screens/timer/session_progress.h"

#include "screens_test_support.h"
#include "session/focus_session_coordinator.h"

using namespace morvane;

namespace {
// Builds a preset with `apps` apps and the given sites. The domains go in as written, without
// cleaning or removal of duplicates, so a test can pass the same domain several times or one that
// is not a domain at all.
FocusPreset lane(std::string name, int apps, std::vector<std::string> sites = {}) {
    FocusPreset p;
    p.name = std::move(name);
    // The apps share one name and differ in their bundle ID: "app0", "app1" and so on.
    for (int i = 0; i < apps; ++i) p.allowedApps.push_back(BlockedApp{.name = "App", .bundleID = "app" + std::to_string(i)});
    for (auto& s : sites) p.allowedSites.push_back(BlockedSite{.domain = s});
    return p;
}
}  // namespace

TEST(FocusGateTextTest, SummaryOrbLabelAndGrid) {
    // Pairs of app and site counts that cover one, several and none on each side. With nothing
    // kept open, the second sentence loses its "else", since there is nothing left to contrast
    // with.
    const std::tuple<int, int, const char*> summaries[] = {
        {2, 1, "Deep Work keeps 2 apps and 1 site open. Everything else gets closed."},
        {1, 0, "Deep Work keeps 1 app open. Everything else gets closed."},
        {0, 3, "Deep Work keeps 3 sites open. Everything else gets closed."},
        {1, 3, "Deep Work keeps 1 app and 3 sites open. Everything else gets closed."},
        {0, 0, "Deep Work keeps nothing open. Everything gets closed."},
    };
    // The site list is "a.com" repeated `sites` times, so the rows with 3 sites also show that
    // equal domains are counted one by one.
    for (auto [apps, sites, sentence] : summaries)
        EXPECT_EQ(focusGateSummary(lane("Deep Work", apps, std::vector<std::string>(sites, "a.com"))), sentence);

    // Below an hour the minutes take two digits, and from 60 on an unpadded hour leads: 125
    // minutes are 2 hours and 5 minutes, so "2:05:00".
    const std::pair<std::int64_t, const char*> labels[] = {{0, "00:00"}, {5, "05:00"}, {25, "25:00"}, {59, "59:00"},
                                                           {60, "1:00:00"}, {90, "1:30:00"}, {125, "2:05:00"}};
    for (auto [minutes, text] : labels) EXPECT_EQ(gateOrbLabel(minutes), text);

    // The second column comes at exactly 516: one point less still gives a single column.
    EXPECT_EQ(presetGridColumns(1040), 3);
    EXPECT_EQ(presetGridColumns(515), 1);
    EXPECT_EQ(presetGridColumns(516), 2);
}

TEST(PresetCardTest, ChipsSumUpWhatTheLaneKeepsOpen) {
    using V = std::vector<std::string>;
    EXPECT_EQ(presetCardChips(lane("A", 0)), V{"Everything closed"});
    EXPECT_EQ(presetCardChips(lane("A", 1)), V{"1 app"});
    // Three domains are shown and the rest are counted, 7 - 3 = 4. The app chip does not use up
    // one of the three places.
    EXPECT_EQ(presetCardChips(lane("A", 2, {"a.com", "b.com", "c.com", "d.com", "e.com", "f.com", "g.com"})),
              (V{"2 apps", "a.com", "b.com", "c.com", "+4"}));
    EXPECT_EQ(presetCardChips(lane("A", 0, {"a.com", "b.com", "c.com"})), (V{"a.com", "b.com", "c.com"}));
    EXPECT_EQ(presetCardChips(lane("A", 0, {"a.com", "https://", "b.com", "c.com", "d.com"})),
              (V{"a.com", "b.com", "c.com", "+1"}));  // an empty clean domain neither shows nor counts
    auto p = lane("A", 0);
    EXPECT_EQ(presetCardSubtitle(p), "Custom focus lane");
    // Spaces count as a note and come back untrimmed; the default subtitle is for an empty note.
    p.note = "   ";
    EXPECT_EQ(presetCardSubtitle(p), "   ");
}

TEST(PresetCardTest, ARowKeepsWholeChipsAndCountsTheDomainsLeftOut) {
    using V = std::vector<std::string>;
    // A made-up measure keeps the widths below independent of fonts: "2 apps" is 60, "aaaa.com" 80
    // and "+2" 20.
    const auto width = [](const std::string& chip) { return 10.0 * double(chip.size()); };  // 10 pt a letter
    const FocusPreset apps = lane("A", 2, {"aaaa.com", "bbbb.com", "cccc.com", "d.com", "e.com"});
    const FocusPreset sites = lane("A", 0, {"aaaa.com", "bbbb.com"});
    const FocusPreset longSite = lane("A", 0, {"a-very-long-domain-name.example.com", "b.com"});
    const FocusPreset nothing = lane("A", 0);
    const struct {
        // A reference, so the presets are named constants declared before the table and outlive
        // it.
        const FocusPreset& preset;
        double width;
        V chips;
    } cases[] = {
        {apps, 1000, {"2 apps", "aaaa.com", "bbbb.com", "cccc.com", "+2"}},  // as wide as it likes
        {apps, 60 + 80 + 80 + 80 + 20 + 4 * 6, {"2 apps", "aaaa.com", "bbbb.com", "cccc.com", "+2"}},
        {apps, 60 + 80 + 80 + 80 + 20 + 4 * 6 - 1, {"2 apps", "aaaa.com", "bbbb.com", "+3"}},
        {apps, 60 + 20 + 6, {"2 apps", "+5"}},
        {apps, 10, {"2 apps", "+5"}},  // the app chip always stays
        {sites, 80 + 80 + 6, {"aaaa.com", "bbbb.com"}},
        {sites, 165, {"aaaa.com", "+1"}},
        {sites, 50, {"aaaa.com", "+1"}},  // the first domain always stays
        {longSite, 200, {"a-very-long-domain-name.example.com", "+1"}},
        {nothing, 10, {"Everything closed"}},
    };
    // The last argument is the 6 point gap between chips. Five chips have four gaps, so the full
    // row needs 60 + 240 + 20 + 24 = 344. At 343 "cccc.com" gives way and the count rises from +2
    // to +3. The two sites need 166, so 165 leaves one out. A first chip wider than the row, such
    // as the 350 of the long domain in 200, stays all the same.
    for (const auto& c : cases) EXPECT_EQ(presetCardChips(c.preset, c.width, width, 6), c.chips) << c.width;
}

TEST(PresetIconTest, TheGraphemeRuleAndTheDefaultSymbol) {
    using K = FocusPresetIcon::Kind;
    struct Case {
        std::string name;
        K kind;
        std::string content;
    };
    // Length is measured in graphemes, not bytes or code points: two flags are four code points,
    // and a family is several emoji held together by joiners, yet each flag and the family count
    // as one. Up to two graphemes are drawn as text, unless there is a dot.
    const Case cases[] = {
        {"", K::symbol, "scope"},
        {"\U0001F3AC", K::text, "\U0001F3AC"},                                       // one emoji
        {"\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA", K::text, "\U0001F1EB\U0001F1F7\U0001F1E9\U0001F1EA"},  // two flags
        {"\U0001F44D\U0001F3FD", K::text, "\U0001F44D\U0001F3FD"},                  // skin tone
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F680", K::text,
         "\U0001F468\u200D\U0001F469\u200D\U0001F467\U0001F680"},                   // family and rocket: two
        {"ab", K::text, "ab"},
        {"abc", K::symbol, "scope"},      // three characters name a symbol, and "abc" has no glyph
        {"a.", K::symbol, "scope"},       // a dot always names a symbol
        {"bolt.fill", K::symbol, "bolt.fill"},
        {"no.such.symbol", K::symbol, "scope"},
    };
    // An unknown symbol name gives "scope" instead of an empty icon, so a card has something to
    // draw whatever the preset holds.
    for (const auto& c : cases) {
        auto glyph = presetIcon(c.name, 15, PresetIconUse::gateCard);
        EXPECT_EQ(glyph.kind, c.kind) << c.name;
        EXPECT_EQ(glyph.content, c.content) << c.name;
    }
    // Text in the editor comes back larger than asked for, 18 for 15, and bold. The two checks
    // after it show that a symbol's weight depends on where it is used.
    EXPECT_EQ(presetIcon("ab", 15, PresetIconUse::editor), (PresetIconGlyph{K::text, "ab", 18, ui::Weight::bold}));
    EXPECT_EQ(presetIcon("scope", 13, PresetIconUse::editor).weight, ui::Weight::medium);
    EXPECT_EQ(presetIcon("scope", 15, PresetIconUse::gateCard).weight, ui::Weight::semibold);

    // The label follows the form of the name, not what is drawn: two plain letters are called an
    // emoji icon, and "a." a symbol icon though it falls back to "scope".
    EXPECT_EQ(presetIconKindLabel("\U0001F44D\U0001F3FD"), "Emoji icon");
    EXPECT_EQ(presetIconKindLabel("ab"), "Emoji icon");
    EXPECT_EQ(presetIconKindLabel("a."), "Symbol icon");
    EXPECT_EQ(presetIconKindLabel("flame.fill"), "Symbol icon");
    EXPECT_EQ(presetIconKindLabel(""), "Symbol icon");
}

class FocusGateTest : public test::ScreensTest {
protected:
    FocusSessionCoordinator& coordinator() { return FocusSessionCoordinator::shared(); }
    // Reads the current list at each call, so an index taken after a preset is removed refers to
    // the shortened list.
    const std::vector<FocusPreset>& list() { return presets().presets.get(); }
};

TEST_F(FocusGateTest, SelectionDefaultsAndCardChoices) {
    FocusGateModel gate("Choose your next focus", true);
    gate.appeared(list());
    EXPECT_EQ(gate.selectedID, list().front().id);
    EXPECT_EQ(gate.taskName, list().front().name);
    EXPECT_TRUE(gate.taskFocused);

    gate.taskName = "Draft chapter 3";
    // Appearing again must not reset the task to the lane's name, or text already typed would be
    // lost.
    gate.appeared(list());  // a choice already made is kept
    EXPECT_EQ(gate.taskName, "Draft chapter 3");
    gate.choose(list()[1]);
    EXPECT_EQ(gate.taskName, list()[1].name);  // typing is replaced by the lane's name
    EXPECT_TRUE(gate.isCardSelected(list()[1]));

    // When the chosen lane is removed, the gate does not move on to another one by itself:
    // starting is blocked until a new choice is made.
    presets().removePreset(list()[1]);
    EXPECT_FALSE(gate.selectedPreset(list()));
    EXPECT_FALSE(gate.canStart(list()));
}

TEST_F(FocusGateTest, AnEmptyListSelectsNothingUntilPresetsArrive) {
    FocusGateModel gate("Choose your next focus", true);
    // The gate may appear before there are presets. It then makes no selection, and starting is
    // impossible.
    gate.appeared({});
    EXPECT_FALSE(gate.selectedID);
    EXPECT_EQ(gate.taskName, "");
    EXPECT_FALSE(gate.canStart({}));
    gate.taskName = "Read";
    // With no choice made, the first preset stands in once the list has entries. This differs from
    // a chosen lane that was removed, where nothing stands in.
    EXPECT_EQ(gate.selectedPreset(list())->id, list().front().id);  // the first counts, no card drawn
    EXPECT_FALSE(gate.isCardSelected(list().front()));
    EXPECT_EQ(gate.taskName, "Read");
}

TEST_F(FocusGateTest, StartRecordsTheLaneThenDismissesThenStartsPastTheGate) {
    // Raises the gate through the engine, so that the coordinator has a reason for the model below
    // to read.
    engine().toggleTimer();
    ASSERT_TRUE(coordinator().isGateShowing());

    std::vector<std::string> order;
    // Notes whether the gate was still up at the moment the lane was set. A context being cleared
    // is ignored, so one entry means the lane was recorded once.
    auto laneWatch = presets().activeContext.onChange([&](const auto& context) {
        if (context) order.push_back(coordinator().isGateShowing() ? "lane, gate up" : "lane, gate down");
    });
    FocusGateModel gate(*coordinator().gateReason(), true);
    gate.appeared(list());
    gate.taskName = "  ";
    // Forgets the toggle that raised the gate, so that the total below counts what startFocus()
    // alone asks of the engine.
    engine().calls.clear();
    gate.startFocus(presets(), coordinator(), engine());
    EXPECT_EQ(order, std::vector<std::string>{"lane, gate up"});
    EXPECT_FALSE(coordinator().isGateShowing());
    EXPECT_EQ(engine().calls["start(true)"], 1);
    EXPECT_EQ(engine().total(), 1);
    EXPECT_TRUE(engine().isRunning);
    EXPECT_EQ(presets().activeContext.get()->taskName, list().front().name);  // blank task: the lane's name
}

TEST_F(FocusGateTest, EscapeNeverTrapsButKeepsARunningSessionsGate) {
    FocusGateModel gate("Choose your next focus", true);
    // No session runs here, so escape takes the gate down and starts nothing.
    engine().toggleTimer();
    ASSERT_TRUE(coordinator().isGateShowing());
    EXPECT_TRUE(gate.escape(coordinator(), engine()));
    EXPECT_FALSE(coordinator().isGateShowing());
    EXPECT_FALSE(engine().isRunning);

    // With a session under way (here a countdown that keeps counting) the gate stays: choosing a lane
    // is the way on.
    engine().toggleCountdown();
    // No lane has been chosen, so the toggle raises the gate although the countdown already makes
    // the session active.
    engine().toggleTimer();
    ASSERT_TRUE(coordinator().isGateShowing());
    EXPECT_TRUE(engine().isSessionActive);
    EXPECT_FALSE(gate.escape(coordinator(), engine()));
    EXPECT_TRUE(coordinator().isGateShowing());
}

// Between two phases of a cycle the gate asks for the next focus phase's lane: a hardcore cycle cannot be
// left that way, a normal one can (it then waits, paused, on the timer page, without the HUD of the break
// that offered to finish a focus phase not begun).
TEST_F(FocusGateTest, EscapeKeepsTheGateBetweenThePhasesOfAHardcoreCycle) {
    for (bool hardcore : {true, false}) {
        SCOPED_TRACE(hardcore ? "hardcore" : "normal");
        // Each pass begins from a clean state, so the hardcore cycle of the first cannot affect
        // the normal one.
        freshStart();
        installCounting();
        useHardcore(hardcore);
        chooseLane();
        engine().start(false);
        // Ends the focus phase, and the second call ends the break. The half seconds between let
        // the engine move on to the next phase.
        finishPhase();
        world.advance(0.5);  // the break
        finishPhase();
        world.advance(0.5);
        ASSERT_TRUE(coordinator().isGateShowing());
        // The session is not active between phases, so that check alone would let escape through.
        // What holds the gate here is the hardcore cycle still in progress.
        ASSERT_FALSE(engine().isSessionActive);
        ASSERT_TRUE(coordinator().hasHUD());

        FocusGateModel gate(*coordinator().gateReason(), true);
        EXPECT_EQ(gate.escape(coordinator(), engine()), !hardcore);
        EXPECT_EQ(coordinator().isGateShowing(), hardcore);
        EXPECT_EQ(coordinator().hasHUD(), hardcore);
        // Leaving the gate does not end the cycle: in the normal case too it can be taken up
        // again.
        EXPECT_TRUE(engine().isSessionInProgress());
    }
}

TEST_F(FocusGateTest, WithoutAPresetPlayRaisesNoGateAndThePageSaysWhy) {
    EXPECT_FALSE(needsPresetBeforeStart(engine(), presets()));
    while (!list().empty()) presets().removePreset(list().front());
    EXPECT_TRUE(needsPresetBeforeStart(engine(), presets()));
    // With no lane to offer, the toggle does nothing: no gate comes up and no session starts.
    engine().toggleTimer();
    EXPECT_FALSE(coordinator().isGateShowing());
    EXPECT_FALSE(engine().isRunning);
    EXPECT_FALSE(engine().isSessionActive);

    engine().isStopwatchMode = true;  // the stopwatch needs no lane
    EXPECT_FALSE(needsPresetBeforeStart(engine(), presets()));
    engine().isStopwatchMode = false;
    // Soft blocking needs no lane either, so the toggle now starts the session with the list still
    // empty.
    useSettings(softBlock());
    EXPECT_FALSE(needsPresetBeforeStart(engine(), presets()));
    engine().toggleTimer();
    EXPECT_TRUE(engine().isRunning);
}

TEST_F(FocusGateTest, TheHUDSaysWhatRunsAndOffersOneWayToEndThePhase) {
    // A face is a snapshot of the engine and presets, so it is built anew after each change below.
    auto face = focusHUDFace(engine(), presets());
    EXPECT_EQ(face.title, "Focus");
    EXPECT_EQ(face.subtitle, "Focus 1 of 4");
    // Five phases done in rounds of four leave 5 - 4 = 1 in the current round, so the running one
    // is its second.
    engine().focusSessionsInBlock = 5;
    EXPECT_EQ(focusHUDFace(engine(), presets()).subtitle, "Focus 2 of 4");
    // Counted as the page's dots count: against the block's limit ("Stop after") when there is one.
    PomodoroSettings limited;
    limited.focusSessionLimit = 2;
    engine().settings = limited;
    engine().focusSessionsInBlock = 1;
    EXPECT_EQ(focusHUDFace(engine(), presets()).subtitle, "Focus 2 of 2");
    EXPECT_EQ(SessionDots::of(engine()).dots.size(), 2u);
    // Back to the defaults, so that the limit of 2 does not carry over into the faces that follow.
    engine().settings = PomodoroSettings{};

    presets().beginFocus(list().front(), "Essay");
    face = focusHUDFace(engine(), presets());
    EXPECT_EQ(face.title, "Essay");
    EXPECT_EQ(face.subtitle, list().front().name);
    ASSERT_TRUE(face.phaseButton);
    EXPECT_EQ(face.phaseButton->label, "Finished");
    // Cleared so that the count below comes from the button's action alone.
    engine().calls.clear();
    face.phaseButton->action();
    EXPECT_EQ(engine().calls["skipSession"], 1);

    // A break shows its own name, even though the task "Essay" was begun before it.
    engine().switchSession(SessionType::longBreak);
    face = focusHUDFace(engine(), presets());
    EXPECT_EQ(face.title, "Long Break");
    EXPECT_EQ(face.subtitle, "Long recovery");
    EXPECT_EQ(face.phaseButton->label, "Skip");
    EXPECT_EQ(face.palette, &NeonPalette::blue);

    // A scheduled mission takes over the title, palette and button. In the continuous rhythm the
    // phase no longer matters: the engine is still on a long break, but the HUD says "Nonstop" in
    // violet.
    engine().isScheduledSessionActive = true;
    engine().scheduledMissionName = "Thesis";
    engine().scheduledProtectionName = "Deep Work";
    engine().scheduledRhythm = ScheduleRhythm::continuous;
    face = focusHUDFace(engine(), presets());
    EXPECT_EQ(face.title, "Thesis");
    EXPECT_EQ(face.subtitle, "Nonstop · Deep Work");
    EXPECT_EQ(face.palette, &NeonPalette::violet);
    EXPECT_EQ(face.phaseButton->label, "Stop");
    // In the pomodoro rhythm the phase shows again, in the subtitle and the palette, while the
    // mission's name stays as the title.
    engine().scheduledRhythm = ScheduleRhythm::pomodoro;
    engine().switchSession(SessionType::shortBreak);
    face = focusHUDFace(engine(), presets());
    EXPECT_EQ(face.subtitle, "Short Break · Deep Work");
    EXPECT_EQ(face.palette, &NeonPalette::teal);

    // Hard mode leaves the button out altogether, so the HUD offers no way to end the phase.
    engine().scheduledHardModeActive = true;
    EXPECT_FALSE(focusHUDFace(engine(), presets()).phaseButton);
}

TEST_F(FocusGateTest, TheMissionCardCountsDownOnItsOwnTicker) {
    // An empty mission name gives the title "Focus".
    TransitionCardModel card("", "Deep Work", "09:00 – 10:00 · Nonstop", 5);
    EXPECT_EQ(card.title(), "Focus");
    std::vector<std::int64_t> counts{card.count()};
    for (int i = 0; i < 5; ++i) {
        world.advance(1);
        counts.push_back(card.count());
    }
    // The count is the seconds left but stops at 1: after the fifth second 5 - 5 would be 0, and
    // the card still says 1.
    EXPECT_EQ(counts, (std::vector<std::int64_t>{5, 4, 3, 2, 1, 1}));
    EXPECT_DOUBLE_EQ(card.head(), 1);
    // Three more seconds change nothing, as the elapsed time stops at the card's length: 5, not 8.
    world.advance(3);
    EXPECT_EQ(card.elapsed.get(), 5);

    // A card of no length does not tick. Its count still reads 1, and its head stays at 0 where
    // elapsed over length would divide zero by zero.
    TransitionCardModel zero("Thesis", "", "", 0);
    world.advance(2);
    EXPECT_EQ(zero.count(), 1);
    EXPECT_EQ(zero.elapsed.get(), 0);
    EXPECT_DOUBLE_EQ(zero.head(), 0);
}

// The mission inspector: the live lock (the schedule picker included), the chosen preset and the texts,
// the typed times and the end steps, the schedule section's rewrites, the series line, and the time
// fields applied when the focus leaves both of them.

#include "editors_test_support.h"

#include "schedule/editors/empty_inspector.h"
#include "schedule/editors/mission_inspector.h"

using namespace morvane;
using namespace morvane::ui;
using morvane::test::everyDay;
using morvane::test::kWorkdays;

namespace {

using Texts = ScheduleEntryInspector::TimeTexts;

// The tests work on two levels. Most call the inspector's own methods and bindings on a fresh
// inspector over held and check the stored mission; the others draw it in a Harness and send
// clicks and keys. As on the card, held.writes shows whether an action wrote at all, even when the
// mission comes out equal.
class MissionInspectorTest : public test::EditorsTest {
protected:
    test::HeldEntry held;
    int deletes = 0;

    // The selected occurrence is the 5th, a Thursday in the test calendar. It supplies the date
    // when a mission without one becomes a one-off. The binding and the delete callback refer to
    // this fixture, so the inspector must not outlive it.
    ScheduleEntryInspector inspector(bool live = false, bool uses24 = true, std::vector<FocusPreset> presets = {}) {
        return {held.binding(), std::move(presets), PomodoroSettings{}, uses24, live, false, at(5, 0), [this] { ++deletes; }};
    }
    // Times are minutes since midnight, so 540 to 600 is 09:00 to 10:00. The kind is left at its
    // default, which the tests below rely on being weekly.
    static ScheduleEntry mission(int start, int end) {
        return ScheduleEntry({.label = "Deep work", .days = {Weekday::mon, Weekday::wed}, .startMinutes = start, .endMinutes = end,
                              .protectionMode = ScheduleProtectionMode::soft});
    }
    // Goes through the calendar's start of day, so that it compares equal to the dates the
    // inspector stores, which are cut to the day.
    Date day(int d) { return calendar().startOfDay(at(d, 0)); }
};

// The host the page would be: the mission in its own state, rebuilt on every write.
struct InspectorHost {
    // Only the starting value of the state: writes go to the state and to the mirror, and this
    // field stays as it was.
    ScheduleEntry initial;
    bool live = false;
    // May be null. Otherwise the mission it points to must outlive the harness, so the tests
    // declare that mission before the harness.
    ScheduleEntry* mirror = nullptr;  // the mission as last written

    View body(Environment& env) const {
        const State<ScheduleEntry> state = env.state<ScheduleEntry>("mission", initial);
        // The lambda takes a copy of the pointer instead of this, so the binding does not depend
        // on how long this host object lives.
        ScheduleEntry* m = mirror;
        Binding<ScheduleEntry> binding{[state] { return state.get(); }, [state, m](ScheduleEntry e) {
                                           // The copy has to come before the state is set, because
                                           // the next line moves the mission out of e.
                                           if (m) *m = e;
                                           state.set(std::move(e));
                                       }};
        return View(ScheduleEntryInspector{binding, {}, PomodoroSettings{}, true, live, false, Date{}, [] {}}).frame(286, 1100);
    }
};

// The start is judged first, against the stored end, and then the end against the start now in
// force. A text that does not read as a time, or would break the order, leaves its stored time
// alone without holding back the other field. The call returns both stored times formatted anew,
// so a refused text is replaced: "7:" comes back as "08:00".
TEST_F(MissionInspectorTest, TypedTimesAreAppliedWhenTheyReadAsTimesInOrder) {
    struct Case {
        int start, end;
        bool uses24;
        Texts typed;
        int newStart, newEnd;
        Texts shown;
    };
    // Midnight depends on the field: "12:00 AM" is 0 as a start but 1440 as an end. "12:30 AM" is
    // 30 in both, so as an end it does not come after the start of 30 and the stored 600 stays.
    // The 24-hour setting affects only the texts shown: with it off, "14:30" is still read as 870
    // and comes back as "2:30 PM".
    const Case cases[] = {
        {480, 600, true, {"9.30", "10:00"}, 570, 600, {"09:30", "10:00"}},
        {540, 600, true, {"09:00", " 9:30 pm "}, 540, 1290, {"09:00", "21:30"}},
        {480, 600, true, {"7", "10:00"}, 420, 600, {"07:00", "10:00"}},
        {480, 600, true, {"7:", ":30"}, 480, 600, {"08:00", "10:00"}},
        {480, 600, true, {"24:00", "24:00"}, 480, 1440, {"08:00", "24:00"}},
        {480, 600, true, {"12:00 AM", "12:00 AM"}, 0, 1440, {"00:00", "24:00"}},
        {480, 600, true, {"12:30 AM", "12:30 AM"}, 30, 600, {"00:30", "10:00"}},
        {480, 600, true, {"13:00 PM", "0:15 AM"}, 480, 600, {"08:00", "10:00"}},
        {480, 600, false, {"8:00 AM", "14:30"}, 480, 870, {"8:00 AM", "2:30 PM"}},
        {540, 600, true, {"11:00", "12:00"}, 540, 720, {"09:00", "12:00"}},  // the start waits for an end it never sees
        {540, 600, true, {"10:00", "10:00"}, 540, 600, {"09:00", "10:00"}},
        {540, 600, true, {"08:00", "08:30"}, 480, 510, {"08:00", "08:30"}},  // the end judged against the new start
    };
    for (const auto& c : cases) {
        held = {mission(c.start, c.end), 0};
        const Texts shown = inspector(false, c.uses24).applyTimeText(c.typed);
        EXPECT_EQ(held.value.startMinutes, c.newStart) << c.typed.start << " / " << c.typed.end;
        EXPECT_EQ(held.value.endMinutes, c.newEnd) << c.typed.start << " / " << c.typed.end;
        EXPECT_EQ(shown, c.shown) << c.typed.start << " / " << c.typed.end;
    }
}

// Stepping back stops a quarter hour after the start: 560 − 15 = 545 is raised to 540 + 15 = 555.
// For 1430 to 1440 that floor would be 1445, past the end of the day, so midnight wins and the
// ten-minute mission keeps its end.
TEST_F(MissionInspectorTest, TheEndStepsKeepAQuarterHourAndStopAtMidnight) {
    struct Case {
        int start, end, step, newEnd;
    };
    const Case cases[] = {{540, 560, -15, 555}, {1380, 1440, 15, 1440}, {540, 600, 15, 615}, {1430, 1440, -15, 1440}};
    for (const auto& c : cases) {
        held = {mission(c.start, c.end), 0};
        inspector().stepEnd(c.step);
        EXPECT_EQ(held.value.endMinutes, c.newEnd) << c.start << "-" << c.end << " " << c.step;
    }
    held = {mission(540, 600), 0};
    inspector(true).stepEnd(15);
    EXPECT_EQ(held.writes, 0) << "nothing while live";
}

// A change of kind stores the kind, date, days, bounds and exceptions in a single write, so no
// half-changed mission is ever stored. Choosing the kind already in force writes nothing, which is
// what keeps a series' bounds and exceptions from being lost by a click on the selected segment.
TEST_F(MissionInspectorTest, ChangingTheKindRewritesTheDatesAndDays) {
    ScheduleEntry series = mission(540, 600);
    series.recurrenceStartDate = day(2);
    series.recurrenceEndDate = day(30);
    series.excludedDates = {day(9)};
    ScheduleEntry oneOff = mission(540, 600);
    oneOff.recurrence = ScheduleRecurrence::once;
    oneOff.scheduledDate = day(3);  // a Tuesday
    oneOff.days = {Weekday::tue};
    ScheduleEntry daily = mission(540, 600);
    daily.recurrence = ScheduleRecurrence::daily;
    ScheduleEntry empty = mission(540, 600);
    empty.days = {};
    struct Case {
        const char* name;
        ScheduleEntry start;
        ScheduleRecurrence kind;
        std::optional<Date> date;
        std::set<Weekday> days;
        int writes;
    };
    // A one-off takes its day from the selected occurrence, the 5th, and not from the series'
    // Monday and Wednesday. Going the other way, the one-off's Tuesday becomes the weekly day and
    // its date is dropped.
    const Case cases[] = {
        {"weekly made daily", series, ScheduleRecurrence::daily, std::nullopt, everyDay(), 1},
        {"weekly made one-off on the selected Thursday", series, ScheduleRecurrence::once, day(5), {Weekday::thu}, 1},
        {"daily made one-off", daily, ScheduleRecurrence::once, day(5), {Weekday::thu}, 1},
        {"one-off on a Tuesday made weekly", oneOff, ScheduleRecurrence::weekly, std::nullopt, {Weekday::tue}, 1},
        {"the same kind", series, ScheduleRecurrence::weekly, std::nullopt, {Weekday::mon, Weekday::wed}, 0},
        {"weekly without days made weekly", empty, ScheduleRecurrence::weekly, std::nullopt, {}, 0},
        {"weekly without days made daily", empty, ScheduleRecurrence::daily, std::nullopt, everyDay(), 1},
    };
    for (const auto& c : cases) {
        held = {c.start, 0};
        inspector().recurrenceBinding().set(c.kind);
        EXPECT_EQ(held.writes, c.writes) << c.name;
        EXPECT_EQ(held.value.scheduledDate, c.date) << c.name;
        EXPECT_EQ(held.value.days, c.days) << c.name;
        if (c.writes) {
            EXPECT_EQ(held.value.recurrence, c.kind) << c.name;
            EXPECT_FALSE(held.value.recurrenceStartDate || held.value.recurrenceEndDate) << c.name;
            EXPECT_TRUE(held.value.excludedDates.empty()) << c.name;
        } else {
            // Comparing the whole mission also covers the bounds and the excluded date, which must
            // survive.
            EXPECT_EQ(held.value, c.start) << c.name;
        }
    }
    // Daily and back to weekly keeps every day; the bounds stay gone.
    held = {series, 0};
    // Each call builds a new inspector that reads held again, so the second change starts from the
    // daily mission and not from the Monday and Wednesday series.
    inspector().recurrenceBinding().set(ScheduleRecurrence::daily);
    inspector().recurrenceBinding().set(ScheduleRecurrence::weekly);
    EXPECT_EQ(held.value.days, everyDay());
    EXPECT_FALSE(held.value.recurrenceStartDate);
}

// The setters are called directly, with no drawn control in between, so this shows that each of
// them checks the live flag itself. That matters because some buttons stay enabled while live, as
// the locked mission's test below shows.
TEST_F(MissionInspectorTest, WhileLiveTheScheduleCannotBeRewritten) {
    // A one-off on another day would make the running occurrence vanish: the kind stays while live.
    held = {mission(540, 600), 0};
    inspector(true).recurrenceBinding().set(ScheduleRecurrence::once);
    inspector(true).scheduledDateBinding().set(day(12));
    inspector(true).toggleDay(Weekday::fri);
    inspector(true).setDays({Weekday::sat, Weekday::sun});
    EXPECT_EQ(held.writes, 0);
}

// Setting a date cuts it to the start of its day and replaces the days with that date's weekday,
// so the two agree: 15:30 on the 12th is stored as the 12th with Thursday alone.
TEST_F(MissionInspectorTest, DatesAndDays) {
    ScheduleEntry oneOff = mission(540, 600);
    oneOff.recurrence = ScheduleRecurrence::once;
    held = {oneOff, 0};
    EXPECT_EQ(inspector().scheduledDateBinding().get(), at(5, 0)) << "the selected occurrence's day without a date";
    inspector().scheduledDateBinding().set(at(12, 15, 30));  // a Thursday afternoon
    EXPECT_EQ(held.value.scheduledDate, day(12));
    EXPECT_EQ(held.value.days, std::set<Weekday>{Weekday::thu});

    // From Monday and Wednesday the taps give Monday, Wednesday, Friday, then Wednesday, Friday,
    // then Friday alone.
    held = {mission(540, 600), 0};
    inspector().toggleDay(Weekday::fri);
    inspector().toggleDay(Weekday::mon);
    inspector().toggleDay(Weekday::wed);
    EXPECT_EQ(held.value.days, std::set<Weekday>{Weekday::fri});
    inspector().toggleDay(Weekday::fri);
    EXPECT_EQ(held.value.days, std::set<Weekday>{Weekday::fri}) << "the last day stays";
    // Unlike the card's chip, which writes nothing when it refuses the last day, the inspector's
    // toggle writes the unchanged mission back, so the fourth tap counts too.
    EXPECT_EQ(held.writes, 4) << "written also when nothing changed";
    inspector().setDays({Weekday::sat, Weekday::sun});
    EXPECT_EQ(held.value.days, (std::set<Weekday>{Weekday::sat, Weekday::sun}));
}

// The line depends on the kind and on which bounds are set. An end without a start reads
// differently for weekly and daily series, and a one-off gives an empty text even when bounds are
// still stored on it.
TEST_F(MissionInspectorTest, TheSeriesLine) {
    struct Case {
        ScheduleRecurrence kind;
        std::optional<Date> start, end;
        std::string text;
    };
    const std::string s = ScheduleEntryInspector::shortDate(day(2)), e = ScheduleEntryInspector::shortDate(day(30));
    // Checks the date format on its own, because the cases below build their expected texts with
    // the same function and would not notice a wrong one.
    EXPECT_EQ(s, "Mar 2, 2026");
    const Case cases[] = {
        {ScheduleRecurrence::weekly, day(2), day(30), "Series from " + s + " through " + e},
        {ScheduleRecurrence::weekly, day(2), std::nullopt, "Series from " + s + " onward"},
        {ScheduleRecurrence::weekly, std::nullopt, day(30), "Historical series through " + e},
        {ScheduleRecurrence::weekly, std::nullopt, std::nullopt, "Repeats every week"},
        {ScheduleRecurrence::daily, day(2), day(30), "Daily from " + s + " through " + e},
        {ScheduleRecurrence::daily, day(2), std::nullopt, "Daily from " + s + " onward"},
        {ScheduleRecurrence::daily, std::nullopt, day(30), "Daily through " + e},
        {ScheduleRecurrence::daily, std::nullopt, std::nullopt, "Repeats every day"},
        {ScheduleRecurrence::once, day(2), day(30), ""},
    };
    for (const auto& c : cases) {
        ScheduleEntry m = mission(540, 600);
        m.recurrence = c.kind;
        m.recurrenceStartDate = c.start;
        m.recurrenceEndDate = c.end;
        held = {m, 0};
        EXPECT_EQ(inspector().seriesRangeText(), c.text);
    }
}

// The chosen preset is looked up by its ID among the presets handed to the inspector. No ID and an
// ID not in the list both give none, so a mission that outlives its preset is handled like one
// that never had any.
TEST_F(MissionInspectorTest, ThePresetAndTheTexts) {
    FocusPreset lane{.name = "Deep Work"};
    lane.allowedApps = {BlockedApp{.bundleID = "a"}, BlockedApp{.bundleID = "b"}, BlockedApp{.bundleID = "c"}};
    ScheduleEntry vesk = mission(540, 600);
    vesk.protectionMode = ScheduleProtectionMode::vesk;
    held = {vesk, 0};
    EXPECT_FALSE(inspector(false, true, {lane}).chosenPreset());
    held.value.presetID = Uuid::random();  // a preset deleted since
    EXPECT_FALSE(inspector(false, true, {lane}).chosenPreset());
    held.value.presetID = lane.id;
    EXPECT_EQ(inspector(false, true, {lane}).chosenPreset()->name, "Deep Work");
    EXPECT_EQ(ScheduleEntryInspector::presetSummary(lane), "3 allowed apps \u00B7 0 allowed sites");
    // The empty braces are default settings, from which the 25, 5, 15 and 4 come.
    EXPECT_EQ(ScheduleEntryInspector::pomodoroNote({}),
              "25m focus \u00B7 5m break \u00B7 15m long break every 4 sessions. Unblocked during breaks.");

    Harness h(View(inspector(false, true, {lane})), {286, 1100});
    EXPECT_TRUE(h.find("Text", "3 allowed apps \u00B7 0 allowed sites"));
    // This changes the mission behind the binding's back, so the inspector is drawn again with a
    // new root to show it.
    held.value.presetID = std::nullopt;
    h.setRoot(View(inspector(false, true, {lane})));
    EXPECT_TRUE(h.find("Text", "No preset selected \u2014 the first Focus Profile will be used"));
    EXPECT_FALSE(h.find("Text", "SOFT PROTECTION"));
    held.value.protectionMode = ScheduleProtectionMode::soft;
    h.setRoot(View(inspector(false, true, {lane})));
    EXPECT_TRUE(h.find("Text", "SOFT PROTECTION"));
    EXPECT_TRUE(h.find("Text", "Edit this series"));
}

// The lock is checked twice: by the enabled state of the controls, then by clicking and counting
// writes. The second check is needed for "+15m" and "Weekend", which stay enabled and are stopped
// only inside their actions.
TEST_F(MissionInspectorTest, ALiveMissionIsLockedScheduleIncluded) {
    ScheduleEntry m = mission(540, 600);
    m.rhythm = ScheduleRhythm::pomodoro;
    held = {m, 0};
    Harness h(View(inspector(true)), {286, 1400});
    EXPECT_TRUE(h.find("Text", "MISSION LIVE"));
    EXPECT_FALSE(button(h, "Mission on")->isEnabled());
    EXPECT_FALSE(field(h, "What will you work on?")->isEnabled());
    EXPECT_FALSE(field(h, "HH:mm")->isEnabled());
    for (const char* segment : {"Once", "Daily", "Weekly", "Soft", "Vesk", "Nonstop", "Pomodoro"})
        EXPECT_FALSE(button(h, segment)->isEnabled()) << segment;
    EXPECT_FALSE(button(h, full(Weekday::fri))->isEnabled());
    EXPECT_FALSE(button(h, "Floating progress")->isEnabled());
    EXPECT_FALSE(button(h, "Delete mission")->isEnabled());
    EXPECT_FALSE(button(h, "Choose")->isEnabled()) << "the soft editor is locked";
    EXPECT_TRUE(button(h, "+15m")->isEnabled()) << "shown enabled; its action does nothing";
    EXPECT_TRUE(button(h, "Weekend")->isEnabled());
    h.click(*button(h, "+15m"));
    h.click(*button(h, "Weekend"));
    h.click(*button(h, "Once"));
    h.click(*button(h, "Delete mission"));
    EXPECT_EQ(held.writes, 0);
    EXPECT_EQ(deletes, 0);

    // The same clicks on a mission that is not live do act, which shows that the zero counts above
    // came from the lock and not from clicks that missed.
    h.setRoot(View(inspector(false)));
    EXPECT_TRUE(h.find("Text", "MISSION"));
    h.click(*button(h, "Once"));
    EXPECT_EQ(held.value.recurrence, ScheduleRecurrence::once) << "not live, the picker changes the kind";
    h.click(*button(h, "Delete mission"));
    EXPECT_EQ(deletes, 1);
}

// Both time fields are applied together, once neither has the focus. Applying on Tab would judge a
// new start before its matching end could be typed. Here 11:00 is still refused, since 660 is not
// before the stored end of 600, while 12:00 is taken because 720 comes after the kept start of
// 540.
TEST_F(MissionInspectorTest, TheTimeFieldsApplyWhenTheFocusLeavesBoth) {
    ScheduleEntry written = mission(540, 600);
    Harness h(View(InspectorHost{written, false, &written}), {286, 1100});
    settle(h);
    // Both time fields share this placeholder and the lookup returns the first match, which is the
    // start field.
    const Node* start = field(h, "HH:mm");
    ASSERT_TRUE(start);
    EXPECT_EQ(text(start), "09:00");

    h.click(*start);
    // Selecting everything first makes the typed text replace the old time instead of being added
    // to it.
    h.key("a", Modifier::shortcut);
    h.type("11:00");
    h.key(Key::tab);  // straight into the end field: nothing is applied yet
    settle(h);
    EXPECT_EQ(written.startMinutes, 540);
    h.key("a", Modifier::shortcut);
    h.type("12:00");
    settle(h);
    EXPECT_EQ(written.endMinutes, 600);

    h.click(*h.find("Text", "MISSION NAME"));  // somewhere that takes no focus of its own
    settle(h);
    EXPECT_EQ(written.startMinutes, 540) << "11:00 is not before the old end";
    EXPECT_EQ(written.endMinutes, 720);
    std::vector<std::string> texts;
    for (const Node* f : h.findAll("TextField"))
        if (f->property("placeholder") == Property(std::string("HH:mm"))) texts.push_back(text(f));
    EXPECT_EQ(texts, (std::vector<std::string>{"09:00", "12:00"})) << "the refused start shows the stored time again";

    // Return applies at once.
    h.click(*field(h, "HH:mm"));
    h.key("a", Modifier::shortcut);
    // The newline stands for Return. "8.15" becomes 8 × 60 + 15 = 495 while the field still has
    // the focus.
    h.type("8.15\n");
    settle(h);
    EXPECT_EQ(written.startMinutes, 495);
}

// Ctrl+Z in a time field after its text was applied (Return, or the focus leaving both fields) cannot
// bring back a text the mission no longer holds: the field goes on showing the mission's time, and leaving
// it applies nothing.
TEST_F(MissionInspectorTest, UndoInATimeFieldNeverShowsATimeTheMissionDoesNotHold) {
    // The mission starts at 05:15 (315) and 04:00 (240) is applied. Either way of applying has to
    // leave the field without an undo step back to 05:15.
    for (const bool byReturn : {true, false}) {
        SCOPED_TRACE(byReturn ? "applied by Return" : "applied as the focus left");
        ScheduleEntry written = mission(315, 375);
        Harness h(View(InspectorHost{written, false, &written}), {286, 1100});
        settle(h);
        h.click(*field(h, "HH:mm"));
        h.key("a", Modifier::shortcut);
        h.type("04:00");
        if (byReturn) {
            h.key(Key::returnKey);
        } else {
            h.click(*h.find("Text", "MISSION NAME"));
            settle(h);
            // The undo key goes to the focused field, so the field left a moment ago needs the
            // focus again. After Return it still has it.
            h.click(*field(h, "HH:mm"));
        }
        settle(h);
        // Stops here if the text was not applied, since the undo below would then prove nothing.
        ASSERT_EQ(written.startMinutes, 240);
        h.key("z", Modifier::shortcut);
        settle(h);
        EXPECT_EQ(text(field(h, "HH:mm")), "04:00");
        h.click(*h.find("Text", "MISSION NAME"));
        settle(h);
        // Leaving the field applies whatever it shows, so a 05:15 brought back by the undo would
        // have moved the mission to 315 here.
        EXPECT_EQ(written.startMinutes, 240);
        EXPECT_EQ(text(field(h, "HH:mm")), "04:00");
    }
}

TEST_F(MissionInspectorTest, OutsideChangesReachTheFieldNotBeingTypedIn) {
    // The page's list is the truth: a drag on the calendar moves the mission while the start is typed.
    struct Page {
        // The mission belongs to the test, which can change it without going through the binding,
        // as a drag on the calendar would.
        ScheduleEntry* mission;
        View body(Environment& env) const {
            (void)env.state<int>("revision");
            ScheduleEntry* m = mission;
            return View(ScheduleEntryInspector{{[m] { return *m; }, [m](ScheduleEntry e) { *m = e; }},
                                               {}, PomodoroSettings{}, true, false, false, Date{}, [] {}})
                .frame(286, 1100);
        }
    };
    ScheduleEntry m = mission(540, 600);
    Harness h(View(), {286, 1100});
    h.setRoot(Page{&m});
    settle(h);
    h.click(*field(h, "HH:mm"));
    h.key("a", Modifier::shortcut);
    // Left unfinished on purpose: the focus stays in the start field while the mission moves to
    // 10:00–11:00.
    h.type("10");
    m.startMinutes = 600;
    m.endMinutes = 660;
    // Drawing the same kind of root again keeps the focus and the typed text, so the inspector
    // meets the moved mission in the middle of an edit.
    h.setRoot(Page{&m});
    settle(h);
    std::vector<std::string> texts;
    for (const Node* f : h.findAll("TextField"))
        if (f->property("placeholder") == Property(std::string("HH:mm"))) texts.push_back(text(f));
    // The start moved to 600, so a refreshed field would read "10:00"; the bare "10" shows that
    // the typed text was left alone. The end field, without the focus, follows to 660.
    EXPECT_EQ(texts, (std::vector<std::string>{"10", "11:00"}));
}

// Each click calls the callback once, with nothing to hold back a second click on the same button.
TEST_F(MissionInspectorTest, TheEmptyInspectorCreatesAMissionPerClick) {
    int adds = 0;
    Harness h(View(ScheduleInspectorEmpty{[&] { ++adds; }}), {286, 640});
    h.click(*button(h, "Create mission"));
    h.click(*button(h, "Create mission"));
    EXPECT_EQ(adds, 2);
    // The keys are those of a Linux keyboard, and both texts read whole in the slot's width.
    const Node& shortcuts = h.byText(ScheduleInspectorEmpty::shortcutLine);
    EXPECT_NE(std::string(ScheduleInspectorEmpty::shortcutLine).find("Backspace/Delete"), std::string::npos);
    // The slot is 640 high with a margin of 16 below the text, so its lower edge belongs at 624,
    // give or take one unit.
    EXPECT_NEAR(shortcuts.frame().maxY(), 640 - 16, 1) << "the shortcut line sits at the foot";
    // Both conditions are needed: a text cut short would still fit the width of 286, and an uncut
    // one could run past it.
    for (const Node* text : {&shortcuts, &h.byText("Double-click to create. Drag a mission to move it; pull its top or bottom edge to resize.")}) {
        EXPECT_EQ(text->property("truncated"), Property(false)) << text->text();
        EXPECT_LE(text->frame().width, 286) << text->text();
    }
}

}  // namespace

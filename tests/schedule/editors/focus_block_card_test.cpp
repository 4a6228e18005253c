// The focus block card: day chips and shortcuts, the step buttons offered within the bounds, the rhythm
// note, and the lock of a block that runs under the hard routine.

#include "editors_test_support.h"

#include "schedule/editors/focus_block_card.h"

using namespace morvane;
using namespace morvane::ui;
using morvane::test::everyDay;
using morvane::test::kWorkdays;

namespace {

// Each test puts a block into held, builds a card over its binding, then reads back the block, the
// write count or the drawn tree. The card reaches the block through that binding, so what a method
// or a click changed shows in held.value, and held.writes tells a refused action (0) from one that
// wrote.
class FocusBlockCardTest : public test::EditorsTest {
protected:
    test::HeldEntry held;
    // Raised by the card's two callbacks. GoogleTest builds a new fixture for each test, so both
    // start at 0 every time.
    int deletes = 0, advanced = 0;

    // The binding and both callbacks point into this fixture, so a card must not outlive it.
    // Assigning a new value to held keeps earlier bindings good, because its address stays the
    // same.
    ScheduleSimpleEntryCard card(bool active = false, bool hard = false, bool overlap = false) {
        return {held.binding(), active, hard, overlap, true, PomodoroSettings{}, [this] { ++advanced; }, [this] { ++deletes; }};
    }
    static ScheduleEntry block(int start, int end, std::set<Weekday> days = kWorkdays,
                               ScheduleRecurrence recurrence = ScheduleRecurrence::weekly) {
        return ScheduleEntry({.label = "Focus block", .days = std::move(days), .startMinutes = start, .endMinutes = end,
                              .recurrence = recurrence});
    }
};

// A chip on a daily block counts from all seven days and not from the stored ones: the block
// stored with only Monday loses Wednesday and keeps six days. A change also turns the block weekly
// through a write of its own, hence 2 writes where something changed and 0 where the last day is
// kept.
TEST_F(FocusBlockCardTest, DayChipsAndShortcutsLeaveAWeeklyBlock) {
    struct Case {
        const char* name;
        ScheduleEntry start;
        std::function<void(const ScheduleSimpleEntryCard&)> act;
        std::set<Weekday> days;
        int writes;
    };
    const Case cases[] = {
        {"a daily block loses Wednesday", block(540, 600, {Weekday::mon}, ScheduleRecurrence::daily),
         [](auto& c) { c.toggleDay(Weekday::wed); },
         {Weekday::mon, Weekday::tue, Weekday::thu, Weekday::fri, Weekday::sat, Weekday::sun}, 2},
        {"the only day stays", block(540, 600, {Weekday::mon}), [](auto& c) { c.toggleDay(Weekday::mon); }, {Weekday::mon}, 0},
        {"a day is added", block(540, 600, {Weekday::mon}), [](auto& c) { c.toggleDay(Weekday::sun); },
         {Weekday::mon, Weekday::sun}, 2},
        {"All on Monday to Friday", block(540, 600), [](auto& c) { c.setAllDays(); }, everyDay(), 2},
        {"M\u2013F on a daily block", block(540, 600, {}, ScheduleRecurrence::daily), [](auto& c) { c.setWeekdays(); }, kWorkdays, 2},
    };
    for (const auto& c : cases) {
        held = {c.start, 0};
        c.act(card());
        EXPECT_EQ(held.value.days, c.days) << c.name;
        // A refused tap must leave the kind alone too, so without writes the expected kind is the
        // starting one.
        EXPECT_EQ(held.value.recurrence, c.writes ? ScheduleRecurrence::weekly : c.start.recurrence) << c.name;
        EXPECT_EQ(held.writes, c.writes) << c.name << ": the recurrence, then the days";
    }
}

// The cases offer a step when its result stays within the day and keeps the start before the end.
// For 09:00–10:00, FROM 1H + would give 600, the end itself, and TO 1H − would give 540, the
// start, so both are off, while FROM 5M + gives 545 and stays on.
TEST_F(FocusBlockCardTest, StepsAreOfferedOnlyWithinTheBounds) {
    // The eight step buttons in drawing order: FROM 1H −/+, FROM 5M −/+, TO 1H −/+, TO 5M −/+.
    struct Case {
        int start, end;
        std::vector<bool> enabled;
    };
    const Case cases[] = {
        {540, 600, {true, false, true, true, false, true, true, true}},   // 09:00–10:00
        {30, 600, {false, true, true, true, true, true, true, true}},     // 00:30
        {540, 1440, {true, true, true, true, true, false, true, false}},  // ends at 24:00
        {600, 603, {true, false, true, false, false, true, false, true}}, // under five minutes: only wider
    };
    for (const auto& c : cases) {
        held = {block(c.start, c.end), 0};
        Harness h(View(card()).frame(820, {}), {840, 240});
        std::vector<bool> enabled;
        for (const Node* b : h.findAll("Button"))
            if (b->accessibilityLabel() == "Earlier" || b->accessibilityLabel() == "Later") enabled.push_back(b->isEnabled());
        EXPECT_EQ(enabled, c.enabled) << c.start << "-" << c.end;
    }
    // A step adds exactly its amount, off the five-minute grid too.
    held = {block(542, 600), 0};
    Harness h(View(card()).frame(820, {}), {840, 240});
    std::vector<const Node*> steps;
    for (const Node* b : h.findAll("Button"))
        if (b->accessibilityLabel() == "Earlier") steps.push_back(b);
    // The Earlier buttons come in drawing order, FROM 1H, FROM 5M, TO 1H, TO 5M, so index 1 takes
    // five minutes off the start: 542 − 5 = 537, not a multiple of five.
    h.click(*steps[1]);  // FROM 5M −
    EXPECT_EQ(held.value.startMinutes, 537);

    // A block ending five minutes before midnight steps to 24:00, and no further.
    held = {block(1380, 1435), 0};
    Harness late(View(card()).frame(820, {}), {840, 240});
    std::vector<const Node*> later;
    for (const Node* b : late.findAll("Button"))
        if (b->accessibilityLabel() == "Later") later.push_back(b);
    // The indexes below need all four buttons; with fewer, going on would read past the end of the
    // vector.
    ASSERT_EQ(later.size(), 4u);
    // 1435 + 60 = 1495 lies past 1440, while 1435 + 5 lands on it exactly. A step that does not
    // fit is switched off rather than cut short.
    EXPECT_FALSE(later[2]->isEnabled()) << "TO 1H +";
    ASSERT_TRUE(later[3]->isEnabled()) << "TO 5M +";
    late.click(*later[3]);
    EXPECT_EQ(held.value.endMinutes, 1440);
    // A new root draws the card from the block as written, and the buttons are looked up again
    // because the pointers in later came from the tree drawn before.
    late.setRoot(View(card()).frame(820, {}));
    later.clear();
    for (const Node* b : late.findAll("Button"))
        if (b->accessibilityLabel() == "Later") later.push_back(b);
    EXPECT_FALSE(later[3]->isEnabled()) << "at 24:00";
}

TEST_F(FocusBlockCardTest, TheRhythmNoteQuotesTheSettings) {
    // The empty braces are default settings, which supply the 25 and the 5 of the second note.
    EXPECT_EQ(ScheduleSimpleEntryCard::rhythmNote(ScheduleRhythm::continuous, {}), "Blocked the whole time. No breaks.");
    EXPECT_EQ(ScheduleSimpleEntryCard::rhythmNote(ScheduleRhythm::pomodoro, {}), "25m focus, 5m breaks. Unblocked during breaks.");
}

TEST_F(FocusBlockCardTest, ARunningBlockIsLockedOnlyUnderTheHardRoutine) {
    held = {block(540, 600), 0};
    Harness h(View(card(true, true, true)).frame(820, {}), {840, 240});
    EXPECT_TRUE(h.find("Text", "LIVE"));
    EXPECT_TRUE(h.find("Text", "OVERLAP")) << "both markers can show together";
    EXPECT_FALSE(field(h, "Focus block")->isEnabled());
    EXPECT_FALSE(button(h, "Focus block on")->isEnabled());
    for (const Node* b : h.findAll("Button")) {
        if (b->accessibilityLabel() == "Earlier" || b->accessibilityLabel() == "Later") {
            EXPECT_FALSE(b->isEnabled());
        }
    }
    // Tuesday is one of kWorkdays, so a tap that got through would remove it, and All would add
    // the weekend; either would raise the write count.
    h.click(*button(h, full(Weekday::tue)));
    h.click(*button(h, "All"));
    EXPECT_EQ(held.writes, 0) << "the chips and pills ignore taps";

    h.click(h.get("MenuButton"));
    ASSERT_TRUE(h.shownMenu());
    // The refused Delete leaves the menu open: the next item is chosen without opening it again.
    EXPECT_FALSE(h.chooseMenuItem("Delete"));
    EXPECT_TRUE(h.chooseMenuItem("Advanced in Calendar"));
    EXPECT_EQ(deletes, 0);
    EXPECT_EQ(advanced, 1);

    h.setRoot(View(card(true, false)).frame(820, {}));
    h.click(*button(h, full(Weekday::tue)));
    EXPECT_EQ(held.value.days.count(Weekday::tue), 0u) << "with the hard routine off the running block can be edited";
    h.click(h.get("MenuButton"));
    EXPECT_TRUE(h.chooseMenuItem("Delete"));
    EXPECT_EQ(deletes, 1);
}

TEST_F(FocusBlockCardTest, ASwitchedOffBlockIsDimmedWithAFaintName) {
    ScheduleEntry off = block(540, 600);
    off.isEnabled = false;
    held = {off, 0};
    Harness h(View(card()).frame(820, {}), {840, 240});
    EXPECT_NEAR(field(h, "Focus block")->effectiveOpacity(), 0.6, 1e-9);
    EXPECT_TRUE(h.find("Text", "1H"));
    EXPECT_TRUE(h.find("Text", "VESK"));
}

}  // namespace

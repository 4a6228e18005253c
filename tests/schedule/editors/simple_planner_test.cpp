// The simple planner: the default block at the next quarter hour, a new block's defaults, creating and
// deleting as undo steps, the refusal to delete a block that runs under the hard routine, and the page
// drawn empty and with blocks.

#include "editors_test_support.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/ui/window.h"
#include "schedule/editors/simple_planner.h"

using namespace morvane;
using namespace morvane::ui;
using morvane::test::everyDay;
using morvane::test::kWorkdays;

namespace {


// Tests reach the planner in two ways: by calling its Actions directly, or by clicking through a
// page drawn in a harness. Both work on the same engine, timer, stores and undo manager, so what
// one changes the other can check.
class SimplePlannerTest : public test::EditorsTest {
protected:
    // Builds a new Actions on each call. The blocks and undo steps live in the objects handed to
    // it, so they carry over from one actions() call to the next within a test.
    ScheduleSimplePlanner::Actions actions() {
        return {engine(), FocusPresetStore::shared(), *timer, BlocklistStore::shared(), &undo};
    }
    const std::vector<ScheduleEntry>& blocks() { return engine().simpleEntries.get(); }
    void settings(bool vesk, bool soft) {
        // The settings are copied, changed and assigned back as a whole, so the fields not named
        // here keep their values.
        PomodoroSettings s = timer->settings;
        s.isVeskModeEnabled = vesk;
        s.isSoftBlocklistEnabled = soft;
        timer->settings = s;
    }
    std::unique_ptr<Harness> page() {
        // The harness starts with an empty view so that the environment can be filled before
        // setRoot brings in the planner, which looks its objects up there.
        auto h = std::make_unique<Harness>(View(), Size{900, 1400});
        Environment& env = h->environment();
        env.provide(engine());
        env.provide<TimerService>(*timer);
        env.provide(FocusPresetStore::shared());
        env.provide(BlocklistStore::shared());
        env.set<UndoManagerKey>(&undo);
        env.setRequiresProvidedObjects();
        // The closure captures the fixture, so the page must not outlive it. The tests keep the
        // page in a local variable, which goes first.
        h->setRoot(ScheduleSimplePlanner{[this] { ++calendarOpened; }});
        settle(*h);
        return h;
    }
    int calendarOpened = 0;
};

TEST_F(SimplePlannerTest, ANewBlockStartsAtTheNextQuarterHourNoLaterThanTen) {
    struct Case {
        int hour, minute, start;
    };
    // 9:00 is already on a quarter and stays 540, while 9:01 goes up to 555. 21:50 rounds to
    // 22:00, exactly the limit of 1320; 23:30 would give 1410 and is held at 1320.
    const Case cases[] = {{9, 0, 540}, {9, 1, 555}, {21, 50, 1320}, {23, 30, 1320}, {0, 0, 0}};
    for (const auto& c : cases) {
        setClock(at(2, c.hour, c.minute));
        actions().addBlock();
        // Blocks pile up over the passes, and a new one goes to the end, so back() is the block of
        // this case.
        const ScheduleEntry& made = blocks().back();
        EXPECT_EQ(made.startMinutes, c.start) << c.hour << ":" << c.minute;
        EXPECT_EQ(made.endMinutes, c.start + 60);
        EXPECT_EQ(made.label, "Focus block");
        EXPECT_EQ(made.days, kWorkdays);
    }
}

TEST_F(SimplePlannerTest, ANewBlockTakesItsDefaultsFromTheSettingsAndTheStores) {
    struct Case {
        bool vesk, soft;
        ScheduleProtectionMode mode;
    };
    // Vesk mode is the default only when it is on and the soft blocklist is off. With both on,
    // soft wins, and with both off the result is soft too.
    const Case cases[] = {{true, false, ScheduleProtectionMode::vesk},
                          {true, true, ScheduleProtectionMode::soft},
                          {false, false, ScheduleProtectionMode::soft}};
    for (const auto& c : cases) {
        settings(c.vesk, c.soft);
        EXPECT_EQ(actions().newBlock("x", kWorkdays, 60, 120).protectionMode, c.mode) << c.vesk << c.soft;
    }

    // Without presets the block carries no preset id at all; with some, it takes the id of the
    // first in the list.
    FocusPresetStore::shared().presets = {};
    EXPECT_EQ(actions().newBlock("x", kWorkdays, 60, 120).presetID, std::nullopt);
    FocusPresetStore::shared().presets = FocusPreset::defaults();
    EXPECT_EQ(actions().newBlock("x", kWorkdays, 60, 120).presetID, FocusPresetStore::shared().presets.get()[0].id);

    auto& lists = BlocklistStore::shared();
    lists.blockedApps = {BlockedApp{.name = "Chat", .bundleID = "chat.desktop"}};
    lists.blockedSites = {BlockedSite{.domain = "news.example.com"}};
    actions().append("Morning", kWorkdays, 420, 720);
    // The lists are emptied before the block is read, so entries found in it can only be its own
    // copies.
    lists.blockedApps = {};
    lists.blockedSites = {};
    const ScheduleEntry& made = blocks().back();
    ASSERT_EQ(made.softBlockedApps.size(), 1u) << "a copy: later changes of the Soft Block lists do not reach it";
    EXPECT_EQ(made.softBlockedApps[0].bundleID, "chat.desktop");
    ASSERT_EQ(made.softBlockedSites.size(), 1u);
    EXPECT_EQ(made.recurrence, ScheduleRecurrence::weekly);
    EXPECT_EQ(made.rhythm, ScheduleRhythm::continuous);
    EXPECT_TRUE(made.isEnabled);
    EXPECT_TRUE(made.showFloatingProgress);
    EXPECT_FALSE(made.scheduledDate || made.recurrenceStartDate || made.recurrenceEndDate);
}

TEST_F(SimplePlannerTest, CreateAndDeleteAreUndoSteps) {
    actions().append("A", kWorkdays, 60, 120);
    actions().append("B", kWorkdays, 180, 240);
    actions().append("C", kWorkdays, 300, 360);
    EXPECT_EQ(undo.undoActionName(), "Create Focus Block");
    // Each append is a step of its own, so one undo takes back C alone and leaves A and B.
    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(blocks().size(), 2u) << "undo after a create removes the block";

    // The first block is deleted, not the last, so the order check after the undo can tell a
    // restored list from a block added again at the end.
    const Uuid first = blocks()[0].id;
    actions().deleteBlock(first);
    EXPECT_EQ(undo.undoActionName(), "Delete Focus Block");
    ASSERT_EQ(blocks().size(), 1u);
    ASSERT_TRUE(undo.undo());
    ASSERT_EQ(blocks().size(), 2u);
    EXPECT_EQ(blocks()[0].label, "A") << "the whole list back, in its old order";
    EXPECT_EQ(blocks()[1].label, "B");

    // At this point the undone delete waits on the redo side and B's creation is next to undo. A
    // step registered for the unknown id would show in both checks below.
    actions().deleteBlock(Uuid::random());
    EXPECT_EQ(blocks().size(), 2u);
    EXPECT_EQ(undo.undoActionName(), "Create Focus Block") << "an unknown id changes nothing and registers nothing";
    EXPECT_TRUE(undo.canRedo()) << "the undone delete can still be redone";
}

TEST_F(SimplePlannerTest, TheBlockThatRunsUnderTheHardRoutineCannotBeDeleted) {
    actions().append("A", kWorkdays, 60, 120);
    const Uuid id = blocks()[0].id;
    engine().hardRoutineEnabled = true;
    engine().activeEntryID = id;  // as the evaluation publishes a running block
    actions().deleteBlock(id);
    EXPECT_EQ(blocks().size(), 1u);
    engine().hardRoutineEnabled = false;
    // The block is marked as running again, so this second attempt differs from the refused one
    // only in the hard routine flag.
    engine().activeEntryID = id;
    actions().deleteBlock(id);
    EXPECT_TRUE(blocks().empty());
}

TEST_F(SimplePlannerTest, TheEmptyPlannerAndItsTwoAddButtons) {
    // One minute past nine makes the rounding visible: the default block must start at 555, not
    // 540.
    setClock(at(2, 9, 1));
    auto h = page();
    EXPECT_TRUE(h->find("Text", "No recurring focus blocks"));
    EXPECT_TRUE(h->find("Text", "Pick days and hours. Morvane does the rest."));
    h->click(*button(*h, "Create the first block"));
    settle(*h);
    ASSERT_EQ(blocks().size(), 1u);
    EXPECT_FALSE(h->find("Text", "No recurring focus blocks"));
    EXPECT_TRUE(h->find("Text", "FOCUS BLOCKS \u00B7 1"));
    h->click(*button(*h, "Add focus block"));
    settle(*h);
    ASSERT_EQ(blocks().size(), 2u);
    // The clock has not moved, so the second block gets the same start as the first; the default
    // does not look for a free hour.
    EXPECT_EQ(blocks()[1].startMinutes, 555) << "both create the same default block";
    EXPECT_EQ(undo.undoActionName(), "Create Focus Block") << "the window's undo manager";
}

TEST_F(SimplePlannerTest, AQuickPresetTwiceMakesTwoOverlappingBlocks) {
    auto h = page();
    for (int i = 0; i < 2; ++i) {
        // The button is looked up anew in each pass, because adding a block redraws the page.
        h->click(*button(*h, "Morning"));
        settle(*h);
    }
    ASSERT_EQ(blocks().size(), 2u);
    for (const auto& b : blocks()) {
        EXPECT_EQ(b.label, "Morning");
        EXPECT_EQ(b.days, kWorkdays);
        EXPECT_EQ(b.startMinutes, 420);
        EXPECT_EQ(b.endMinutes, 720);
    }
    // The label is counted over all texts, since each of the two clashing cards carries its own:
    // one overlap gives two labels.
    int overlaps = 0;
    for (const Node* t : h->findAll("Text"))
        if (t->text() == "OVERLAP") ++overlaps;
    EXPECT_EQ(overlaps, 2);
    EXPECT_EQ(ScheduleSimplePresetRow::pillSymbol("calendar.circle.fill"), "calendar.circle");
}

TEST_F(SimplePlannerTest, ACardWritesIntoTheEnginesListAndDeletesThroughThePlanner) {
    actions().append("A", kWorkdays, 540, 600);
    auto h = page();
    // Saturday is not among the workdays the block was made with, so this tap adds the day.
    h->click(*button(*h, full(Weekday::sat)));
    settle(*h);
    EXPECT_EQ(blocks()[0].days.count(Weekday::sat), 1u);
    EXPECT_EQ(undo.undoActionName(), "Create Focus Block") << "card edits are not undo steps";
    h->click(h->get("MenuButton"));
    ASSERT_TRUE(h->chooseMenuItem("Advanced in Calendar"));
    EXPECT_EQ(calendarOpened, 1);
    // Choosing an item ends the menu, so it is opened again for the second choice.
    h->click(h->get("MenuButton"));
    ASSERT_TRUE(h->chooseMenuItem("Delete"));
    settle(*h);
    EXPECT_TRUE(blocks().empty());
    EXPECT_EQ(undo.undoActionName(), "Delete Focus Block");
}

}  // namespace

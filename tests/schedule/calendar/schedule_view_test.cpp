// The Schedule page drawn by the harness: drags on the week grid create and move missions, a locked block
// ignores drags yet selects, the context menu, the keyboard commands and the mode picker.

#include "schedule/calendar/schedule_view.h"

#include "schedule/calendar/calendar_math.h"
#include "schedule/calendar/schedule_page_model.h"
#include "schedule/editors/editors_test_support.h"

#include "model/blocklist_store.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/window.h"

namespace morvane::test {
namespace {

class ScheduleViewTest : public EditorsTest {
protected:
    ScheduleViewTest() { SharedInstances::install<ui::Pasteboard>(std::make_unique<ui::MemoryPasteboard>()); }

    std::unique_ptr<ui::Harness> page(ui::Size size = {1180, 760}) {
        auto h = std::make_unique<ui::Harness>(ui::View(ScheduleView{}), size);
        h->environment().setRequiresProvidedObjects();
        h->environment().provide(engine());
        h->environment().provide<TimerService>(*timer);
        h->environment().provide(FocusPresetStore::shared());
        h->environment().provide(BlocklistStore::shared());
        h->environment().set<ui::UndoManagerKey>(&undo);
        h->root();
        settle(*h);
        return h;
    }
    Date day(int d) { return calendar().date(2026, 3, d); }
    // The window point of a minute of the day in a column of the visible week (0 Monday).
    ui::Point at(ui::Harness& h, int column, int minutes) {
        const ui::Node& area = h.byId("day-" + std::to_string(std::int64_t(day(2 + column).sinceReference())));
        const ui::Point c = h.center(area);
        return {c.x, c.y - area.frame().height / 2 + minutes / 60.0 * 64};
    }
};

TEST_F(ScheduleViewTest, ADragOnTheGridCreatesTheDrawnMission) {
    auto h = page();
    h->drag(at(*h, 0, 9 * 60 + 5), at(*h, 0, 10 * 60 + 50));
    settle(*h);
    ASSERT_EQ(engine().entries.get().size(), 1u);
    const ScheduleEntry& e = engine().entries.get()[0];
    EXPECT_EQ((std::pair{e.startMinutes, e.endMinutes}), (std::pair{540, 645}));
    EXPECT_EQ(e.days, std::set<Weekday>{Weekday::mon});
    EXPECT_EQ(undo.undoActionName(), "Create Mission");
    EXPECT_TRUE(h->find("Text", "New mission"));  // the inspector shows its name

    // A double click makes an hour; two clicks further apart in time make nothing.
    h->click(at(*h, 3, 12 * 60));
    world.advance(0.5);
    h->click(at(*h, 3, 12 * 60));
    settle(*h);
    EXPECT_EQ(engine().entries.get().size(), 1u);
    h->doubleClick(at(*h, 3, 11 * 60 + 5));
    settle(*h);
    ASSERT_EQ(engine().entries.get().size(), 2u);
    const ScheduleEntry& clicked = engine().entries.get()[1];
    EXPECT_EQ((std::pair{clicked.startMinutes, clicked.endMinutes}), (std::pair{660, 720}));
    EXPECT_EQ(clicked.days, std::set<Weekday>{Weekday::thu});
}

TEST_F(ScheduleViewTest, BlocksMoveAndALockedBlockOnlySelects) {
    const ScheduleEntry live = mission("Live", 9, 10);
    ScheduleEntry once({.label = "Once", .days = {Weekday::tue}, .startMinutes = 660, .endMinutes = 720,
                        .recurrence = ScheduleRecurrence::once, .protectionMode = ScheduleProtectionMode::soft});
    once.scheduledDate = day(3);
    engine().entries = {live, once};
    engine().isEnabled = true;
    engine().startMonitoring();
    auto h = page();
    ASSERT_EQ(engine().activeEntryID.get(), live.id);

    // The one-off, dragged a day to the right and an hour down, applies at once.
    const ui::Point from = at(*h, 1, 11 * 60 + 30);
    h->drag(from, {from.x + h->byId("day-" + std::to_string(std::int64_t(day(3).sinceReference()))).frame().width, from.y + 64});
    settle(*h);
    const ScheduleEntry& moved = engine().entries.get()[1];
    EXPECT_EQ(moved.scheduledDate, day(4));
    EXPECT_EQ(moved.startMinutes, 720);
    EXPECT_EQ(undo.undoActionName(), "Edit Mission");

    // The live block takes no drag, but a drag on it still selects it.
    const int steps = undo.canUndo();
    h->drag(at(*h, 0, 9 * 60 + 30), at(*h, 0, 12 * 60));
    settle(*h);
    EXPECT_EQ(engine().entries.get()[0], live);
    EXPECT_EQ(undo.canUndo(), bool(steps));
    h->click(at(*h, 0, 9 * 60 + 30));
    settle(*h);
    EXPECT_EQ(h->helpAt(at(*h, 0, 9 * 60 + 30)), "This mission is running");
    EXPECT_TRUE(h->find("Text", "Live"));
    h->rightClick(at(*h, 0, 9 * 60 + 30));
    ASSERT_TRUE(h->shownMenu());
    EXPECT_EQ(h->shownMenu()->titles(), (std::vector<std::string>{"Cut", "Copy", "Paste", "\u2014", "Duplicate", "\u2014", "Delete"}));
    EXPECT_FALSE(h->chooseMenuItem("Delete"));
    EXPECT_TRUE(h->chooseMenuItem("Copy"));
    EXPECT_TRUE(ui::Pasteboard::general().data(SchedulePageModel::pasteboardType));
}

TEST_F(ScheduleViewTest, KeyboardCommandsActOnlyWhenTheyCanAndOnlyInCalendarMode) {
    const ScheduleEntry weekly = mission("Weekly", 9, 10);
    engine().entries = {weekly};
    auto h = page();
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), 1u);
    // The first mission is selected on appearing: Ctrl+C takes it; Alt+Ctrl+C and Ctrl+Q are passed on.
    EXPECT_TRUE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("c", ui::Modifier::shortcut)));
    EXPECT_TRUE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("C", ui::Modifier::shortcut | ui::Modifier::shift)));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("c", ui::Modifier::shortcut | ui::Modifier::alt)));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("q", ui::Modifier::shortcut)));
    EXPECT_TRUE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("d", ui::Modifier::shortcut)));
    EXPECT_EQ(engine().entries.get().size(), 2u);
    EXPECT_TRUE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("v", ui::Modifier::shortcut)));
    EXPECT_EQ(engine().entries.get().size(), 3u);
    // While a text field is edited every key goes to it.
    ui::KeyMonitor::setTextEditing(true);
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("v", ui::Modifier::shortcut)));
    ui::KeyMonitor::setTextEditing(false);

    // Simple mode has no monitor; back in calendar mode there is exactly one.
    h->click(h->byText("Simple"));
    settle(*h);
    EXPECT_EQ(engine().operatingMode.get(), ScheduleOperatingMode::simple);
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), 0u);
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("c", ui::Modifier::shortcut)));
    EXPECT_TRUE(h->find("Text", "Set recurring protection without drawing a calendar"));
    h->click(h->byText("Calendar"));
    settle(*h);
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), 1u);
    h.reset();
    EXPECT_EQ(ui::KeyMonitor::monitorCount(), 0u);
}

TEST_F(ScheduleViewTest, TheGridOpensAnHourBeforeNowAndItsLineFollowsTheClock) {
    const std::pair<std::pair<int, int>, double> cases[] = {{{14, 10}, 13 * 64}, {{0, 40}, 0}};
    for (auto [time, offset] : cases) {
        setClock(calendar().date(2026, 3, 4, time.first, time.second));
        auto h = page();
        EXPECT_EQ(h->scrollOffset(h->byId("schedule-hour-0")).y, offset) << time.first;
    }
    setClock(calendar().date(2026, 3, 4, 14, 10));
    auto h = page();
    const double before = h->center(h->byId("now-line")).y;
    world.advance(29);
    settle(*h);
    EXPECT_EQ(h->center(h->byId("now-line")).y, before);
    world.advance(31);  // a refresh at 30 s and at 60 s: the line has moved by a minute
    settle(*h);
    EXPECT_NEAR(h->center(h->byId("now-line")).y - before, 64.0 / 60, 0.01);
}

// In the least window (the page 700 wide beside the sidebar) the week's range stays on one line, and the
// week's number under it stays in the bar above the day row.
TEST_F(ScheduleViewTest, TheWeeksTitleStaysOnOneLineInTheLeastWindow) {
    setClock(calendar().date(2026, 12, 29, 10, 0));
    auto h = page({700, 640});
    const ui::Node& range = h->get("Text", weekRangeTitle(calendar().date(2026, 12, 28), calendar()));
    const ui::Node& number = h->get("Text", weekNumberTitle(calendar().date(2026, 12, 28), calendar()));
    EXPECT_LT(range.frame().height, 20) << "one line of 12 pt";
    EXPECT_GE(number.frame().y, range.frame().maxY() - 0.5);
    const ui::Node& monday = h->get("Text", "MON");
    EXPECT_LT(number.frame().maxY(), monday.frame().y) << "above the day row";
}

TEST_F(ScheduleViewTest, TheHardCalendarLocksThePickerAndTheSwitches) {
    const ScheduleEntry live = mission("Live", 9, 10);
    engine().entries = {live};
    engine().hardRoutineEnabled = true;
    engine().isEnabled = true;
    engine().startMonitoring();
    auto h = page();
    ASSERT_TRUE(engine().isCurrentlyInBlock.get());
    h->click(h->byText("Simple"));
    settle(*h);
    EXPECT_EQ(engine().operatingMode.get(), ScheduleOperatingMode::calendar);
    EXPECT_FALSE(h->find("Text", "Switch schedule mode?"));
    EXPECT_TRUE(h->find("Text", "A scheduled mission is running."));
    EXPECT_TRUE(h->find("Text", "Relaunches if killed during a mission"));
    // Neither switch moves during the mission.
    int clicked = 0;
    for (const ui::Node* toggle : h->findAll(".accessibilityValue"))
        if (toggle->accessibilityLabel() == "Calendar" || toggle->accessibilityLabel() == "Hard calendar") {
            h->click(*toggle);
            ++clicked;
        }
    EXPECT_EQ(clicked, 2);
    settle(*h);
    EXPECT_TRUE(engine().isEnabled.get());
    EXPECT_TRUE(engine().hardRoutineEnabled.get());
}

TEST_F(ScheduleViewTest, DeleteRemovesTheSelectedOneOffAndAsksForASeries) {
    ScheduleEntry once({.label = "Once", .days = {Weekday::tue}, .startMinutes = 660, .endMinutes = 720,
                        .recurrence = ScheduleRecurrence::once, .protectionMode = ScheduleProtectionMode::soft});
    once.scheduledDate = day(3);
    engine().entries = {once, mission("Weekly", 12, 13)};
    auto h = page();
    h->click(at(*h, 1, 11 * 60 + 30));
    settle(*h);
    h->key(ui::Key::deleteForward);
    settle(*h);
    ASSERT_EQ(engine().entries.get().size(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Delete Mission");
    h->click(at(*h, 0, 12 * 60 + 30));
    settle(*h);
    h->key(ui::Key::backspace);
    settle(*h);
    EXPECT_TRUE(h->find("Text", "Delete recurring mission?"));
    EXPECT_EQ(engine().entries.get().size(), 1u);
}

TEST_F(ScheduleViewTest, NothingSelectedShowsTheEmptyInspectorAndCommandsPassOn) {
    auto h = page();
    EXPECT_TRUE(h->find("Text", "Build your protected calendar"));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("c", ui::Modifier::shortcut)));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("x", ui::Modifier::shortcut)));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("d", ui::Modifier::shortcut)));
    EXPECT_FALSE(ui::KeyMonitor::dispatch(ui::KeyEvent::character("v", ui::Modifier::shortcut)));
    h->click(h->byText("New mission"));
    settle(*h);
    EXPECT_EQ(engine().entries.get().size(), 1u);
    EXPECT_FALSE(h->find("Text", "Build your protected calendar"));
}

}  // namespace
}  // namespace morvane::test

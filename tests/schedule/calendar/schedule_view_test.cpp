// The Schedule page drawn by the harness: drags on the week grid create and move missions, a locked block
// ignores drags yet selects, the context menu, the keyboard commands and the mode picker.

#include "schedule/calendar/schedule_view.h"

#include "schedule/calendar/calendar_math.h"
#include "schedule/calendar/block_interaction.h"
#include "schedule/calendar/schedule_page_model.h"
#include "schedule/calendar/week_calendar.h"
#include "model/app_time_format.h"
#include "schedule/editors/editors_test_support.h"

#include "model/blocklist_store.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/pasteboard.h"
#include "platform/ui/window.h"
#include "platform/ui/pixels.h"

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

// Typed before a mission of the hard calendar goes live, an end time is dropped when it does: the field,
// disabled, gives up its focus, and the running block keeps the mission's times.
TEST_F(ScheduleViewTest, ATimeTypedBeforeAMissionGoesLiveIsDropped) {
    setClock(ScheduleTest::at(2, 9, 46, 50));
    ScheduleEntry m = mission("Write", 9, 10);
    m.startMinutes = 587;  // 09:47
    m.endMinutes = 630;    // 10:30
    engine().entries = {m};
    engine().isEnabled = true;
    engine().hardRoutineEnabled = true;
    auto h = page();
    std::vector<const ui::Node*> times;
    for (const ui::Node* f : h->findAll("TextField"))
        if (f->property("placeholder") == ui::Property(std::string("HH:mm"))) times.push_back(f);
    ASSERT_EQ(times.size(), 2u);
    h->click(*times[1]);
    h->key("a", ui::Modifier::shortcut);
    h->type("09:48");
    settle(*h);
    world.advance(10);  // 09:47: the mission goes live
    settle(*h);
    ASSERT_EQ(engine().activeEntryID.get(), m.id);
    EXPECT_EQ(engine().entries.get()[0].endMinutes, 630);
    ASSERT_EQ(timer->starts.size(), 1u);
    EXPECT_EQ(timer->starts[0].end, ScheduleTest::at(2, 10, 30));
    EXPECT_TRUE(timer->ends.empty());
    times.clear();
    for (const ui::Node* f : h->findAll("TextField"))
        if (f->property("placeholder") == ui::Property(std::string("HH:mm"))) times.push_back(f);
    EXPECT_EQ(text(times[1]), "10:30") << "the pending text is dropped";
    world.advance(5);
    settle(*h);
    EXPECT_EQ(engine().entries.get()[0].endMinutes, 630);
    EXPECT_EQ(timer->starts.size(), 1u);
}

// The inspector is one scroll view on its own panel: its rounded outline stays put while it scrolls.
TEST_F(ScheduleViewTest, TheInspectorScrollsInsideItsPanel) {
    engine().entries = {mission("Write", 9, 10)};
    auto h = page({1180, 640});
    const ui::Node& title = h->byText("Edit this series");
    int scrolls = 0;
    for (const ui::Node* n = &title; n; n = n->parent())
        if (n->type() == "ScrollView") ++scrolls;
    EXPECT_EQ(scrolls, 1);
    const ui::Node* panel = title.ancestor("ScrollView");
    ASSERT_TRUE(panel);
    const double top = h->center(title).y;
    h->scroll(h->center(title), 0, 200);
    settle(*h);
    EXPECT_LT(h->center(h->byText("Edit this series")).y, top - 100) << "the content scrolls";
    EXPECT_GT(h->scrollOffset(*panel).y, 100);
}

// A block of a quarter hour or less keeps its title and its resize strips inside it, and a click on its
// upper half selects it.
TEST_F(ScheduleViewTest, AShortBlockKeepsItsContentInsideAndSelectsFromItsUpperHalf) {
    ScheduleEntry shortOne = mission("Short", 10, 11);
    shortOne.endMinutes = 615;  // 10:00-10:15
    ScheduleEntry shorter = mission("Tiny", 12, 13, {Weekday::tue});
    shorter.endMinutes = 730;   // 12:00-12:10, drawn a quarter hour high
    engine().entries = {mission("Long", 8, 9), shortOne, shorter};
    auto h = page();
    for (auto [title, column, start] : {std::tuple{"Short", 0, 600}, std::tuple{"Tiny", 1, 720}}) {
        SCOPED_TRACE(title);
        const double top = at(*h, column, start).y, bottom = top + 16;
        const ui::Node& label = h->byText(title);
        const double labelTop = h->center(label).y - label.frame().height / 2;
        EXPECT_GE(labelTop, top - 0.5);
        EXPECT_LE(labelTop + label.frame().height, bottom + 0.5) << "the title stays inside the block";
        const ui::Node* block = label.ancestor(".compositingGroup");
        ASSERT_TRUE(block);
        int strips = 0;
        for (const ui::Node* capsule : h->findAll("Capsule")) {
            bool inBlock = false;
            for (const ui::Node* n = capsule; n && !inBlock; n = n->parent()) inBlock = n == block;
            if (!inBlock) continue;
            ++strips;
            const double y = h->center(*capsule).y;
            EXPECT_GT(y, top);
            EXPECT_LT(y, bottom) << "the resize strip is drawn inside the block";
        }
        EXPECT_EQ(strips, 2);
        h->click(ui::Point{at(*h, column, start).x, top + 6});  // the upper half
        settle(*h);
        EXPECT_EQ(text(field(*h, "What will you work on?")), title);
    }
}

// The week's day row follows every change of week, the first of a launch included: its dates are there,
// drawn, as a full repaint draws them.
TEST_F(ScheduleViewTest, TheDayRowFollowsEveryChangeOfWeek) {
    auto h = page();
    auto image = h->image();
    auto dates = [&] {
        std::vector<std::string> out;
        for (const ui::Node* t : h->findAll("Text"))
            if (t->property("font") == ui::Property(ui::Font::system(15, ui::Weight::bold, ui::Design::rounded))) out.push_back(t->text());
        return out;
    };
    auto press = [&](const char* symbol) {
        const ui::Node* icon = h->find("Image", symbol);
        h->click(icon ? *icon->ancestor("Button") : h->byText(symbol));
        settle(*h);
    };
    using Days = std::vector<std::string>;
    const std::pair<const char*, Days> steps[] = {
        {"chevron.right", {"9", "10", "11", "12", "13", "14", "15"}},
        {"chevron.right", {"16", "17", "18", "19", "20", "21", "22"}},
        {"Today", {"2", "3", "4", "5", "6", "7", "8"}},
        {"chevron.left", {"23", "24", "25", "26", "27", "28", "1"}},
        {"chevron.right", {"2", "3", "4", "5", "6", "7", "8"}},
    };
    for (const auto& [button, days] : steps) {
        SCOPED_TRACE(days.front());
        press(button);
        for (int frame = 0; frame < 30; ++frame) {
            world.advance(1.0 / 60);
            h->settle();
        }
        EXPECT_EQ(dates(), days);
        h->repaintDamage(*image);
        EXPECT_EQ(ui::differingPixels(*h->image(), *image), 0) << "the row is drawn where it changed";
    }
}

// A block's times read in full beside the sidebar at the window's default width and at its least one (where
// a tall enough block breaks them after the dash).
TEST_F(ScheduleViewTest, BlockTimesReadInFullAtTheDefaultAndTheLeastWidth) {
    engine().entries = {mission("Write", 9, 10), mission("Read", 10, 11, {Weekday::tue})};
    engine().entries.mutate([](auto& list) { list[1].endMinutes = 650; });  // 10:00-10:50
    for (double width : {1100.0 - 220, 920.0 - 220}) {
        SCOPED_TRACE(width);
        auto h = page({width, 640});
        for (auto [start, end] : {std::pair{"09:00", "10:00"}, {"10:00", "10:50"}}) {
            const std::string whole = std::string(start) + " \u2013 " + end;
            std::vector<const ui::Node*> texts;
            if (const ui::Node* one = h->find("Text", whole)) texts = {one};
            else if (const ui::Node* first = h->find("Text", std::string(start) + " \u2013")) texts = {first, h->find("Text", end)};
            ASSERT_FALSE(texts.empty()) << whole;
            for (const ui::Node* text : texts) {
                ASSERT_TRUE(text) << whole;
                EXPECT_EQ(text->property("truncated"), ui::Property(false)) << whole << ": " << text->text() << " in " << text->frame().width;
            }
        }
    }
}

// Every text of a block lies inside its frame, between its two resize strips as they are laid out (no title
// over a strip's bar, no end time over the bottom strip, no protection label under it), and no text is cut
// short: with the default name and a long one, from a quarter hour to two hours, beside the sidebar at the
// window's default width and at its least one, on both clocks.
TEST_F(ScheduleViewTest, BlockTextsStayInsideTheirBlocks) {
    const int lengths[] = {15, 20, 30, 40, 45, 50, 55, 60, 75, 90, 120};
    std::vector<ScheduleEntry> list;
    for (const char* name : {"New mission", "Deep work on the quarterly report draft"})
        for (int length : lengths) {
            const int k = int(list.size());
            const int start = (1 + k / 7 * 3) * 60;  // each day holds blocks three hours apart
            ScheduleEntry e({.label = name, .days = {allCases<Weekday>()[std::size_t((k % 7 + 1) % 7)]}, .startMinutes = start,
                             .endMinutes = start + length, .protectionMode = ScheduleProtectionMode::vesk,
                             .rhythm = ScheduleRhythm::pomodoro});
            list.push_back(e);
        }
    engine().entries = list;
    for (bool clock24 : {true, false}) {
        prefs().set(AppTimeFormat::uses24HourKey, clock24);
        for (double width : {1100.0 - 220, 920.0 - 220}) {
            SCOPED_TRACE(std::to_string(width) + (clock24 ? " 24h" : " 12h"));
            auto h = page({width, 640});
            int blocks = 0;
            for (const ui::Node* c : h->findAll("Component")) {
                if (c->property("component") != ui::Property(std::string("ScheduleCalendarBlockView"))) continue;
                const ui::Node* title = nullptr;
                for (const ui::Node* t : c->findAll("Text"))
                    if (t->text() == "New mission" || t->text().starts_with("Deep work")) title = t;
                ASSERT_TRUE(title);
                const ui::Rect block = c->find("RoundedRectangle")->frame();
                // The strips as laid out: the two areas that carry the resize drags, each holding its bar.
                std::vector<ui::Rect> strips;
                for (const ui::Node* bar : c->findAll("Capsule")) {
                    const ui::Node* strip = bar->ancestor(".gesture");
                    ASSERT_TRUE(strip);
                    strips.push_back(strip->frame());
                    const ui::Rect b = bar->frame();
                    EXPECT_GE(b.y, strip->frame().y - 0.5);
                    EXPECT_LE(b.maxY(), strip->frame().maxY() + 0.5) << "the bar lies in its strip";
                }
                ASSERT_EQ(strips.size(), 2u);
                std::sort(strips.begin(), strips.end(), [](const ui::Rect& a, const ui::Rect& b) { return a.y < b.y; });
                EXPECT_GE(strips[0].y, block.y - 0.5);
                EXPECT_LE(strips[1].maxY(), block.maxY() + 0.5);
                std::vector<const ui::Node*> texts = c->findAll("Text");
                for (const ui::Node* image : c->findAll("Image")) texts.push_back(image);
                for (const ui::Node* t : texts) {
                    const ui::Rect f = t->frame();
                    SCOPED_TRACE(title->text() + " " + std::to_string(int(block.height)) + " pt: " + t->text());
                    EXPECT_GE(f.x, block.x - 0.5);
                    EXPECT_LE(f.maxX(), block.maxX() + 0.5);
                    EXPECT_GE(f.y, strips[0].maxY() - 0.5) << "below the top strip";
                    EXPECT_LE(f.maxY(), strips[1].y + 0.5) << "above the bottom strip";
                    if (t->type() == "Text" && t != title) {  // a long name is cut as names are; not a time
                        EXPECT_EQ(t->property("truncated"), ui::Property(false)) << "shown whole, or not at all";
                    }
                }
                ++blocks;
            }
            EXPECT_EQ(blocks, int(list.size()));
        }
    }
}

// While a block of the hard calendar runs to its end, the inspector says what waits for it: a mission that
// covers the present moment starts at its end; the running mission, changed since it started, keeps its
// block as it started. Nothing is said of the running mission as it is, or once the block is released.
TEST_F(ScheduleViewTest, TheInspectorSaysWhatWaitsForTheRunningHardBlock) {
    setClock(calendar().date(2026, 3, 2, 9, 20));
    ScheduleEntry deep = mission("Deep", 9, 10), waiting = mission("Waiting", 8, 11);
    waiting.startMinutes = 510;
    engine().entries = {deep};
    engine().hardRoutineEnabled = true;
    engine().isEnabled = true;
    engine().startMonitoring();
    ASSERT_EQ(runningBlock(), deep.id);
    engine().entries = {deep, waiting};
    auto h = page();
    const std::string waits = "Starts at 10:00, when \u201cDeep\u201d ends: the hard calendar keeps that block to its end.";
    const std::string kept = "The hard calendar keeps this block as it started until 10:00. Your changes apply from then on.";
    h->click(at(*h, 0, 10 * 60 + 30));  // Waiting, below Deep
    settle(*h);
    ASSERT_EQ(text(field(*h, "What will you work on?")), "Waiting");
    EXPECT_TRUE(h->find("Text", waits));
    h->click(at(*h, 0, 9 * 60 + 30));  // Deep, drawn over it
    settle(*h);
    ASSERT_EQ(text(field(*h, "What will you work on?")), "Deep");
    EXPECT_FALSE(h->find("Text", kept));
    EXPECT_FALSE(h->find("Text", waits));
    engine().entries.mutate([](auto& list) { list[0].endMinutes = 570; });  // as another device could
    settle(*h);
    EXPECT_TRUE(h->find("Text", kept));
    EXPECT_EQ(runningBlock(), deep.id);
    timer->useEmergencyPass();
    world.advance(1);
    settle(*h);
    EXPECT_FALSE(h->find("Text", kept));
}

// A mission made at the running block's time is drawn under it: the running block reads whole, on top, and
// leaves a strip at its side where the new one shows and is clicked. The week's date field beside "Today"
// names today, not the week's Monday.
TEST_F(ScheduleViewTest, TheRunningBlockStaysReadableOverANewMissionAndTheFieldNamesToday) {
    setClock(calendar().date(2026, 3, 4, 4, 5));  // a Wednesday
    ScheduleEntry deep = mission("Deep work", 4, 6, {Weekday::wed});
    deep.endMinutes = 375;  // 04:00-06:15
    engine().entries = {deep};
    engine().isEnabled = true;
    engine().startMonitoring();
    ASSERT_EQ(engine().activeEntryID.get(), deep.id);
    for (double width : {1100.0 - 220, 920.0 - 220}) {
        SCOPED_TRACE(width);
        engine().entries = {deep};
        auto h = page({width, 640});
        EXPECT_EQ(h->byId("day").find("Text")->text(), "4");
        h->click(*button(*h, "New mission"));
        settle(*h);
        ASSERT_EQ(engine().entries.get().size(), 2u);
        const ScheduleEntry made = engine().entries.get()[1];
        ASSERT_EQ((std::pair{made.startMinutes, made.endMinutes}), (std::pair{255, 315}));  // 04:15-05:15, selected

        const ui::Node* title = h->find("Text", "Deep work");
        ASSERT_TRUE(title);
        if (width == 1100.0 - 220) {  // names are cut only in a narrow day
            EXPECT_EQ(title->property("truncated"), ui::Property(false));
        }
        for (int minutes : {4 * 60 + 7, 4 * 60 + 45, 5 * 60 + 30}) {
            ui::Point p = at(*h, 2, minutes);
            EXPECT_EQ(h->helpAt({h->center(*title).x, p.y}), ScheduleCalendarBlockView::lockedHelp) << minutes;
        }
        // The strip at its side: the new mission, to select and drag away.
        const ui::Rect column = h->byId("day-" + std::to_string(std::int64_t(day(4).sinceReference()))).frame();
        const ui::Point strip{h->center(h->byId("day-" + std::to_string(std::int64_t(day(4).sinceReference())))).x +
                                  column.width / 2 - 3 - ScheduleCalendarBlockView::runningGap / 2,
                              at(*h, 2, 4 * 60 + 45).y};
        h->click(at(*h, 2, 5 * 60 + 30));  // the running block: selected
        settle(*h);
        ASSERT_EQ(text(field(*h, "What will you work on?")), "Deep work");
        EXPECT_EQ(h->helpAt(strip), ScheduleCalendarBlockView::editHelp);
        h->click(strip);
        settle(*h);
        EXPECT_EQ(text(field(*h, "What will you work on?")), "New mission");

        const ui::Node* next = h->find("Image", "chevron.right");
        h->click(*next->ancestor("Button"));
        settle(*h);
        EXPECT_EQ(h->byId("day").find("Text")->text(), "9") << "another week: its Monday";
    }
}

// The week's date field is edited from the keyboard a day at a time: each step shows the day it reached (it
// used to fall back to the week's Monday, so that the arrow keys never left it), and a day in another week
// shows that week.
TEST_F(ScheduleViewTest, TheWeekFieldStepsADayAtATimeIntoTheNextWeek) {
    setClock(calendar().date(2026, 3, 4, 9, 0));  // a Wednesday
    auto h = page();
    h->click(h->byId("day"));
    h->key(ui::Key::escape);  // the month's grid closes; the day stays selected
    const std::pair<int, const char*> steps[] = {{1, "5"}, {1, "6"}, {3, "9"}};
    for (auto [presses, shown] : steps) {
        for (int i = 0; i < presses; ++i) h->key(ui::Key::up);
        settle(*h);
        EXPECT_EQ(h->byId("day").find("Text")->text(), shown);
    }
    EXPECT_TRUE(h->find("Text", "Mar 9 \u2013 Mar 15, 2026")) << "the week of the day reached";
}

// The week's title keeps its year in a narrow window: whole, shrunk to 80 % at most, or in its shorter form.
TEST_F(ScheduleViewTest, TheWeeksTitleKeepsItsYearInANarrowWindow) {
    struct Case {
        int year, month, day;  // the week's Monday
        const char* year_;
    };
    for (const Case& c : {Case{2026, 12, 14, "2026"}, Case{2026, 9, 28, "2026"}, Case{2026, 12, 28, "2027"}}) {
        Date week = calendar().date(c.year, c.month, c.day);
        ScheduleWeekCalendar view{.uses24HourTime = true, .visibleWeekStart = ui::Binding<Date>::constant(week), .hourHeight = 64};
        for (double width : {1100.0 - 220 - 56 - 286 - 14, 920.0 - 220 - 56 - 286 - 14}) {
            ui::Harness h(ui::View(view), {width, 560});
            h.root();
            const ui::Node* title = nullptr;
            for (const ui::Node* t : h.findAll("Text"))
                if (t->property("font") == ui::Property(ui::Font::system(12, ui::Weight::bold))) title = t;
            ASSERT_TRUE(title) << width;
            SCOPED_TRACE(title->text() + " at " + std::to_string(width));
            EXPECT_NE(title->text().find(c.year_), std::string::npos);
            EXPECT_EQ(title->property("truncated"), ui::Property(false));
            EXPECT_GE(*title->number("fontScale"), 0.8 - 1e-9);
        }
    }
}

}  // namespace
}  // namespace morvane::test

// The three pages built through ui::Harness on the virtual clock: the conclusion's debounced save, the
// drag-to-reorder, the editor sheet and the deletion dialog; the habit goal; the deadline's page clock.

#include "progress/views/daily_tasks_view.h"
#include "progress/views/deadline_page_model.h"
#include "progress/views/deadline_view.h"
#include "progress/views/habit_view.h"

#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/app_time_format.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "progress/deadline/deadline_store.h"
#include "progress/habit/habit_store.h"
#include "progress/tasks/daily_tasks_store.h"

#include <gtest/gtest.h>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// Holds one page at a time in a harness on the world's virtual clock, so time passes only when a
// test advances it. The click helpers settle the page afterwards; a test that calls the harness
// directly does so itself where it needs to.
class PageTest : public WorldTest {
protected:
    void build(View page) {
        h = std::make_unique<Harness>(page, Size{1000, 720});
        h->root();
        settle();
    }
    // Advancing by zero leaves the clock where it is, so the click helpers use up none of a delay
    // being timed.
    void settle() {
        world.advance(0);
        h->settle();
    }
    void advance(double seconds) {
        world.advance(seconds);
        h->settle();
    }
    const Node* buttonLabelled(std::string_view label) {
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) return b;
        return nullptr;
    }
    // ASSERT_NE returns from this helper only: when the label is missing the test is marked
    // failed, but its next lines still run.
    void clickLabelled(std::string_view label) {
        const Node* b = buttonLabelled(label);
        ASSERT_NE(b, nullptr) << label;
        h->click(*b);
        settle();
    }
    void clickText(std::string_view text) {
        h->click(h->byText(text));
        settle();
    }
    // Reads the store, not the rows on screen, so an order checked with it is the order the model
    // holds.
    std::vector<std::string> titles(Date day) {
        std::vector<std::string> out;
        for (auto& t : DailyTasksStore::shared().tasksOn(day)) out.push_back(t.title);
        return out;
    }

    // Taken once, when the fixture is made, and not moved by advance: day offsets and deadlines
    // count from this fixed moment.
    Date today = world.loop().now();
    std::unique_ptr<Harness> h;
};

using DailyTasksPageTest = PageTest;

TEST_F(DailyTasksPageTest, TheConclusionIsSaved350msAfterTheLastKeystrokeForTheDayItWasTypedOn) {
    auto& store = DailyTasksStore::shared();
    // Tomorrow gets a text of its own, so a save under the wrong day or an editor that keeps the
    // old text shows up below.
    store.setConclusion("Tomorrow's plan", today + 86400);
    build(DailyTasksView{});
    EXPECT_TRUE(h->find("Text", "TODAY \u00B7 YOUR ACTIVE CHECKLIST"));

    h->click(h->get("TextEditor"));
    h->type("Deep");
    advance(0.3);
    h->type(" work");
    // Now 0.6 s after the first key but 0.3 s after the last, so a timer that did not restart
    // would have saved already.
    advance(0.3);
    EXPECT_EQ(store.conclusion(today), "") << "continuous typing waits for the last key";
    advance(0.06);
    EXPECT_EQ(store.conclusion(today), "Deep work");

    // Typing and moving to the next day within 350 ms saves for the day typed on, and shows the other's.
    h->type("!");
    // Leaves 250 ms of the wait to run, so only the change of day can have saved the text checked
    // next.
    advance(0.1);
    clickLabelled("Next day");
    EXPECT_EQ(store.conclusion(today), "Deep work!");
    EXPECT_EQ(h->get("TextEditor").text(), "Tomorrow's plan");
    EXPECT_TRUE(h->find("Text", "FUTURE \u00B7 PLAN THIS DAY"));
    // Runs past the old wait: a timer left over from the first day must not write tomorrow's text
    // over today's.
    advance(1);
    EXPECT_EQ(store.conclusion(today), "Deep work!");

    // Leaving the page within 350 ms still saves, for the selected day.
    h->click(h->get("TextEditor"));
    h->type(" Early.");
    advance(0.1);
    // Swapping the root takes the page away with its save pending. The selected day is still
    // tomorrow, so that is where the text goes.
    h->setRoot(EmptyView());
    settle();
    EXPECT_EQ(store.conclusion(today + 86400), "Tomorrow's plan Early.");
}

TEST_F(DailyTasksPageTest, APageThatOutlivesItsStoreAtQuitLeavesItAlone) {
    build(DailyTasksView{});
    h->click(h->get("TextEditor"));
    h->type("Late");
    // At quit the shared instances go before the window: neither the pending save nor the page's going
    // away may reach the old store.
    SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
    // Passes the 350 ms, when the pending save falls due; the reset that follows covers the save
    // made on leaving.
    advance(1);
    h.reset();
    EXPECT_EQ(DailyTasksStore::shared().conclusion(today), "");
}

TEST_F(DailyTasksPageTest, ADragReordersLiveAndTheOrderSurvivesAReload) {
    auto& store = DailyTasksStore::shared();
    for (auto* title : {"Alpha", "Bravo", "Charlie"}) store.addTask(title, 1, DailyTaskRecurrence::daily, today);
    build(DailyTasksView{});

    // The centres are taken once, before anything moves. Later moves aim at these original slots,
    // not at wherever the titles have slid to.
    const Point a = h->center(h->byText("Alpha")), b = h->center(h->byText("Bravo")), c = h->center(h->byText("Charlie"));
    // Baselines for the redraw checks: during the drag the page's count has to rise while the
    // strip's stays equal. The assertion below makes sure the strip is counted at all, since 0
    // would also equal 0.
    const int stripRuns = h->bodyRuns("DailyTasksWeekStrip"), pageRuns = h->bodyRuns("DailyTasksView");
    ASSERT_GT(stripRuns, 0);
    h->pointerDown(a);
    h->pointerMove({a.x + 2, a.y + 2});  // under 5 pt: still a click
    EXPECT_EQ(titles(today), (std::vector<std::string>{"Alpha", "Bravo", "Charlie"}));
    h->pointerMove({a.x, b.y});
    EXPECT_EQ(titles(today), (std::vector<std::string>{"Bravo", "Alpha", "Charlie"})) << "moved before the release";
    advance(0.2);  // the rows slide and report their new frames
    h->pointerMove({a.x + 300, c.y});
    EXPECT_EQ(titles(today), (std::vector<std::string>{"Bravo", "Charlie", "Alpha"}));
    EXPECT_TRUE(h->findId("dragGhost"));
    EXPECT_GT(h->bodyRuns("DailyTasksView"), pageRuns);
    EXPECT_EQ(h->bodyRuns("DailyTasksWeekStrip"), stripRuns) << "the drag leaves the week strip as it was";
    h->pointerUp({a.x + 300, c.y + 400});  // released outside the list: the order stays
    EXPECT_EQ(titles(today), (std::vector<std::string>{"Bravo", "Charlie", "Alpha"}));
    advance(0.2);
    EXPECT_FALSE(h->findId("dragGhost")) << "cleaned up 90 ms after the release";

    // A fresh store reads the saved order.
    h.reset();
    SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
    EXPECT_EQ(titles(today), (std::vector<std::string>{"Bravo", "Charlie", "Alpha"}));
}

TEST_F(DailyTasksPageTest, TheEditorAddsATaskOnTheSelectedDayAndTheDialogStopsIt) {
    auto& store = DailyTasksStore::shared();
    build(DailyTasksView{});
    // The clock starts on a Monday, so this selects a Sunday, a day inside the "Weekend" choice
    // made below.
    clickLabelled("Previous day");
    EXPECT_TRUE(h->find("Text", "HISTORY \u00B7 REVIEW THIS DAY"));
    EXPECT_TRUE(h->find("Text", "No tasks planned"));

    EXPECT_TRUE(h->key("N", Modifier::shortcut | Modifier::shift));
    settle();
    ASSERT_TRUE(h->find("Text", "Add a task"));
    // No field is clicked first: the sheet opens with the keyboard already in its title field. The
    // spaces around the word must be trimmed, leaving "Stretch".
    h->type("  Stretch  ");
    clickText("Weekly");
    advance(0.3);
    EXPECT_TRUE(h->find("Text", "DAYS OF THE WEEK"));
    clickText("Weekend");
    // The sheet's own button, drawn above the page's.
    const Node* add = nullptr;
    // There is no break, so the last match wins, and that is the sheet's.
    for (const Node* t : h->findAll("Text"))
        if (t->text() == "Add task") add = t;
    ASSERT_NE(add, nullptr);
    h->click(*add);
    settle();
    EXPECT_FALSE(h->find("Text", "Add a task")) << "the sheet closed";
    const Date sunday = today - 86400;
    auto tasks = store.tasksOn(sunday);
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].title, "Stretch");
    EXPECT_EQ(tasks[0].weekdays, (std::set<Weekday>{Weekday::sat, Weekday::sun}));
    EXPECT_TRUE(h->find("Text", "WEEKLY \u00B7 SAT \u00B7 SUN"));

    h->rightClick(h->byText("Stretch"));
    settle();
    ASSERT_TRUE(h->chooseMenuItem("Stop recurrence here"));
    settle();
    ASSERT_TRUE(h->find("Text", "Stop this recurring task?"));
    clickText("Cancel");
    EXPECT_EQ(store.tasksOn(sunday).size(), 1u);
    h->rightClick(h->byText("Stretch"));
    settle();
    ASSERT_TRUE(h->chooseMenuItem("Stop recurrence here"));
    settle();
    clickText("Stop From This Day");
    // The stop includes the day it was asked for, so this Sunday is empty too.
    EXPECT_TRUE(store.tasksOn(sunday).empty());
    EXPECT_TRUE(h->find("Text", "No tasks planned"));
}

TEST_F(DailyTasksPageTest, AClickThatReachesTheTargetPlaysTheSoundAndShowsTheSummary) {
    auto& sound = FakeSystemSound::install();
    auto& store = DailyTasksStore::shared();
    store.addTask("Water", 3, DailyTaskRecurrence::daily, today);
    build(DailyTasksView{});
    EXPECT_TRUE(h->find("Text", "Ready to begin"));
    EXPECT_TRUE(h->find("Text", "0/1"));
    clickLabelled("Add one completion");
    clickLabelled("Add one completion");
    EXPECT_TRUE(sound.played.empty());
    // Two of three is 66.67 %, cut rather than rounded up to 67.
    EXPECT_TRUE(h->find("Text", "66%"));
    clickLabelled("Add one completion");
    advance(0.1);
    EXPECT_EQ(sound.played, (std::vector<std::string>{"Pop", "Glass"}));
    EXPECT_TRUE(h->find("Text", "Day completed"));
    EXPECT_TRUE(h->find("Text", "1/1")) << "the week strip counts the day done";
    clickLabelled("Add one completion");
    advance(0.1);
    EXPECT_EQ(sound.played.size(), 2u) << "counting past the target plays nothing";
    EXPECT_TRUE(h->find("Text", "4/3"));
}

TEST_F(PageTest, TheHabitGoalStepsWithinOneTo24) {
    auto& store = HabitStore::shared();
    // Two sessions against a goal of 2 give "2/2". The goal then goes 2, 3, 2, 1 while the
    // sessions stay at two.
    store.dailyGoal = 2;
    store.recordFocusSession(today);
    store.recordFocusSession(today);
    build(HabitView{});
    EXPECT_TRUE(h->find("Text", "2/2"));
    EXPECT_TRUE(h->find("Text", "2026"));
    clickLabelled("More");
    EXPECT_EQ(store.dailyGoal.get(), 3);
    EXPECT_TRUE(h->find("Text", "2/3")) << "the figures follow the goal";
    clickLabelled("Less");
    clickLabelled("Less");
    EXPECT_EQ(store.dailyGoal.get(), 1);
    EXPECT_TRUE(h->find("Text", "session"));
    clickLabelled("Next year");
    EXPECT_TRUE(h->find("Text", "2027"));
}

TEST_F(PageTest, TheDeadlineClockTicksOnlyWhileShownAndRestartsWithANewDeadline) {
    auto& store = DeadlineStore::shared();
    store.startGoal("Ship it", today + 3 * 86400 + 4 * 3600 + 5 * 60 + 6, 0);
    build(DeadlineView{});
    EXPECT_TRUE(h->find("Text", "TIME REMAINING"));
    EXPECT_TRUE(h->find("Text", "Set in Edit"));
    for (auto* unit : {"3", "04", "05", "06"}) EXPECT_TRUE(h->find("Text", unit)) << unit;
    advance(1);
    EXPECT_TRUE(h->find("Text", "05")) << "one tick a second";
    h->setExposed(false);
    advance(3);
    EXPECT_TRUE(h->find("Text", "05")) << "no ticks while hidden";
    // Four seconds have passed since the start, one shown and three hidden, so 06 becomes 02.
    // Advancing by zero leaves no room for a regular tick to bring it there.
    h->setExposed(true);
    advance(0);
    EXPECT_TRUE(h->find("Text", "02")) << "ticks at once when shown again";

    // A new deadline shows at once, under the editor too.
    clickText("Edit");
    ASSERT_TRUE(h->find("Text", "Edit deadline"));
    store.deadlineDate = today - 10;
    settle();
    EXPECT_TRUE(h->find("Text", "DEADLINE PASSED"));
}

// An edit that changes the hours while the seconds tick: the new hours are there and drawn as a fresh page
// draws them, frame after frame, and so after a second edit back.
TEST_F(PageTest, TheDeadlineDigitsShowAfterAnEditThatChangesThem) {
    auto& store = DeadlineStore::shared();
    // Thirty seconds are enough for the whole test: each round takes about 1.67 s and three take
    // about 5 s, so the countdown never crosses a minute and the hours change only through the
    // edits.
    store.startGoal("Ship it", today + 3 * 86400 + 4 * 3600 + 5 * 60 + 30, 0);
    build(DeadlineView{});
    h->setExposed(true);
    // Kept for the whole test and only patched where the page reports damage, so an area that
    // changes without being reported keeps its old pixels.
    auto image = h->image();
    // Looks for the digits in the large thin font and gives the frame of the clip around them. A
    // match outside a clip is passed over.
    auto hoursBox = [&](Harness& page, const char* digits) -> std::optional<Rect> {
        for (const Node* t : page.findAll("Text"))
            if (t->text() == digits && t->property("font") == Property(Font::system(88, Weight::thin).monospacedDigit()))
                if (const Node* box = t->ancestor(".clip")) return box->frame();
        return std::nullopt;
    };
    const std::pair<int, const char*> edits[] = {{3 * 3600, "07"}, {-3 * 3600, "04"}, {3600, "05"}};
    for (auto [shift, hours] : edits) {
        SCOPED_TRACE(hours);
        advance(0.5);
        // The shifts add up on the stored date: 4 hours become 7, then 4 again, then 5.
        store.deadlineDate = store.deadlineDate.get() + shift;
        // Forty frames of 1/60 s, about 0.67 s, each patched into the image as it comes, so damage
        // missed in one frame is not covered up by a full redraw.
        for (int frame = 0; frame < 40; ++frame) {
            world.advance(1.0 / 60);
            h->settle();
            h->repaintDamage(*image);
        }
        const auto box = hoursBox(*h, hours);
        ASSERT_TRUE(box) << "the hours read " << hours;
        Harness fresh(DeadlineView{}, {1000, 720});
        fresh.root();
        // Both pages step through the same half second, so their countdowns agree when the pixels
        // are compared.
        for (int frame = 0; frame < 30; ++frame) {
            world.advance(1.0 / 60);
            fresh.settle();
            h->settle();
            h->repaintDamage(*image);
        }
        ASSERT_EQ(hoursBox(fresh, hours), box);
        auto drawn = fresh.image();
        int differing = 0;
        for (int y = int(box->y); y < int(box->maxY()); ++y)
            for (int x = int(box->x); x < int(box->maxX()); ++x) {
                const auto a = drawn->pixel(x, y), b = image->pixel(x, y);
                differing += a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
            }
        EXPECT_EQ(differing, 0) << "the hours are drawn as a fresh page draws them";
        // On a mismatch, and only with the variable set, writes the patched image, the fresh page
        // and the edited page drawn anew. If only the patched one is wrong, the damage was missed;
        // if the last is wrong too, the page itself is.
        if (differing && std::getenv("P55_DUMP")) {
            image->writePng(std::string("/tmp/p55-kept-") + hours + ".png");
            drawn->writePng(std::string("/tmp/p55-fresh-") + hours + ".png");
            h->image()->writePng(std::string("/tmp/p55-full-") + hours + ".png");
            std::fprintf(stderr, "%s\n", h->dump().c_str());
        }
    }
}

TEST_F(PageTest, TheDeadlineTimeFollowsTheClockChoiceAbsentMeaning24Hours) {
    auto& store = DeadlineStore::shared();
    const Date evening = Calendar::current().date(2026, 3, 20, 18, 5);
    store.startGoal("Ship it", evening, 120);
    build(DeadlineView{});
    EXPECT_TRUE(h->find("Text", "18:05"));
    EXPECT_TRUE(h->find("Text", "4/day \u00B7 73 left"));  // 18.38 days at 4 a day
    Preferences::standard().set(AppTimeFormat::uses24HourKey, false);
    h->setRoot(DeadlineView{});
    settle();
    // Locale data differ on whether the space before PM is a narrow no-break one, so either
    // passes.
    EXPECT_TRUE(h->find("Text", "6:05\u202FPM") || h->find("Text", "6:05 PM"));
}

// The editor's date field writes the time on the clock chosen in Settings, and after its calendar has
// opened, one click on Save saves: the click that closes the calendar acts too.
TEST_F(PageTest, TheDeadlineFieldFollowsTheClockAndSaveSavesAtTheFirstClick) {
    auto& store = DeadlineStore::shared();
    const Calendar calendar = Calendar::current();
    store.startGoal("Ship it", calendar.date(2026, 3, 20, 18, 5), 0);
    // The 24-hour round comes first, so the loop ends with the 12-hour editor open, and the steps
    // after it work on that one.
    for (bool clock24 : {true, false}) {
        SCOPED_TRACE(clock24);
        Preferences::standard().set(AppTimeFormat::uses24HourKey, clock24);
        build(DeadlineView{});
        clickText(DeadlineText::edit);
        const Node* hour = h->findId("hour");
        ASSERT_TRUE(hour && hour->find("Text"));
        EXPECT_EQ(hour->find("Text")->text(), clock24 ? "18" : "6");
        EXPECT_EQ(h->findId("amPm") != nullptr, !clock24);
    }
    h->click(*h->findId("day"));  // the calendar opens
    settle();
    // A day in the calendar has as its id the start of that day in whole seconds since the
    // reference date.
    const Date picked = calendar.startOfDay(calendar.date(2026, 3, 25));
    ASSERT_TRUE(h->findId(std::to_string(std::int64_t(picked.sinceReference()))));
    h->click(h->byId(std::to_string(std::int64_t(picked.sinceReference()))));
    settle();
    clickText(DeadlineText::save);
    // The day picked is a midnight, yet the saved deadline must keep the old 18:05, here from an
    // editor whose hour reads 6.
    EXPECT_EQ(store.deadlineDate.get(), calendar.date(2026, 3, 25, 18, 5));
    EXPECT_FALSE(h->find("Text", DeadlineText::save)) << "the editor closed";
}

}  // namespace

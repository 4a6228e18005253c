// The Daily Tasks, Habit and Deadline pages for the snapshot tool, each in the states a person meets: the
// checklist empty, part done and all done, the editor sheet and the deletion dialog; a habit year with its
// streak; the deadline's set-up, its countdown before and after the deadline, and the editor over it.
// Each page installs fresh stores.

#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "progress/deadline/deadline_store.h"
#include "progress/habit/habit_store.h"
#include "progress/tasks/daily_tasks_store.h"
#include "progress/views/daily_tasks_view.h"
#include "progress/views/deadline_view.h"
#include "progress/views/habit_view.h"

#include <memory>

namespace morvane {
namespace {

using namespace ui;

// Shared by all the pages here except the habit year, which is 40 taller.
constexpr Size kPane{1000, 720};

// The saved tasks and logs are removed before the new store is built, so nothing an earlier page
// saved is there for it to pick up. The store is installed as the shared instance and also
// provided to the environment, so both ways of reaching it lead to the same object.
DailyTasksStore& freshTasks(Environment& env) {
    Preferences::standard().remove(DailyTasksStore::tasksKey);
    Preferences::standard().remove(DailyTasksStore::logsKey);
    auto& store = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
    env.provide(store);
    return store;
}

// Four tasks of today; `done` of them finished, the third counted one step of three.
View checklist(Environment& env, bool allDone) {
    auto& store = freshTasks(env);
    const Date today = RunLoop::main().now();
    store.addTask("Reply to Ana's review", 1, DailyTaskRecurrence::once, today);
    store.addTask("Drink water", 3, DailyTaskRecurrence::daily, today);
    // Today's own weekday is added to the fixed three, so the weekly task is due whatever day the
    // snapshot is taken. On a Monday, Wednesday or Friday that day is listed twice.
    store.addTask("Guitar practice", 1, DailyTaskRecurrence::weekly, today,
                  {Weekday::mon, Weekday::wed, Weekday::fri, static_cast<Weekday>(Calendar::current().weekday(today))});
    store.addTask("Plan tomorrow", 1, DailyTaskRecurrence::daily, today);
    // A copy, so the entries stay valid while the calls below change the store. It also means each
    // call passes a task as it was before any progress.
    const auto tasks = store.tasks.get();
    store.advanceProgress(tasks[0], today);
    // One step of three for the water task, which leaves it part done beside the finished first
    // task. With allDone, the two further steps below bring it to 3 of 3.
    store.advanceProgress(tasks[1], today);
    if (allDone) {
        store.advanceProgress(tasks[1], today);
        store.advanceProgress(tasks[1], today);
        store.advanceProgress(tasks[2], today);
        store.advanceProgress(tasks[3], today);
    }
    store.setConclusion("Mornings work better for the deep work.", today);
    return DailyTasksView{};
}

const SnapshotPage tasksEmpty("progress.daily-tasks.empty", kPane, [](Environment& env) {
    freshTasks(env);
    return View(DailyTasksView{});
});
const SnapshotPage tasksInProgress("progress.daily-tasks.in-progress", kPane, [](Environment& env) { return checklist(env, false); });
const SnapshotPage tasksDone("progress.daily-tasks.all-done", kPane, [](Environment& env) { return checklist(env, true); });
const SnapshotPage tasksEditor(
    "progress.daily-tasks.editor", kPane, [](Environment& env) { return checklist(env, false); },
    [](Harness& h) {
        // The shortcut opens the editor, and settling first makes sure the typed text goes there.
        // After the click the clock is moved on by 0.3 seconds, giving timed changes the chance to
        // run before the picture.
        h.key("N", Modifier::shortcut | Modifier::shift);
        h.settle();
        h.type("Stretch for ten minutes");
        h.click(h.byText("Weekly"));
        RunLoop::main().advance(0.3);
        h.settle();
    });
const SnapshotPage tasksDeletion(
    "progress.daily-tasks.deletion", kPane, [](Environment& env) { return checklist(env, false); },
    [](Harness& h) {
        // The water task is a daily one, so it has a recurrence to stop. The menu must settle
        // before its item can be chosen, and the item leads to the dialog this page shows.
        h.rightClick(h.byText("Drink water"));
        h.settle();
        h.chooseMenuItem("Stop recurrence here");
        RunLoop::main().advance(0.3);
        h.settle();
    });

const SnapshotPage habitYear("progress.habit", {1000, 760}, [](Environment& env) {
    // The goal is cleared along with the counts, so a goal saved earlier cannot change which days
    // are lit.
    Preferences::standard().remove(HabitStore::sessionCountsKey);
    Preferences::standard().remove(HabitStore::dailyGoalKey);
    auto& store = SharedInstances::install<HabitStore>(std::make_unique<HabitStore>());
    const Calendar calendar = Calendar::current();
    const Date today = calendar.startOfDay(RunLoop::main().now());
    // A run of complete days up to today, and scattered partial ones before it.
    for (int back = 0; back < 200; ++back) {
        // The six days from today back to five days ago get 4 sessions each. Beyond them the
        // formula repeats 0, 1, 2, 3, 4, 5: 6 days back gives 42 % 6 = 0, 7 days back gives 49 % 6
        // = 1. The empty sixth day ends the streak there under any goal, so it is 6 for a goal of
        // up to 4.
        const int sessions = back < 6 ? 4 : (back * 7) % 6;
        // Sessions are placed 3600 seconds after the start of the day, clear of the midnight
        // boundary.
        for (int s = 0; s < sessions; ++s) store.recordFocusSession(calendar.addingDays(today, -back) + 3600);
    }
    env.provide(store);
    return View(HabitView{});
});

// Same order as for the tasks: all five saved values go before the new store is built, so no
// earlier goal carries over.
DeadlineStore& freshDeadline(Environment& env) {
    for (auto* key : {DeadlineStore::isEnabledKey, DeadlineStore::titleKey, DeadlineStore::startDateKey, DeadlineStore::deadlineDateKey,
                      DeadlineStore::dailyWorkMinutesKey})
        Preferences::standard().remove(key);
    auto& store = SharedInstances::install<DeadlineStore>(std::make_unique<DeadlineStore>());
    env.provide(store);
    return store;
}

// `deadlineIn` is in seconds from now, and a negative value puts the deadline in the past.
View counting(Environment& env, double deadlineIn) {
    auto& store = freshDeadline(env);
    const Date now = RunLoop::main().now();
    store.startGoal("Ship the app to the first hundred users", now + deadlineIn, 120);
    // Set after startGoal, so this start stands whatever that call put there. Twelve days back
    // gives the goal some elapsed time: with a deadline 18 days and an hour ahead, about 40% of
    // the span has gone.
    store.startDate = now - 12 * 86400.0;
    return DeadlineView{};
}

const SnapshotPage deadlineSetup("progress.deadline.setup", kPane, [](Environment& env) {
    freshDeadline(env);
    return View(DeadlineView{});
});
// A different number for each unit, 3 days, 4 hours, 5 minutes and 6 seconds, so swapped units
// would show, and single digits show the padding.
const SnapshotPage deadlineCounting("progress.deadline.counting", kPane,
                                    [](Environment& env) { return counting(env, 3 * 86400 + 4 * 3600 + 5 * 60 + 6); });
// The deadline lies 2 hours 17 minutes back, 8220 seconds, which is still well after the start set
// twelve days ago.
const SnapshotPage deadlinePassed("progress.deadline.passed", kPane, [](Environment& env) { return counting(env, -(2 * 3600 + 17 * 60)); });
// The editor opens over a running countdown, so a goal has to be started before Edit can be
// clicked.
const SnapshotPage deadlineEditor(
    "progress.deadline.editor", kPane, [](Environment& env) { return counting(env, 18 * 86400 + 3600); },
    [](Harness& h) {
        h.click(h.byText("Edit"));
        h.settle();
    });

}  // namespace
}  // namespace morvane

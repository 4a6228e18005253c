// The Schedule page for the snapshot tool: a busy week on the 24-hour and the 12-hour clock, blocks of every
// length at the window's default and least widths, a new mission being drawn and a block being moved, the
// control bar off, live and live under the hard calendar, and each of the page's three dialogs. Each page
// has its own engine and stores on a clock set to Wednesday 4 March 2026; the launch agent is inert, so
// nothing is written for the session manager.

#include "design/neon_palette.h"
#include "model/app_time_format.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "platform/undo_manager.h"
#include "platform/ui/window.h"
#include "schedule/calendar/schedule_view.h"
#include "schedule/engine/schedule_agent.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <functional>
#include <memory>

namespace morvane {
namespace {

using namespace ui;

// The Schedule page in the main window at its first size, beside the sidebar.
constexpr Size kPage{880, 720};
// Wednesday's clock: between missions, and while Writing runs (14:00 to 16:00).
constexpr int kQuiet = 12 * 60 + 40;
constexpr int kLive = 14 * 60 + 10;

struct InertCalendarAgent : ScheduleAgent {
    void install(Files) override {}
    void remove() override {}
};

struct CalendarPageObjects {
    std::unique_ptr<TimerService> timer;
    std::unique_ptr<FocusPresetStore> presets;
    std::unique_ptr<BlocklistStore> blocklist;
    std::unique_ptr<ScheduleService> service;
    std::unique_ptr<UndoManager> undo;
};

Date pageDay(int day, int hour = 0, int minute = 0) { return Calendar::current().date(2026, 3, day, hour, minute); }

std::vector<FocusPreset> calendarLanes() {
    return {FocusPreset{.name = "Deep Work", .colorHex = 0x8C5CFF}, FocusPreset{.name = "Writing", .colorHex = 0x3FC1C9},
            FocusPreset{.name = "Study", .colorHex = 0xE0884A}};
}

ScheduleEntry calendarMission(const std::string& label, int start, int end, std::set<Weekday> days,
                              ScheduleProtectionMode mode = ScheduleProtectionMode::soft) {
    return ScheduleEntry({.label = label, .days = std::move(days), .startMinutes = start, .endMinutes = end, .protectionMode = mode});
}

// A week of missions: a daily morning block, lanes in the afternoons, a one-off on Friday, a disabled
// evening block and two overlapping missions on Thursday.
std::vector<ScheduleEntry> busyWeek(const std::vector<FocusPreset>& lanes) {
    ScheduleEntry morning = calendarMission("Morning pages", 420, 465, {});
    morning.recurrence = ScheduleRecurrence::daily;
    ScheduleEntry deep = calendarMission("Deep work", 540, 690, {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu},
                                         ScheduleProtectionMode::vesk);
    deep.presetID = lanes[0].id;
    deep.rhythm = ScheduleRhythm::pomodoro;
    ScheduleEntry writing = calendarMission("Writing", 840, 960, {Weekday::wed, Weekday::fri}, ScheduleProtectionMode::vesk);
    writing.presetID = lanes[1].id;
    ScheduleEntry study = calendarMission("Study", 780, 870, {Weekday::thu}, ScheduleProtectionMode::vesk);
    study.presetID = lanes[2].id;
    ScheduleEntry review = calendarMission("Review", 810, 840, {Weekday::thu});
    ScheduleEntry launch = calendarMission("Launch prep", 600, 720, {}, ScheduleProtectionMode::soft);
    launch.recurrence = ScheduleRecurrence::once;
    launch.scheduledDate = pageDay(6);
    launch.days = {Weekday::fri};
    ScheduleEntry reading = calendarMission("Reading", 1200, 1260, {Weekday::sat, Weekday::sun});
    reading.isEnabled = false;
    ScheduleEntry standup = calendarMission("Standup", 555, 565, {Weekday::sat});
    return {morning, deep, writing, study, review, launch, reading, standup};
}

// The page over its own engine and stores at `wednesdayMinute` on the 4th; `setUp` fills the engine.
View calendarPage(Environment& env, bool uses24HourTime, int wednesdayMinute, const std::function<void(ScheduleService&, const std::vector<FocusPreset>&)>& setUp) {
    static auto* objects = new CalendarPageObjects();  // kept for the life of the tool
    static const bool quiet = [] {
        SharedInstances::install<ScheduleAgent>(std::make_unique<InertCalendarAgent>());
        return true;
    }();
    (void)quiet;
    RunLoop::main().setWallClock(pageDay(4, wednesdayMinute / 60, wednesdayMinute % 60));
    objects->service.reset();
    *objects = {};
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);
    // Each page starts from an empty plan, whatever the page before stored.
    for (const char* key : {ScheduleService::Keys::entries, ScheduleService::Keys::simpleEntries, ScheduleService::Keys::enabled,
                            ScheduleService::Keys::plannerMode, ScheduleService::Keys::hardRoutine, ScheduleService::Keys::passUntil,
                            ScheduleService::Keys::startedBlock})
        Preferences::standard().remove(key);
    ScheduleService::StartedBlock::removeCopies();
    Preferences::standard().set(AppTimeFormat::uses24HourKey, uses24HourTime);
    objects->timer = std::make_unique<TimerService>();
    objects->presets = std::make_unique<FocusPresetStore>();
    objects->blocklist = std::make_unique<BlocklistStore>();
    objects->service = std::make_unique<ScheduleService>();
    objects->undo = std::make_unique<UndoManager>();
    objects->presets->presets = calendarLanes();
    setUp(*objects->service, objects->presets->presets.get());
    env.provide(*objects->service);
    env.provide(*objects->timer);
    env.provide(*objects->presets);
    env.provide(*objects->blocklist);
    env.set<UndoManagerKey>(objects->undo.get());
    return View(ScheduleView{}).background(NeonInk::void_);
}

void busy(ScheduleService& s, const std::vector<FocusPreset>& lanes) {
    s.entries = busyWeek(lanes);
    s.isEnabled = true;
    s.nextBlockDescription = "Writing \u00B7 Today 14:00 \u00B7 in 50 min.";
}

// Writing runs (the engine evaluates each assignment).
void live(ScheduleService& s, const std::vector<FocusPreset>& lanes, bool hard) {
    busy(s, lanes);
    s.hardRoutineEnabled = hard;
}

// The grid point of a time on a day of the week (0 Monday), read from the drawn blocks' column.
Point gridPoint(Harness& h, int dayIndex, int minutes) {
    const Node& grid = h.byId("day-" + std::to_string(std::int64_t(pageDay(2 + dayIndex).sinceReference())));
    const Rect f = grid.frame();
    const Point c = h.center(grid);
    return {c.x, c.y - f.height / 2 + minutes / 60.0 * 64};
}

const SnapshotPage weekPage("schedule.calendar.week", kPage, [](Environment& env) { return calendarPage(env, true, kQuiet, busy); });

const SnapshotPage week12Page("schedule.calendar.week-12h", kPage, [](Environment& env) { return calendarPage(env, false, kQuiet, busy); });

// Blocks from a quarter hour to two hours, one length a day, with the new-mission name from 11:00 and a
// long name from 13:30, beside the sidebar at the window's default width and at its least one.
void lengths(ScheduleService& s, const std::vector<FocusPreset>&) {
    const int minutes[] = {15, 30, 45, 50, 55, 60, 120};
    const Weekday days[] = {Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri, Weekday::sat, Weekday::sun};
    std::vector<ScheduleEntry> list;
    for (int i = 0; i < 7; ++i) {
        list.push_back(calendarMission("New mission", 660, 660 + minutes[i], {days[i]}, ScheduleProtectionMode::vesk));
        list.push_back(calendarMission("Quarterly report, first full draft", 810, 810 + minutes[i], {days[i]}, ScheduleProtectionMode::vesk));
        list.back().rhythm = ScheduleRhythm::pomodoro;
    }
    s.entries = list;
}

const SnapshotPage lengthsPage("schedule.calendar.lengths", {880, 640}, [](Environment& env) { return calendarPage(env, true, kQuiet, lengths); });

const SnapshotPage lengthsNarrowPage("schedule.calendar.lengths-narrow", {700, 640},
                                     [](Environment& env) { return calendarPage(env, false, kQuiet, lengths); });

const SnapshotPage emptyPage("schedule.calendar.empty", kPage,
                             [](Environment& env) { return calendarPage(env, true, kQuiet, [](ScheduleService&, const auto&) {}); });

const SnapshotPage drawingPage(
    "schedule.calendar.drawing", kPage, [](Environment& env) { return calendarPage(env, true, kQuiet, busy); },
    [](Harness& h) {
        h.root();
        h.settle();
        h.pointerDown(gridPoint(h, 1, 14 * 60 + 5));
        h.pointerMove(gridPoint(h, 1, 15 * 60));
        h.pointerMove(gridPoint(h, 1, 16 * 60 + 20));
    });

const SnapshotPage movingPage(
    "schedule.calendar.moving", kPage, [](Environment& env) { return calendarPage(env, true, kQuiet, busy); },
    [](Harness& h) {
        h.root();
        h.settle();
        const Point from = gridPoint(h, 2, 14 * 60 + 50);  // Writing on Wednesday
        h.pointerDown(from);
        h.pointerMove({from.x + 20, from.y + 30});
        h.pointerMove({from.x + 75, from.y + 70});
    });

const SnapshotPage livePage("schedule.calendar.live", kPage,
                            [](Environment& env) { return calendarPage(env, true, kLive, [](ScheduleService& s, const auto& l) { live(s, l, false); }); });

const SnapshotPage liveHardPage("schedule.calendar.live-hard", kPage,
                                [](Environment& env) { return calendarPage(env, true, kLive, [](ScheduleService& s, const auto& l) { live(s, l, true); }); });

// Under the hard calendar, a mission added over the running block waits for its end: the inspector says so.
const SnapshotPage waitingPage(
    "schedule.calendar.live-hard-waiting", kPage,
    [](Environment& env) {
        return calendarPage(env, true, kLive, [](ScheduleService& s, const auto& l) {
            live(s, l, true);
            s.entries.mutate([](auto& list) { list.push_back(calendarMission("Errands", 13 * 60 + 30, 17 * 60, {Weekday::wed})); });
        });
    },
    [](Harness& h) {
        h.root();
        h.settle();
        h.click(gridPoint(h, 2, 16 * 60 + 30));
        h.settle();
    });

const SnapshotPage offPage("schedule.calendar.off", kPage, [](Environment& env) {
    return calendarPage(env, true, kQuiet, [](ScheduleService& s, const auto& lanes) { s.entries = busyWeek(lanes); });
});

const SnapshotPage modeDialogPage(
    "schedule.calendar.dialog-mode", kPage,
    [](Environment& env) { return calendarPage(env, true, kLive, [](ScheduleService& s, const auto& l) { live(s, l, false); }); },
    [](Harness& h) { h.click(h.byText("Simple")); });

const SnapshotPage editDialogPage(
    "schedule.calendar.dialog-edit", kPage, [](Environment& env) { return calendarPage(env, true, kQuiet, busy); },
    [](Harness& h) {
        h.root();
        h.settle();
        const Point from = gridPoint(h, 0, 11 * 60);  // Deep work on Monday
        h.drag(from, {from.x, from.y + 64});
    });

const SnapshotPage deleteDialogPage(
    "schedule.calendar.dialog-delete", kPage, [](Environment& env) { return calendarPage(env, true, kQuiet, busy); },
    [](Harness& h) {
        h.root();
        h.settle();
        h.rightClick(gridPoint(h, 0, 11 * 60));
        h.chooseMenuItem("Delete");
    });

}  // namespace
}  // namespace morvane

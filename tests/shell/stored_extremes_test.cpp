// Every number a store of these folders reads back from the user's own settings, stored at the extremes such a
// file can hold (0, -1, the largest 64-bit integer, 1e308, and NaN where a double is stored), read through its
// store and shown on the page that shows it: the value read lies within the range its control offers, and the
// page shows it. Run under the sanitizers, a number used as it stood would stop the run (a signed overflow, a
// double beyond the range of the integer it is turned into).

#include "fakes/fake_secret_store.h"
#include "fakes/fake_web_socket_client.h"
#include "model/all_cases.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/module_store.h"
#include "model/pomodoro_settings.h"
#include "platform/preferences.h"
#include "platform/ui/harness.h"
#include "progress/deadline/deadline_store.h"
#include "progress/habit/habit_store.h"
#include "progress/panel/daily_tasks_quick_panel_controller.h"
#include "progress/tasks/daily_tasks_store.h"
#include "progress/views/daily_tasks_view.h"
#include "progress/views/deadline_page_model.h"
#include "progress/views/deadline_view.h"
#include "progress/views/habit_view.h"
#include "rules/budget/time_budget_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/scroll/scroll_guard_service.h"
#include "screens/presets/presets_view.h"
#include "shell/budget_view.h"
#include "shell/creator_gate_view.h"
#include "shell/scroll_guard_view.h"
#include "shell/settings_view.h"
#include "shell/vesk_porn_view.h"
#include "shell_fixture.h"
#include "wellbeing/posture/ui/posture_guard_view.h"
#include "wellbeing/sound/ambient_sound_service.h"
#include "wellbeing/sound/fake_audio_output.h"
#include "wellbeing/sound/ui/sounds_view.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// A number at an extreme, as a JSON number inside a stored record and as the typed value of a key of its
// own. NaN has no JSON form: it is stored only where a key holds a double.
struct Extreme {
    const char* name;
    // Null stands for NaN here, and isNaN recognises the entry by that alone.
    Json json;
    // 0, -1 and the largest integer are held as integers, 1e308 and NaN as doubles. A key its
    // store reads as an integer is therefore also given a double, and a key read as a double is
    // also given integers.
    PreferenceValue scalar;
};

// Built once and handed out by reference, so the loop in the test can hold references to the
// entries while worlds come and go.
const std::vector<Extreme>& extremes() {
    static const std::vector<Extreme> all{
        {"0", Json(0), std::int64_t{0}},
        {"-1", Json(-1), std::int64_t{-1}},
        {"2^63 - 1", Json(std::numeric_limits<std::int64_t>::max()), std::numeric_limits<std::int64_t>::max()},
        {"1e308", Json(1e308), 1e308},
        {"NaN", Json(), std::numeric_limits<double>::quiet_NaN()},
    };
    return all;
}

// Looks at the JSON form, not at the scalar: another entry added with a null `json` would be taken
// for NaN and skipped for the rows without a double key.
bool isNaN(const Extreme& e) { return e.json.is_null(); }

// One number a store reads back: how the extreme is put in the user's settings, how its store reads it, the
// range its control offers, the page that shows it and a text that page shows for the value read.
struct StoredNumber {
    // Names the row in the failure trace, and also steers the test: a row whose text contains
    // "volume" has its AmbientSoundService made again after the value is stored. Rewording that
    // row, or using the word in another, changes what runs.
    std::string what;
    bool doubleKey;  // a key of its own holding a double: NaN is stored too
    // Writes to the preferences and touches no store object, since it has to run before the store
    // is first asked for.
    std::function<void(Preferences&, const Extreme&)> store;
    // Gives integers as doubles too, so that one pair of comparisons serves each row. The ranges
    // are small enough for the integers in them to convert exactly.
    std::function<double()> read;
    // Both ends are allowed. A NaN that came through would fail against either end, as no ordered
    // comparison with NaN is true.
    double lowest, highest;
    // Makes the page when called, which the test does after the value has been read.
    std::function<View()> page;
    // Is given the value read, not the one stored: -1 stored as a budget's minutes must be shown
    // as the number the store made of it. Rows whose number has no plain text of its own ignore
    // the argument and name something else the page shows.
    std::function<std::string(double)> shows;
};

// The clock of the current TestWorld. The rows that store a record for the day "2026-03-02" read
// it back through this clock, so that key has to be the day the world starts on for the extreme to
// be what is read.
Date now() { return RunLoop::main().now(); }
// Drops the fraction, so 5.0 becomes "5". The value must fit a 64-bit integer: 1e308 let through
// by a store would make this cast undefined, and a sanitized run would stop here.
std::string number(double v) { return std::to_string(static_cast<std::int64_t>(v)); }
// Shared by the budget, the task and the preset, each of which is alone in its list. In the row of
// a day's taps it is also what ties the count in the log to its task.
const std::string kId = "0E7A4F3C-9B1D-4C55-8A1E-2F6B7D9C0A11";

// A stored JSON record: `fields` with the extreme under `key`.
Bytes record(Json fields, const char* key, const Extreme& e) {
    // Adds the key or replaces the value already there, so a caller can pass a complete, ordinary
    // record and have one number of it changed. `fields` is a copy, and the caller's record stays
    // as it was.
    fields[key] = e.json;
    return dumpJsonBytes(fields);
}
// An array holding that one record: with -1 under "sortOrder" it ends as [{..., "sortOrder": -1}].
// It goes through the bytes of record() and back, which leaves record() as the place where the
// extreme is put in.
Bytes list(Json element, const char* key, const Extreme& e) { return dumpJsonBytes(Json::array({Json::parse(textOf(record(element, key, e)))})); }

// A budget of x.com (5 minutes unless given) and its count kept with the extreme under `key`.
void keptBudget(Preferences& p, const char* key, const Extreme& e) {
    // The site itself is stored with an ordinary 60 minutes, so the extreme sits in the kept state
    // alone. 60 minutes are 3600 seconds, the upper end of the range expected of the kept count.
    p.set(BlocklistStore::budgetsKey, dumpJsonBytes(Json::array({{{"id", kId}, {"domain", "x.com"}, {"minutesPerHour", 60}}})));
    // The window starts at the world's present time, so the kept count belongs to an hour that has
    // just begun. `key` then replaces either secondsUsed or minutesPerHour in this state.
    Json state{{"windowStart", now().sinceReference()}, {"secondsUsed", 10}, {"isExhausted", false}, {"minutesPerHour", 60}};
    // States are kept by domain, not by the site's id, so "x.com" has to match the domain stored
    // above.
    p.set(TimeBudgetService::statesKey, dumpJsonBytes(Json{{"x.com", Json::parse(textOf(record(state, key, e)))}}));
}
// The service has to be bound to the BlocklistStore before its minutes or states are asked for. As
// `read` comes through here and runs before `page`, the service is already bound when BudgetView
// is built.
TimeBudgetService& budgets() {
    auto& service = TimeBudgetService::shared();
    service.bind(BlocklistStore::shared());
    return service;
}
// at(0) throws when the list is empty, so a store that dropped the whole site instead of bounding
// its number fails the case rather than passing it.
const BudgetedSite& budgeted() { return BlocklistStore::shared().budgetedSites.get().at(0); }

// Makes the row for one number of the timer. `field` and `member` must name the same setting: with
// a mismatch the extreme would go to one field while another, untouched, was read and found in
// range. A session limit of 0 is looked for as the infinity sign, whereas a 0 in another field
// would be looked for as "0".
StoredNumber pomodoro(const char* field, std::int64_t PomodoroSettings::*member, double lowest, double highest) {
    return {std::string("the timer's ") + field + " (vx_pomodoroSettings)", false,
            [field](Preferences& p, const Extreme& e) { p.set(PomodoroSettings::key, record(Json::object(), field, e)); },
            [member] { return static_cast<double>(PomodoroSettings::load().*member); }, lowest, highest,
            [] { return View(SettingsView{}); },
            [member](double v) { return member == &PomodoroSettings::focusSessionLimit && v == 0 ? "\u221E" : number(v); }};
}

// A commitment of 30 days from now, the extreme under `key`.
void commitment(Preferences& p, const char* key, const Extreme& e) {
    // A sound commitment to start from: 30 days are 30 * 86400 = 2,592,000 seconds from activation
    // to unlock, in agreement with commitmentDays. The extreme then replaces one of the two and
    // leaves the other as the ordinary value beside it.
    Json c{{"activatedAt", now().sinceReference()}, {"unlockDate", now().sinceReference() + 30 * 86400.0},
           {"commitmentDays", 30}, {"customDomains", Json::array()}};
    p.set(VeskPornStore::key, record(c, key, e));
    // Stored beside the record so that the commitment counts as a local one, not as one the
    // system-wide filter is to hold.
    p.set(VeskPornStore::localCommitmentKey, true);
}

// The table is made before the first CaseWorld exists, so nothing in it may hold a store or read
// the clock while it is built. The functions reach the stores through shared() when they are
// called, and those that capture anything hold just a field name or a pointer to a member.
std::vector<StoredNumber> storedNumbers() {
    // In seconds. It bounds the posture time watched in a day and serves as the bound for that
    // day's nudges too.
    const double day = 86400;
    return {
        {"a budget's minutes per hour (vx_budgetedSites)", false,
         [](Preferences& p, const Extreme& e) {
             // No kept state is stored in this row, so the minutes in force have to come from the
             // site's own record. The row that stores the extreme in vx_budgetStates covers the
             // other source.
             p.set(BlocklistStore::budgetsKey, list({{"id", kId}, {"domain", "x.com"}}, "minutesPerHour", e));
         },
         [] { return static_cast<double>(budgets().minutesInForce(budgeted())); }, 1, 60, [] { return View(BudgetView{}); },
         [](double v) { return number(v) + " MIN/H"; }},
        {"a budget's kept count (vx_budgetStates secondsUsed)", false,
         [](Preferences& p, const Extreme& e) { keptBudget(p, "secondsUsed", e); },
         [] { return budgets().states.get().at("x.com").secondsUsed; }, 0, 3600, [] { return View(BudgetView{}); },
         [](double) { return budgets().states.get().at("x.com").isExhausted ? "BACK IN" : "LEFT"; }},
        {"a budget's kept minutes (vx_budgetStates minutesPerHour)", false,
         [](Preferences& p, const Extreme& e) { keptBudget(p, "minutesPerHour", e); },
         [] { return static_cast<double>(budgets().minutesInForce(budgeted())); }, 1, 60, [] { return View(BudgetView{}); },
         [](double v) { return number(v) + " MIN/H"; }},
        pomodoro("focusDuration", &PomodoroSettings::focusDuration, 1, 1440),
        pomodoro("shortBreakDuration", &PomodoroSettings::shortBreakDuration, 1, 1440),
        pomodoro("longBreakDuration", &PomodoroSettings::longBreakDuration, 1, 1440),
        pomodoro("sessionsBeforeLongBreak", &PomodoroSettings::sessionsBeforeLongBreak, 1, 8),
        pomodoro("focusSessionLimit", &PomodoroSettings::focusSessionLimit, 0, 16),
        {"the habit's daily goal (vx_habit_dailyGoal)", false,
         [](Preferences& p, const Extreme& e) { p.set(HabitStore::dailyGoalKey, e.scalar); },
         [] { return static_cast<double>(HabitStore::shared().dailyGoal.get()); }, 1, 24, [] { return View(HabitView{}); },
         [](double v) { return "0/" + number(v); }},
        {"a day's focus sessions (vx_habit_sessionCounts)", false,
         [](Preferences& p, const Extreme& e) { p.set(HabitStore::sessionCountsKey, record(Json::object(), "2026-03-02", e)); },
         [] { return static_cast<double>(HabitStore::shared().count(now())); }, 0, 1440, [] { return View(HabitView{}); },
         [](double v) { return number(v) + "/4"; }},
        {"the deadline's minutes a day (vx_deadline_dailyWorkMinutes)", false,
         [](Preferences& p, const Extreme& e) { p.set(DeadlineStore::dailyWorkMinutesKey, e.scalar); },
         [] { return static_cast<double>(DeadlineStore::shared().dailyWorkMinutes.get()); }, 0, 960,
         [] { return View(DeadlineView{}); }, [](double v) { return DeadlineMinutes::text(static_cast<std::int64_t>(v)); }},
        {"the deadline's date (vx_deadline_deadlineDate)", true,
         [](Preferences& p, const Extreme& e) {
             // Enabled and titled, so that the page has a deadline to show. The title is what the
             // test looks for: it proves that the page could be built around the date read,
             // without depending on how an extreme date is written.
             p.set(DeadlineStore::isEnabledKey, true);
             p.set(DeadlineStore::titleKey, "Thesis");
             // The scalar goes in as it is, an integer for three of the extremes and a double for
             // 1e308 and NaN. What is read must lie from distantPast to distantFuture, which a NaN
             // cannot.
             p.set(DeadlineStore::deadlineDateKey, e.scalar);
         },
         [] { return DeadlineStore::shared().deadlineDate.get().sinceReference(); }, Date::distantPast().sinceReference(),
         Date::distantFuture().sinceReference(), [] { return View(DeadlineView{}); }, [](double) { return "Thesis"; }},
        {"the deadline's start (vx_deadline_startDate)", true,
         [](Preferences& p, const Extreme& e) {
             // The same setup for the other end of the span: here the start is the extreme, and no
             // deadline date is stored.
             p.set(DeadlineStore::isEnabledKey, true);
             p.set(DeadlineStore::titleKey, "Thesis");
             p.set(DeadlineStore::startDateKey, e.scalar);
         },
         [] { return DeadlineStore::shared().startDate.get().sinceReference(); }, Date::distantPast().sinceReference(),
         Date::distantFuture().sinceReference(), [] { return View(DeadlineView{}); }, [](double) { return "Thesis"; }},
        {"a task's taps (vx_dailyTasks_tasks_v1 targetCount)", false,
         [](Preferences& p, const Extreme& e) {
             // A daily task, so that it is on today's page. Its text depends on the target read:
             // from 2 taps the page counts, as in "0/99", while a task of 1 tap has no counter and
             // is found by its title.
             p.set(DailyTasksStore::tasksKey, list({{"id", kId}, {"title", "Read"}, {"recurrence", "daily"}, {"activeFrom", 0}}, "targetCount", e));
         },
         [] { return static_cast<double>(DailyTasksStore::shared().tasks.get().at(0).targetCount); }, 1, 99,
         [] { return View(DailyTasksView{}); }, [](double v) { return v >= 2 ? "0/" + number(v) : std::string("Read"); }},
        {"a task's place (vx_dailyTasks_tasks_v1 sortOrder)", false,
         [](Preferences& p, const Extreme& e) {
             // A place in the list has no text of its own, so the title shows that the page coped
             // with it. The upper end of the range is the model's own lastPlace, not a number
             // repeated here.
             p.set(DailyTasksStore::tasksKey, list({{"id", kId}, {"title", "Read"}, {"recurrence", "daily"}, {"activeFrom", 0}}, "sortOrder", e));
         },
         [] { return static_cast<double>(DailyTasksStore::shared().tasks.get().at(0).sortOrder); }, 0,
         static_cast<double>(DailyTask::lastPlace), [] { return View(DailyTasksView{}); }, [](double) { return "Read"; }},
        {"a day's taps of a task (vx_dailyTasks_logs_v1)", false,
         [](Preferences& p, const Extreme& e) {
             // The target is 99, the highest a task may have, so that a day's count can use its
             // whole range of 0 to 99 and is looked for as, say, "99/99".
             p.set(DailyTasksStore::tasksKey,
                   dumpJsonBytes(Json::array({{{"id", kId}, {"title", "Read"}, {"recurrence", "daily"}, {"activeFrom", 0}, {"targetCount", 99}}})));
             // The counts are a flat array in which an id is followed by its number, not an
             // object. The extreme has no key here, so it is put in directly instead of through
             // record().
             Json log{{"progressCounts", Json::array({kId, e.json})}, {"conclusion", ""}};
             p.set(DailyTasksStore::logsKey, dumpJsonBytes(Json{{"2026-03-02", log}}));
         },
         [] {
             // The count is asked for through the task, as the store needs both the task and the
             // day to find it.
             auto& store = DailyTasksStore::shared();
             return static_cast<double>(store.progress(store.tasks.get().at(0), now()));
         },
         0, 99, [] { return View(DailyTasksView{}); }, [](double v) { return number(v) + "/99"; }},
        {"the Scroll Guard's minutes (vx_scrollGuard_settings)", false,
         [](Preferences& p, const Extreme& e) {
             // The break is an ordinary 30 minutes, so a value out of range can come only from the
             // minutes under test.
             p.set(ScrollGuardService::settingsKey, record({{"sites", Json::array({"x.com"})}, {"breakMinutes", 30}}, "minutes", e));
         },
         [] { return static_cast<double>(ScrollGuardService::shared().rule.get().settings.minutes); }, 1, 60,
         [] { return View(ScrollGuardView{}); }, [](double v) { return number(v); }},
        {"the Scroll Guard's break (vx_scrollGuard_settings)", false,
         [](Preferences& p, const Extreme& e) {
             // The mirror of the row above: 5 ordinary minutes, and the extreme in the break,
             // whose range is 5 to 240.
             p.set(ScrollGuardService::settingsKey, record({{"sites", Json::array({"x.com"})}, {"minutes", 5}}, "breakMinutes", e));
         },
         [] { return static_cast<double>(ScrollGuardService::shared().rule.get().settings.breakMinutes); }, 5, 240,
         [] { return View(ScrollGuardView{}); }, [](double v) { return number(v); }},
        {"the Creator Gate's grace (vx_creatorGate_gracePeriodSeconds)", false,
         [](Preferences& p, const Extreme& e) { p.set(CreatorGateStore::graceKey, e.scalar); },
         [] { return static_cast<double>(CreatorGateStore::shared().gracePeriodSeconds.get()); }, 0, 30,
         [] { return View(CreatorGateView{}); }, [](double v) { return number(v); }},
        {"the Creator Gate's port (vx_creatorGate_obsPort)", false,
         [](Preferences& p, const Extreme& e) { p.set(CreatorGateStore::portKey, e.scalar); },
         [] { return static_cast<double>(CreatorGateStore::shared().obsPort.get()); }, 1, 65535,
         [] { return View(CreatorGateView{}); }, [](double v) { return "Waiting for OBS on 127.0.0.1:" + number(v) + "."; }},
        {"the posture nudge's delay (vx_posture_nudgeDelay)", true,
         [](Preferences& p, const Extreme& e) { p.set(PostureGuardService::nudgeDelayKey, e.scalar); },
         [] { return PostureGuardService::shared().nudgeDelay(); }, 5, 120, [] { return View(PostureGuardView{}); },
         [](double v) { return number(v); }},
        {"the posture blur's line (vx_posture_blurBelow)", true,
         [](Preferences& p, const Extreme& e) { p.set(PostureGuardService::blurBelowKey, e.scalar); },
         [] { return PostureGuardService::shared().blurBelow(); }, 20, 70, [] { return View(PostureGuardView{}); },
         [](double v) { return number(v); }},
        {"today's watched posture time (vx_posture_days_v1 tracked)", false,
         [](Preferences& p, const Extreme& e) {
             // The record of one day, put under its date. `upright` is 0 so that it does not
             // exceed the watched time even when that is read as 0. The text looked for comes from
             // the view's own watchedText, so this row checks that it is shown, not how it is
             // worded.
             p.set(PostureGuardService::daysKey, dumpJsonBytes(Json{{"2026-03-02", Json::parse(textOf(record({{"upright", 0}, {"nudges", 1}}, "tracked", e)))}}));
         },
         [] { return PostureGuardService::shared().today.get().tracked; }, 0, day, [] { return View(PostureGuardView{}); },
         [](double) { return PostureGuardView::watchedText(PostureGuardService::shared().today.get()); }},
        {"today's posture nudges (vx_posture_days_v1 nudges)", false,
         [](Preferences& p, const Extreme& e) {
             // A watched minute goes with the extreme count, so the day is not an empty one.
             p.set(PostureGuardService::daysKey, dumpJsonBytes(Json{{"2026-03-02", Json::parse(textOf(record({{"upright", 0}, {"tracked", 60}}, "nudges", e)))}}));
         },
         [] { return static_cast<double>(PostureGuardService::shared().today.get().nudges); }, 0, day,
         [] { return View(PostureGuardView{}); }, [](double v) { return number(v); }},
        {"the sounds' volume (vx_ambient_volume)", true,
         [](Preferences& p, const Extreme& e) { p.set(AmbientSoundService::volumeKey, e.scalar); },
         [] { return static_cast<double>(AmbientSoundService::shared().volume().get()); }, 0, 1,
         [] {
             // Runs after the volume has been read and before the page is built, so the percentage
             // is looked for on a page with a sound playing.
             AmbientSoundService::shared().play(AmbientSoundType::rain);
             return View(SoundsView{});
         },
         [](double v) { return SoundsView::percentText(static_cast<float>(v)); }},
        {"a commitment's length (vx_veskPorn_configuration_v1 commitmentDays)", false,
         [](Preferences& p, const Extreme& e) { commitment(p, "commitmentDays", e); },
         [] { return static_cast<double>(VeskPornStore::shared().configuration.get().commitmentDays); }, 30, 365,
         [] { return View(VeskPornView{}); }, [](double v) { return number(v) + " days"; }},
        {"a commitment's unlock date (vx_veskPorn_configuration_v1 unlockDate)", false,
         [](Preferences& p, const Extreme& e) { commitment(p, "unlockDate", e); },
         [] { return static_cast<double>(VeskPornStore::shared().remainingDays()); }, 0, 366,
         [] { return View(VeskPornView{}); }, [](double v) { return v > 0 ? number(v) : std::string("0"); }},
        {"a lane's colour (vx_focus_presets_v2 colorHex)", false,
         [](Preferences& p, const Extreme& e) { p.set(FocusPresetStore::presetsKey, list({{"id", kId}, {"name", "Deep"}}, "colorHex", e)); },
         [] { return static_cast<double>(FocusPresetStore::shared().presets.get().at(0).colorHex); }, 0, 0xFFFFFF,
         [] { return View(FocusPresetsView{}); }, [](double) { return "Deep"; }},
        {"the quick panel's key (vx_dailyTasksQuickPanel_keyCode)", false,
         [](Preferences& p, const Extreme& e) {
             p.set(DailyTasksShortcut::keyCodeKey, e.scalar);
             // Ordinary modifiers complete the shortcut and leave the key code as its one extreme
             // part. The text looked for is the controller's own name for the shortcut it read, so
             // the settings page and the controller must agree.
             p.set(DailyTasksShortcut::modifiersKey, std::int64_t{modifier_flag::control | modifier_flag::option});
         },
         [] { return static_cast<double>(DailyTasksQuickPanelController::shared().shortcut.get().keyCode); }, 0, 127,
         [] { return View(SettingsView{}); },
         [](double) { return DailyTasksQuickPanelController::shared().shortcut.get().displayName(); }},
    };
}

// The fakes the shell's pages run on, in a world of their own for each case.
struct CaseWorld {
    // Declared first, so it exists before the constructor's body writes preferences and installs
    // the fakes, and is destroyed after the log.
    TestWorld world;
    // A member rather than a local of the constructor, so it lasts as long as the two recorders it
    // is given to are in use.
    CallLog log;
    CaseWorld() {
        // Every module's page and settings row shows.
        StringList modules;
        for (auto m : allCases<VeskModule>()) modules.emplace_back(toRaw(m));
        Preferences::standard().set(ModuleStore::key, modules);
        FakeSystemSound::install();
        FakeNotifier::install();
        FakeProcessRunner::install();
        FakeWorkspace::install();
        FakeWindowServer::install();
        FakeAccessibilityWatcher::install();
        FakeBrowserScripting::install();
        SharedInstances::install<BlockingCoordinator>(std::make_unique<RecordingCoordinator>(log));
        SharedInstances::install<AppBlockerService>(std::make_unique<RecordingAppBlocker>(log));
        SharedInstances::install<OwnerAuthentication>(std::make_unique<ScriptedOwner>());
        SharedInstances::install<SecretStore>(std::make_unique<FakeSecretStore>());
        SharedInstances::install<WebSocketClient>(std::make_unique<FakeWebSocketClient>());
        SharedInstances::install<AmbientSoundService>(
            std::make_unique<AmbientSoundService>(std::make_unique<FakeAudioOutput>(std::make_shared<FakeAudioOutput::Record>())));
    }
};

}  // namespace

// Each pair of a number and an extreme runs in a world of its own, so no store carries a value
// over from the pair before. A row with a double key runs five times, another four.
TEST(StoredExtremesTest, EveryKeptNumberReadsWithinItsRangeAndItsPageShowsIt) {
    for (const auto& n : storedNumbers()) {
        for (const auto& e : extremes()) {
            if (isNaN(e) && !n.doubleKey) continue;
            SCOPED_TRACE(n.what + " stored as " + e.name);
            // Made before the preferences are fetched, since what is stored has to land in this
            // world's settings and not in those of the last.
            CaseWorld w;
            auto& prefs = Preferences::standard();
            // Before the store is first asked for: a store that had already read its settings
            // would answer with what it found then.
            n.store(prefs, e);
            // The AmbientSoundService was made before the volume was stored: made again, it reads it.
            if (n.what.find("volume") != std::string::npos)
                SharedInstances::install<AmbientSoundService>(std::make_unique<AmbientSoundService>(
                    std::make_unique<FakeAudioOutput>(std::make_shared<FakeAudioOutput::Record>())));
            const double read = n.read();
            // These do not end the case when they fail, so a value out of range still goes on to
            // the page, and both faults are reported.
            EXPECT_GE(read, n.lowest);
            EXPECT_LE(read, n.highest);
            Harness h(n.page(), Size{1000, 1600});
            // Lets work that is already due run without moving the clock, so that the day and the
            // budget's window stay those the records were stored for.
            w.world.advance(0);
            h.settle();
            // Asked for after the page has settled, because some rows look at the live service
            // again, for instance whether the budget counts as exhausted or how the shortcut is
            // named.
            const std::string text = n.shows(read);
            EXPECT_TRUE(h.find("Text", text)) << "the page shows \"" << text << "\"";
        }
    }
}

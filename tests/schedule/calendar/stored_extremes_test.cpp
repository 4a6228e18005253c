// Every number the session engine, the schedule engine and the sync hub keep, put to its extremes (0, -1, the
// largest integer, 1e308, NaN where a double is kept: JSON has no NaN, so a record gets null there), read by a
// launch, run for a moment and shown on the Schedule page: under the sanitizers nothing is reported, and every
// value the services publish is inside its range.

#include "schedule/calendar/schedule_view.h"
#include "schedule/editors/editors_test_support.h"
#include "schedule/editors/mission_inspector.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/ui/pasteboard.h"
#include "schedule/engine/schedule_sync_planner.h"
#include "session/emergency_pass.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <filesystem>
#include <functional>
#include <limits>

namespace morvane::test {
namespace {

using Keys = TimerService::Keys;

constexpr std::int64_t kLargestInteger = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kLargestCount = 1'000'000'000'000;
constexpr const char* kDevice = "mac-0000000a";

struct Extreme {
    const char* name;
    PreferenceValue integer;  // under a key that keeps an integer
    PreferenceValue real;     // under a key that keeps a double
    Json json;                // in a record
};

const Extreme kExtremes[] = {
    {"0", std::int64_t{0}, 0.0, 0},
    {"-1", std::int64_t{-1}, -1.0, -1},
    {"the largest integer", kLargestInteger, static_cast<double>(kLargestInteger), kLargestInteger},
    {"1e308", 1e308, 1e308, 1e308},
    {"NaN", std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN(), nullptr},
};

const char* const kIntegerKeys[] = {Keys::timeRemaining,    Keys::completedSessions, Keys::focusSessionsInBlock,
                                    Keys::totalFocusMinutes, Keys::stopwatchElapsed, Keys::countdownDuration,
                                    Keys::countdownRemaining};
const char* const kDoubleKeys[] = {Keys::savedAt,          Keys::emergencyPassUsedAt,       Keys::stopwatchSavedAt,
                                   Keys::countdownSavedAt, Keys::scheduledEnd,              FocusSessionCoordinator::hudXKey,
                                   FocusSessionCoordinator::hudYKey};

// Every copy of `record` with one of its numbers put to `value`, named by where it stands ("/cut/focus"); of a
// list of numbers, the first stands for the rest.
std::vector<std::pair<std::string, Json>> withEachNumber(const Json& record, const Json& value) {
    std::vector<std::pair<std::string, Json>> out;
    const Json numbers = record.flatten();
    for (const auto& [where, leaf] : numbers.items()) {
        const std::string last = where.substr(where.rfind('/') + 1);
        if (!leaf.is_number() || (!last.empty() && last != "0" && last.find_first_not_of("0123456789") == std::string::npos)) continue;
        Json copy = record;
        copy[Json::json_pointer(where)] = value;
        out.emplace_back(where, std::move(copy));
    }
    return out;
}

class StoredExtremesTest : public EditorsTest {
protected:
    StoredExtremesTest() { SharedInstances::install<ui::Pasteboard>(std::make_unique<ui::MemoryPasteboard>()); }

    // A launch that finds only what `store` keeps (and the records beside the settings that it writes).
    void launchWith(const std::function<void(Preferences&)>& store) {
        for (const auto& key : prefs().keys()) prefs().remove(key);
        std::filesystem::remove_all(world.home() / "State");
        std::filesystem::remove_all(world.home() / "Library" / "Application Support");
        store(prefs());
        relaunch(0);
        SharedInstances::install<ui::Pasteboard>(std::make_unique<ui::MemoryPasteboard>());
    }

    // What the application does at launch: the schedule engine evaluates, the sync hub starts and follows the
    // kept session; then a few seconds go by (the resumed clocks tick, the blocks are evaluated again).
    void run() {
        engine().startMonitoring();
        sync->start({.timer = timer,
                     .blocklists = &BlocklistStore::shared(),
                     .planner = std::make_unique<ScheduleSyncPlanner>(engine()),
                     .enforce = [] {},
                     .transports = {},
                     .applicationActive = nullptr});
        world.advance(3);
    }

    void expectInRange(const std::string& what) {
        const TimerService& t = *timer;
        auto within = [&](std::int64_t value, std::int64_t lo, std::int64_t hi, const char* name) {
            EXPECT_TRUE(value >= lo && value <= hi) << what << ": " << name << " " << value;
        };
        within(t.timeRemaining, 0, TimerService::kLongestPhaseSeconds, "time left");
        within(t.completedSessions, 0, kLargestCount, "sessions done");
        within(t.totalFocusMinutes, 0, kLargestCount, "focus minutes");
        within(t.focusSessionsInBlock, 0, kLargestCount, "focus phases in the block");
        within(t.stopwatchElapsed, 0, kLargestCount + 60, "stopwatch");  // read at most at the bound, then running on
        within(t.countdownDuration, 1, TimerService::kLongestPhaseSeconds, "countdown length");
        within(t.countdownRemaining, 0, t.countdownDuration, "countdown left");
        within(t.scheduledMissionRemaining, 0, 25 * 3600, "block left");
        for (double share : {t.progress(), t.countdownProgress(), t.stopwatchProgress()})
            EXPECT_TRUE(share >= 0 && share <= 1) << what << ": a share of " << share;
        if (auto minutes = t.scheduledEndMinutes()) within(*minutes, 1, 1440, "block's end of day");
        EXPECT_FALSE(t.timeString().empty());
        EXPECT_FALSE(t.stopwatchString().empty());
        EXPECT_FALSE(t.countdownString().empty());
        (void)t.emergencyPassAvailable();
        const ScreenRect screen{0, 0, 1920, 1080};
        const ScreenPoint hud = FocusSessionCoordinator::shared().hudOrigin(screen);
        EXPECT_TRUE(hud.x >= 0 && hud.x <= 1920 && hud.y >= 0 && hud.y <= 1080) << what << ": the HUD at " << hud.x << ", " << hud.y;
        for (const auto* list : {&engine().entries.get(), &engine().simpleEntries.get()})
            for (const auto& e : *list) {
                within(e.startMinutes, 0, 1439, "a mission's start");
                within(e.endMinutes, e.startMinutes + 1, 1440, "a mission's end");
            }
        if (auto held = engine().heldBlock()) {
            const double length = held->end - held->start;
            EXPECT_TRUE(length >= 0 && length <= 25 * 3600) << what << ": a hard block held for " << length << " s";
        }
    }

    // The Schedule page in the planner mode in force (the week calendar, or the simple planner's cards), and the
    // inspector of each calendar mission.
    void showPages() {
        {
            ui::Harness page(ui::View(ScheduleView{}), {1180, 760});
            page.environment().setRequiresProvidedObjects();
            page.environment().provide(engine());
            page.environment().provide<TimerService>(*timer);
            page.environment().provide(FocusPresetStore::shared());
            page.environment().provide(BlocklistStore::shared());
            page.environment().set<ui::UndoManagerKey>(&undo);
            page.root();
            settle(page);
        }
        if (engine().operatingMode.get() != ScheduleOperatingMode::calendar) return;
        for (const auto& e : engine().entries.get()) {
            HeldEntry held{e};
            ui::Harness inspector(ui::View(ScheduleEntryInspector{.entry = held.binding(), .occurrenceDate = now()}), {320, 900});
            inspector.root();
            settle(inspector);
        }
    }

    static Json record(const Bytes& data) { return *parseJson(data); }
    static Bytes bytes(const Json& j) { return dumpJsonBytes(j); }
};

// The saved state of the timer (and the HUD's place) with every number at one extreme, as each launch finds
// it: a clock running, a block, the hardcore switch on, a kept shared document; then each number on its own.
TEST_F(StoredExtremesTest, TheTimersSavedStateAtItsExtremes) {
    struct Path {
        const char* name;
        std::function<void(Preferences&)> add;
    };
    const Path paths[] = {
        {"as saved", [](Preferences&) {}},
        {"during a block", [](Preferences& p) { p.set(Keys::scheduledActive, true); }},
        {"hardcore", [](Preferences&) { PomodoroSettings{.isSoftBlocklistEnabled = true, .isHardcore = true}.save(); }},
        {"with a kept shared document", [](Preferences& p) { p.set(KeptSyncDocument::key, bytesOf("{}")); }},
    };
    auto running = [](Preferences& p) {
        p.set(Keys::sessionType, "focus");
        for (const char* key : {Keys::isRunning, Keys::isSessionActive, Keys::stopwatchRunning, Keys::stopwatchMode,
                                Keys::countdownSubmode, Keys::countdownRunning})
            p.set(key, true);
    };
    for (const auto& extreme : kExtremes) {
        for (const auto& path : paths) {
            const std::string what = std::string("every number ") + extreme.name + ", " + path.name;
            launchWith([&](Preferences& p) {
                running(p);
                for (const char* key : kIntegerKeys) p.set(key, extreme.integer);
                for (const char* key : kDoubleKeys) p.set(key, extreme.real);
                path.add(p);
            });
            expectInRange(what + ", at launch");
            run();
            expectInRange(what);
            timer->saveState();
            relaunch(1);
            expectInRange(what + ", launched again");
        }
        for (const char* key : kIntegerKeys)
            for (const PreferenceValue* value : {&extreme.integer, &extreme.real}) {
                launchWith([&](Preferences& p) {
                    running(p);
                    p.set(Keys::timeRemaining, std::int64_t{600});
                    p.set(key, *value);
                });
                run();
                expectInRange(std::string(key) + " " + extreme.name);
            }
        for (const char* key : kDoubleKeys) {
            launchWith([&](Preferences& p) {
                running(p);
                p.set(Keys::timeRemaining, std::int64_t{600});
                p.set(key, extreme.real);
            });
            run();
            expectInRange(std::string(key) + " " + extreme.name);
        }
    }
}

// The records beside the settings: the hardcore session's (a cycle and a countdown) and the emergency pass's,
// each number of them at each extreme.
TEST_F(StoredExtremesTest, TheHeldSessionAndThePassRecordsAtTheirExtremes) {
    const Json cycle = {{"clock", "pomodoro"}, {"veskMode", false}, {"phase", "focus"}, {"focusSessionsInBlock", 2},
                        {"remaining", 600},    {"endsAfterBreak", false}, {"endsAt", (now() + 600).sinceReference()}};
    Json countdown = cycle;
    countdown["clock"] = "countdown";
    const Json pass = {{"usedAt", (now() - 60).sinceReference()},
                       {"release", {{"block", Uuid::random().toString()}, {"start", (now() - 600).sinceReference()},
                                    {"until", (now() + 600).sinceReference()}, {"spentAt", (now() - 60).sinceReference()}}}};
    struct Record {
        const char* key;
        Json value;
    };
    const Record records[] = {{TimerService::HeldSession::key, cycle},
                              {TimerService::HeldSession::key, countdown},
                              {EmergencyPass::key, pass}};
    for (const auto& extreme : kExtremes)
        for (const auto& r : records)
            for (const auto& [where, value] : withEachNumber(r.value, extreme.json)) {
                const std::string what = std::string(r.key) + where + " " + extreme.name;
                launchWith([&](Preferences& p) { p.set(r.key, bytes(value)); });
                run();
                expectInRange(what);
            }
}

// The schedule: a mission of each planner (each of its numbers: minutes, days, dates, exceptions) and the
// record of the block running when the application ended (its instants, its cut, its mission's numbers).
TEST_F(StoredExtremesTest, TheScheduleAtItsExtremes) {
    setClock(at(2, 10));
    ScheduleEntry weekly = mission("Deep", 9, 17, kWorkdays);
    weekly.recurrenceStartDate = at(1, 0);
    weekly.recurrenceEndDate = at(30, 0);
    weekly.excludedDates = {at(9, 0)};
    ScheduleEntry once = mission("Once", 9, 12);
    once.recurrence = ScheduleRecurrence::once;
    once.scheduledDate = at(2, 0);
    ScheduleService::StartedBlock started{.id = weekly.id, .start = at(2, 9), .end = at(2, 17), .zone = "UTC", .hard = true,
                                          .mission = weekly, .cut = TimerService::RhythmCut{1500, 300, 900, 4}};
    struct Stored {
        const char* what;
        Json value;
        std::function<void(Preferences&, const Json&)> keep;
    };
    auto list = [](const char* key) {
        return [key](Preferences& p, const Json& m) {
            p.set(key, dumpJsonBytes(Json::array({m})));
            p.set(ScheduleService::Keys::enabled, true);
            p.set(ScheduleService::Keys::hardRoutine, true);
        };
    };
    const Stored stored[] = {
        {"a calendar mission", weekly.toJson(), list(ScheduleService::Keys::entries)},
        {"a one-off mission", once.toJson(), list(ScheduleService::Keys::entries)},
        {"a simple planner's block", weekly.toJson(), [&](Preferences& p, const Json& m) {
             list(ScheduleService::Keys::simpleEntries)(p, m);
             p.set(ScheduleService::Keys::plannerMode, "simple");
         }},
        {"the running block's record", record(started.encode()), [&](Preferences& p, const Json& r) {
             list(ScheduleService::Keys::entries)(p, weekly.toJson());
             p.set(ScheduleService::Keys::startedBlock, dumpJsonBytes(r));
         }},
    };
    for (const auto& extreme : kExtremes)
        for (const auto& s : stored)
            for (const auto& [where, value] : withEachNumber(s.value, extreme.json)) {
                if (where.starts_with("/mission/")) continue;  // read as a calendar mission is, above
                const std::string what = std::string(s.what) + where + " " + extreme.name;
                launchWith([&](Preferences& p) { s.keep(p, value); });
                run();
                expectInRange(what);
                showPages();
            }
}

// The kept shared document: each number of its session, stamps and rules (the Pomodoro lengths, the pass, a
// shared schedule) at each extreme, this machine's own strict session and another device's.
TEST_F(StoredExtremesTest, TheKeptSharedDocumentAtItsExtremes) {
    SyncDocument document;
    SharedSession own(SharedSession::Plan::pomodoro(1500, 300, 900, 4, 8), now() - 100, 7200.0, false, true, std::nullopt,
                      "Deep", std::nullopt);
    own.pausedAt = now() - 10;
    document.setSession(own, now() - 100, kDevice);
    SharedRules rules;
    rules.emergencyPassUsedAt = now() - 86400 * 8;
    SharedSchedule schedule;
    schedule.label = "Deep";
    schedule.scheduledDate = now();
    schedule.excludedDates = {now() + 86400};
    rules.schedules.push_back(schedule);
    document.setRules(rules, now() - 100, kDevice);
    Json single = document.toJson();
    single["session"]["plan"] = Json{{"single", {{"seconds", 1500}}}};
    single["sessionStamp"]["device"] = "phone-7";
    for (const auto& extreme : kExtremes)
        for (const Json& kept : {document.toJson(), single})
            for (const auto& [where, value] : withEachNumber(kept, extreme.json)) {
                const std::string what = std::string("the kept document's ") + where + " " + extreme.name;
                launchWith([&](Preferences& p) {
                    p.set(KeptSyncDocument::deviceKey, kDevice);
                    p.set(KeptSyncDocument::key, bytesOf(value.dump()));
                });
                run();
                expectInRange(what);
            }
}

}  // namespace
}  // namespace morvane::test

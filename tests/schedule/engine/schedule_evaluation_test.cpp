// The once-a-second evaluation on the virtual clock: which occurrence runs, the block's start and end,
// the user's stop, the hard routine, a relaunch, the lane and the mission-start screen.

#include "schedule_test_support.h"

#include "model/app_time_format.h"
#include "model/stored_value.h"
#include "schedule/engine/schedule_watchdog.h"

#include <filesystem>

using namespace morvane;
using namespace morvane::test;
using Keys = ScheduleService::Keys;

class EvaluationTest : public ScheduleTest {
protected:
    // A fresh process at `clock` with the schedule on and these missions, monitoring.
    // `prepare` runs in the new process before the engine is made.
    void launchAt(Date clock, std::vector<ScheduleEntry> list, const std::function<void()>& prepare = {}) {
        SharedInstances::reset();
        installFakes();
        setClock(clock);
        if (prepare) prepare();
        plan(std::move(list));
        engine().startMonitoring();
    }
    std::string running() {
        auto id = runningBlock();
        if (!id) return "";
        for (auto& m : engine().activeScheduleEntries())
            if (m.id == *id) return m.label;
        return "?";
    }
};

// The block a real evaluation starts also ends at its boundary, counted once.
TEST_F(EvaluationTest, ABlockRunsFromItsStartUpToItsEnd) {
    launchAt(at(2, 8, 59, 59), {mission("Write", 9, 10)});
    EXPECT_EQ(running(), "");
    EXPECT_EQ(prefs().boolean(Keys::autoStarted), false);
    world.advance(1);
    ASSERT_EQ(running(), "Write");
    ASSERT_EQ(timer->starts.size(), 1u);
    EXPECT_EQ(timer->starts[0].start, at(2, 9));
    EXPECT_EQ(timer->starts[0].end, at(2, 10));
    EXPECT_EQ(engine().activeEntryID.get(), engine().entries.get()[0].id);
    EXPECT_TRUE(engine().isCurrentlyInBlock);
    EXPECT_FALSE(engine().isHardRoutineActive);
    EXPECT_EQ(prefs().boolean(Keys::autoStarted), true);

    world.advance(3599);  // 09:59:59
    EXPECT_EQ(running(), "Write");
    EXPECT_EQ(timer->starts.size(), 1u);  // later evaluations leave the running block alone
    world.advance(1);     // 10:00:00: the block clock reports its end and the evaluation ends it
    EXPECT_EQ(running(), "");
    EXPECT_EQ(timer->ends, std::vector<bool>{true});
    EXPECT_EQ(habitTotal(), 1);
    EXPECT_FALSE(engine().isCurrentlyInBlock);
    EXPECT_EQ(engine().activeEntryID.get(), std::nullopt);
    EXPECT_EQ(prefs().boolean(Keys::autoStarted), false);
    world.advance(3600);
    EXPECT_EQ(habitTotal(), 1);
}

TEST_F(EvaluationTest, WhichOccurrenceRuns) {
    auto a = mission("A 9-11", 9, 11), b = mission("B 10-12", 10, 12);
    auto early = mission("Early 9-10", 9, 10), late = mission("Late 9-12", 9, 12);
    auto twin1 = mission("Twin one", 10, 11), twin2 = mission("Twin two", 10, 11);
    auto off = mission("Off", 9, 12);
    off.isEnabled = false;
    auto daily = ScheduleEntry({.label = "Daily", .startMinutes = 0, .endMinutes = 1440,
                                .recurrence = ScheduleRecurrence::daily, .excludedDates = {at(4, 0)}});
    auto once = ScheduleEntry({.label = "Once", .startMinutes = 600, .endMinutes = 660,
                               .recurrence = ScheduleRecurrence::once, .scheduledDate = at(3, 0)});
    auto later = mission("Series from the 9th", 9, 12);
    later.recurrenceStartDate = at(9, 0);
    struct Case {
        const char* what;
        std::vector<ScheduleEntry> list;
        Date clock;
        const char* expect;
    };
    const Case cases[] = {
        {"overlap, first begun", {b, a}, at(2, 10, 30), "A 9-11"},
        {"overlap, after the first", {b, a}, at(2, 11), "B 10-12"},
        {"equal starts, first to end", {late, early}, at(2, 9, 30), "Early 9-10"},
        {"equal ranges, earlier in the list", {twin2, twin1}, at(2, 10, 30), "Twin two"},
        {"a disabled mission", {off}, at(2, 10), ""},
        {"another weekday", {a}, at(3, 10), ""},
        {"a daily mission all day", {daily}, at(3, 23, 59, 59), "Daily"},
        {"an excluded day", {daily}, at(4, 12), ""},
        {"a one-off on its day", {once}, at(3, 10, 30), "Once"},
        {"a one-off on another day", {once}, at(2, 10, 30), ""},
        {"a series not begun", {later}, at(2, 10), ""},
        {"the same series later", {later}, at(9, 10), "Series from the 9th"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        launchAt(c.clock, c.list);
        EXPECT_EQ(running(), c.expect);
        EXPECT_EQ(engine().isCurrentlyInBlock.get(), *c.expect != 0);
    }
    // The list of the other planner never runs, and a switched-off schedule runs nothing.
    launchAt(at(2, 10), {a});
    engine().simpleEntries = {b};
    EXPECT_EQ(running(), "A 9-11");
    engine().isEnabled = false;
    EXPECT_EQ(running(), "");
    EXPECT_EQ(timer->ends, std::vector<bool>{true});  // switched off during a block: counted
}

TEST_F(EvaluationTest, BackToBackMissionsHandOver) {
    launchAt(at(2, 10, 30), {mission("A", 9, 11), mission("B", 10, 12)});
    EXPECT_EQ(running(), "A");
    world.advance(1800);
    EXPECT_EQ(running(), "B");
    EXPECT_EQ(timer->starts.back().start, at(2, 10));
    EXPECT_EQ(habitTotal(), 1);  // A counted once as it was replaced
}

// Each day's occurrence of a daily mission is a block of its own: the one that ends counts, and the next
// runs on its own clock with its own end.
TEST_F(EvaluationTest, ADailyMissionAroundTheClockStartsEachDayAnew) {
    auto allDay = ScheduleEntry({.label = "Offline", .startMinutes = 0, .endMinutes = 1440,
                                 .recurrence = ScheduleRecurrence::daily});
    launchAt(at(2, 23, 59, 58), {allDay});
    ASSERT_EQ(running(), "Offline");
    world.advance(2);  // midnight
    ASSERT_EQ(timer->starts.size(), 2u);
    EXPECT_EQ(timer->starts[1].start, at(3, 0));
    EXPECT_EQ(timer->starts[1].end, at(4, 0));
    EXPECT_EQ(habitTotal(), 1);  // the first day
    EXPECT_EQ(engine().activeEntryID.get(), allDay.id);
    world.advance(90);
    EXPECT_EQ(running(), "Offline");
    EXPECT_EQ(timer->timeString(), "23:58:30");
    world.advance(86400);
    EXPECT_EQ(timer->starts.size(), 3u);
    EXPECT_EQ(habitTotal(), 2);
    EXPECT_TRUE(timer->ends.empty());  // handed over in place, never idle in between
}

// After a sleep or a clock change across a daily mission's end, the old occurrence's block counts and the
// one that runs now starts with its own times.
TEST_F(EvaluationTest, ASleepAcrossADailyMissionsEndStartsTheNextOccurrence) {
    auto daily = ScheduleEntry({.label = "Daily", .startMinutes = 540, .endMinutes = 1020,
                                .recurrence = ScheduleRecurrence::daily});
    launchAt(at(2, 16), {daily});
    ASSERT_EQ(running(), "Daily");
    setClock(at(3, 10));  // asleep from 16:00 to the next morning
    world.advance(1);
    ASSERT_EQ(timer->starts.size(), 2u);
    EXPECT_EQ(timer->starts[1].start, at(3, 9));
    EXPECT_EQ(timer->starts[1].end, at(3, 17));
    EXPECT_EQ(habitTotal(), 1);
    world.advance(60);
    EXPECT_EQ(timer->scheduledMissionRemaining, 7 * 3600 - 61);  // its clock runs

    // The clock set back into yesterday's occurrence: that one runs again; nothing was completed.
    setClock(at(2, 16));
    world.advance(1);
    EXPECT_EQ(timer->starts.back().start, at(2, 9));
    EXPECT_EQ(timer->scheduledMissionRemaining, 3600 - 1);
    EXPECT_EQ(habitTotal(), 1);
}

// A mission retimed while it runs keeps running with its new times: no second start, no start screen,
// nothing counted until it ends at its new end, once. So does every step of a card's "+5M".
TEST_F(EvaluationTest, RetimingTheRunningMissionKeepsItsBlockRunningWithTheNewTimes) {
    launchAt(at(2, 9, 30), {mission("Write", 9, 10)});
    world.advance(6);  // the mission-start screen is gone
    ASSERT_FALSE(FocusSessionCoordinator::shared().transition());
    for (int end : {605, 610, 660}) {
        auto edited = engine().entries.get();
        edited[0].endMinutes = end;
        engine().entries = edited;
        EXPECT_EQ(timer->scheduledEndDate(), at(2, end / 60, end % 60)) << end;
        EXPECT_FALSE(FocusSessionCoordinator::shared().transition()) << end;
    }
    auto earlier = engine().entries.get();
    earlier[0].startMinutes = 510;  // 08:30
    engine().entries = earlier;
    EXPECT_EQ(timer->scheduledStartDate(), at(2, 8, 30));
    EXPECT_EQ(timer->starts.size(), 1u);
    EXPECT_TRUE(timer->ends.empty());
    for (auto& line : world.logs()) EXPECT_EQ(line.message.find("ended, not counted"), std::string::npos) << line.message;
    world.advance(3600);  // 10:30:06, past the old end
    EXPECT_EQ(running(), "Write");
    EXPECT_EQ(timer->scheduledMissionRemaining, 1794);
    EXPECT_EQ(habitTotal(), 0);
    world.advance(1794);  // 11:00
    EXPECT_EQ(running(), "");
    EXPECT_EQ(timer->ends, std::vector<bool>{true});
    EXPECT_EQ(habitTotal(), 1);
    EXPECT_EQ(timer->starts.size(), 1u);
}

TEST_F(EvaluationTest, EditingTheRunningMissionAwayEndsItAtOnce) {
    launchAt(at(2, 9, 30), {mission("Write", 9, 10)});
    auto edited = engine().entries.get();
    edited[0].startMinutes = 600;
    edited[0].endMinutes = 660;
    engine().entries = edited;
    EXPECT_EQ(running(), "");
    EXPECT_EQ(timer->ends, std::vector<bool>{true});
}

TEST_F(EvaluationTest, AStoppedOccurrenceStaysStoppedUntilItsEnd) {
    auto daily = ScheduleEntry({.label = "Daily", .startMinutes = 540, .endMinutes = 600,
                                .recurrence = ScheduleRecurrence::daily});
    launchAt(at(2, 9, 10), {daily, mission("Next", 10, 11)});
    timer->stopScheduledSessionByUser();
    EXPECT_EQ(timer->ends, std::vector<bool>{false});
    EXPECT_EQ(sync->stopped, std::vector<Uuid>{daily.id});
    world.advance(60);
    EXPECT_EQ(running(), "");
    EXPECT_TRUE(engine().isCurrentlyInBlock);
    EXPECT_EQ(engine().activeEntryID.get(), daily.id);
    EXPECT_EQ(prefs().boolean(Keys::autoStarted), false);
    world.advance(50 * 60);  // 10:00: the next mission runs normally
    EXPECT_EQ(running(), "Next");
    setClock(at(3, 8, 59, 59));  // the next morning, after a night asleep
    world.advance(1);            // 09:00: the stopped mission's next occurrence
    EXPECT_EQ(running(), "Daily");

    // A relaunch forgets the stop; the hard routine ignores it.
    timer->stopScheduledSessionByUser();
    relaunch(60);
    engine().startMonitoring();
    EXPECT_EQ(running(), "Daily");
    timer->stopScheduledSessionByUser();
    EXPECT_EQ(running(), "");
    engine().hardRoutineEnabled = true;
    EXPECT_EQ(running(), "Daily");
    EXPECT_TRUE(engine().isHardRoutineActive);
    EXPECT_TRUE(timer->scheduledHardModeActive);
    timer->stopScheduledSessionByUser();  // refused by the timer
    engine().suppressCurrentOccurrence();  // and by the engine
    world.advance(1);
    EXPECT_EQ(running(), "Daily");
    EXPECT_EQ(sync->stopped.size(), 1u);
}

TEST_F(EvaluationTest, ARelaunchInsideABlockStartsItAgainWithItsOwnTimes) {
    launchAt(at(2, 9, 15), {mission("Write", 9, 10)});
    relaunch(600);
    EXPECT_FALSE(timer->isScheduledSessionActive);  // the timer drops a saved block at launch
    engine().startMonitoring();
    ASSERT_EQ(running(), "Write");
    EXPECT_EQ(timer->starts[0].start, at(2, 9));
    EXPECT_EQ(timer->scheduledMissionRemaining, 35 * 60);
    EXPECT_TRUE(FocusSessionCoordinator::shared().transition());
}

TEST_F(EvaluationTest, TheLaneTheListsAndTheMissionStartScreen) {
    const auto lanes = FocusPresetStore::shared().presets.get();
    const auto firstPreset = lanes.front();
    const auto secondPreset = lanes[1];
    auto vesk = [](std::optional<Uuid> preset) {
        auto m = mission("Thesis", 9, 10);
        m.protectionMode = ScheduleProtectionMode::vesk;
        m.presetID = preset;
        m.rhythm = ScheduleRhythm::pomodoro;
        return m;
    };
    auto soft = mission("Inbox", 9, 10);
    soft.softBlockedApps = {BlockedApp{.name = "Chat", .bundleID = "org.chat"}};
    soft.softBlockedSites = {BlockedSite{.domain = "news.example"}};
    struct Case {
        const char* what;
        ScheduleEntry entry;
        bool removePresets;
        std::string protectionName, cardName, lane;
        std::size_t apps;
        bool cardSaysActive = true;  // only where the block keeps something out
    };
    const Case cases[] = {
        {"its preset", vesk(secondPreset.id), false, secondPreset.name, secondPreset.name, secondPreset.name, 0},
        {"a deleted preset", vesk(Uuid::random()), false, firstPreset.name, firstPreset.name, firstPreset.name, 0},
        {"no preset named", vesk(std::nullopt), false, firstPreset.name, firstPreset.name, firstPreset.name, 0},
        {"no presets at all", vesk(secondPreset.id), true, "Focus protection", "Focus protection", "", 0, false},
        {"soft protection", soft, false, "Soft protection", "Soft Block", "", 1},
        {"soft protection, its lists empty", mission("Inbox", 9, 10), false, "Soft protection", "Soft Block", "", 0, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        launchAt(at(2, 9), {c.entry}, [&] {
            auto& store = FocusPresetStore::shared();
            store.presets = c.removePresets ? std::vector<FocusPreset>{} : lanes;
            store.beginFocus(lanes.back(), "Earlier lane");
            FocusSessionCoordinator::shared().requireFocusSelection();
        });
        auto& store = FocusPresetStore::shared();
        ASSERT_EQ(timer->starts.size(), 1u);
        auto& start = timer->starts[0];
        EXPECT_EQ(start.protectionName, c.protectionName);
        EXPECT_EQ(start.mode, c.entry.protectionMode);
        EXPECT_EQ(start.apps.size(), c.apps);
        EXPECT_EQ(start.sites.size(), c.apps);
        EXPECT_EQ(start.rhythm, c.entry.rhythm);
        auto& context = store.activeContext.get();
        EXPECT_EQ(context ? context->presetName : "", c.lane);
        if (context) {
            EXPECT_EQ(context->taskName, "Thesis");
        }
        EXPECT_FALSE(FocusSessionCoordinator::shared().isGateShowing());
        auto card = FocusSessionCoordinator::shared().transition();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->mission, c.entry.label);
        EXPECT_EQ(card->presetName, c.cardName);
        EXPECT_EQ(card->duration, 5);
        EXPECT_EQ(card->protectionActive, c.cardSaysActive);
    }
    EXPECT_EQ(FocusSessionCoordinator::shared().transition()->timeRange, "09:00 \u2013 10:00 \u00b7 Nonstop");
    world.advance(5);
    EXPECT_FALSE(FocusSessionCoordinator::shared().transition());

    launchAt(at(2, 9), {vesk(std::nullopt)}, [this] { prefs().set(AppTimeFormat::uses24HourKey, false); });
    EXPECT_EQ(FocusSessionCoordinator::shared().transition()->timeRange, "9:00 AM \u2013 10:00 AM \u00b7 Pomodoro");
}

// A mission made during a hardcore session in Vesk mode, Soft with its lists empty, under the hard routine,
// runs over the session: the card names the session's lane, which stays in force, and says so; the session's
// focus phase waits for the block's end with the time it had left.
TEST_F(EvaluationTest, AMissionOverAHardcoreSessionKeepsItsLaneAndItsTime) {
    launchAt(at(2, 8, 50), {mission("Inbox", 9, 10)});
    engine().hardRoutineEnabled = true;
    PomodoroSettings hardcore;
    hardcore.isHardcore = true;
    timer->settings = hardcore;
    auto& presets = FocusPresetStore::shared();
    const FocusPreset lane = presets.presets.get().front();
    presets.beginFocus(lane, "Write");
    timer->start(false);
    ASSERT_TRUE(timer->heldSession());
    world.advance(600);  // 09:00, 900 s of the focus phase left
    ASSERT_EQ(running(), "Inbox");
    const auto card = FocusSessionCoordinator::shared().transition();
    ASSERT_TRUE(card);
    EXPECT_EQ(card->presetName, lane.name);
    EXPECT_TRUE(card->protectionActive);
    const auto protection = timer->scheduledProtection();
    ASSERT_TRUE(protection && protection->lane);
    EXPECT_EQ(protection->lane->presetID, lane.id);
    world.advance(3600);  // 10:00
    EXPECT_EQ(running(), "");
    EXPECT_TRUE(timer->isRunning);
    EXPECT_NEAR(static_cast<double>(timer->timeRemaining.get()), 900, 1);
    EXPECT_EQ(presets.activeContext.get()->presetID, lane.id);
}

// The emergency pass over a Vesk mission (in its own lane, under the hard routine) that runs over a hardcore
// session ends the mission alone: released to its end, it does not come back, and the session goes on at once
// in its lane with the time its focus phase had left. Over a hardcore Soft Block session, which has no pass,
// there is none: the mission runs to its end and the session goes on after it.
TEST_F(EvaluationTest, ThePassOverAMissionOverAHardcoreSessionEndsTheMissionAlone) {
    for (const bool vesk : {true, false}) {
        SCOPED_TRACE(vesk ? "a Vesk session" : "a Soft Block session");
        // Nothing of the case before: its session, its pass.
        SharedInstances::reset();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        std::filesystem::remove_all(world.home() / "State");
        std::filesystem::remove_all(world.home() / "Library" / "Application Support");
        installFakes();
        auto& presets = FocusPresetStore::shared();
        ScheduleEntry deep = mission("Deep", 9, 10);
        deep.protectionMode = ScheduleProtectionMode::vesk;
        deep.presetID = presets.presets.get().back().id;
        launchAt(at(2, 8, 50), {deep});
        engine().hardRoutineEnabled = true;
        PomodoroSettings hardcore;
        hardcore.isHardcore = true;
        hardcore.isVeskModeEnabled = vesk;
        hardcore.isSoftBlocklistEnabled = !vesk;
        timer->settings = hardcore;
        const FocusPreset lane = FocusPresetStore::shared().presets.get().front();
        FocusPresetStore::shared().beginFocus(lane, "Write");
        timer->start(false);
        ASSERT_TRUE(timer->heldSession());
        world.advance(600);  // 09:00, 900 s of the focus phase left
        ASSERT_EQ(running(), "Deep");

        timer->useEmergencyPass();
        world.advance(1);
        if (!vesk) {
            EXPECT_FALSE(timer->emergencyPassUsedAt.get());
            EXPECT_EQ(running(), "Deep");
            world.advance(3600);  // 10:00
            EXPECT_EQ(running(), "");
            EXPECT_TRUE(timer->isRunning);
            EXPECT_NEAR(static_cast<double>(timer->timeRemaining.get()), 900, 2);
            continue;
        }
        EXPECT_EQ(running(), "");
        EXPECT_EQ(engine().passUntil(), at(2, 10));
        EXPECT_FALSE(engine().isHardRoutineActive);
        ASSERT_TRUE(timer->heldSession());
        EXPECT_TRUE(timer->isRunning);
        EXPECT_TRUE(timer->effectiveIsHardcore());
        EXPECT_EQ(FocusPresetStore::shared().activeContext.get()->presetID, lane.id);
        EXPECT_NEAR(static_cast<double>(timer->timeRemaining.get()), 899, 2);
        world.advance(600);  // 09:10: still released, the session runs on
        EXPECT_EQ(running(), "");
        EXPECT_NEAR(static_cast<double>(timer->timeRemaining.get()), 299, 2);
    }
}

// On the days the clocks change, missions keep their hours on the wall clock.
TEST_F(EvaluationTest, ClockChangeDaysInBerlin) {
    Calendar::setDefaultTimeZone("Europe/Berlin");
    auto daily = [](const char* label, int start, int end) {
        return ScheduleEntry({.label = label, .startMinutes = start, .endMinutes = end,
                              .recurrence = ScheduleRecurrence::daily});
    };
    struct Case {
        const char* what;
        ScheduleEntry entry;
        Date clock;
        double utcStart, utcEnd;  // expected, as hours after midnight UTC of that day
    };
    const Case cases[] = {
        {"spring, morning", daily("Morning", 540, 600), calendar().date(2026, 3, 29, 9, 30), 7, 8},
        {"spring, across the gap", daily("Night", 60, 240), calendar().date(2026, 3, 29, 3, 30), 0, 2},
        {"spring, to midnight", daily("Evening", 1200, 1440), calendar().date(2026, 3, 29, 23), 18, 22},
        {"autumn, morning", daily("Morning", 540, 600), calendar().date(2026, 10, 25, 9, 0), 8, 9},
        {"autumn, across the repeat", daily("Night", 60, 240), calendar().date(2026, 10, 25, 3, 30), -1, 3},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        launchAt(c.clock, {c.entry});
        ASSERT_EQ(timer->starts.size(), 1u);
        Date midnightUtc = Calendar::inTimeZone("UTC").startOfDay(c.clock);
        EXPECT_EQ(timer->starts[0].start, midnightUtc + c.utcStart * 3600);
        EXPECT_EQ(timer->starts[0].end, midnightUtc + c.utcEnd * 3600);
        EXPECT_EQ(c.entry.occurrenceStart(c.clock), timer->starts[0].start);  // the model agrees
    }
    // The block of the spring morning ends when the clock shows 10:00.
    launchAt(calendar().date(2026, 3, 29, 9, 59, 59), {daily("Morning", 540, 600)});
    world.advance(1);
    EXPECT_EQ(timer->ends, std::vector<bool>{true});
}

// A change of time zone moves only what has not started. The hard block that runs keeps the instants it
// started with through zone changes there and back, with no second start screen, and is counted once at
// its end; a mission still to come runs at its hour in the new zone.
TEST_F(EvaluationTest, AChangeOfZoneLeavesTheRunningBlockToItsEnd) {
    Calendar::setDefaultTimeZone("Europe/Paris");
    launchAt(at(2, 9, 30), {mission("Deep", 9, 10), mission("Evening", 19, 20)});
    engine().hardRoutineEnabled = true;
    world.advance(6);  // the mission-start screen is gone
    ASSERT_EQ(running(), "Deep");
    const Date end = at(2, 10);
    // In Honolulu it is still Sunday evening, in Tokyo Monday evening: neither holds "Deep" now.
    for (const char* zone : {"Pacific/Honolulu", "Europe/Paris", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        Calendar::setDefaultTimeZone(zone);
        world.advance(60);
        EXPECT_EQ(running(), "Deep");
        EXPECT_EQ(timer->scheduledEndDate(), end);
        EXPECT_TRUE(engine().isHardRoutineActive);
        EXPECT_TRUE(timer->scheduledHardModeActive);
        EXPECT_EQ(engine().activeEntryID.get(), engine().entries.get()[0].id);
        EXPECT_FALSE(FocusSessionCoordinator::shared().transition());
    }
    EXPECT_EQ(timer->starts.size(), 1u);
    EXPECT_TRUE(timer->ends.empty());
    EXPECT_EQ(habitTotal(), 0);

    world.advance(end - now());
    EXPECT_EQ(running(), "");
    EXPECT_EQ(timer->ends, std::vector<bool>{true});
    EXPECT_EQ(habitTotal(), 1);
    const Date evening = Calendar::inTimeZone("Asia/Tokyo").date(2026, 3, 2, 19);
    world.advance(evening - now());
    ASSERT_EQ(running(), "Evening");
    EXPECT_EQ(timer->starts.back().start, evening);
}

// Only the occurrence that started keeps its zone: at its end, the next occurrence of an all-day mission is
// the new zone's.
TEST_F(EvaluationTest, AfterAChangeOfZoneTheNextOccurrenceIsTheNewZones) {
    Calendar::setDefaultTimeZone("Europe/Paris");
    auto allDay = ScheduleEntry({.label = "Day", .startMinutes = 0, .endMinutes = 1440,
                                 .recurrence = ScheduleRecurrence::daily});
    launchAt(at(2, 12), {allDay});
    const Date parisMidnight = at(3, 0);
    Calendar::setDefaultTimeZone("Asia/Tokyo");
    world.advance(parisMidnight - now() - 60);  // Tokyo's Tuesday began at Paris's 16:00
    EXPECT_EQ(timer->scheduledEndDate(), parisMidnight);
    world.advance(60);
    ASSERT_EQ(running(), "Day");
    ASSERT_EQ(timer->starts.size(), 2u);
    EXPECT_EQ(timer->starts[1].start, calendar().date(2026, 3, 3, 0));
    EXPECT_EQ(timer->starts[1].end, calendar().date(2026, 3, 4, 0));
    EXPECT_EQ(habitTotal(), 1);
}

// Ending the application after a change of zone does not end the hard block: the watchdog opens it again,
// and after the relaunch (and another, further west) the block runs on to the end it started with, counted
// once. Only the running block is carried over: the evening mission still runs at its hour in Tokyo.
TEST_F(EvaluationTest, ARelaunchAfterAChangeOfZoneKeepsTheRunningBlock) {
    Calendar::setDefaultTimeZone("Europe/Paris");
    launchAt(at(2, 9, 30), {mission("Deep", 9, 10), mission("Evening", 19, 20)});
    engine().hardRoutineEnabled = true;
    const Date start = at(2, 9), end = at(2, 10);
    Calendar::setDefaultTimeZone("Asia/Tokyo");
    world.advance(60);
    ASSERT_EQ(running(), "Deep");

    for (const char* zone : {"Asia/Tokyo", "Pacific/Honolulu"}) {
        SCOPED_TRACE(zone);
        Calendar::setDefaultTimeZone(zone);
        // With the application ended, its watchdog opens it again.
        EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::launch);
        relaunch(60);
        engine().startMonitoring();
        ASSERT_EQ(running(), "Deep");
        ASSERT_EQ(timer->starts.size(), 1u);
        EXPECT_EQ(timer->starts[0].start, start);
        EXPECT_EQ(timer->starts[0].end, end);
        EXPECT_TRUE(engine().isHardRoutineActive);
        EXPECT_TRUE(timer->scheduledHardModeActive);
        world.advance(60);
        EXPECT_EQ(running(), "Deep");
        EXPECT_EQ(timer->starts.size(), 1u);
    }
    EXPECT_EQ(habitTotal(), 0);

    world.advance(end - now());
    EXPECT_EQ(running(), "");
    EXPECT_EQ(timer->ends, std::vector<bool>{true});
    EXPECT_EQ(habitTotal(), 1);
    EXPECT_FALSE(prefs().contains(Keys::startedBlock));
    relaunch(60);
    engine().startMonitoring();
    EXPECT_EQ(running(), "");
    Calendar::setDefaultTimeZone("Asia/Tokyo");
    const Date evening = calendar().date(2026, 3, 2, 19);
    world.advance(evening - now());
    EXPECT_EQ(running(), "Evening");
}

// A relaunch in another zone carries a block the hard routine does not hold over only while its mission is
// still there, switched on, and its end is ahead; a stored state without it (an older one, or a damaged
// one) still loads, and the plan is read in the new zone. A record that a launch did not carry over stays
// until its end: it goes only with its block.
TEST_F(EvaluationTest, WhatARelaunchInAnotherZoneDoesNotCarryOver) {
    struct Case {
        const char* what;
        double closedFor;
        std::function<void(std::vector<ScheduleEntry>&)> edit;
        std::optional<Bytes> stored;  // written over the stored block
        bool removed = false;         // the stored block's key
        bool recordStays = false;
    };
    const Case cases[] = {
        {"mission removed", 60, [](auto& list) { list.erase(list.begin()); }, std::nullopt, false, true},
        {"mission switched off", 60, [](auto& list) { list[0].isEnabled = false; }, std::nullopt, false, true},
        {"its end passed", 1800, {}, std::nullopt},
        {"stored without it", 60, {}, std::nullopt, true},
        {"damaged", 60, {}, bytesOf("{\"id\": 7}"), false, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        Calendar::setDefaultTimeZone("Europe/Paris");
        auto tokyo = mission("Tokyo evening", 0, 1);  // 18:30 - 19:30: Paris's 10:30 - 11:30
        tokyo.startMinutes = 18 * 60 + 30;
        tokyo.endMinutes = 19 * 60 + 30;
        launchAt(at(2, 9, 30), {mission("Deep", 9, 10), tokyo});
        ASSERT_EQ(running(), "Deep");
        Calendar::setDefaultTimeZone("Asia/Tokyo");  // 17:30 when the application ends
        relaunch(c.closedFor);
        auto list = readStoredList<ScheduleEntry>(prefs(), Keys::entries).items;
        if (c.edit) c.edit(list);
        prefs().set(Keys::entries, dumpJsonBytes(encodeValue(list)));
        if (c.stored) prefs().set(Keys::startedBlock, *c.stored);
        if (c.removed) prefs().remove(Keys::startedBlock);
        // Nor a copy of it beside the settings (that one would stand in for it).
        if (c.stored || c.removed) ScheduleService::StartedBlock::removeCopies();
        EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), ScheduleWatchdog::Verdict::noOccurrence);
        engine().startMonitoring();
        EXPECT_EQ(running(), "");
        EXPECT_FALSE(engine().isHardRoutineActive);
        EXPECT_EQ(prefs().contains(Keys::startedBlock), c.recordStays);
        world.advance(calendar().date(2026, 3, 2, 18, 30) - now());  // what has not started runs in the new zone
        EXPECT_EQ(running(), "Tokyo evening");
    }
}

// Nothing runs for seconds on end: nothing may be written again each second.
TEST_F(EvaluationTest, AnIdleEvaluationWritesNothing) {
    launchAt(at(2, 12), {mission("Write", 9, 10)});
    std::vector<std::string> written;
    auto watch = prefs().didChange().subscribe([&](const std::string& key) { written.push_back(key); });
    int before = timer->hardModeCalls;
    world.advance(30);
    EXPECT_EQ(timer->hardModeCalls, before + 30);
    EXPECT_TRUE(written.empty()) << written.front();
}

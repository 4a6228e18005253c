#pragma once

// The schedule engine on the virtual clock, with the session engine real but its outside world recorded:
// the blocks it is asked to start and end, the focus sessions counted, the sync hub's reports and the
// agent's installations.

#include "schedule/engine/schedule_service.h"

#include "fakes/fake_notifier.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/focus_preset_store.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/serial_queue.h"
#include "platform/shared_instances.h"
#include "schedule/engine/schedule_agent.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"
#include "sync/sync_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace morvane::test {

// The session engine, doing its real work, with every start and end of a scheduled block recorded.
class RecordingTimer : public TimerService {
public:
    struct Start {
        Uuid id;
        std::string mission;
        Date start, end;
        ScheduleProtectionMode mode;
        std::string protectionName;
        std::vector<BlockedApp> apps;
        std::vector<BlockedSite> sites;
        ScheduleRhythm rhythm;
        bool showFloatingProgress;
    };
    void startScheduledBlock(const Uuid& id, const std::string& mission, Date start, Date end,
                             ScheduleProtectionMode mode, const std::string& protectionName,
                             const std::vector<BlockedApp>& apps, const std::vector<BlockedSite>& sites,
                             ScheduleRhythm rhythm, bool hud) override {
        starts.push_back({id, mission, start, end, mode, protectionName, apps, sites, rhythm, hud});
        // What a kill at this moment, before the block is enforced or announced, would leave.
        auto& prefs = Preferences::standard();
        atStart.clear();
        for (auto& key : prefs.keys()) atStart.emplace_back(key, *prefs.object(key));
        auto recorded = [&](std::optional<ScheduleService::StartedBlock> block) { return block && block->id == id; };
        auto files = ScheduleService::StartedBlock::loadFiles();
        recordedBeforeStart.push_back(recorded(ScheduleService::StartedBlock::load(prefs)) && files.size() == 2 &&
                                      recorded(files[0]) && recorded(files[1]));
        TimerService::startScheduledBlock(id, mission, start, end, mode, protectionName, apps, sites, rhythm, hud);
    }
    void endScheduledBlock(bool recordCompletion) override {
        if (isScheduledSessionActive) ends.push_back(recordCompletion);
        TimerService::endScheduledBlock(recordCompletion);
    }
    // Called by every evaluation, so it counts them.
    void setScheduledHardModeActive(bool active) override {
        ++hardModeCalls;
        TimerService::setScheduledHardModeActive(active);
    }
    std::vector<Start> starts;
    // Whether the block's record was in every place (the settings, its two copies) as it started, and the
    // settings at that moment.
    std::vector<bool> recordedBeforeStart;
    std::vector<std::pair<std::string, PreferenceValue>> atStart;
    std::vector<bool> ends;  // recordCompletion of each block ended
    int hardModeCalls = 0;
};

class RecordingSyncBridge : public SyncBridge {
public:
    void blockStoppedHere(const Uuid& id) override {
        stopped.push_back(id);
        SyncBridge::blockStoppedHere(id);
    }
    std::vector<Uuid> stopped;
};

// Keeps the texts of each installation instead of writing them.
class RecordingAgent : public ScheduleAgent {
public:
    void install(Files files) override { installs.push_back(std::move(files)); }
    void remove() override { ++removals; }
    std::vector<Files> installs;
    int removals = 0;
};

class ScheduleTest : public WorldTest {
public:
    ScheduleTest() {
        installFakes();
        counting = TimerService::events().focusCompleted.subscribe([this](Date) { ++counted; });
    }

    void installFakes() {
        FakeSystemSound::install();
        notifier = &FakeNotifier::install();
        runner = &FakeProcessRunner::install();
        timer = &SharedInstances::install<TimerService>(std::make_unique<RecordingTimer>());
        sync = &SharedInstances::install<SyncBridge>(std::make_unique<RecordingSyncBridge>());
        agent = &SharedInstances::install<ScheduleAgent>(std::make_unique<RecordingAgent>());
    }

    ScheduleService& engine() { return ScheduleService::shared(); }
    Preferences& prefs() { return Preferences::standard(); }
    Calendar calendar() { return Calendar::current(); }
    Date now() { return world.loop().now(); }
    // A moment of March 2026 in the current zone (the 2nd is a Monday).
    Date at(int day, int hour, int minute = 0, int second = 0) {
        return calendar().date(2026, 3, day, hour, minute, second);
    }
    void setClock(Date date) { world.loop().setWallClock(date); }

    // A mission of the calendar planner, by default weekly on Monday.
    static ScheduleEntry mission(const std::string& label, int startHour, int endHour,
                                 std::set<Weekday> days = {Weekday::mon}) {
        return ScheduleEntry({.label = label, .days = std::move(days), .startMinutes = startHour * 60,
                              .endMinutes = endHour * 60, .protectionMode = ScheduleProtectionMode::soft});
    }
    // The schedule switched on with these calendar missions, loaded as a launch would load them.
    void plan(std::vector<ScheduleEntry> list, bool hardRoutine = false) {
        prefs().set(ScheduleService::Keys::entries, dumpJsonBytes(encodeValue(list)));
        prefs().set(ScheduleService::Keys::enabled, true);
        prefs().set(ScheduleService::Keys::hardRoutine, hardRoutine);
    }

    // Another launch `seconds` later: every object of the old process is gone, the preferences stay.
    void relaunch(double seconds) {
        std::vector<std::pair<std::string, PreferenceValue>> kept;
        for (auto& key : prefs().keys()) kept.emplace_back(key, *prefs().object(key));
        SharedInstances::reset();
        world.advance(seconds);
        for (auto& [key, value] : kept) prefs().set(key, value);
        installFakes();
    }

    // The focus sessions the session engine gave the habit log to count, relaunches included.
    long habitTotal() const { return counted; }
    std::optional<Uuid> runningBlock() {
        return timer->isScheduledSessionActive ? timer->scheduledBlockID.get() : std::nullopt;
    }

    FakeNotifier* notifier = nullptr;
    FakeProcessRunner* runner = nullptr;
    RecordingTimer* timer = nullptr;
    RecordingSyncBridge* sync = nullptr;
    RecordingAgent* agent = nullptr;
    long counted = 0;
    Subscription counting;
};

}  // namespace morvane::test

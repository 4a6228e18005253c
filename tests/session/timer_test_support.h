#pragma once

// The session engine on the virtual clock, with its outside world recorded: sounds, notifications, the
// blocking coordinator's syncs and the schedule engine's call-backs.

#include "session/timer_service.h"

#include "fakes/fake_notifier.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "progress/habit/habit_store.h"
#include "schedule/engine/schedule_service.h"
#include "enforcement/blocking_coordinator.h"
#include "session/focus_session_coordinator.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// A notification's title and body.
using Text = std::pair<std::string, std::string>;

class RecordingBlockingCoordinator : public BlockingCoordinator {
public:
    void sync() override { ++syncs; }
    int syncs = 0;
};

class RecordingScheduleService : public ScheduleService {
public:
    void scheduledTimerReachedBoundary() override {
        ++boundaries;
        ScheduleService::scheduledTimerReachedBoundary();
    }
    void suppressCurrentOccurrence() override {
        ++suppressions;
        ScheduleService::suppressCurrentOccurrence();
    }
    void activateEmergencyPass() override {
        ++passes;
        ScheduleService::activateEmergencyPass();
    }
    int boundaries = 0, suppressions = 0, passes = 0;
};

class TimerTest : public WorldTest {
public:
    TimerTest() { installFakes(); }

    void installFakes() {
        sound = &FakeSystemSound::install();
        notifier = &FakeNotifier::install();
        blocking = &SharedInstances::install<BlockingCoordinator>(std::make_unique<RecordingBlockingCoordinator>());
        schedule = &SharedInstances::install<ScheduleService>(std::make_unique<RecordingScheduleService>());
        saves.clear();
        saveWatch = Preferences::standard().didChange().subscribe([this](const std::string& key) {
            if (key == TimerService::Keys::savedAt) saves.push_back(RunLoop::main().now());
        });
    }

    // Another case in the same test: every object gone, the clock where it is.
    void freshStart() {
        saveWatch.cancel();
        SharedInstances::reset();
        installFakes();
    }

    Preferences& prefs() { return Preferences::standard(); }
    // The engine, created (and its saved state restored) on first use.
    TimerService& timer() { return TimerService::shared(); }

    // Settings as the settings page writes them: stored, and handed to the engine when it exists.
    void useSettings(const PomodoroSettings& s) {
        s.save();
        if (SharedInstances::exists<TimerService>()) timer().settings = s;
    }
    static PomodoroSettings softBlock() {
        PomodoroSettings s;
        s.isSoftBlocklistEnabled = true;
        return s;
    }
    void chooseLane() {
        auto& presets = FocusPresetStore::shared();
        presets.beginFocus(presets.presets.get().front(), "Write");
    }
    bool hasLane() { return FocusPresetStore::shared().hasActiveFocusContext(); }
    FocusSessionCoordinator& coordinator() { return FocusSessionCoordinator::shared(); }

    // Runs the current Pomodoro phase to its end: the first tick comes a second after the start, and the
    // tick that finds no time left completes the phase.
    void finishPhase() { world.advance(static_cast<double>(timer().timeRemaining.get()) + 1); }

    std::int64_t habitCount(Date day) {
        auto& counts = HabitStore::shared().sessionCounts.get();
        auto it = counts.find(HabitStore::key(day));
        return it == counts.end() ? 0 : it->second;
    }
    std::int64_t habitTotal() {
        std::int64_t n = 0;
        for (auto& [day, count] : HabitStore::shared().sessionCounts.get()) n += count;
        return n;
    }
    Text lastNotification() {
        return notifier->posted.empty() ? Text{} : Text{notifier->posted.back().title, notifier->posted.back().body};
    }

    // A relaunch `seconds` later: every object of the old process is gone, the preferences stay.
    void relaunch(double seconds) {
        std::vector<std::pair<std::string, PreferenceValue>> kept;
        for (auto& key : prefs().keys()) kept.emplace_back(key, *prefs().object(key));
        saveWatch.cancel();
        SharedInstances::reset();
        world.advance(seconds);
        for (auto& [key, value] : kept) prefs().set(key, value);
        installFakes();
    }

    FakeSystemSound* sound = nullptr;
    FakeNotifier* notifier = nullptr;
    RecordingBlockingCoordinator* blocking = nullptr;
    RecordingScheduleService* schedule = nullptr;
    std::vector<Date> saves;  // the moments of each saveState()
    Subscription saveWatch;
};

}  // namespace morvane::test

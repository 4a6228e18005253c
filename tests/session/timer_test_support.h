#pragma once

// The session engine on the virtual clock, with its outside world recorded: sounds, notifications and the
// events it publishes for the libraries above it.

#include "session/timer_service.h"

#include "fakes/fake_notifier.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "session/focus_session_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// A notification's title and body.
using Text = std::pair<std::string, std::string>;

// The engine's events in the order they came: "changed" (a scheduled block changed, where the blocking is
// synced), "boundary", "stopped", "pass" and "focus", with the moment of each focus session to count.
class EngineEvents {
public:
    EngineEvents() {
        auto& events = TimerService::events();
        auto record = [this](const char* name) { return [this, name] { log.push_back(name); }; };
        subscriptions_.push_back(events.scheduledBlockChanged.subscribe(record("changed")));
        subscriptions_.push_back(events.scheduledBlockReachedBoundary.subscribe(record("boundary")));
        subscriptions_.push_back(events.scheduledBlockStoppedByUser.subscribe(record("stopped")));
        subscriptions_.push_back(events.emergencyPassUsed.subscribe(record("pass")));
        subscriptions_.push_back(events.focusCompleted.subscribe([this](Date at) {
            log.push_back("focus");
            focusCompleted.push_back(at);
        }));
    }
    long count(const std::string& name) const { return std::ranges::count(log, name); }
    // Where the blocking coordinator brings the blocking up to date.
    long syncs() const { return count("changed"); }

    std::vector<std::string> log;
    std::vector<Date> focusCompleted;

private:
    std::vector<Subscription> subscriptions_;
};

class TimerTest : public WorldTest {
public:
    TimerTest() { installFakes(); }

    void installFakes() {
        sound = &FakeSystemSound::install();
        notifier = &FakeNotifier::install();
        events = std::make_unique<EngineEvents>();
        saves.clear();
        saveWatch = Preferences::standard().didChange().subscribe([this](const std::string& key) {
            if (key == TimerService::Keys::savedAt) saves.push_back(RunLoop::main().now());
        });
    }

    // Another case in the same test: every object gone, the clock where it is, and no record a held session
    // of the case before kept beside the preferences.
    void freshStart() {
        saveWatch.cancel();
        SharedInstances::reset();
        std::filesystem::remove_all(world.home() / "State");
        std::filesystem::remove_all(world.home() / "Library" / "Application Support");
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

    // The focus sessions the engine gave the habit log to count.
    long habitTotal() const { return events->count("focus"); }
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

    // A Quit `seconds` before the next launch: every object of the old process ends in order, and what it
    // writes as it ends is kept with the rest of the preferences.
    void quitAndRelaunch(double seconds) {
        std::map<std::string, std::optional<PreferenceValue>> kept;
        for (auto& key : prefs().keys()) kept[key] = prefs().object(key);
        saveWatch.cancel();
        Preferences* old = &prefs();
        Subscription writes = old->didChange().subscribe([&kept, old](const std::string& key) { kept[key] = old->object(key); });
        SharedInstances::reset();
        writes.cancel();
        world.advance(seconds);
        for (auto& [key, value] : kept)
            if (value) prefs().set(key, *value);
        installFakes();
    }

    FakeSystemSound* sound = nullptr;
    FakeNotifier* notifier = nullptr;
    std::unique_ptr<EngineEvents> events;
    std::vector<Date> saves;  // the moments of each saveState()
    Subscription saveWatch;
};

}  // namespace morvane::test

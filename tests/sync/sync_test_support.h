#pragma once

// The sync hub on the virtual clock with the real session engine, Soft Block lists, schedule engine and
// blocking coordinator (on the desktop fakes); the lines are recorded, and documents from another device
// are handed to the hub as a line would.

#include "enforcement/blocking_coordinator.h"
#include "fakes/fake_desktop.h"
#include "fakes/fake_notifier.h"
#include "fakes/fake_process_runner.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/blocklist_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "schedule/engine/schedule_agent.h"
#include "schedule/engine/schedule_service.h"
#include "schedule/engine/schedule_sync_planner.h"
#include "session/timer_service.h"
#include "sync/sync_bridge.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace morvane::test {

// A line that records what the hub tells it.
class RecordingLine : public SyncTransport {
public:
    explicit RecordingLine(Hooks hooks) : hooks(std::move(hooks)) {}
    void start() override { ++starts; }
    void changed(bool session, bool rules) override {
        sessionNotices += session;
        rulesNotices += rules;
    }
    void refresh(const std::string& reason) override { refreshes.push_back(reason); }

    Hooks hooks;
    int starts = 0;
    int sessionNotices = 0;
    int rulesNotices = 0;
    std::vector<std::string> refreshes;
};

class CountingCoordinator : public BlockingCoordinator {
public:
    void sync() override {
        ++syncs;
        BlockingCoordinator::sync();
    }
    int syncs = 0;
};

class QuietAgent : public ScheduleAgent {
public:
    void install(Files) override {}
    void remove() override {}
};

class SyncHubTest : public WorldTest {
protected:
    static constexpr const char* otherDevice = "phone-7";

    SyncHubTest() { installFakes(); }

    void installFakes() {
        FakeSystemSound::install();
        FakeNotifier::install();
        FakeProcessRunner::install();
        FakeWorkspace::install();
        FakeWindowServer::install();
        FakeAccessibilityWatcher::install();
        FakeBrowserScripting::install();
        SharedInstances::install<ScheduleAgent>(std::make_unique<QuietAgent>());
        coordinator = &SharedInstances::install<BlockingCoordinator>(std::make_unique<CountingCoordinator>());
        line = nullptr;
    }

    // The hub made and started as the application starts it.
    SyncBridge& startHub() {
        SyncBridge& hub = SyncBridge::shared();
        hub.start({.timer = &timer(),
                   .blocklists = &BlocklistStore::shared(),
                   .planner = std::make_unique<ScheduleSyncPlanner>(ScheduleService::shared()),
                   .enforce = [] { BlockingCoordinator::shared().sync(); },
                   .transports = {[this](const SyncTransport::Hooks& hooks) {
                       auto made = std::make_unique<RecordingLine>(hooks);
                       line = made.get();
                       return made;
                   }},
                   .applicationActive = &active});
        return hub;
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

    TimerService& timer() { return TimerService::shared(); }
    SyncBridge& hub() { return SyncBridge::shared(); }
    ScheduleService& schedule() { return ScheduleService::shared(); }
    BlocklistStore& blocklists() { return BlocklistStore::shared(); }
    Preferences& prefs() { return Preferences::standard(); }
    Date now() { return world.loop().now(); }

    // A document another device made: its session and rules parts stamped `at` by that device.
    SyncDocument fromOther(std::optional<SharedSession> session, Date at) {
        SyncDocument doc = hub().document();
        doc.setSession(std::move(session), at, otherDevice);
        return doc;
    }
    SyncDocument rulesFromOther(SharedRules rules, Date at) {
        SyncDocument doc = hub().document();
        doc.setRules(std::move(rules), at, otherDevice);
        return doc;
    }
    // A Pomodoro session of the default lengths that started `ago` seconds before now and runs.
    SharedSession runningPomodoro(double ago) {
        return SharedSession(SharedSession::Plan::pomodoro(1500, 300, 900, 4), now() - ago, std::nullopt, false, false,
                             std::nullopt, std::nullopt, std::nullopt);
    }

    Signal<bool> active;
    CountingCoordinator* coordinator = nullptr;
    RecordingLine* line = nullptr;
};

}  // namespace morvane::test

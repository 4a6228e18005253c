/*
 * Replaces the shared TimerService with a subclass that tallies control calls by name and then
 * runs the real engine, so a test can check both how often a click arrived and what it changed.
 * The fixture installs it on construction and keeps a plain pointer to it. A test that resets the
 * shared state must call installCounting() again before it uses engine().
 */
#pragma once

// The screens against the real session engine on the virtual clock, with a way to count the engine calls
// that a click makes.

#include "session/timer_test_support.h"

#include "model/focus_preset_store.h"
#include "platform/shared_instances.h"
#include "session/timer_service.h"

#include <map>
#include <memory>
#include <string>

namespace morvane::test {

// Counts each call the controls can make, then lets the engine do it.
class CountingTimerService : public TimerService {
public:
    // Keyed by method name. The overrides are virtual, so a plain call the engine makes to one of
    // them from inside is tallied too.
    std::map<std::string, int> calls;
    void toggleTimer() override { ++calls["toggleTimer"]; TimerService::toggleTimer(); }
    void start(bool skipFocusGate) override {
        // The two kinds of start have separate keys, so a test can tell whether the focus gate was
        // skipped.
        ++calls[skipFocusGate ? "start(true)" : "start(false)"];
        TimerService::start(skipFocusGate);
    }
    void reset() override { ++calls["reset"]; TimerService::reset(); }
    void skipSession() override { ++calls["skipSession"]; TimerService::skipSession(); }
    void useEmergencyPass() override { ++calls["useEmergencyPass"]; TimerService::useEmergencyPass(); }
    void toggleStopwatch() override { ++calls["toggleStopwatch"]; TimerService::toggleStopwatch(); }
    void resetStopwatch() override { ++calls["resetStopwatch"]; TimerService::resetStopwatch(); }
    void toggleCountdown() override { ++calls["toggleCountdown"]; TimerService::toggleCountdown(); }
    void resetCountdown() override { ++calls["resetCountdown"]; TimerService::resetCountdown(); }
    void setCountdownDuration(std::int64_t seconds) override {
        ++calls["setCountdownDuration"];
        TimerService::setCountdownDuration(seconds);
    }
    int total() const {
        int n = 0;
        for (auto& [name, count] : calls) n += count;
        return n;
    }
};

class ScreensTest : public TimerTest {
public:
    ScreensTest() { installCounting(); }
    void installCounting() {
        counting = &SharedInstances::install<TimerService>(std::make_unique<CountingTimerService>());
    }
    CountingTimerService& engine() { return *counting; }
    FocusPresetStore& presets() { return FocusPresetStore::shared(); }
    void useHardcore(bool on) {
        // Changes one field on a copy and writes the whole value back, which leaves the other
        // settings as they were.
        PomodoroSettings s = engine().settings;
        s.isHardcore = on;
        engine().settings = s;
    }

    CountingTimerService* counting = nullptr;
};

}  // namespace morvane::test

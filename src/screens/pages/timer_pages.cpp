// The timer screens for the snapshot tool: the timer page in each of its faces (focus running with a lane,
// a break, the stopwatch, the countdown being set, a hardcore phase) at the main window's page size, and
// the immersion view on a laptop display with its controls shown. Each page has an engine of its own, put
// in its state without running it, so the pages do not depend on each other or on the clock.

#include "enforcement/blocking_coordinator.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/ui/animation.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "screens/immersion/immersion_views.h"
#include "screens/timer/pomodoro_view.h"
#include "session/timer_service.h"

#include <functional>
#include <memory>
#include <vector>

namespace morvane {
namespace {

using namespace ui;

// The timer page's size inside the main window at its first size (1100 × 720, less the sidebar and its rule).
constexpr Size kTimerPage{879, 720};

// Drawing a session must not block anything on the machine that draws it.
struct InertCoordinator : BlockingCoordinator {
    void sync() override {}
    void stopAll() override {}
};

// One lane, chosen with a task, for every page.
FocusPresetStore& timerLanes() {
    static FocusPresetStore* store = [] {
        SharedInstances::install<BlockingCoordinator>(std::make_unique<InertCoordinator>());
        auto* s = new FocusPresetStore();  // kept for the life of the tool
        FocusPreset lane = s->presets.get().front();
        lane.name = "Deep Work";
        s->updatePreset(lane);
        s->beginFocus(s->presets.get().front(), "Write the quarterly report");
        // What this store saved stays out of the pages of the application's own store.
        Preferences::standard().remove(FocusPresetStore::presetsKey);
        Preferences::standard().remove(FocusPresetStore::activeContextKey);
        return s;
    }();
    return *store;
}

// An engine of its own for a page, in the state `setUp` gives it. It starts from nothing saved, so what an
// earlier page's engine saved does not leak into it. The tool draws one page at a time and lets go of a
// page before it builds the next, so the engine of the page before is released here.
TimerService& engine(const std::function<void(TimerService&)>& setUp) {
    static auto* current = new std::unique_ptr<TimerService>();  // kept for the life of the tool
    current->reset();
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);
    *current = std::make_unique<TimerService>();
    setUp(**current);
    return **current;
}

// A page with its own engine.
View timerPage(Environment& env, const std::function<void(TimerService&)>& setUp) {
    TimerService* timer = &engine(setUp);
    env.provide(*timer);
    env.provide(timerLanes());
    env.provide(BlocklistStore::shared());
    return PomodoroView{};
}

void runningFocus(TimerService& t) {
    t.currentSessionType = SessionType::focus;
    t.timeRemaining = 17 * 60 + 42;
    t.focusSessionsInBlock = 1;
    t.isSessionActive = true;
    t.isRunning = true;
}

const SnapshotPage focusPage("screens.timer.focus", kTimerPage, [](Environment& env) { return timerPage(env, runningFocus); });

const SnapshotPage breakPage("screens.timer.break", kTimerPage, [](Environment& env) {
    return timerPage(env, [](TimerService& t) {
        t.currentSessionType = SessionType::shortBreak;
        t.timeRemaining = 3 * 60 + 12;
        t.focusSessionsInBlock = 2;
        t.isSessionActive = true;
        t.isRunning = true;
    });
});

// A lane whose name is longer than the top bar's side: cut short before the mode toggle.
const SnapshotPage longLanePage("screens.timer.long-lane-name", kPage, [](Environment& env) {
    static FocusPresetStore* store = [] {
        lanes();  // the inert blocking coordinator
        auto* s = new FocusPresetStore();  // kept for the life of the tool
        FocusPreset lane = s->presets.get().front();
        lane.name = "Deep work on the quarterly report for the board, with every appendix";
        s->updatePreset(lane);
        s->beginFocus(s->presets.get().front(), "Write the quarterly report");
        Preferences::standard().remove(FocusPresetStore::presetsKey);
        Preferences::standard().remove(FocusPresetStore::activeContextKey);
        return s;
    }();
    View page = timerPage(env, runningFocus);
    env.provide(*store);
    return page;
});

// A focus session ending in a short break as the page appears: with --at, the orb part way from violet to
// teal.
const SnapshotPage focusToBreakPage(
    "screens.timer.focus-to-break", kTimerPage, [](Environment& env) { return timerPage(env, runningFocus); },
    [](Harness& h) {
        h.root();
        auto& timer = h.environment().get<TimerService>();
        timer.currentSessionType = SessionType::shortBreak;
        timer.timeRemaining = 5 * 60;
        timer.focusSessionsInBlock = 2;
    });

const SnapshotPage stopwatchPage("screens.timer.stopwatch", kTimerPage, [](Environment& env) {
    return timerPage(env, [](TimerService& t) {
        t.isStopwatchMode = true;
        t.stopwatchElapsed = 3725;
        t.stopwatchRunning = true;
        t.isSessionActive = true;
    });
});

// The minutes being typed: the field is lit and shows what was typed.
const SnapshotPage countdownPage(
    "screens.timer.countdown-editing", kTimerPage,
    [](Environment& env) {
        return timerPage(env, [](TimerService& t) {
            t.isStopwatchMode = true;
            t.isChronoCountdownMode = true;
        });
    },
    [](Harness& h) {
        h.settle();
        h.click(*h.findAll("TextField").at(1));
        h.key("a", Modifier::control);
        h.type("45");
    });

const SnapshotPage hardcorePage("screens.timer.hardcore", kTimerPage, [](Environment& env) {
    return timerPage(env, [](TimerService& t) {
        PomodoroSettings s = t.settings;
        s.isHardcore = true;
        t.settings = s;
        runningFocus(t);
    });
});

// The controls shown, as the pointer has just moved.
const SnapshotPage immersionPage(
    "screens.immersion", {1440, 900},
    [](Environment& env) {
        env.provide(engine(runningFocus));
        env.provide(timerLanes());
        return View(ImmersionView{});
    },
    [](Harness& h) {
        withoutAnimation([&] {
            h.root();
            h.settle();
            h.hover(Point{720, 450});
            h.settle();
        });
    });

}  // namespace
}  // namespace morvane

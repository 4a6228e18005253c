// One step of a block drag on the Schedule page's week calendar, on one core without a GPU, at the main
// window's first size (1100 x 720), goal 4 ms of main-thread work: the pointer moves, the page is rebuilt
// and laid out with the dragged block in its new place, and what changed is painted. The week shows 200
// occurrences (40 weekly missions, Monday to Friday).

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/node.h"
#include "platform/ui/private/core.h"
#include "schedule/calendar/schedule_view.h"
#include "schedule/engine/schedule_agent.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Size kWindow{1100, 720};

struct QuietPageAgent : ScheduleAgent {
    void install(Files) override {}
    void remove() override {}
};

void BM_CalendarDragStep(benchmark::State& state) {
    const Calendar cal = Calendar::inTimeZone("UTC");
    Calendar::setDefaultTimeZone("UTC");
    const Date monday = cal.date(2026, 3, 2);
    RunLoop::installVirtual(cal.date(2026, 3, 2, 9, 0));
    SharedInstances::reset();
    for (const char* key : TimerService::Keys::all) Preferences::standard().remove(key);
    SharedInstances::install<ScheduleAgent>(std::make_unique<QuietPageAgent>());
    auto& service = ScheduleService::shared();
    std::vector<ScheduleEntry> missions;
    for (int i = 0; i < 40; ++i)
        missions.push_back(ScheduleEntry({.label = "Mission " + std::to_string(i),
                                          .startMinutes = 360 + i * 24,
                                          .endMinutes = 390 + i * 24,
                                          .protectionMode = ScheduleProtectionMode::soft}));
    service.entries = missions;
    {
        Harness h(View(ScheduleView{}), kWindow);
        h.environment().provide(service);
        h.environment().provide(TimerService::shared());
        h.environment().provide(FocusPresetStore::shared());
        h.environment().provide(BlocklistStore::shared());
        h.root();
        h.settle();
        auto image = h.image(1);
        // Mission 8 (09:12 to 09:42) on Monday, its column found from the day area.
        const Node& area = h.byId("day-" + std::to_string(std::int64_t(monday.sinceReference())));
        const Point c = h.center(area);
        const Point grab{c.x, c.y - area.frame().height / 2 + (9 * 60 + 25) / 60.0 * 64};
        h.pointerDown(grab);
        h.pointerMove({grab.x, grab.y + 10});
        const int calendarRuns = h.bodyRuns("ScheduleWeekCalendar"), blockRuns = h.bodyRuns("ScheduleCalendarBlockView");
        int step = 0;
        for (auto _ : state) {
            h.pointerMove({grab.x + (step % 7) * 12, grab.y + 20 + (step % 5) * 9});
            h.repaintDamage(*image);
            ++step;
        }
        // Only the dragged block's body runs again at each step.
        state.counters["calendarRuns"] = benchmark::Counter(h.bodyRuns("ScheduleWeekCalendar") - calendarRuns, benchmark::Counter::kAvgIterations);
        state.counters["blockRuns"] = benchmark::Counter(h.bodyRuns("ScheduleCalendarBlockView") - blockRuns, benchmark::Counter::kAvgIterations);
        h.pointerUp(grab);
    }
    SharedInstances::reset();
}
BENCHMARK(BM_CalendarDragStep)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

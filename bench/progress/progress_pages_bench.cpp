// The progress pages on one core without a GPU, at 1000 x 720:
// - the Habit page with ten years of counts, every day complete under both goals it alternates between:
//   one rebuild, layout and full paint, with the year's 365 completeness checks and the streak walked back
//   through all ten years each time, goal 8 ms;
// - one step of a drag over a checklist of 50 rows: the pointer moves onto the next row, the target search,
//   the store's move and save, the re-layout and the repaint of what changed, goal 4 ms.
#include "platform/calendar.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/paint.h"
#include "progress/habit/habit_store.h"
#include "progress/tasks/daily_tasks_store.h"
#include "progress/views/daily_tasks_view.h"
#include "progress/views/habit_view.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <cmath>
#include <vector>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Size kPane{1000, 720};

struct ShownPage {
    ui::detail::ViewHost host;
    QImage image{int(kPane.width), int(kPane.height), QImage::Format_ARGB32_Premultiplied};
    explicit ShownPage(View page) {
        host.setSize(kPane);
        host.setRoot(std::move(page));
        frame();
    }
    ~ShownPage() { host.setRoot(View()); }
    // The window's next frame: render when something changed, then paint what it damaged as the window
    // does, the whole pixels of the damaged rectangles joined into one region and painted together.
    void frame() {
        RunLoop::main().runPending();
        if (host.needsRender()) host.render();
        QRegion region;
        for (const Rect& r : host.lastDamage()) {
            const int x0 = int(std::floor(r.x)), y0 = int(std::floor(r.y));
            region += QRect(x0, y0, int(std::ceil(r.maxX())) - x0, int(std::ceil(r.maxY())) - y0);
        }
        std::vector<Rect> areas;
        for (const QRect& r : region) areas.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
        QPainter p(&image);
        p.setClipRegion(region);
        host.paint(p, areas, 1, Color::black());
    }
};

void BM_HabitPageTenYears(benchmark::State& state) {
    RunLoop::installVirtual(Date(800000000));
    Preferences::useMemoryStorage(true);
    auto& store = SharedInstances::install<HabitStore>(std::make_unique<HabitStore>());
    const Calendar calendar = Calendar::current();
    const Date today = RunLoop::main().now();
    std::map<std::string, std::int64_t> counts;
    for (int d = 0; d < 3650; ++d) counts[HabitStore::key(calendar.addingDays(today, -d))] = 5;
    store.sessionCounts = counts;
    store.dailyGoal = 4;
    ShownPage page{HabitView{}};
    bool raised = false;
    for (auto _ : state) {
        raised = !raised;
        store.dailyGoal = raised ? 5 : 4;  // re-colours every square: the whole page is rebuilt and repainted
        page.frame();
    }
}
BENCHMARK(BM_HabitPageTenYears)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_DragStepOverFiftyRows(benchmark::State& state) {
    RunLoop::installVirtual(Date(800000000));
    Preferences::useMemoryStorage(true);
    auto& store = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
    const Date today = RunLoop::main().now();
    for (int i = 0; i < 50; ++i) store.addTask("Task " + std::to_string(i), 1 + i % 3, DailyTaskRecurrence::daily, today);
    ShownPage page{DailyTasksView{}};
    // The first rows of the list (y of their centres in the window): rows are 60 or 72 pt with 8 pt gaps.
    const double x = 300, top = 270;
    page.host.pointerPressed({x, top + 30});
    page.host.pointerMoved({x, top + 40});
    page.frame();
    // Back and forth between the second and third rows: every step crosses onto another row.
    const double ys[] = {top + 110, top + 190};
    int step = 0;
    for (auto _ : state) {
        page.host.pointerMoved({x, ys[step++ % 2]});
        page.frame();
        state.PauseTiming();
        RunLoop::main().advance(0.2);  // the rows' slide settles between steps
        page.frame();
        state.ResumeTiming();
    }
    page.host.pointerReleased({x, ys[0]});
    state.counters["moves"] = static_cast<double>(step);
}
BENCHMARK(BM_DragStepOverFiftyRows)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

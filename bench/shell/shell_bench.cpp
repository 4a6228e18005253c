// The main window on one core without a GPU:
// - switching between two pages from the sidebar (Protection with the Soft Block editor, and Settings):
//   the re-render, layout and a full paint at 1100 x 720, goal 8 ms;
// - the same with 500 apps listed (the Soft Block list builds only the rows in view);
// - the first switch to Settings in a new window that opened on Protection: the page built, laid out and
//   painted for the first time (the process's own caches kept, as after the first window of a session);
// - the Protection page with 500 apps and 500 sites listed, scrolled through the Apps list at 60 steps a second
//   (20 points a step, to the end and back): the wheel, the rows that come into view built, layout and the
//   repaint of what changed, goal 4 ms.

#include "enforcement/app_blocker.h"
#include "enforcement/blocking_coordinator.h"
#include "model/blocklist_store.h"
#include "model/module_store.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/private/core.h"
#include "platform/ui/private/paint.h"
#include "session/timer_service.h"
#include "shell/content_view.h"
#include "shell/main_window.h"
#include "shell/sidebar_model.h"

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include <cstdlib>
#include <memory>

using namespace morvane;
using namespace morvane::ui;

namespace {

constexpr Size kWindow = MainWindow::idealSize;

// Nothing is blocked on the machine that measures.
struct InertCoordinator : BlockingCoordinator {
    void sync() override {}
    void stopAll() override {}
};
struct InertAppBlocker : AppBlockerService {
    void stopBlocking() override {}
    void preloadInstalledApps() override {}
};

// The window's content in a host without a window, shown once, with a few apps and sites listed.
struct ShownWindow {
    std::unique_ptr<MainWindowContent> content;
    ui::detail::ViewHost host;
    QImage image{int(kWindow.width), int(kWindow.height), QImage::Format_ARGB32_Premultiplied};

    // Shows Protection, then Settings unless `showSettings` is false.
    explicit ShownWindow(int apps, int sites = 2, bool showSettings = true) {
        SharedInstances::install<BlockingCoordinator>(std::make_unique<InertCoordinator>());
        SharedInstances::install<AppBlockerService>(std::make_unique<InertAppBlocker>());
        auto& store = BlocklistStore::shared();
        std::vector<BlockedApp> listed;
        for (int i = 0; i < apps; ++i)
            listed.push_back(BlockedApp{.name = "App " + std::to_string(i), .bundleID = "app" + std::to_string(i) + ".desktop"});
        store.blockedApps = listed;
        std::vector<BlockedSite> sitesListed;
        for (int i = 0; i < sites; ++i) sitesListed.push_back(BlockedSite{.domain = "site" + std::to_string(i) + ".example"});
        store.blockedSites = sitesListed;
        PomodoroSettings settings;
        settings.isSoftBlocklistEnabled = true;
        TimerService::shared().settings = settings;
        content = std::make_unique<MainWindowContent>();
        host.setSize(kWindow);
        host.environment().provide(*content);
        host.setRoot(ContentView{});
        show(FocusPane::protection);
        if (showSettings) show(AppTab::settings);
    }
    ~ShownWindow() { host.setRoot(View()); }

    // What a press in the sidebar does, then the window's next frame.
    void show(SidebarTarget target) {
        NavigationSelection s = content->selection.get();
        press(s, target, content->navigation.get());
        content->selection = s;
        RunLoop::main().advance(0);
        host.render();
        QPainter p(&image);
        host.paint(p, {0, 0, kWindow.width, kWindow.height}, 1, Color::black());
    }
    // As the window does: render on the loop's next turn, then paint each damaged rectangle.
    void paintDamage() {
        RunLoop::main().runPending();
        if (host.needsRender()) host.render();
        QPainter p(&image);
        for (const Rect& r : host.lastDamage()) {
            p.setClipRect(ui::detail::toQRect(r));
            host.paint(p, r, 1, Color::black());
        }
    }
};

void BM_SwitchPages(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    ShownWindow window(static_cast<int>(state.range(0)));
    bool protection = false;
    for (auto _ : state) {
        protection = !protection;
        if (protection) window.show(FocusPane::protection);
        else window.show(AppTab::settings);
    }
}
BENCHMARK(BM_SwitchPages)->Arg(3)->Arg(500)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_SwitchPagesCold(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    { ShownWindow warmUp(3); }
    for (auto _ : state) {
        state.PauseTiming();
        auto window = std::make_unique<ShownWindow>(3, 2, false);
        state.ResumeTiming();
        window->show(AppTab::settings);
        state.PauseTiming();
        window.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SwitchPagesCold)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// 1,200 points a second at 60 steps a second over the page's list of apps, to the end and back.
void BM_ScrollSoftBlockEditor(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    ShownWindow window(500, 500);
    window.show(FocusPane::protection);
    const Point at{kWindow.width - 300, kWindow.height / 2};
    ScrollEvent wheel;
    wheel.deltaY = -20;  // the content moves up: the page scrolls down
    wheel.precise = true;
    for (auto _ : state) {
        window.host.scrollWheel(at, wheel);
        if (!window.host.needsRender()) {
            wheel.deltaY = -wheel.deltaY;  // at an end
            window.host.scrollWheel(at, wheel);
            if (!window.host.needsRender()) state.SkipWithError("the wheel scrolls nothing there");
        }
        window.paintDamage();
    }
    state.counters["apps"] = 500;
}
BENCHMARK(BM_ScrollSoftBlockEditor)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

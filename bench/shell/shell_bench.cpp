// The main window on one core without a GPU:
// - switching between two pages from the sidebar (Protection with the Soft Block editor, and Settings):
//   the re-render, layout and a full paint at 1100 x 720, goal 8 ms;
// - the same for the Protection page alone with 500 apps listed, for reference.

#include "enforcement/app_blocker.h"
#include "enforcement/blocking_coordinator.h"
#include "model/blocklist_store.h"
#include "model/module_store.h"
#include "platform/preferences.h"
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

    explicit ShownWindow(int apps) {
        SharedInstances::install<BlockingCoordinator>(std::make_unique<InertCoordinator>());
        SharedInstances::install<AppBlockerService>(std::make_unique<InertAppBlocker>());
        auto& store = BlocklistStore::shared();
        std::vector<BlockedApp> listed;
        for (int i = 0; i < apps; ++i)
            listed.push_back(BlockedApp{.name = "App " + std::to_string(i), .bundleID = "app" + std::to_string(i) + ".desktop"});
        store.blockedApps = listed;
        store.blockedSites = {BlockedSite{.domain = "youtube.com"}, BlockedSite{.domain = "reddit.com"}};
        PomodoroSettings settings;
        settings.isSoftBlocklistEnabled = true;
        TimerService::shared().settings = settings;
        content = std::make_unique<MainWindowContent>();
        host.setSize(kWindow);
        host.environment().provide(*content);
        host.setRoot(ContentView{});
        show(FocusPane::protection);
        show(AppTab::settings);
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

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    Preferences::useMemoryStorage(true);
    ui::detail::ensureApplication();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

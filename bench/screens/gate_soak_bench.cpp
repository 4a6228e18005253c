// The focus gate's cost on the offscreen platform at 1920 × 1080 (the drawing, without the X server's share),
// beside a plain Qt window of the screen's size measured the same way in the same run:
// - memory over rounds of the gate and immersion: each round raises the gate (Vesk mode without a lane),
//   lets it wait five seconds of frames (its rings ripple, its dust moves), takes it down, then opens
//   immersion for five seconds of frames and closes it, on the virtual clock. Resident memory is printed
//   after each round beside the same rounds of a plain window shown, painted as long and closed; what
//   counts is the growth from the first round to the last, goal none;
// - CPU while the gate waits for a lane, on the real clock, with the dust moving (performance mode off),
//   goal at most 15 % of one core.
//   gate_soak_bench [--rounds N] [--seconds S]
// Other arguments (those scripts/bench hands every benchmark) are ignored.

#include "design/orb/neon_motion.h"
#include "enforcement/inert_enforcement.h"
#include "model/focus_preset_store.h"
#include "platform/preferences.h"
#include "platform/qt/qt_run_loop.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "screens/gate/focus_windows.h"
#include "screens/immersion/immersion_presenter.h"
#include "screens/immersion/immersion_views.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

using namespace morvane;

namespace {

double residentMegabytes() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return double(resident) * double(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Five seconds of frames at sixty a second, painted as the windows ask.
void runFrames() {
    for (int i = 0; i < 5 * 60; ++i) {
        RunLoop::main().advance(1.0 / 60);
        QCoreApplication::processEvents();
    }
}

double cpuSeconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    auto s = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return s(ru.ru_utime) + s(ru.ru_stime);
}

// Runs the Qt event loop for `seconds` of real time.
void runFor(double seconds) {
    QTimer::singleShot(int(seconds * 1000), QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
    QCoreApplication::exec();
}

// Percent of one core over `seconds`, once two seconds have settled what opening costs.
double cpuPercentWhile(double seconds) {
    runFor(2);
    const double before = cpuSeconds();
    runFor(seconds);
    return (cpuSeconds() - before) / seconds * 100;
}

double plainCpu(double seconds) {
    QWidget window;
    window.resize(1920, 1080);
    window.show();
    return cpuPercentWhile(seconds);
}

double waitingGateCpu(double seconds) {
    SharedInstances::reset();
    attachRunLoopToQt(RunLoop::installReal());
    installInertEnforcement();
    Preferences::standard().set(NeonMotionGate::performanceModeKey, false);
    FocusWindows windows(FocusSessionCoordinator::shared());
    TimerService::shared().toggleTimer();  // Vesk mode without a lane: the gate
    if (!FocusSessionCoordinator::shared().isGateShowing()) {
        std::fprintf(stderr, "the gate did not show\n");
        std::exit(1);
    }
    const double percent = cpuPercentWhile(seconds);
    FocusSessionCoordinator::shared().dismissFocusSelection();
    TimerService::shared().reset();
    return percent;
}

std::vector<double> plainRounds(int rounds) {
    std::vector<double> out;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < 2; ++i) {  // as many windows as a round of the application opens
            QWidget window;
            window.resize(1920, 1080);
            window.show();
            for (int f = 0; f < 5 * 60; ++f) {
                window.update();
                QCoreApplication::processEvents();
            }
        }
        QCoreApplication::processEvents();
        out.push_back(residentMegabytes());
    }
    return out;
}

std::vector<double> gateRounds(int rounds) {
    Preferences::useMemoryStorage(true);
    RunLoop::installVirtual(Date(0));
    SharedInstances::reset();
    installInertEnforcement();
    ImmersionWindow::install();
    std::vector<double> out;
    {
        FocusWindows windows(FocusSessionCoordinator::shared());
        TimerService& engine = TimerService::shared();
        FocusSessionCoordinator& coordinator = FocusSessionCoordinator::shared();
        ImmersionPresenter& immersion = ImmersionPresenter::shared();
        for (int round = 0; round < rounds; ++round) {
            engine.toggleTimer();  // Vesk mode without a lane: the gate
            if (!coordinator.isGateShowing()) {
                std::fprintf(stderr, "the gate did not show\n");
                std::exit(1);
            }
            runFrames();
            coordinator.dismissFocusSelection();
            engine.reset();
            runFrames();

            immersion.show();
            if (!immersion.isShowing()) {
                std::fprintf(stderr, "immersion did not show\n");
                std::exit(1);
            }
            runFrames();
            immersion.windowWillClose();
            runFrames();
            out.push_back(residentMegabytes());
        }
    }
    SharedInstances::reset();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 10;
    double seconds = 20;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(2, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1.0, std::atof(argv[++i]));
    }
    // One offscreen screen of 1920 × 1080, described in a file the platform reads at start.
    char config[] = "/tmp/morvane-gate-soak-XXXXXX";
    const int fd = ::mkstemp(config);
    if (fd < 0) return 1;
    const char screen[] = R"({"screens": [{"name": "soak", "x": 0, "y": 0, "width": 1920, "height": 1080,
                               "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})";
    const bool written = ::write(fd, screen, sizeof screen - 1) == ssize_t(sizeof screen - 1);
    ::close(fd);
    if (!written) return 1;
    const std::string platform = std::string("offscreen:configfile=") + config;
    ::setenv("QT_QPA_PLATFORM", platform.c_str(), 1);
    QApplication app(argc, argv);
    ::unlink(config);

    const std::vector<double> plain = plainRounds(rounds);
    const std::vector<double> gate = gateRounds(rounds);
    std::printf("Resident memory after each round of the gate and immersion, beside a plain Qt window (MB)\n");
    std::printf("%6s %10s %10s\n", "round", "morvane", "plain");
    for (int i = 0; i < rounds; ++i) std::printf("%6d %10.1f %10.1f\n", i + 1, gate[std::size_t(i)], plain[std::size_t(i)]);
    const double growth = gate.back() - gate.front(), plainGrowth = plain.back() - plain.front();
    std::printf("growth from round 1 to round %d: %.1f MB (plain Qt window: %.1f MB)  (goal: none)\n", rounds, growth,
                plainGrowth);
    std::fflush(stdout);

    // On the real clock from here on.
    const double gateCpu = waitingGateCpu(seconds);
    const double plainPercent = plainCpu(seconds);
    std::printf("CPU while the gate waits, %.0f s: %.1f %% of one core (plain Qt window: %.1f %%)  (goal: at most 15 %%)\n",
                seconds, gateCpu, plainPercent);
    SharedInstances::reset();
    return 0;
}

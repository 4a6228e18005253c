// The application at rest, from the outside, beside a plain Qt window measured the same way in the same
// run (the machine is shared, so the ratios are what count). On an X server of its own (Xvfb, no window
// manager), each program pinned to one core, the two taking turns:
// - start to the first mapped window, with a warm home;
// - resident and proportional memory at rest, the window shown (active, then in the background) and hidden;
// - idle with the window shown on the Timer page and no session: CPU and wake-ups while the application is
//   active (the dust moves) and while it is in the background;
// - idle hidden (a scheduled launch: the window is never shown), and the services alone without a display.
//   app_bench [--rounds N] [--seconds S] [--core C] [--morvane PROGRAM] [--start-only]
// --start-only measures the start alone, a launch of each program a round, which takes a second a round.
// Other arguments (those scripts/bench hands every benchmark) are ignored.

#include "process_probe.h"
#include "platform/x11/x11_test_support.h"

#include <map>

using namespace morvane::probe;

namespace {

struct Options {
    int rounds = 3;
    double seconds = 30;
    int core = 0;
    bool startOnly = false;
};

struct Program {
    const char* name;
    std::vector<std::string> shown, hidden;
};

// Every figure of both programs, one entry per round.
using Samples = std::map<std::string, std::vector<double>>;

struct Run {
    const Options& options;
    const std::string display;
    const std::string home;
    MapWatcher& watcher;

    std::vector<std::pair<std::string, std::string>> environment(bool withDisplay) const {
        std::vector<std::pair<std::string, std::string>> env{{"MORVANE_HOME", home}};
        if (withDisplay) env.emplace_back("DISPLAY", display);
        else env.emplace_back("QT_QPA_PLATFORM", "offscreen");
        return env;
    }
    std::vector<std::string> unset(bool withDisplay) const {
        std::vector<std::string> names{"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "MORVANE_DEBUG"};
        if (withDisplay) names.push_back("QT_QPA_PLATFORM");
        else names.push_back("DISPLAY");
        return names;
    }
    static void settle(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

    // Starts the program and records when its first window maps; the window, none when none mapped.
    std::optional<xcb_window_t> start(const Program& p, const Launched& app, Samples& out) {
        auto mapped = watcher.waitForMap(app.pid(), 30);
        if (!mapped) {
            std::fprintf(stderr, "%s: no window mapped within 30 s\n", p.name);
            return std::nullopt;
        }
        out["map"].push_back((mapped->first - app.started()) * 1000);
        return mapped->second;
    }

    void shown(const Program& p, Samples& out) {
        Launched app(p.shown, environment(true), unset(true), options.core);
        auto mapped = start(p, app, out);
        if (!mapped) return;
        watcher.parkPointer(1919, 1079);
        watcher.focus(*mapped);
        settle(5);
        const Memory m = memory(app.pid());
        out["rss.shown"].push_back(double(m.rssKb) / 1024);
        out["pss.shown"].push_back(double(m.pssKb) / 1024);
        out["threads"].push_back(threadCount(app.pid()));
        const Idle active = measureIdle(app.pid(), options.seconds);
        out["cpu.active"].push_back(active.cpuPercent());
        out["wake.active"].push_back(active.wakeUpsPerSecond());
        out["wake.active.main"].push_back(active.mainWakeUpsPerSecond());
        watcher.focus(0);
        settle(2);
        const Idle background = measureIdle(app.pid(), options.seconds);
        out["cpu.background"].push_back(background.cpuPercent());
        out["wake.background"].push_back(background.wakeUpsPerSecond());
        out["wake.background.main"].push_back(background.mainWakeUpsPerSecond());
        out["rss.background"].push_back(double(memory(app.pid()).rssKb) / 1024);
    }

    void hidden(const Program& p, Samples& out, bool withDisplay) {
        Launched app(p.hidden, environment(withDisplay), unset(withDisplay), options.core);
        settle(5);
        const std::string key = withDisplay ? "hidden" : "offscreen";
        const Memory m = memory(app.pid());
        out["rss." + key].push_back(double(m.rssKb) / 1024);
        const Idle idle = measureIdle(app.pid(), options.seconds);
        out["ticks." + key].push_back(double(idle.ticks));
        out["wake." + key].push_back(idle.wakeUpsPerSecond());
    }
};

}  // namespace

int main(int argc, char** argv) {
    runOnEveryCore();
    Options options;
    std::string program = MORVANE_EXECUTABLE;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--rounds") == 0) options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--seconds") == 0) options.seconds = std::max(1.0, std::atof(argv[++i]));
        else if (std::strcmp(argv[i], "--core") == 0) options.core = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--morvane") == 0) program = argv[++i];
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--start-only") == 0) options.startOnly = true;
    morvane::test::XvfbServer xvfb;
    if (!xvfb.available()) {
        std::fprintf(stderr, "app_bench needs Xvfb (scripts/deps installs it)\n");
        return 1;
    }
    MapWatcher watcher(xvfb.display());
    if (!watcher.ok()) return 1;

    char pattern[] = "/tmp/morvane-app-bench-XXXXXX";
    const char* home = ::mkdtemp(pattern);
    if (!home) return 1;
    Run run{options, xvfb.display(), home, watcher};

    const Program morvane{"morvane", {program}, {program, "--scheduled-launch"}};
    const Program plain{"plain Qt window", {PLAIN_QT_WINDOW}, {PLAIN_QT_WINDOW, "--hidden"}};

    // A warm home and warm file caches: the first launch writes the launcher entry and the preferences.
    for (const Program* p : {&morvane, &plain}) {
        Launched warm(p->shown, run.environment(true), run.unset(true), options.core);
        watcher.waitForMap(warm.pid(), 30);
        Run::settle(2);
    }

    Samples app, ref;
    for (int round = 0; round < options.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, options.rounds);
        if (options.startOnly) {
            for (auto [p, out] : {std::pair{&morvane, &app}, std::pair{&plain, &ref}}) {
                Launched launched(p->shown, run.environment(true), run.unset(true), options.core);
                run.start(*p, launched, *out);
            }
            continue;
        }
        run.shown(morvane, app);
        run.shown(plain, ref);
        run.hidden(morvane, app, true);
        run.hidden(plain, ref, true);
        run.hidden(morvane, app, false);
        run.hidden(plain, ref, false);
    }
    std::filesystem::remove_all(home);

    auto row = [&](const char* what, const std::string& key, const char* unit, const char* goal = "") {
        printRow(what, median(app[key]), median(ref[key]), unit, goal);
    };
    if (options.startOnly)
        std::printf("Morvane beside a plain Qt window: Release, core %d, medians of %d starts\n", options.core,
                    options.rounds);
    else
        std::printf("Morvane beside a plain Qt window: Release, core %d, medians of %d rounds of %.0f s\n",
                    options.core, options.rounds, options.seconds);
    std::printf("%-58s %10s %10s %8s\n", "", "morvane", "plain", "ratio");
    row("start to the first mapped window", "map", "ms", "  (goal: at most 1.5x)");
    if (options.startOnly) return 0;
    row("resident memory at rest, window shown", "rss.shown", "MB", "  (goal: at most 1.3x)");
    row("proportional memory at rest, window shown", "pss.shown", "MB");
    row("resident memory at rest, shown in the background", "rss.background", "MB");
    row("resident memory at rest, hidden", "rss.hidden", "MB");
    row("threads", "threads", "");
    row("idle, Timer page shown and active: CPU", "cpu.active", "% of a core", "  (goal: at most 2 %)");
    row("  wake-ups a second, all threads", "wake.active", "/s");
    row("  wake-ups a second, main thread", "wake.active.main", "/s");
    row("idle, Timer page shown, in the background: CPU", "cpu.background", "% of a core");
    row("  wake-ups a second, all threads", "wake.background", "/s", "  (goal: none)");
    row("idle, hidden: CPU ticks in the stretch", "ticks.hidden", "ticks");
    row("  wake-ups a second, all threads", "wake.hidden", "/s");
    row("services only, no display: CPU ticks in the stretch", "ticks.offscreen", "ticks", "  (goal: 0)");
    row("  wake-ups a second, all threads", "wake.offscreen", "/s");
    return 0;
}

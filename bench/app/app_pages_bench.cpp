// The application's pages at rest on a real X server, from the outside: each page is brought up in the real
// application on Xvfb with openbox as a user would (clicks through xdotool), and its cost is read from /proc
// over a stretch of time, the application's and the X server's, beside a plain Qt window measured the same
// way in the same run (the machine is shared, so the ratios and the differences are what count). Each
// program is pinned to one core; the X server and the window manager are not.
//   app_pages_bench [--rounds N] [--seconds S] [--core C] [--morvane PROGRAM] [--scenes a,b,...] [--shots DIR]
//                   [--camera LIBRARY]   (the camera stand-in preloaded into the posture scenes)
// The scenes (all by default):
//   static     every module on, no session, the Settings page shown and active   goal: at most 2 % of a core
//   hidden     every module on, no session, a scheduled launch (never shown)     goal: at most 0.5 %
//   timer      the default modules, the Timer page shown and active              goal: at most 2 %
//   immersion  immersion opened from the Timer page, at rest                     goal: at most 2 %
//   sounds     the Sounds page while Rain plays                                  goal: at most 3 % above sounds-other
//   sounds-other  Rain playing, the Settings page shown
//   gate-1920  the focus gate waiting for a lane on a 1920 x 1080 screen          goal: at most 10 %
//   gate-1440  the same on a 1440 x 900 screen                                    goal: at most 10 %
//   lane       a focus phase under a lane (the first lane, chosen at the gate), its HUD shown: at rest, as
//              the Timer page is                                                 goal: at most 2 %
//   lane-minimised  the same with the main window minimised (the HUD shown): its content neither builds nor
//              draws                                                             goal: at most 2 %
//   lane-closed  the same with the main window closed
//   posture-closed  the Posture Guard watching an empty chair (the camera stand-in's grey frames), its page
//              shown, then the window closed: the main thread as in none-closed, the rest the camera's and
//              the reader's own threads
//   posture-minimised  the same with the window minimised
//   none-closed  no module on, the Timer page shown, then the window closed
//   closed     the default modules, the Timer page shown, then its window closed
//   after-immersion  the same, having opened and closed immersion and the gate before closing the window:
//              resident memory at most 1.2 x a scheduled launch's (measured in the scene)
// Every scene also reads the resident memory at the end of its stretch, beside the plain window's.
// --shots saves a picture of the screen once each scene is set up (to check that the clicks landed).
// Other arguments (those scripts/bench hands every benchmark) are ignored.

#include "desk.h"

#include <xcb/xcb.h>

#include <map>
#include <set>

using namespace morvane::probe;

namespace {


struct Point {
    int x, y;
};

}  // namespace


namespace {

// A PulseAudio server of the run's own with a null sink, so that a sound plays (a sound that cannot start
// is not shown playing); its address goes to the application in PULSE_SERVER.
class PulseServer {
public:
    PulseServer() {
        char pattern[] = "/tmp/morvane-pages-pulse-XXXXXX";
        if (const char* d = ::mkdtemp(pattern)) dir_ = d;
        if (dir_.empty() || ::access("/usr/bin/pulseaudio", X_OK) != 0) return;
        std::ofstream(dir_ / "server.pa") << "load-module module-null-sink sink_name=quiet rate=44100 channels=2\n"
                                          << "load-module module-native-protocol-unix auth-anonymous=1 socket="
                                          << (dir_ / "native").string() << "\n"
                                          << "set-default-sink quiet\n";
        const std::string home = dir_.string();
        server_ = std::make_unique<Launched>(
            std::vector<std::string>{"/usr/bin/pulseaudio", "-n", "-F", (dir_ / "server.pa").string(), "--daemonize=no",
                                     "--exit-idle-time=-1", "--use-pid-file=no", "--log-target=stderr", "--log-level=error"},
            std::vector<std::pair<std::string, std::string>>{{"HOME", home}, {"XDG_RUNTIME_DIR", home},
                                                             {"PULSE_RUNTIME_PATH", home + "/run"},
                                                             {"PULSE_STATE_PATH", home + "/state"}},
            std::vector<std::string>{}, -1);
        for (int i = 0; i < 500 && !std::filesystem::exists(dir_ / "native"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ~PulseServer() {
        server_.reset();
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    bool ready() const { return !dir_.empty() && std::filesystem::exists(dir_ / "native"); }
    std::string address() const { return "unix:" + (dir_ / "native").string(); }

private:
    std::filesystem::path dir_;
    std::unique_ptr<Launched> server_;
};

// Where the scenes click, in the main window's own points from its top-left corner (1100 x 720, the sidebar
// shown, every module on; the Timer page is the same with the default modules).
struct Places {
    Point settings;
    Point sounds;
};
constexpr Places kEveryModule{{78, 689}, {75, 358}};
constexpr Point kStartButton{662, 582};     // the Timer page's start button
constexpr Point kImmersionPill{1023, 24};  // the Timer page's "Immersion" button
constexpr Point kRainCard{868, 321};        // the Sounds page's Rain card
constexpr Point kPostureAlone{78, 251};     // the sidebar's Posture button, the only module on

// One stretch of the application (or the plain window) and the X server together.
struct Figures {
    double app = 0, server = 0, wakeUps = 0, mainWakeUps = 0;
    double main = 0;        // the application's main thread alone
    double residentMB = 0;  // at the end of the stretch
};

Figures measure(pid_t app, pid_t server, double seconds) {
    const long a0 = cpuTicks(app), s0 = cpuTicks(server), m0 = cpuTicks(app, app);
    const ThreadSwitches w0 = threadSwitches(app);
    const double t0 = monotonicSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const double t = monotonicSeconds() - t0;
    Figures f;
    f.app = double(cpuTicks(app) - a0) / t;  // ticks are 1/100 s: ticks a second are % of a core
    f.server = double(cpuTicks(server) - s0) / t;
    f.main = double(cpuTicks(app, app) - m0) / t;
    const WakeUps w = wakeUpsBetween(app, w0, threadSwitches(app));
    f.wakeUps = double(w.all) / t;
    f.mainWakeUps = double(w.main) / t;
    f.residentMB = double(memory(app).rssKb) / 1024;
    return f;
}

using Samples = std::map<std::string, std::vector<double>>;

void record(Samples& out, const std::string& key, const Figures& f) {
    out[key + ".app"].push_back(f.app);
    out[key + ".server"].push_back(f.server);
    out[key + ".wake"].push_back(f.wakeUps);
    out[key + ".main"].push_back(f.mainWakeUps);
    out[key + ".mainCpu"].push_back(f.main);
    out[key + ".rss"].push_back(f.residentMB);
}

// A home whose preferences hold `preferences` (members of a JSON object), or nothing.
std::string makeHome(const std::string& preferences = {}) {
    char pattern[] = "/tmp/morvane-pages-bench-XXXXXX";
    const char* dir = ::mkdtemp(pattern);
    if (!dir) return {};
    std::filesystem::create_directories(std::filesystem::path(dir) / "Preferences");
    if (!preferences.empty())
        std::ofstream(std::filesystem::path(dir) / "Preferences" / "com.morvane.app.json") << "{" << preferences << "}\n";
    return dir;
}

const char* const kEveryModulePreferences =
    R"("vx_enabledModules": ["budget", "creatorGate", "dailyTasks", "deadline", "habit", "posture", )"
    R"("schedule", "scrollGuard", "sounds", "veskPorn"])";

std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) n |= std::uint8_t(bytes[i + 2]);
        out += digits[n >> 18 & 63];
        out += digits[n >> 12 & 63];
        out += i + 1 < bytes.size() ? digits[n >> 6 & 63] : '=';
        out += i + 2 < bytes.size() ? digits[n & 63] : '=';
    }
    return out;
}

// The posture module alone, on, with a calibration of the camera stand-in: the guard watches from the
// launch.
std::string posturePreferences() {
    const std::string baselines =
        R"({"Stand-in_Camera": {"version": 5, "cameraID": "Stand-in_Camera", "createdAt": 0, "displayCount": 1,)"
        R"( "eyeDistance": 0.18, "eyeHeight": 0.55, "lowestEyeHeight": 0.5, "eyeRoll": 0, "closenessSpread": 0.01,)"
        R"( "heightSpread": 0.01, "rollSpread": 1}})";
    return R"("vx_enabledModules": ["posture"], "vx_posture_on": true, "vx_posture_baselines_v4": {"data": ")" +
           base64(baselines) + R"("})";
}

struct Run {
    const RunOptions& options;
    const PulseServer& pulse;
    std::string cameraStandIn;
    std::string cameraHome;
    Samples app, plain;

    std::vector<std::pair<std::string, std::string>> environment(const Desk& desk, const std::string& home) const {
        std::vector<std::pair<std::string, std::string>> out{
            {"MORVANE_HOME", home}, {"DISPLAY", desk.display()}, {"PULSE_SERVER", pulse.address()}};
        // The posture home's camera: the stand-in, whose grey frames are an empty chair.
        if (home == cameraHome && !cameraStandIn.empty()) out.emplace_back("LD_PRELOAD", cameraStandIn);
        return out;
    }
    static std::vector<std::string> unset() {
        return {"WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "MORVANE_DEBUG", "QT_QPA_PLATFORM"};
    }
    static void settle(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

    void shot(Desk& desk, const std::string& scene) {
        if (!options.shots.empty()) desk.shot(options.shots + "/" + scene + ".png");
    }

    // The application on `desk` with `home`, brought to a scene by `drive` (given its main window), then
    // measured. The full-screen windows of the gate and of immersion are not the window manager's clients:
    // --shots shows whether they came.
    template <class Drive>
    void scene(Desk& desk, const std::string& name, const std::string& home, Drive drive) {
        Launched launched({options.program}, environment(desk, home), unset(), options.core);
        auto main = desk.waitForClients(launched.pid(), 1, 30);
        if (!main) {
            std::fprintf(stderr, "%s: no window within 30 s\n", name.c_str());
            return;
        }
        settle(2);
        drive(desk, *main);
        desk.park();
        settle(3);
        shot(desk, name);
        record(app, name, measure(launched.pid(), desk.serverPid(), options.seconds));
    }

    void hiddenScene(Desk& desk, const std::string& name, const std::string& home) {
        Launched launched({options.program, "--scheduled-launch"}, environment(desk, home), unset(), options.core);
        settle(5);
        record(app, name, measure(launched.pid(), desk.serverPid(), options.seconds));
    }

    // The resident memory of a scheduled launch at rest (never shown), as the closed scenes' measure.
    void scheduledMemory(Desk& desk, const std::string& name, const std::string& home) {
        Launched launched({options.program, "--scheduled-launch"}, environment(desk, home), unset(), options.core);
        settle(8);
        app[name + ".scheduled"].push_back(double(memory(launched.pid()).rssKb) / 1024);
    }

    // The plain window of the scene's size (hidden: never shown), measured the same way.
    void reference(Desk& desk, const std::string& name, int width, int height, bool hidden = false) {
        std::vector<std::string> argv{PLAIN_QT_WINDOW, "--size", std::to_string(width) + "x" + std::to_string(height)};
        if (hidden) argv.push_back("--hidden");
        Launched launched(argv, {{"DISPLAY", desk.display()}}, unset(), options.core);
        if (!hidden) desk.waitForClients(launched.pid(), 1, 30);
        desk.park();
        settle(hidden ? 5 : 3);
        record(plain, name, measure(launched.pid(), desk.serverPid(), options.seconds));
    }
};

}  // namespace

int main(int argc, char** argv) {
    runOnEveryCore();
    const RunOptions options = runOptions(argc, argv, {.program = MORVANE_EXECUTABLE});
    std::string cameraStandIn = MORVANE_CAMERA_STANDIN;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--camera") cameraStandIn = argv[++i];
    auto wanted = [&](const char* s) { return options.scenes.empty() || options.scenes.count(s) > 0; };

    Desk desk(1920, 1080);
    if (!desk.ready()) {
        std::fprintf(stderr, "app_pages_bench needs Xvfb, openbox and xdotool (scripts/deps installs them)\n");
        return 1;
    }
    std::unique_ptr<Desk> small;
    if (wanted("gate-1440")) {
        small = std::make_unique<Desk>(1440, 900);
        if (!small->ready()) return 1;
    }

    PulseServer pulse;
    if (!pulse.ready() && (wanted("sounds") || wanted("sounds-other")))
        std::fprintf(stderr, "no PulseAudio server could be started: no sound will play\n");
    const std::string defaultHome = makeHome(), everyHome = makeHome(kEveryModulePreferences),
                      postureHome = makeHome(posturePreferences()), noneHome = makeHome(R"("vx_enabledModules": [])");
    Run run{options, pulse, cameraStandIn, postureHome, {}, {}};
    // Warm homes and file caches: the first launch writes the launcher entry and the preferences.
    for (const std::string& home : {defaultHome, everyHome, postureHome, noneHome}) {
        Launched warm({options.program}, run.environment(desk, home), Run::unset(), options.core);
        desk.waitForClients(warm.pid(), 1, 30);
        Run::settle(2);
    }

    // A lane leaves its session running in the home it ran in, which the next launch there resumes (where a
    // press on the start button would pause it): each lane starts in a home of its own.
    std::vector<std::string> laneHomes;
    auto laneHome = [&] {
        laneHomes.push_back(makeHome());
        return laneHomes.back();
    };
    auto clickAt = [](Point p) { return [p](Desk& d, xcb_window_t w) { d.click(w, p.x, p.y); }; };
    auto gate = [&](Desk& d, xcb_window_t w) { d.click(w, kStartButton.x, kStartButton.y); };
    for (int round = 0; round < options.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, options.rounds);
        if (wanted("static")) {
            run.scene(desk, "static", everyHome, clickAt(kEveryModule.settings));
            run.reference(desk, "static", 1100, 720);
        }
        if (wanted("hidden")) {
            run.hiddenScene(desk, "hidden", everyHome);
            run.reference(desk, "hidden", 1100, 720, true);
        }
        if (wanted("timer")) {
            run.scene(desk, "timer", defaultHome, [](Desk&, xcb_window_t) {});
            run.reference(desk, "timer", 1100, 720);
        }
        if (wanted("immersion")) {
            run.scene(desk, "immersion", defaultHome, clickAt(kImmersionPill));
            run.reference(desk, "immersion", desk.width(), desk.height());
        }
        if (wanted("sounds")) {
            run.scene(desk, "sounds", everyHome, [](Desk& d, xcb_window_t w) {
                d.click(w, kEveryModule.sounds.x, kEveryModule.sounds.y);
                d.click(w, kRainCard.x, kRainCard.y);
            });
            run.reference(desk, "sounds", 1100, 720);
        }
        if (wanted("sounds-other")) {
            run.scene(desk, "sounds-other", everyHome, [](Desk& d, xcb_window_t w) {
                d.click(w, kEveryModule.sounds.x, kEveryModule.sounds.y);
                d.click(w, kRainCard.x, kRainCard.y);
                d.click(w, kEveryModule.settings.x, kEveryModule.settings.y);
            });
            run.reference(desk, "sounds-other", 1100, 720);
        }
        if (wanted("gate-1920")) {
            run.scene(desk, "gate-1920", defaultHome, gate);
            run.reference(desk, "gate-1920", desk.width(), desk.height());
        }
        if (wanted("gate-1440")) {
            run.scene(*small, "gate-1440", defaultHome, gate);
            run.reference(*small, "gate-1440", small->width(), small->height());
        }
        // The window closed as a user closes it (the window manager's Alt+F4), with the pointer off it; the
        // memory that what was shown leaves behind is given back on the next turn.
        auto closeWindow = [](Desk& d, xcb_window_t w) {
            d.click(w, 550, 8);  // the window's own background at the top: nothing to press there
            d.key("alt+F4");
            Run::settle(3);
        };
        // The gate's task field has the keyboard: Return starts the focus phase in the first lane.
        auto lane = [&](Desk& d, xcb_window_t w) {
            gate(d, w);
            Run::settle(3);
            d.key("Return");
            Run::settle(3);
        };
        if (wanted("lane")) {
            run.scene(desk, "lane", laneHome(), lane);
            run.reference(desk, "lane", 1100, 720);
        }
        auto posturePage = [&](Desk& d, xcb_window_t w) {
            d.click(w, kPostureAlone.x, kPostureAlone.y);
            Run::settle(3);
            run.shot(d, "posture-page");
        };
        auto minimise = [](Desk& d, xcb_window_t w) { d.minimise(w); };
        // A scene brought up by `first`, then its main window taken out of sight by `away`.
        auto outOfSight = [&](const char* name, const std::string& home, auto first, auto away) {
            if (!wanted(name)) return;
            run.scene(desk, name, home, [&](Desk& d, xcb_window_t w) {
                first(d, w);
                away(d, w);
            });
            run.reference(desk, name, 1100, 720, true);
        };
        outOfSight("lane-minimised", laneHome(), lane, minimise);
        outOfSight("lane-closed", laneHome(), lane, closeWindow);
        outOfSight("posture-closed", postureHome, posturePage, closeWindow);
        outOfSight("posture-minimised", postureHome, posturePage, minimise);
        if (wanted("none-closed")) {
            run.scene(desk, "none-closed", noneHome, closeWindow);
            run.reference(desk, "none-closed", 1100, 720, true);
        }
        if (wanted("closed")) {
            run.scene(desk, "closed", defaultHome, closeWindow);
            run.reference(desk, "closed", 1100, 720, true);
            run.scheduledMemory(desk, "closed", defaultHome);
        }
        if (wanted("after-immersion")) {
            run.scene(desk, "after-immersion", defaultHome, [&](Desk& d, xcb_window_t w) {
                d.click(w, kImmersionPill.x, kImmersionPill.y);
                Run::settle(4);
                run.shot(d, "after-immersion-1");
                d.key("Escape");  // leaves immersion
                Run::settle(3);
                d.click(w, kStartButton.x, kStartButton.y);  // the gate
                Run::settle(4);
                run.shot(d, "after-immersion-2");
                d.key("Escape");  // takes the gate down
                Run::settle(2);
                run.shot(d, "after-immersion-3");
                Run::settle(3);
                closeWindow(d, w);
            });
            run.reference(desk, "after-immersion", 1100, 720, true);
            run.scheduledMemory(desk, "after-immersion", defaultHome);
        }
    }
    for (const std::string& home : {defaultHome, everyHome, postureHome, noneHome}) std::filesystem::remove_all(home);
    for (const std::string& home : laneHomes) std::filesystem::remove_all(home);

    std::printf("Morvane's pages beside a plain Qt window on Xvfb with openbox: Release, core %d, medians of %d rounds of %.0f s\n",
                options.core, options.rounds, options.seconds);
    std::printf("%-58s %10s %10s %8s\n", "", "morvane", "plain", "ratio");
    struct Row {
        const char* scene;
        const char* what;
        const char* goal;
    };
    const Row rows[] = {
        {"static", "every module on, Settings page shown: CPU", "  (goal: at most 2 %)"},
        {"hidden", "every module on, hidden: CPU", "  (goal: at most 0.5 %)"},
        {"timer", "Timer page at rest, shown and active: CPU", "  (goal: at most 2 %)"},
        {"immersion", "immersion at rest: CPU", "  (goal: at most 2 %)"},
        {"sounds", "Sounds page while Rain plays: CPU", "  (goal: at most 3 % above the next)"},
        {"sounds-other", "Rain playing, Settings page shown: CPU", ""},
        {"gate-1920", "focus gate waiting, 1920 x 1080: CPU", "  (goal: at most 10 %)"},
        {"gate-1440", "focus gate waiting, 1440 x 900: CPU", "  (goal: at most 10 %)"},
        {"lane", "a focus phase under a lane, its HUD shown: CPU", "  (goal: at most 2 %)"},
        {"lane-minimised", "the same, the main window minimised: CPU", "  (goal: at most 2 %)"},
        {"lane-closed", "the same, the main window closed: CPU", ""},
        {"closed", "Timer page shown, then the window closed: CPU", ""},
        {"after-immersion", "immersion and the gate shown and closed, then the window: CPU", ""},
        {"posture-closed", "Posture Guard watching an empty chair, window closed: CPU", ""},
        {"posture-minimised", "the same, the window minimised: CPU", ""},
        {"none-closed", "no module on, Timer page shown, then the window closed: CPU", ""},
    };
    auto med = [](Samples& s, const std::string& key) { return median(s[key]); };
    for (const Row& r : rows) {
        if (!wanted(r.scene)) continue;
        const std::string k = r.scene;
        printRow(r.what, med(run.app, k + ".app"), med(run.plain, k + ".app"), "% of a core", r.goal);
        printRow("  its main thread", med(run.app, k + ".mainCpu"), med(run.plain, k + ".mainCpu"), "% of a core");
        printRow("  the X server meanwhile", med(run.app, k + ".server"), med(run.plain, k + ".server"), "% of a core");
        printRow("  wake-ups a second, all threads", med(run.app, k + ".wake"), med(run.plain, k + ".wake"), "/s");
        printRow("  wake-ups a second, main thread", med(run.app, k + ".main"), med(run.plain, k + ".main"), "/s");
        printRow("  resident memory", med(run.app, k + ".rss"), med(run.plain, k + ".rss"), "MB");
        if (!run.app[k + ".scheduled"].empty())
            printRow("  resident memory beside a scheduled launch's", med(run.app, k + ".rss"), med(run.app, k + ".scheduled"),
                     "MB", k == "after-immersion" ? "  (goal: at most 1.2x)" : "");
    }
    if (wanted("sounds") && wanted("sounds-other"))
        std::printf("%-58s %10.1f %21s  %% of a core  (goal: at most 3)\n", "Sounds page above another page while Rain plays",
                    med(run.app, "sounds.app") - med(run.app, "sounds-other.app"), "");
    return 0;
}

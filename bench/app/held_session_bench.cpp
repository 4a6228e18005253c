// A held session at rest beside one that is not held, in the real application on Xvfb with openbox and beside
// a real systemd user manager, read from /proc and from the manager's control group over a stretch of time:
//   - Morvane: its own CPU and what its ended children used (the kernel adds a reaped child's time to its
//     parent's: every systemctl it ran), and its live children's (the keeper);
//   - the user manager's control group: the manager and everything it runs for the units (the guardian's
//     check every 5 s, the schedule's every 15 s under the hard routine).
// The scenes (all by default):
//   lane           a focus phase under the first lane (chosen at the gate), its HUD shown: nothing held
//   held           the same in a hardcore session: its guardian installed, and checked by Morvane every 5 s
//   held-routine   held, and a schedule under the hard routine with a mission later in the day: the
//                  schedule's timer fires every 15 s
// Run as root beside a user manager of its own (the real home a temporary folder), in a network namespace of its
// own (the block page's port):
//   unshare -n sh -c 'ip link set lo up; exec tests/app/with_user_manager.sh build-release/bin/held_session_bench'
// with [--rounds N] [--seconds S] [--core C] [--morvane PROGRAM] [--scenes a,b]. Other arguments (those
// scripts/bench hands every benchmark) are ignored.

#include "desk.h"

#include <fcntl.h>
#include <sys/wait.h>

#include <ctime>
#include <set>

using namespace morvane::probe;
namespace fs = std::filesystem;

namespace {

constexpr int kStartButton[] = {662, 582};  // the Timer page's start button, in the main window's points

// Runs a program and waits for it, its output dropped; its exit status, or -1.
int runQuietly(std::vector<std::string> argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int systemctl(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"/usr/bin/systemctl", "--user"});
    return runQuietly(std::move(arguments));
}

// The fields of /proc/PID/stat after the command, from the state (field 3) on; empty when it is gone.
std::vector<std::string> statFields(pid_t pid) {
    const std::string text = morvane::x11::readSmallFile("/proc/" + std::to_string(pid) + "/stat").value_or("");
    std::vector<std::string> out;
    auto close = text.rfind(')');
    if (close == std::string::npos) return out;
    std::istringstream fields(text.substr(close + 2));
    for (std::string f; fields >> f;) out.push_back(f);
    return out;
}

// A process's CPU time in 1/100 s: its own (utime, stime: fields 14, 15), with its reaped children's (16, 17).
long ticks(pid_t pid, bool withReaped) {
    auto f = statFields(pid);
    if (f.size() < 15) return 0;
    long sum = std::stol(f[11]) + std::stol(f[12]);
    if (withReaped) sum += std::stol(f[13]) + std::stol(f[14]);
    const double hz = double(sysconf(_SC_CLK_TCK));
    return long(double(sum) * 100.0 / hz + 0.5);
}

std::vector<pid_t> childrenOf(pid_t pid) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) out.push_back(child);
    }
    return out;
}

// The user manager's control group, from the manager's own (".../init.scope"): everything it runs is under it.
std::optional<fs::path> managerGroup() {
    std::error_code ec;
    for (auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (morvane::x11::readSmallFile(entry.path() / "comm").value_or("") != "systemd\n") continue;
        std::ifstream in(entry.path() / "cgroup");
        for (std::string line; std::getline(in, line);) {
            if (!line.starts_with("0::")) continue;
            // The unified hierarchy, alone or beside the first version's (then under "unified").
            const fs::path unified = fs::exists("/sys/fs/cgroup/cgroup.controllers") ? "/sys/fs/cgroup" : "/sys/fs/cgroup/unified";
            fs::path group = unified / line.substr(4);
            if (group.filename() == "init.scope") group = group.parent_path();
            if (fs::exists(group / "cpu.stat")) return group;
        }
    }
    return std::nullopt;
}

// A control group's CPU time in 1/100 s.
long groupTicks(const fs::path& group) {
    std::ifstream in(group / "cpu.stat");
    std::string key;
    long long value = 0;
    while (in >> key >> value)
        if (key == "usage_usec") return long(value / 10000);
    return 0;
}

std::string base64(const std::string& in) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s : {18, 12, 6, 0}) out += table[(v >> s) & 63];
    }
    if (i < in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        if (i + 1 < in.size()) v |= (unsigned char)in[i + 1] << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < in.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The settings of a scene: nothing for a plain lane; a hardcore session; and a schedule under the hard routine
// whose one mission starts six hours from now (so that none runs during the stretch).
std::string settings(const std::string& scene) {
    if (scene == "lane") return "{}\n";
    std::string s = "{\n  \"vx_pomodoroSettings\": {\"data\": \"" + base64(R"({"isHardcore":true})") + "\"}";
    if (scene == "held-routine") {
        const std::time_t now = std::time(nullptr);
        std::tm local {};
        ::localtime_r(&now, &local);
        const int start = (local.tm_hour * 60 + local.tm_min + 360) % 1380;
        const std::string mission = R"([{"id":"6B0F4F4E-6C1B-4C59-9B8E-3F3C7E0D2A11","label":"Later","days":[],"startMinutes":)" +
                                    std::to_string(start) + R"(,"endMinutes":)" + std::to_string(start + 30) +
                                    R"(,"isEnabled":true,"recurrence":"daily","excludedDates":[]}])";
        s += ",\n  \"vx_enabledModules\": [\"schedule\"],\n  \"vx_schedule_enabled\": true,\n"
             "  \"vx_schedule_hardRoutine_v3\": true,\n  \"vx_schedule_planner_mode\": \"calendar\",\n"
             "  \"vx_schedule_entries\": {\"data\": \"" + base64(mission) + "\"}";
    }
    return s + "\n}\n";
}

struct Figures {
    double morvane = 0, children = 0, manager = 0;
};

struct Run {
    const RunOptions& options;
    Desk& desk;
    fs::path home;
    std::optional<fs::path> group = managerGroup();
    std::map<std::string, std::vector<Figures>> figures;

    fs::path lock() const { return home / ".config" / "morvane" / "instance.lock"; }

    // No guardian, no schedule timer and no Morvane left, and nothing of the last scene's in the home.
    void clear() {
        for (int round = 0; round < 20; ++round) {
            systemctl({"disable", "--now", "com.morvane.guardian.timer", "com.morvane.schedule.timer"});
            systemctl({"kill", "--signal=SIGKILL", "com.morvane.schedule.service"});
            systemctl({"kill", "--signal=SIGKILL", "run-*.scope"});
            bool any = false;
            std::error_code ec;
            for (auto& entry : fs::directory_iterator("/proc", ec)) {
                const std::string name = entry.path().filename();
                if (name.find_first_not_of("0123456789") != std::string::npos) continue;
                const auto comm = morvane::x11::readSmallFile(entry.path() / "comm").value_or("");
                if (comm != "morvane\n" && comm != "morvane-keeper\n") continue;
                ::kill(std::stoi(name), SIGKILL);
                any = true;
            }
            if (!any) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        std::error_code ec;
        for (const char* folder : {".config/morvane", ".config/systemd/user", ".local/state/morvane", ".local/share/morvane"})
            fs::remove_all(home / folder, ec);
    }

    void scene(const std::string& name) {
        clear();
        fs::create_directories(home / ".config" / "morvane");
        std::ofstream(home / ".config" / "morvane" / "com.morvane.app.json") << settings(name);
        Launched app({options.program}, {{"DISPLAY", desk.display()}},
                     {"MORVANE_HOME", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "MORVANE_DEBUG", "DBUS_SESSION_BUS_ADDRESS"},
                     options.core);
        auto main = desk.waitForClients(app.pid(), 1, 30);
        if (!main) {
            std::fprintf(stderr, "%s: no window within 30 s\n", name.c_str());
            clear();
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        desk.click(*main, kStartButton[0], kStartButton[1]);  // the gate
        std::this_thread::sleep_for(std::chrono::seconds(3));
        desk.key("Return");  // the first lane
        desk.park();
        std::this_thread::sleep_for(std::chrono::seconds(10));  // the guardian installed and checked
        const bool held = name != "lane";
        if (held && systemctl({"is-active", "--quiet", "com.morvane.guardian.timer"}) != 0)
            std::fprintf(stderr, "%s: the guardian's timer does not run\n", name.c_str());
        if (name == "held-routine" && systemctl({"is-active", "--quiet", "com.morvane.schedule.timer"}) != 0)
            std::fprintf(stderr, "%s: the schedule's timer does not run\n", name.c_str());

        const pid_t pid = app.pid();
        auto live = [&] {
            long sum = 0;
            for (pid_t child : childrenOf(pid)) sum += ticks(child, true);
            return sum;
        };
        const long m0 = ticks(pid, false), r0 = ticks(pid, true) - m0, c0 = live(), g0 = group ? groupTicks(*group) : 0;
        const double t0 = monotonicSeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        const double t = monotonicSeconds() - t0;
        const long m1 = ticks(pid, false), r1 = ticks(pid, true) - m1, c1 = live(), g1 = group ? groupTicks(*group) : 0;
        if (!app.running()) std::fprintf(stderr, "%s: Morvane ended during the stretch\n", name.c_str());
        // Ticks are 1/100 s: ticks a second are % of a core.
        figures[name].push_back({double(m1 - m0) / t, double((r1 - r0) + (c1 - c0)) / t, double(g1 - g0) / t});
        clear();
    }
};

}  // namespace

int main(int argc, char** argv) {
    runOnEveryCore();
    const RunOptions options = runOptions(argc, argv, {.seconds = 60, .program = MORVANE_EXECUTABLE});
    const std::vector<std::string> all{"lane", "held", "held-routine"};
    const char* home = std::getenv("HOME");
    if (!std::getenv("MORVANE_TEST_USER_MANAGER") || !home) {
        std::fprintf(stderr, "held_session_bench runs beside a user manager of its own: "
                             "unshare -n sh -c 'ip link set lo up; exec tests/app/with_user_manager.sh held_session_bench'\n");
        return 1;
    }
    Desk desk(1920, 1080);
    if (!desk.ready()) {
        std::fprintf(stderr, "held_session_bench needs Xvfb, openbox and xdotool (scripts/deps installs them)\n");
        return 1;
    }
    Run run{options, desk, home};
    if (!run.group) std::fprintf(stderr, "the user manager's control group was not found: its column reads 0\n");
    for (int round = 0; round < options.rounds; ++round) {
        std::fprintf(stderr, "round %d of %d\n", round + 1, options.rounds);
        for (const auto& scene : all)
            if (options.scenes.empty() || options.scenes.count(scene)) run.scene(scene);
    }
    std::printf("A held session at rest beside one that is not held: %s, core %d, medians of %d rounds of %.0f s, "
                "%% of a core\n", options.program.c_str(), options.core, options.rounds, options.seconds);
    std::printf("%-14s %10s %12s %10s %14s\n", "scene", "morvane", "its children", "together", "user manager");
    for (const auto& scene : all) {
        auto& list = run.figures[scene];
        if (list.empty()) continue;
        std::vector<double> m, c, sum, g;
        for (auto& f : list) {
            m.push_back(f.morvane), c.push_back(f.children), sum.push_back(f.morvane + f.children), g.push_back(f.manager);
        }
        std::printf("%-14s %10.2f %12.2f %10.2f %14.2f\n", scene.c_str(), median(m), median(c), median(sum), median(g));
    }
    return 0;
}

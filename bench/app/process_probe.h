#pragma once

// Measuring a program from the outside, as the system sees it: started on one core with an environment of
// its own, its first mapped window on an X server, its CPU time and wake-ups over a stretch of time, and
// its memory, all read from /proc. Used by the measuring programs of the application and of the gate.

#include "platform/x11/process_control.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::probe {

inline double monotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline void pinToCore(int core) {
    if (core < 0) return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// The measuring programs start an X server, a window manager and a sound server beside the program they
// measure. Started under `taskset` (as scripts/bench starts every benchmark), all of these would share the
// measured program's core and take turns on it with the measured program. A measuring program therefore
// first lets itself, and so everything it starts, run on every core; only the measured programs are
// pinned, by `Launched`.
inline void runOnEveryCore() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const long cores = sysconf(_SC_NPROCESSORS_CONF);
    for (long c = 0; c < cores && c < CPU_SETSIZE; ++c) CPU_SET(int(c), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// What the measuring programs of the application are asked on their command line: --rounds N, --seconds S,
// --core C, --morvane PROGRAM (another build's application), --scenes a,b,... and --shots DIR. Other arguments
// (those scripts/bench hands every benchmark) are ignored.
struct RunOptions {
    int rounds = 3;
    double seconds = 20;
    int core = 0;
    std::string program;
    std::set<std::string> scenes;
    std::string shots;
};

inline RunOptions runOptions(int argc, char** argv, RunOptions options) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds") options.rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seconds") options.seconds = std::max(1.0, std::atof(argv[++i]));
        else if (a == "--core") options.core = std::atoi(argv[++i]);
        else if (a == "--morvane") options.program = argv[++i];
        else if (a == "--shots") options.shots = argv[++i];
        else if (a == "--scenes") {
            std::stringstream list(argv[++i]);
            for (std::string scene; std::getline(list, scene, ',');) options.scenes.insert(scene);
        }
    }
    return options;
}

// The CPU time of a process (user and system), or of one of its threads, in clock ticks of 1/100 s.
inline long cpuTicks(pid_t pid, pid_t thread = 0) {
    // Read as the application reads a process: a process ending mid-read is simply gone (a stream throws).
    const std::string stat = "/proc/" + std::to_string(pid) +
                             (thread ? "/task/" + std::to_string(thread) + "/stat" : std::string("/stat"));
    const std::string text = x11::readSmallFile(stat).value_or("");
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string f;
    long utime = 0, stime = 0;
    // After the command: state is field 3; utime and stime are fields 14 and 15.
    for (int i = 3; i <= 15 && fields >> f; ++i) {
        if (i == 14) utime = std::stol(f);
        if (i == 15) stime = std::stol(f);
    }
    const double hz = double(sysconf(_SC_CLK_TCK));
    return long(double(utime + stime) * 100.0 / hz + 0.5);
}

inline long statusField(const std::filesystem::path& status, const std::string& key) {
    std::ifstream in(status);
    for (std::string line; std::getline(in, line);)
        if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
    return 0;
}

// Wake-ups: how often a thread slept and was woken (its voluntary context switches), by thread, of which
// the main thread is the one whose id is the process's.
using ThreadSwitches = std::map<std::string, long>;

inline ThreadSwitches threadSwitches(pid_t pid) {
    ThreadSwitches out;
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto& t : std::filesystem::directory_iterator(tasks, ec))
        out[t.path().filename()] = statusField(t.path() / "status", "voluntary_ctxt_switches");
    return out;
}

// The wake-ups between two readings, over every thread and of the main thread alone. A thread that ended
// in between is left out (what it did is gone with it); one that started counts from its start.
struct WakeUps {
    long all = 0;
    long main = 0;
};

inline WakeUps wakeUpsBetween(pid_t pid, const ThreadSwitches& before, const ThreadSwitches& after) {
    WakeUps w;
    for (auto& [tid, n] : after) {
        auto was = before.find(tid);
        long d = n - (was == before.end() ? 0 : was->second);
        w.all += d;
        if (tid == std::to_string(pid)) w.main = d;
    }
    return w;
}

inline int threadCount(pid_t pid) { return int(statusField("/proc/" + std::to_string(pid) + "/status", "Threads")); }

struct Memory {
    long rssKb = 0;
    long pssKb = 0;
};

inline Memory memory(pid_t pid) {
    const std::string rollup = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    return {statusField(rollup, "Rss"), statusField(rollup, "Pss")};
}

// A program started with its own environment, pinned to a core; ended with SIGTERM (SIGKILL after 5 s)
// when the object goes.
class Launched {
public:
    Launched(const std::vector<std::string>& argv, const std::vector<std::pair<std::string, std::string>>& set,
             const std::vector<std::string>& unset, int core) {
        started_ = monotonicSeconds();
        pid_ = ::fork();
        if (pid_ == 0) {
            pinToCore(core);
            for (auto& name : unset) ::unsetenv(name.c_str());
            for (auto& [name, value] : set) ::setenv(name.c_str(), value.c_str(), 1);
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            ::dup2(null, 2);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
    }
    ~Launched() { stop(); }
    Launched(const Launched&) = delete;
    Launched& operator=(const Launched&) = delete;

    pid_t pid() const { return pid_; }
    double started() const { return started_; }
    bool running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        for (int i = 0; i < 500; ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) != 0) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    double started_ = 0;
};

// Watches the top-level windows of an X server (no window manager: they are the root's children).
class MapWatcher {
public:
    explicit MapWatcher(const std::string& display) {
        conn_ = xcb_connect(display.c_str(), nullptr);
        if (xcb_connection_has_error(conn_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(conn_, root_, XCB_CW_EVENT_MASK, &mask);
        pidAtom_ = atom("_NET_WM_PID");
        xcb_flush(conn_);
    }
    ~MapWatcher() { xcb_disconnect(conn_); }
    MapWatcher(const MapWatcher&) = delete;
    MapWatcher& operator=(const MapWatcher&) = delete;

    bool ok() const { return root_ != 0; }

    // The moment a window of `pid` was mapped, and the window; none within the timeout.
    std::optional<std::pair<double, xcb_window_t>> waitForMap(pid_t pid, double timeout) {
        const double end = monotonicSeconds() + timeout;
        while (monotonicSeconds() < end) {
            while (auto* e = xcb_poll_for_event(conn_)) {
                const double at = monotonicSeconds();
                const bool map = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
                const xcb_window_t w = map ? reinterpret_cast<xcb_map_notify_event_t*>(e)->window : 0;
                std::free(e);
                if (map && windowPid(w) == std::uint32_t(pid)) return std::pair{at, w};
            }
            pollfd p{xcb_get_file_descriptor(conn_), POLLIN, 0};
            ::poll(&p, 1, 5);
        }
        return std::nullopt;
    }

    // Gives the keyboard focus to a window (as a click would) or to nobody, and puts the pointer in a
    // corner where no window shows a hover.
    void focus(xcb_window_t window) {
        xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window ? window : XCB_NONE, XCB_CURRENT_TIME);
        xcb_flush(conn_);
    }
    void parkPointer(int x, int y) {
        xcb_warp_pointer(conn_, XCB_NONE, root_, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
        xcb_flush(conn_);
    }
    void drain() {
        while (auto* e = xcb_poll_for_event(conn_)) std::free(e);
    }

private:
    xcb_atom_t atom(const char* name) {
        auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::uint16_t(std::strlen(name)), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
    std::uint32_t windowPid(xcb_window_t w) {
        auto* r = xcb_get_property_reply(conn_, xcb_get_property(conn_, 0, w, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        std::uint32_t pid = 0;
        if (r && xcb_get_property_value_length(r) >= 4) std::memcpy(&pid, xcb_get_property_value(r), 4);
        std::free(r);
        return pid;
    }

    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0;
};

// The figures of one stretch of time.
struct Idle {
    long ticks = 0;
    WakeUps wakeUps;
    double seconds = 0;
    double cpuPercent() const { return seconds > 0 ? double(ticks) / seconds : 0; }  // ticks are 1/100 s
    double wakeUpsPerSecond() const { return seconds > 0 ? double(wakeUps.all) / seconds : 0; }
    double mainWakeUpsPerSecond() const { return seconds > 0 ? double(wakeUps.main) / seconds : 0; }
};

inline Idle measureIdle(pid_t pid, double seconds) {
    const long t0 = cpuTicks(pid);
    const ThreadSwitches w0 = threadSwitches(pid);
    const double s0 = monotonicSeconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    Idle out;
    out.seconds = monotonicSeconds() - s0;
    out.ticks = cpuTicks(pid) - t0;
    out.wakeUps = wakeUpsBetween(pid, w0, threadSwitches(pid));
    return out;
}

inline double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "12.3" beside "4.5" and their ratio, "-" where the reference is 0.
inline void printRow(const char* what, double app, double plain, const char* unit, const char* goal = "") {
    char ratio[32] = "-";
    if (plain > 0) std::snprintf(ratio, sizeof ratio, "%.2fx", app / plain);
    std::printf("%-58s %10.1f %10.1f %8s  %s%s\n", what, app, plain, ratio, unit, goal);
    std::fflush(stdout);
}

}  // namespace morvane::probe

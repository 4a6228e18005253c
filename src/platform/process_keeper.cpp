#include "platform/process_keeper.h"

#include "platform/instance_lock.h"
#include "platform/logger.h"
#include "platform/login_world.h"
#include "platform/shared_instances.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

namespace {

const Logger& keeperLog() {
    static const Logger logger("com.morvane.app", "Keeper");
    return logger;
}

// Whether the process is in a stop its own code cannot end (SIGSTOP, a terminal's ^Z), as its state letter
// in /proc/PID/stat says; a tracing stop ('t') is the tracer's, which no signal ends.
bool stoppedBySignal(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);  // a process that ends meanwhile reads as gone (an iterator would throw)
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T';
}

// Continues a process found held still: a stop is ended at once with SIGCONT (without waiting for the state to
// follow, as a loop that stops it again would make a wait long), a frozen control group is thawed.
void goOn(pid_t pid) {
    if (stoppedBySignal(pid)) ::kill(pid, SIGCONT);
    else MorvaneProcess::letContinue(pid);
}

// What a keeper that starts the application again never acts on, so that a signal meant for the
// application's process group, which the keeper shares, does not end it with the application: a terminal's
// Ctrl+C, Ctrl+\ and Ctrl+Z, reads and writes from a background group, and the hang-up of a closed terminal
// or of a group left orphaned with the keeper stopped in it. Its parent's death lets it go on (SIGCONT): a
// keeper stopped with `kill -STOP` as the application is killed then finds it gone and starts it. Ignored
// dispositions and the death signal pass through exec, so both are set at the fork and again in the keeper's
// loop, and set back before the keeper becomes the guardian's check. Async-signal-safe.
constexpr int kGroupSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU};
void keepThroughGroupSignals(bool keep) {
    struct sigaction action {};
    action.sa_handler = keep ? SIG_IGN : SIG_DFL;
    ::sigemptyset(&action.sa_mask);
    for (int sig : kGroupSignals) ::sigaction(sig, &action, nullptr);
    ::prctl(PR_SET_PDEATHSIG, keep ? SIGCONT : 0);
}

double monotonicSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Whether the keeper `pid` watches: it names itself so as it starts looking.
bool watches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    return std::getline(in, name) && name == ProcessKeeper::processName;
}

// Ends a keeper of this process's and reaps it.
void endKeeper(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

// The keeper's last step where it starts the application again: it becomes the guardian's check.
int relaunchNow(const std::filesystem::path& program) {
    keeperLog().notice("Morvane is gone; its keeper starts it again");
    keepThroughGroupSignals(false);
    const std::string path = program.string();
    ::execl(path.c_str(), path.c_str(), "--guardian", static_cast<char*>(nullptr));
    keeperLog().error("the keeper could not start Morvane again: " + std::string(std::strerror(errno)));
    return 127;
}

}  // namespace

ProcessKeeper& ProcessKeeper::shared() { return SharedInstances::get<ProcessKeeper>(); }

ProcessKeeper::ProcessKeeper(std::filesystem::path program) : program_(std::move(program)) {}

ProcessKeeper::~ProcessKeeper() {
    // A keeper that starts the application again outlives it however it ends (SIGTERM too); the one it replaces
    // does not (one that has not begun to watch yet finds the application gone and starts it at once).
    if (!(wanted_ && relaunches_)) end();
    endKeeper(outgoing_);
}

std::optional<pid_t> ProcessKeeper::pid() const {
    if (child_ <= 0) return std::nullopt;
    return child_;
}

void ProcessKeeper::setWanted(bool wanted) {
    if (wanted == wanted_) return;
    wanted_ = wanted;
    if (!wanted) {
        watch_.cancel();
        end();
        return;
    }
    start();
    watch_ = RunLoop::main().repeating(lookAfterInterval, 0.2, lifetime_.guard([this] { lookAfter(); }));
}

void ProcessKeeper::setRelaunches(bool relaunches) {
    if (relaunches == relaunches_) return;
    relaunches_ = relaunches;
    keeperLog().notice(relaunches ? "the keeper starts Morvane again when it is gone" : "the keeper no longer starts Morvane again");
    if (wanted_ && child_ > 0) {
        // The keeper in place watches on until its successor does (lookAfter), so that a stop that comes while
        // the successor starts is met all the same. Replaced again before then, the one that watches stays.
        if (outgoing_ > 0 && watches(child_)) endKeeper(outgoing_);
        if (outgoing_ > 0) endKeeper(child_);
        else outgoing_ = std::exchange(child_, -1);
        start();
    }
}

void ProcessKeeper::start() {
    const std::string program = program_.string();
    const std::string application = std::to_string(::getpid());
    const pid_t parent = ::getpid();
    const bool relaunch = relaunches_;
    // The keeper runs in the world the application was launched in, and so does what it starts again.
    const std::vector<std::string> world = LoginWorld::entries(LoginWorld::ofThisLaunch());
    std::vector<char*> environment;
    for (const auto& entry : world) environment.push_back(const_cast<char*>(entry.c_str()));
    environment.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        // Only async-signal-safe calls until exec: unless it starts the application again, the keeper goes
        // with the application however it ends.
        if (relaunch) keepThroughGroupSignals(true);
        else ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(0);
#ifdef SYS_close_range
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
#endif
        char* const arguments[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument),
                                   const_cast<char*>(application.c_str()),
                                   relaunch ? const_cast<char*>(relaunchArgument) : nullptr, nullptr};
        ::execve(program.c_str(), arguments, environment.data());
        ::_exit(127);
    }
    if (child < 0) {
        keeperLog().error("could not start the keeper: " + std::string(std::strerror(errno)));
        return;
    }
    child_ = child;
}

void ProcessKeeper::end() {
    endKeeper(outgoing_);
    endKeeper(child_);
}

void ProcessKeeper::lookAfter() {
    if (!wanted_) return;
    if (outgoing_ > 0) {
        if (::waitpid(outgoing_, nullptr, WNOHANG) != 0) outgoing_ = -1;  // ended by itself (or reaped elsewhere)
        else if (child_ > 0 && watches(child_)) endKeeper(outgoing_);
    }
    if (child_ > 0) {
        int status = 0;
        const pid_t reaped = ::waitpid(child_, &status, WNOHANG);
        if (reaped == 0) {
            // Still there: let go on when something stopped it.
            if (MorvaneProcess::isHeldStill(child_)) {
                keeperLog().notice("the keeper was stopped; it goes on");
                goOn(child_);
            }
            return;
        }
        child_ = -1;  // gone (or reaped elsewhere)
        keeperLog().notice("the keeper ended; it is started again");
    }
    start();
}

int ProcessKeeper::run(pid_t application, bool relaunch, const std::filesystem::path& program) {
    // A keeper that starts the application again and finds it gone already (ended while the keeper was still
    // starting) starts it at once: the check starts nothing while a Morvane runs.
    if (application <= 1 || !MorvaneProcess::isMorvane(application)) return relaunch ? relaunchNow(program) : 1;
    // The application's end wakes the keeper at once; without pidfd_open (before Linux 5.3) it is found gone
    // at the next look.
    int pidfd = -1;
#ifdef SYS_pidfd_open
    pidfd = static_cast<int>(::syscall(SYS_pidfd_open, application, 0));
#endif
    // (Again, where the keeper was started otherwise; a parent gone before this is found by the first look.)
    if (relaunch) keepThroughGroupSignals(true);
    ::prctl(PR_SET_NAME, processName, 0, 0, 0);
    double busyUntil = 0;
    bool told = false;
    for (;;) {
        const bool busy = monotonicSeconds() < busyUntil;
        const int wait = busy ? busyLookMilliseconds : quietLookMilliseconds;
        if (pidfd >= 0) {
            struct pollfd p {pidfd, POLLIN, 0};
            if (::poll(&p, 1, wait) > 0) break;  // it ended
        } else {
            ::usleep(static_cast<useconds_t>(wait) * 1000);
        }
        if (::getppid() != application || ::kill(application, 0) != 0) break;
        if (!MorvaneProcess::isHeldStill(application)) {
            if (told && !busy) told = false;
            continue;
        }
        goOn(application);
        busyUntil = monotonicSeconds() + busySeconds;
        if (!told) {
            keeperLog().notice("Morvane is being stopped; it goes on, and is looked at every few milliseconds");
            told = true;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return relaunch ? relaunchNow(program) : 0;
}

}  // namespace morvane

#pragma once

// Real processes started for a test, each in a process group of its own and ended with the test.

#include "fakes/peer_deadline.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace morvane::test {

// Waits in real time (real processes, and maybe a real X server, are involved) until `done` or `limit`. The
// default limit only ends a wait for what never comes (peer_deadline.h).
inline bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = peerDeadline) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// Whether the process `pid` has ended: gone, or a zombie not reaped yet (an orphan's new parent may reap
// it late). Not for our own children, which Child reaps.
inline bool processEnded(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return true;
    auto name = stat.rfind(')');  // the program name may hold spaces and parentheses
    if (name == std::string::npos || name + 2 >= stat.size()) return true;
    char state = stat[name + 2];
    return state == 'Z' || state == 'X';
}

class Child {
public:
    // Runs argv[0] (a path) with `argv`, on `display` when one is given, as the user `asUser` when not 0,
    // with the variables of `environment` added to this process's.
    explicit Child(std::vector<std::string> argv, const std::string& display = {}, uid_t asUser = 0,
                   const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
            for (auto& [name, value] : environment) ::setenv(name.c_str(), value.c_str(), 1);
            if (asUser != 0 && (::setgid(asUser) != 0 || ::setuid(asUser) != 0)) ::_exit(126);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::setpgid(pid_, pid_);
    }
    // The whole group goes, also when the child itself has ended: what it started (a shell's command) may
    // outlive it and keep the test's output open.
    ~Child() {
        ::kill(-pid_, SIGKILL);
        if (!status_) ::waitpid(pid_, nullptr, 0);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    pid_t pid() const { return pid_; }
    bool running() { return !ended(); }
    bool ended() {
        if (status_) return true;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
        return status_.has_value();
    }
    // How it ended: "exit N", "signal N", or "running" if it has not ended within `limit`. The default only
    // ends a wait for an end that never comes (peer_deadline.h).
    std::string outcome(std::chrono::milliseconds limit = peerDeadline) {
        waitFor([this] { return ended(); }, limit);
        if (!status_) return "running";
        if (WIFEXITED(*status_)) return "exit " + std::to_string(WEXITSTATUS(*status_));
        return "signal " + std::to_string(WTERMSIG(*status_));
    }

private:
    pid_t pid_;
    std::optional<int> status_;
};

}  // namespace morvane::test

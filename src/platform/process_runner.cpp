/*
 * Runs a program to its end and collects its output, blocking the calling thread meanwhile. The
 * child is forked into a process group of its own with pipes for its three standard streams, and a
 * fourth pipe tells whether exec worked. One poll loop then feeds the input, drains both outputs,
 * watches for the exit and enforces the deadline by killing the group. A result returned before
 * the exec is confirmed leaves `launched` unset.
 */
#include "platform/process_runner.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

extern char** environ;

namespace morvane {

ProcessRunner& ProcessRunner::shared() {
    static std::once_flag once;
    std::call_once(once, [] {
        SharedInstances::setFactory<ProcessRunner>([] { return std::make_unique<SystemProcessRunner>(); });
    });
    return SharedInstances::get<ProcessRunner>();
}

namespace {

// Steady time, so that a change of the system clock neither cuts a deadline short nor extends it.
double monotonicNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Sets the descriptor to -1, which the poll loop reads as closed; a second call does nothing.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

ProcessResult SystemProcessRunner::run(const ProcessRequest& req) {
    // A child that closes its input early must not take this process down with SIGPIPE.
    static std::once_flag ignorePipe;
    std::call_once(ignorePipe, [] { ::signal(SIGPIPE, SIG_IGN); });

    ProcessResult result;
    if (req.program.empty() || ::access(req.program.c_str(), X_OK) != 0) return result;

    // Close-on-exec keeps these ends out of the program started here and of others exec'd
    // meanwhile by other threads; the dup2 copies on 0, 1 and 2 do not carry the flag.
    int outPipe[2], errPipe[2], inPipe[2], execPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]); ::close(outPipe[1]);
        return result;
    }
    if (::pipe2(inPipe, O_CLOEXEC) != 0) {
        ::close(outPipe[0]); ::close(outPipe[1]); ::close(errPipe[0]); ::close(errPipe[1]);
        return result;
    }
    if (::pipe2(execPipe, O_CLOEXEC) != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1]}) ::close(fd);
        return result;
    }

    // Everything the child needs is prepared before fork: only async-signal-safe calls happen after it.
    std::vector<std::string> argStore;
    argStore.push_back(req.program);
    for (auto& a : req.arguments) argStore.push_back(a);
    // The pointers lead into argStore's strings, so argStore must not change from here until the
    // exec.
    std::vector<char*> argv;
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStore;
    for (char** e = environ; e && *e; ++e) {
        std::string entry(*e);
        auto eq = entry.find('=');
        // The request's value replaces the inherited one: with LANG=C requested, the inherited
        // LANG entry is skipped and LANG=C appended below, so the name does not appear twice.
        if (eq != std::string::npos && req.environment.count(entry.substr(0, eq))) continue;
        envStore.push_back(std::move(entry));
    }
    for (auto& [k, v] : req.environment) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1], inPipe[0], inPipe[1], execPipe[0], execPipe[1]})
            ::close(fd);
        return result;
    }
    // The signal mask and an ignored SIGPIPE would pass through exec, so both are reset for the
    // new program. The own group lets the deadline kill reach the child's descendants that stay in
    // it.
    if (pid == 0) {
        ::setpgid(0, 0);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(errPipe[1], 2);
        ::execve(argv[0], argv.data(), envp.data());
        int err = errno;
        ssize_t ignored = ::write(execPipe[1], &err, sizeof err);
        (void)ignored;
        ::_exit(127);
    }
    ::setpgid(pid, pid);  // also from the parent, so that the group exists before any kill
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    ::close(inPipe[0]);
    ::close(execPipe[1]);

    // Blocks until the exec is decided: success closes the child's write end and the read gives 0
    // bytes, failure delivers errno. The parent's own write end must be closed first, or the read
    // would not end on success.
    int execErr = 0;
    ssize_t n = ::read(execPipe[0], &execErr, sizeof execErr);
    ::close(execPipe[0]);
    if (n == sizeof execErr) {
        ::waitpid(pid, nullptr, 0);
        ::close(outPipe[0]); ::close(errPipe[0]); ::close(inPipe[1]);
        return result;  // not launched
    }
    result.launched = true;

    int outFd = outPipe[0], errFd = errPipe[0], inFd = inPipe[1];
    std::string input = req.input.value_or("");
    std::size_t inputSent = 0;
    // Closing at once gives the child end of input. Otherwise writes must not block: a child stuck
    // on a full output pipe would not read its input, and both sides would wait for each other.
    if (!req.input || input.empty()) closeFd(inFd);
    else ::fcntl(inFd, F_SETFL, O_NONBLOCK);

    double deadline = monotonicNow() + req.deadline;
    int status = 0;
    bool exited = false;
    double drainUntil = 0;  // after the child exits, grandchildren may hold the pipes; read briefly only
    char buf[16384];

    // Goes on until both outputs have ended and the child is reaped. A child that closes its
    // outputs but runs on is still held to the deadline.
    while (outFd >= 0 || errFd >= 0 || !exited) {
        if (!exited) {
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) {
                exited = true;
                drainUntil = monotonicNow() + 0.2;
            }
        }
        double now = monotonicNow();
        if (exited && (outFd < 0 && errFd < 0)) break;
        if (exited && now > drainUntil) break;
        if (!exited && now >= deadline) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            exited = true;
            result.timedOut = true;
            break;
        }
        pollfd fds[3];
        int nfds = 0;
        if (outFd >= 0) fds[nfds++] = {outFd, POLLIN, 0};
        if (errFd >= 0) fds[nfds++] = {errFd, POLLIN, 0};
        if (inFd >= 0) fds[nfds++] = {inFd, POLLOUT, 0};
        int timeoutMs = 20;  // also the cadence of the exit check when the child closed its outputs
        ::poll(fds, static_cast<nfds_t>(nfds), timeoutMs);
        for (int i = 0; i < nfds; ++i) {
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                // A write may take just part of the input: if the pipe accepts 65536 of 100000
                // bytes, the next round goes on with the remaining 34464.
                ssize_t w = ::write(inFd, input.data() + inputSent, input.size() - inputSent);
                if (w > 0) inputSent += static_cast<std::size_t>(w);
                if (w < 0 && errno != EAGAIN && errno != EINTR) closeFd(inFd);
                if (inputSent >= input.size()) closeFd(inFd);
                continue;
            }
            ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
            if (r > 0) {
                std::string& target = fds[i].fd == outFd ? result.output : result.errorOutput;
                // Output beyond the limit is read and dropped, so that the child does not block on
                // a full pipe. With a limit of 10 and 8 bytes held, a read of 5 adds 2.
                std::size_t room = req.outputLimit > target.size() ? req.outputLimit - target.size() : 0;
                target.append(buf, std::min<std::size_t>(room, static_cast<std::size_t>(r)));
            } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
                if (fds[i].fd == outFd) closeFd(outFd);
                else closeFd(errFd);
            }
        }
    }
    closeFd(outFd);
    closeFd(errFd);
    closeFd(inFd);

    // A timed-out run reports SIGKILL whatever status the last wait gave, and leaves exitStatus
    // unset.
    if (!result.timedOut) {
        if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
        else if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    } else {
        result.signal = SIGKILL;
    }
    return result;
}

}  // namespace morvane

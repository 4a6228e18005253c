#include "protection/filter/service/filter_service.h"

#include "platform/logger.h"
#include "protection/filter/service/packet_queue.h"

#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace morvane {

namespace {

const Logger& filterServiceLog() {
    static Logger l("com.morvane.filter", "Filter");
    return l;
}

double clockSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void armTimer(int fd, double seconds, double interval = 0) {
    auto timerValue = [](double s) {
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(s);
        ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
        return ts;
    };
    itimerspec it{timerValue(interval), timerValue(seconds)};
    ::timerfd_settime(fd, 0, &it, nullptr);
}

void drainDescriptor(int fd) {
    char buffer[4096];
    while (::read(fd, buffer, sizeof buffer) > 0) {
    }
}

// The changes of the files read settle this long before they are read (a writer renames a temporary file
// into place; the application writes several in a row).
constexpr double kSettle = 0.2;
// Folders that did not exist are looked for again, and refused installs retried, this often.
constexpr double kRecheck = 30;
// Dropped packets are reported at most this often.
constexpr double kDropReport = 10;
// How long a start waits for the queue held by a run that is stopping.
constexpr double kQueueWait = 60;

// Tells systemd (Type=notify) that the program is up, its rules in place where a commitment needs them:
// units ordered after it (the user sessions among them) start only then.
void notifyReady() {
    const char* socketPath = std::getenv("NOTIFY_SOCKET");
    if (!socketPath || !*socketPath) return;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::strlen(socketPath);
    if (length >= sizeof address.sun_path) return;
    std::memcpy(address.sun_path, socketPath, length);
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract socket
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    static constexpr char ready[] = "READY=1";
    ::sendto(fd, ready, sizeof ready - 1, 0, reinterpret_cast<const sockaddr*>(&address),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length));
    ::close(fd);
}

// The adult rule holds at `now`: a commitment's rules.
bool holdsAdult(const FilterEngine& engine, Date now) {
    const auto& until = engine.rules().adultUntil;
    return until && *until > now;
}

}  // namespace

FilterService::FilterService(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
                             std::uint16_t queue, ProcessRunner& runner, std::filesystem::path installedCatalogue)
    : uid_(layout.uid),
      stateFolder_(std::move(stateFolder)),
      noticeFolder_(std::move(noticeFolder)),
      installedCatalogue_(std::move(installedCatalogue)),
      layout_(std::move(layout)),
      engine_(std::make_shared<const FilterEngine>()),
      rules_(uid_, queue, runner, &connectionMarks_),
      queue_(queue) {}

FilterService::~FilterService() = default;

void FilterService::adoptRules(int inotifyFd) {
    for (auto& outcome : loader_->take()) {
        // Connections followed meanwhile are judged on by the new engine.
        if (outcome.changed) engine_ = std::move(outcome.engine);
        heldUntil_ = outcome.heldUntil;
        if (closed_ != outcome.closesEverything) closingSaid_ = false;
        closed_ = outcome.closesEverything;
        judge_.closeEverything(closed_);
        // Woken at the unlock date of the commitment held, to let it go then.
        itimerspec at{};
        if (outcome.heldUntil) {
            double unix = std::max(1.0, outcome.heldUntil->toUnix());
            at.it_value.tv_sec = static_cast<time_t>(std::min(unix, 4e9));
            at.it_value.tv_nsec = static_cast<long>((unix - std::floor(unix)) * 1e9);
        }
        ::timerfd_settime(deadlineFd_, TFD_TIMER_ABSTIME, &at, nullptr);
        // Watching a folder again is harmless (the same watch comes back); one that does not exist yet is
        // watched once it does, at a later reload.
        for (const auto& folder : outcome.watchedFolders)
            ::inotify_add_watch(inotifyFd, folder.c_str(),
                                IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                                    IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW);
    }
    applyPacketRules();
}

// Whether every site is closed is said once the packet rules that close them are in, never before: a line in
// the journal that claims more than the kernel does would hide the moment a connection could still pass.
void FilterService::sayClosing() {
    if (closingSaid_) return;
    if (closed_ && (!installed_ || installFailed_)) return;  // said once an installation succeeds
    if (closed_)
        filterServiceLog().notice(keptUnread_ ? "closes every site until the commitment it may keep is read"
                                              : "closes every site until a catalogue can be read");
    else if (closedBefore_)
        filterServiceLog().notice("judges sites by their names again");
    closedBefore_ = closed_;
    closingSaid_ = true;
}

bool FilterService::readSubordinateIds() {
    auto ranges = readSubordinateRanges(uid_);
    // Unreadable: the ranges known stand (none read yet: the user's own id alone).
    if (!ranges || *ranges == rules_.subordinateIds()) return false;
    std::string named;
    for (const auto& range : *ranges)
        named += (named.empty() ? "" : ", ") + std::to_string(range.first) + "-" + std::to_string(range.last);
    filterServiceLog().notice(named.empty() ? std::string("the user has no subordinate ids")
                                            : "the sockets of the user's subordinate ids are the user's too: " + named);
    rules_.setSubordinateIds(std::move(*ranges));
    jumpsChanged_ = true;
    return true;
}

void FilterService::applyPacketRules() {
    const Date now = Date::fromUnix(clockSeconds(CLOCK_REALTIME));
    const bool committed = closed_ || holdsAdult(*engine_, now);
    if (closed_ || engine_->isActive(now)) {
        // A commitment's rules going in take a new generation: what was let through before them, and what
        // this program did not see open, is reset once.
        const bool renew = !installFailed_ && (!installed_ || (committed && !committedRules_));
        if (renew || installFailed_ || jumpsChanged_) {
            const bool retry = installFailed_;
            if (renew) rules_.renew();
            const std::string taken = std::to_string(rules_.nextGeneration());
            const auto done = rules_.install();
            installFailed_ = !done.ok;
            if (!done.note.empty()) filterServiceLog().error(done.note);
            if (done.cleared && *done.cleared > 0)
                filterServiceLog().notice(std::to_string(*done.cleared) + " connections still carried generation " + taken +
                                          ": it is taken from them, and they are judged again at their next data");
            if (!done.clearProblem.empty())
                filterServiceLog().error("could not take generation " + taken + " from the connections that may carry it (" +
                                         done.clearProblem + "): one let through when it last came round may pass unjudged");
            if (done.ok) {
                installed_ = true;
                jumpsChanged_ = false;
                // What passed while the rules were away, or under the rules before, was not seen: nothing
                // followed before can be followed on.
                if (renew || retry) judge_.clear();
                filterServiceLog().notice("packet rules installed (queue " + std::to_string(queue_) + ", generation " +
                                          std::to_string(rules_.generation()) + ")");
            } else {
                filterServiceLog().error("could not install the packet rules: " + done.error);
            }
        }
        if (installed_ && !installFailed_) committedRules_ = committed;
    } else if (installed_ || installFailed_) {
        rules_.remove();
        installed_ = installFailed_ = committedRules_ = false;
        filterServiceLog().notice("packet rules removed: no rule is active");
    }
    sayClosing();
}

void FilterService::answerPackets(PacketQueue& queue, bool& ok) {
    const FilterEngine& engine = *engine_;
    Date now = Date::fromUnix(clockSeconds(CLOCK_REALTIME));
    double monotonic = clockSeconds(CLOCK_MONOTONIC);
    const std::uint32_t pendingMark = rules_.mark(FilterMarks::pending);
    ok = queue.receive([&](std::span<const std::uint8_t> packet, std::uint32_t mark) {
        const bool pending = (mark & FilterMarks::mask) == pendingMark;
        switch (judge_.judge(packet, engine, now, monotonic, pending)) {
            case PacketAction::pass: return PacketQueue::Answer{};
            case PacketAction::drop: return PacketQueue::Answer{PacketQueue::Verdict::drop};
            case PacketAction::pend:
                return PacketQueue::Answer{PacketQueue::Verdict::repeat, FilterMarks::apply(mark, pendingMark)};
            case PacketAction::allow:
                return PacketQueue::Answer{PacketQueue::Verdict::repeat, FilterMarks::apply(mark, rules_.mark(FilterMarks::allowed))};
            case PacketAction::block:
                filterServiceLog().debug(judge_.lastHost().empty() ? std::string("closed a flow whose opening named no site")
                                                                   : "closed a flow to " + judge_.lastHost());
                return PacketQueue::Answer{PacketQueue::Verdict::repeat, FilterMarks::apply(mark, rules_.mark(FilterMarks::blocked))};
        }
        return PacketQueue::Answer{};
    });
    reportDrops(queue, monotonic);
}

void FilterService::reportDrops(PacketQueue& queue, double monotonic) {
    if (queue.overruns() == overrunsReported_ || monotonic - lastDropReport_ < kDropReport) return;
    std::string counts;
    if (auto drops = queue.drops())
        counts = " (the kernel counts " + std::to_string(drops->undelivered) + " packets it could not hand over and " +
                 std::to_string(drops->queueFull) + " that found the queue full)";
    filterServiceLog().error("the netfilter queue overflowed " + std::to_string(queue.overruns() - overrunsReported_) +
                             " times: packets were dropped, not let through, and are judged when their senders send them again" +
                             counts);
    overrunsReported_ = queue.overruns();
    lastDropReport_ = monotonic;
}

std::unique_ptr<PacketQueue> FilterService::bindQueue(int signalFd) {
    const double start = clockSeconds(CLOCK_MONOTONIC);
    std::string error;
    bool said = false;
    for (;;) {
        if (auto queue = PacketQueue::open(queue_, error)) {
            if (said) filterServiceLog().notice("bound netfilter queue " + std::to_string(queue_));
            return queue;
        }
        if (clockSeconds(CLOCK_MONOTONIC) - start >= kQueueWait) {
            filterServiceLog().error(error + " (waited " + std::to_string(static_cast<int>(kQueueWait)) + " s for it)");
            return nullptr;
        }
        if (!said) {
            filterServiceLog().notice(error + ": waits for the program that holds it (a run still stopping)");
            said = true;
        }
        pollfd stop{signalFd, POLLIN, 0};
        if (::poll(&stop, 1, 100) > 0) {
            signalfd_siginfo info{};
            while (::read(signalFd, &info, sizeof info) == sizeof info)
                if (info.ssi_signo != SIGHUP) return nullptr;
        }
    }
}

int FilterService::run() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK);
    int inotifyFd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    int settleFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    int recheckFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    deadlineFd_ = ::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK);
    int epollFd = ::epoll_create1(EPOLL_CLOEXEC);
    auto closeAll = [&] {
        loader_.reset();
        for (int fd : {signalFd, inotifyFd, settleFd, recheckFd, deadlineFd_, epollFd})
            if (fd >= 0) ::close(fd);
        deadlineFd_ = -1;
    };
    if (signalFd < 0 || inotifyFd < 0 || settleFd < 0 || recheckFd < 0 || deadlineFd_ < 0 || epollFd < 0) {
        filterServiceLog().error(std::string("cannot set up the event loop: ") + std::strerror(errno));
        closeAll();
        return 1;
    }

    // Rules left in place (by a run that stopped holding a commitment, or was killed) stay: their packets wait
    // in the queue, or are dropped while nobody holds it, until this run answers them.
    auto queue = bindQueue(signalFd);
    if (!queue) {
        closeAll();
        return 1;
    }
    readSubordinateIds();
    // A commitment may be held: it is enforced before anything is read, every site closed until its record is.
    if (CommitmentVault::recordPresent(stateFolder_) || rules_.isInPlace()) {
        closed_ = true;
        keptUnread_ = true;
        closingSaid_ = false;
        judge_.closeEverything(true);
        applyPacketRules();
        keptUnread_ = false;
    }
    notifyReady();
    loader_ = std::make_unique<RuleLoader>(layout_, stateFolder_, noticeFolder_, installedCatalogue_);
    if (loader_->fd() < 0) {
        closeAll();
        return 1;
    }
    armTimer(recheckFd, kRecheck, kRecheck);

    for (int fd : {signalFd, inotifyFd, settleFd, recheckFd, deadlineFd_, queue->fd(), loader_->fd()}) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = fd;
        ::epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &ev);
    }
    filterServiceLog().notice("filtering for user " + std::to_string(uid_));

    int status = 0;
    bool running = true;
    while (running) {
        epoll_event events[8];
        int n = ::epoll_wait(epollFd, events, 8, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            filterServiceLog().error(std::string("the event loop failed: ") + std::strerror(errno));
            status = 1;
            break;
        }
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == queue->fd()) {
                bool ok = true;
                answerPackets(*queue, ok);
                if (!ok) {
                    filterServiceLog().error(std::string("the netfilter queue failed: ") + std::strerror(errno));
                    status = 1;
                    running = false;
                }
            } else if (fd == loader_->fd()) {
                adoptRules(inotifyFd);
            } else if (fd == inotifyFd) {
                drainDescriptor(inotifyFd);
                armTimer(settleFd, kSettle);
            } else if (fd == settleFd || fd == recheckFd || fd == deadlineFd_) {
                drainDescriptor(fd);
                loader_->request();
                if (readSubordinateIds()) applyPacketRules();
            } else if (fd == signalFd) {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == sizeof info) {
                    if (info.ssi_signo != SIGHUP) {
                        running = false;
                    } else {
                        loader_->request();
                        if (readSubordinateIds()) applyPacketRules();
                    }
                }
            }
        }
    }

    // A commitment held (or not read yet) keeps its rules: the user's connections wait for the next run.
    const bool keep = closed_ || (heldUntil_ && Date::fromUnix(clockSeconds(CLOCK_REALTIME)) < *heldUntil_);
    if (!keep) rules_.remove();
    // The queue is let go at once, so that a run started meanwhile binds it.
    queue.reset();
    filterServiceLog().notice(keep ? "stopped; the packet rules stay for the commitment it holds, and the user's connections wait for the next run"
                                   : "stopped; packet rules removed");
    closeAll();
    return status;
}

}  // namespace morvane

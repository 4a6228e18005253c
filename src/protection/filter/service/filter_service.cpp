#include "protection/filter/service/filter_service.h"

#include "platform/logger.h"
#include "protection/filter/service/packet_queue.h"

#include <signal.h>
#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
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

}  // namespace

FilterService::FilterService(FilterLayout layout, std::filesystem::path stateFolder, std::filesystem::path noticeFolder,
                             std::uint16_t queue, ProcessRunner& runner)
    : uid_(layout.uid),
      stateFolder_(std::move(stateFolder)),
      noticeFolder_(std::move(noticeFolder)),
      layout_(std::move(layout)),
      engine_(std::make_shared<const FilterEngine>()),
      rules_(uid_, queue, runner),
      queue_(queue) {}

FilterService::~FilterService() = default;

void FilterService::adoptRules(int inotifyFd) {
    for (auto& outcome : loader_->take()) {
        // Connections followed meanwhile are judged on by the new engine.
        if (outcome.changed) engine_ = std::move(outcome.engine);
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

void FilterService::applyPacketRules() {
    bool active = engine_->isActive(Date::fromUnix(clockSeconds(CLOCK_REALTIME)));
    if (active && (!installed_ || installFailed_)) {
        std::string error, note;
        installed_ = rules_.install(error, &note);
        installFailed_ = !installed_;
        // What passed while the rules were away was not seen: nothing followed before can be followed on.
        judge_.clear();
        if (!note.empty()) filterServiceLog().error(note);
        if (installed_) filterServiceLog().notice("packet rules installed (queue " + std::to_string(queue_) + ")");
        else filterServiceLog().error("could not install the packet rules: " + error);
    } else if (!active && installed_) {
        rules_.remove();
        installed_ = false;
        filterServiceLog().notice("packet rules removed: no rule is active");
    }
}

void FilterService::answerPackets(PacketQueue& queue, bool& ok) {
    const FilterEngine& engine = *engine_;
    Date now = Date::fromUnix(clockSeconds(CLOCK_REALTIME));
    double monotonic = clockSeconds(CLOCK_MONOTONIC);
    ok = queue.receive([&](std::span<const std::uint8_t> packet, std::uint32_t mark) {
        const bool pending = (mark & FilterMarks::mask) == FilterMarks::pending;
        switch (judge_.judge(packet, engine, now, monotonic, pending)) {
            case PacketAction::pass: return PacketQueue::Answer{};
            case PacketAction::drop: return PacketQueue::Answer{PacketQueue::Verdict::drop};
            case PacketAction::pend:
                return PacketQueue::Answer{PacketQueue::Verdict::repeat, FilterMarks::apply(mark, FilterMarks::pending)};
            case PacketAction::allow:
                return PacketQueue::Answer{PacketQueue::Verdict::repeat, FilterMarks::apply(mark, FilterMarks::allowed)};
            case PacketAction::block:
                filterServiceLog().debug(judge_.lastHost().empty() ? std::string("closed a flow whose opening named no site")
                                                                   : "closed a flow to " + judge_.lastHost());
                return PacketQueue::Answer{PacketQueue::Verdict::repeat, FilterMarks::apply(mark, FilterMarks::blocked)};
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

    // Rules left by a run that was killed point at a queue nobody answers yet; they go before the queue is
    // bound, and come back once the user's rules are read.
    rules_.remove();
    std::string error;
    auto queue = PacketQueue::open(queue_, error);
    if (!queue) {
        filterServiceLog().error(error);
        closeAll();
        return 1;
    }
    loader_ = std::make_unique<RuleLoader>(layout_, stateFolder_, noticeFolder_);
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
            } else if (fd == signalFd) {
                signalfd_siginfo info{};
                while (::read(signalFd, &info, sizeof info) == sizeof info) {
                    if (info.ssi_signo == SIGHUP) loader_->request();
                    else running = false;
                }
            }
        }
    }

    if (installed_) rules_.remove();
    filterServiceLog().notice("stopped; packet rules removed");
    closeAll();
    return status;
}

}  // namespace morvane

/*
 * Waits on a background thread for changes to two names in a folder and hands the reaction to the
 * main run loop. The constructor opens an inotify and an eventfd descriptor and starts the thread
 * last; a failure on the way leaves no thread. The destructor disarms tasks already posted, wakes
 * the thread through the eventfd, joins it and only then closes the descriptors.
 */
#include "platform/time_zone_watcher.h"

#include "platform/calendar.h"
#include "platform/logger.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace morvane {

namespace {

const Logger& zoneLog() {
    static const Logger log("com.morvane.app", "TimeZone");
    return log;
}

bool namesTheZone(const char* name) { return std::strcmp(name, "localtime") == 0 || std::strcmp(name, "timezone") == 0; }

}  // namespace

struct TimeZoneWatcher::Impl {
    int inotify = -1;
    int stop = -1;
    std::thread reader;
    // Shared with the tasks posted to the main loop, which may run after the watcher is gone.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    // Set before the reader starts and not changed afterwards, so the reader copies it without a
    // lock.
    std::function<void()> changed;

    void read() {
        alignas(inotify_event) char buffer[4096];
        pollfd fds[2] = {{inotify, POLLIN, 0}, {stop, POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Looked at first, so that a stop wins over events still waiting.
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            const ssize_t n = ::read(inotify, buffer, sizeof buffer);
            if (n <= 0) {
                if (n < 0 && errno == EINTR) continue;
                return;
            }
            // One flag for the whole batch: several matching events in one read post a single
            // task.
            bool zone = false;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->len > 0 && namesTheZone(e->name)) zone = true;
                // Records vary in length, as `len` counts the name with its padding: a 16-byte
                // header with `len` 16 moves on by 32.
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
            if (!zone) continue;
            // Captures copies rather than `this`, because Impl may be destroyed before the main
            // loop gets to the task.
            RunLoop::main().post([alive = alive, changed = changed] {
                if (*alive && changed) changed();
            });
        }
    }
};

TimeZoneWatcher::TimeZoneWatcher(std::string folder, std::function<void()> changed) : impl_(std::make_unique<Impl>()) {
    // The default callback keeps its own copy of `folder`, which is still needed below.
    impl_->changed = changed ? std::move(changed) : std::function<void()>([folder] { followSystemZone(folder); });
    impl_->inotify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (impl_->inotify < 0) {
        zoneLog().error(std::string("the time zone is not followed: no inotify (") + std::strerror(errno) + ")");
        return;
    }
    // A replaced link arrives as a creation or a move into the folder; a rewritten file as a write.
    if (::inotify_add_watch(impl_->inotify, folder.c_str(),
                            IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR) < 0) {
        zoneLog().error("the time zone is not followed: " + folder + " cannot be watched (" + std::strerror(errno) + ")");
        ::close(impl_->inotify);
        // Back to -1, so that the destructor does not close the descriptor a second time.
        impl_->inotify = -1;
        return;
    }
    impl_->stop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (impl_->stop < 0) {
        ::close(impl_->inotify);
        impl_->inotify = -1;
        return;
    }
    // The raw pointer stays valid because the destructor joins the thread before Impl is freed.
    impl_->reader = std::thread([impl = impl_.get()] { impl->read(); });
}

TimeZoneWatcher::~TimeZoneWatcher() {
    *impl_->alive = false;
    if (impl_->reader.joinable()) {
        const std::uint64_t one = 1;
        (void)!::write(impl_->stop, &one, sizeof one);
        impl_->reader.join();
    }
    if (impl_->stop >= 0) ::close(impl_->stop);
    if (impl_->inotify >= 0) ::close(impl_->inotify);
}

bool TimeZoneWatcher::isWatching() const { return impl_->reader.joinable(); }

void TimeZoneWatcher::followSystemZone(const std::string& etc) {
    // The default zone is switched before the notice goes out, so observers that redraw already
    // read the new one.
    if (!Calendar::followHostTimeZone(etc)) return;
    zoneLog().info("the system time zone is now " + Calendar::defaultTimeZoneId());
    NotificationCenter::defaultCenter().post(didChangeNotice);
}

}  // namespace morvane

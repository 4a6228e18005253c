/*
 * Gathers desktop events from several sources into one set of callbacks and answers questions
 * about camera access, lock state and displays. observe() stores the callbacks, then starts the
 * sources: a window exposure subscription, the logind and screen saver watchers, and a thread that
 * waits on udev for camera plugs. The destructor ends these threads before the state they use goes
 * away. useAsBackEnd() registers the recipe that builds this host together with the camera, face
 * reader, veil and nudge.
 */
#include "wellbeing/posture/system/linux_posture_host.h"

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "platform/ui/window.h"
#include "platform/window_server.h"
#include "wellbeing/posture/capture/linux/face_reader_module.h"
#include "wellbeing/posture/capture/posture_capture_session.h"
#include "wellbeing/posture/ui/posture_nudge.h"
#include "wellbeing/posture/ui/posture_veil.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace morvane {

LinuxPostureHost::LinuxPostureHost(std::shared_ptr<V4l2VideoDevices> devices)
    : devices_(std::move(devices)), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

LinuxPostureHost::~LinuxPostureHost() {
    // The flag is set before the write, so the plug thread finds it set when it wakes. The count
    // is not read back, so the descriptor stays readable and the wake-up is not lost if the thread
    // is not waiting yet.
    stopping_ = true;
    if (wake_ >= 0) {
        const std::uint64_t one = 1;
        ssize_t ignored = ::write(wake_, &one, sizeof one);
        (void)ignored;
    }
    // The thread exists only after observe(), hence the test. It must be joined before wake_ is
    // closed, because it polls that descriptor.
    if (plugs_.joinable()) plugs_.join();
    if (wake_ >= 0) ::close(wake_);
    // Destroying a watcher joins its thread, so after these two lines neither can call into
    // events_.
    logind_.reset();
    screenSaver_.reset();
}

PostureHost::CameraAccess LinuxPostureHost::cameraAccess() {
    return devices_->accessDenied() ? CameraAccess::denied : CameraAccess::authorized;
}

void LinuxPostureHost::requestCameraAccess(std::function<void(bool)> answer) {
    // There is nothing to ask on Linux: the device nodes' permissions decide.
    answer(!devices_->accessDenied());
}

bool LinuxPostureHost::screenIsLocked() { return WindowServer::shared().sessionState().screenIsLocked; }

int LinuxPostureHost::displayCount() {
    // An unknown or empty display list counts as one display, so the result is at least 1.
    auto displays = WindowServer::shared().activeDisplays();
    return displays && !displays->empty() ? static_cast<int>(displays->size()) : 1;
}

void LinuxPostureHost::observe(Events events) {
    // Stored before any source starts, since the watchers' threads and the plug thread read it.
    events_ = std::move(events);
    exposure_ = NotificationCenter::defaultCenter().addObserver(ui::Notices::windowDidChangeExposure, [this](const Notice& n) {
        auto* window = std::any_cast<ui::Window*>(&n.payload);
        if (!window || !*window) return;
        bool before = !exposed_.empty();
        if ((*window)->isExposed()) exposed_.insert(*window);
        else exposed_.erase(*window);
        // Reports only the change between no exposed window and some: a second window appearing,
        // or one of two being hidden, calls nothing.
        if (before != !exposed_.empty() && events_.visibilityChanged) events_.visibilityChanged();
    });
    // Sleep, wake and the lock handlers are called without a test for empty, so the caller of
    // observe() has to supply all four. Logind and the screen saver share the sleep and wake pair,
    // so the same event can arrive twice in a row.
    logind_ = std::make_unique<LogindWatcher>(LogindWatcher::Handlers{
        [this](bool sleeping) { sleeping ? events_.sleep() : events_.wake(); },
        [this] { events_.locked(); },
        [this] { events_.unlocked(); },
    });
    screenSaver_ = std::make_unique<ScreenSaverWatcher>([this](bool asleep) { asleep ? events_.sleep() : events_.wake(); });
    plugs_ = std::thread([this] { watchPlugs(); });
}

void LinuxPostureHost::watchPlugs() {
    udev* u = udev_new();
    if (!u) return;
    udev_monitor* monitor = udev_monitor_new_from_netlink(u, "udev");
    // The filter is added before receiving is enabled, so that it is in force from the first event
    // on.
    if (monitor && udev_monitor_filter_add_match_subsystem_devtype(monitor, "video4linux", nullptr) >= 0 &&
        udev_monitor_enable_receiving(monitor) >= 0) {
        // Sleeps until a camera comes or goes or the host is told to stop: nothing wakes it otherwise.
        pollfd p[2] = {{udev_monitor_get_fd(monitor), POLLIN, 0}, {wake_, POLLIN, 0}};
        const int timeout = wake_ >= 0 ? -1 : 200;  // without the stop's descriptor, it looks now and then
        while (!stopping_) {
            // A timeout, an interrupted wait or the stop signal alone leads back to the loop's
            // test of stopping_.
            if (poll(p, wake_ >= 0 ? 2 : 1, timeout) <= 0 || !(p[0].revents & POLLIN)) continue;
            // The device is taken off the monitor only to empty it; the callback is not told which
            // camera changed.
            if (udev_device* d = udev_monitor_receive_device(monitor)) {
                udev_device_unref(d);
                if (events_.camerasChanged) events_.camerasChanged();
            }
        }
    }
    if (monitor) udev_monitor_unref(monitor);
    udev_unref(u);
}

void LinuxPostureHost::useAsBackEnd() {
    PostureGuardService::useParts([] {
        // The camera session and the host share one device object, so the access the host reports
        // concerns the devices the session works with.
        auto devices = std::make_shared<V4l2VideoDevices>();
        PostureGuardService::Parts parts;
        parts.camera = std::make_shared<PostureCaptureSession>(devices, [] { return RunLoop::main().uptime(); });
        parts.analyser = std::make_shared<FaceReaderModule>();
        parts.host = std::make_shared<LinuxPostureHost>(devices);
        auto desktop = PostureDesktop::system();
        parts.veil = std::make_shared<DesktopPostureVeil>(desktop);
        parts.nudge = std::make_shared<DesktopPostureNudge>(desktop);
        return parts;
    });
}

}  // namespace morvane

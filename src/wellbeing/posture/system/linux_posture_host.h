#pragma once

#include "platform/signal.h"
#include "wellbeing/posture/capture/linux/v4l2_video_devices.h"
#include "wellbeing/posture/posture_guard_service.h"
#include "wellbeing/posture/system/logind_watcher.h"
#include "wellbeing/posture/system/screen_saver_watcher.h"

#include <atomic>
#include <memory>
#include <set>
#include <thread>

namespace morvane {

// The posture guard's view of a Linux desktop: camera access from the device nodes (refused when every
// camera answers EACCES), the lock state and displays from the window server, visibility from the exposure
// of the application's windows; sleep and lock from logind, display sleep from the X screen saver, camera
// plugs from udev.
class LinuxPostureHost : public PostureHost {
public:
    explicit LinuxPostureHost(std::shared_ptr<V4l2VideoDevices> devices);
    ~LinuxPostureHost() override;

    CameraAccess cameraAccess() override;
    void requestCameraAccess(std::function<void(bool)> answer) override;
    bool screenIsLocked() override;
    int displayCount() override;
    bool applicationVisible() override { return !exposed_.empty(); }
    void observe(Events events) override;

    // Makes PostureGuardService::shared() use the V4L2 cameras, the face reader module (dlib and OpenCV) and
    // this host.
    static void useAsBackEnd();

private:
    void watchPlugs();

    std::shared_ptr<V4l2VideoDevices> devices_;
    Events events_;
    std::set<const void*> exposed_;
    Subscription exposure_;
    std::unique_ptr<LogindWatcher> logind_;
    std::unique_ptr<ScreenSaverWatcher> screenSaver_;
    std::atomic<bool> stopping_{false};
    int wake_ = -1;  // an eventfd the destructor writes to, which ends the plug watcher's wait
    std::thread plugs_;
};

}  // namespace morvane

#pragma once

#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/signal.h"
#include "wellbeing/posture/capture/posture_camera.h"
#include "wellbeing/posture/capture/posture_vision.h"
#include "wellbeing/posture/engine/posture_alerts.h"
#include "wellbeing/posture/engine/posture_baseline.h"
#include "wellbeing/posture/engine/posture_evaluator.h"
#include "wellbeing/posture/posture_live_feed.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The blur veil over every display: level 0 to 1, 0 meaning off; an empty message keeps the current text.
class PostureVeil {
public:
    virtual ~PostureVeil() = default;
    virtual void set(double level, const std::string& message) = 0;
};

// The short nudge panel, with its sound when `soundOn`.
class PostureNudgePresenter {
public:
    virtual ~PostureNudgePresenter() = default;
    virtual void show(const std::string& cue, bool soundOn) = 0;
};

// What the posture guard asks of the system around the camera. Main thread, except where said.
class PostureHost {
public:
    enum class CameraAccess { authorized, notDetermined, denied, restricted };
    virtual ~PostureHost() = default;
    virtual CameraAccess cameraAccess() = 0;
    // Asks the user; `answer` may run on any thread.
    virtual void requestCameraAccess(std::function<void(bool)> answer) = 0;
    virtual bool screenIsLocked() = 0;
    virtual int displayCount() = 0;
    // Whether a window of the application is on screen.
    virtual bool applicationVisible() = 0;

    // System events; each handler is to be called on the main thread.
    struct Events {
        std::function<void()> sleep;  // the machine or its displays go to sleep
        std::function<void()> wake;
        std::function<void()> locked;
        std::function<void()> unlocked;
        std::function<void()> camerasChanged;
        std::function<void()> visibilityChanged;
    };
    // Starts reporting the events (once, by the service's construction).
    virtual void observe(Events events) = 0;
};

// The camera-based posture guard: owns the camera, the per-camera calibrations, the settings, the phase
// and the per-day statistics. Main thread only; the camera and the face reading run on the camera's queues.
class PostureGuardService : public ObservableObject {
public:
    static constexpr const char* onKey = "vx_posture_on";
    static constexpr const char* cameraIDKey = "vx_posture_cameraID";
    static constexpr const char* sensitivityKey = "vx_posture_sensitivity_v2";
    static constexpr const char* nudgeDelayKey = "vx_posture_nudgeDelay";
    static constexpr const char* soundKey = "vx_posture_sound";
    static constexpr const char* blurKey = "vx_posture_blur";
    static constexpr const char* blurBelowKey = "vx_posture_blurBelow";
    // What the page's steppers offer, and so what the stored settings are read within (beyond: the nearest
    // end; not a number: the default).
    static constexpr double shortestNudgeDelay = 5, longestNudgeDelay = 120, defaultNudgeDelay = 20;
    static constexpr double lowestBlurBelow = 20, highestBlurBelow = 70, defaultBlurBelow = 45;
    static constexpr const char* baselinesKey = "vx_posture_baselines_v4";
    static constexpr const char* daysKey = "vx_posture_days_v1";
    static constexpr std::array<const char*, 3> legacyKeys{"vx_posture_baseline_v1", "vx_posture_sensitivity",
                                                           "vx_posture_alertDelay"};
    // A camera phase with no frame for this long means the camera is gone; one that gives only frames without
    // a picture (shorter than their format, or not decodable) for this long is one whose pictures cannot be
    // read: it stays open, and its first frame with a picture picks the phase up again.
    static constexpr double cameraSilenceLimit = 5.0;
    static constexpr double incompleteLimit = 2.0;
    // How long the service's end (the application stopping) waits for the camera's work: an image the face
    // reader is still reading, which may take seconds (its networks loading on a busy machine), is left to
    // finish on its own (UnfinishedWork).
    static constexpr double cameraStopWait = 1.0;

    struct Phase {
        enum class Kind { unavailable, off, askingPermission, denied, calibrating, watching, away, paused };
        Kind kind = Kind::off;
        std::string reason;  // why the camera is unavailable

        static Phase unavailableBecause(std::string reason) { return {Kind::unavailable, std::move(reason)}; }
        // Whether the camera is open for this phase.
        bool usesCamera() const { return kind == Kind::calibrating || kind == Kind::watching || kind == Kind::away; }
        // The case name, and for unavailable the reason in quotes: unavailable("...").
        std::string description() const;
        bool operator==(const Phase&) const = default;
    };

    enum class CalibrationStep { upright = 0, otherScreen = 1, back = 2 };
    static std::string_view title(CalibrationStep step);
    static std::string_view instruction(CalibrationStep step);
    static double duration(CalibrationStep step);

    static constexpr const char* noCameraText =
        "No camera found. Connect one, or check that another app isn't holding it.";
    static constexpr const char* cameraFailedText = "The camera couldn't start. Another app may be using it.";
    static constexpr const char* unreadableFormatText = "This camera's picture format can't be read.";
    static constexpr const char* tooSmallText = "This camera's pictures are too small or too narrow to find a face in.";
    static constexpr const char* incompleteText = "This camera's pictures arrive incomplete and can't be read.";
    static constexpr const char* undecodableText = "This camera's pictures can't be decoded.";
    static const char* text(PostureCamera::Failure failure);

    // What the service works with; the defaults of the plain constructor have no camera and no windows.
    struct Parts {
        std::shared_ptr<PostureCamera> camera;
        std::shared_ptr<PostureImageAnalyser> analyser;
        std::shared_ptr<PostureHost> host;
        std::shared_ptr<PostureVeil> veil;
        std::shared_ptr<PostureNudgePresenter> nudge;
    };

    static PostureGuardService& shared();
    // Makes shared() build the service with these parts (the application does so at start-up).
    static void useParts(std::function<Parts()> make);

    PostureGuardService();
    explicit PostureGuardService(Parts parts);
    ~PostureGuardService() override;

    Published<Phase> phase{this};
    Published<bool> isOn{this, false};  // the user wants watching
    Published<std::optional<PostureBaseline>> baseline{this};  // of the selected camera
    Published<std::vector<PostureCameraOption>> cameras{this};
    Published<std::optional<std::string>> selectedCameraID{this};
    Published<std::optional<CalibrationStep>> calibrationStep{this};
    Published<double> calibrationProgress{this, 0};
    Published<std::optional<std::string>> calibrationError{this};
    Published<PostureDay> today{this};
    Published<bool> previewFlipped{this, true};
    Published<double> cameraAspect{this, 4.0 / 3.0};

    // Settings: each assignment stores the value and applies it.
    PostureSensitivity sensitivity() const { return sensitivity_; }
    double nudgeDelay() const { return nudgeDelay_; }
    bool soundEnabled() const { return soundEnabled_; }
    bool blurEnabled() const { return blurEnabled_; }
    double blurBelow() const { return blurBelow_; }
    void setSensitivity(PostureSensitivity value);
    void setNudgeDelay(double seconds);
    void setSoundEnabled(bool on);
    void setBlurEnabled(bool on);
    void setBlurBelow(double score);

    PostureLiveFeed& live() { return *live_; }
    // The latest camera image, for the page's preview.
    PostureImagePtr previewImage() const { return camera_->latestImage(); }
    bool hasBodyModel() const { return analyser_ && analyser_->hasBodyModel(); }
    const std::map<std::string, PostureBaseline>& baselines() const { return baselines_; }

    // Starts watching, or calibrating when the selected camera has none; nothing while the posture module
    // is off.
    virtual void start(bool byUser);
    // Stops watching and records that the user no longer wants it.
    virtual void stop();
    // Stops everything (the posture module was switched off).
    virtual void stopAll();
    void previewShown(bool shown);

    // Cameras (the page and camera plug events).
    void refreshCameras();
    void selectCamera(const std::string& id);
    // There is no camera privacy setting on Linux: nothing to open.
    void openCameraSettings() {}

    // System events, called by the platform's watchers on the main thread.
    void camerasChanged();
    void systemAway(bool away);  // sleep, display sleep or lock (true); wake (false)
    void screenUnlocked();
    void visibilityChanged();

    // Calibration.
    void calibrate();
    void cancelCalibration();
    void deleteCalibration();

    void tryNudge();
    void tryBlur();

    static std::string dayKey(Date date);

private:
    void open(Phase target);
    void startCapture(bool granted, Phase target);
    void close();
    void frameArrived(std::optional<PostureFrame> frame, double time, std::int64_t run);
    void watch(const std::optional<PostureFrame>& frame, double now);
    void sample(const std::optional<PostureFrame>& frame, double time);
    void finishCalibration();
    void saveBaselines();
    void saveDays(bool force);
    void rollDayOver();
    void applyCaptureRate();
    void cameraLost(const std::string& reason = noCameraText);
    // The camera's frames hold no picture: named, with the camera kept open for pictures to come back.
    void picturesLost(const std::string& reason);
    // Whether the camera is open: in a camera phase, or waiting for its pictures to come back.
    bool cameraOpen() const { return phase.get().usesCamera() || waitingFor_.has_value(); }
    // Why the face reader cannot read at all, or none.
    std::optional<std::string> readerUnavailable() const;
    void readerLost(std::int64_t run);
    void watchForSilence();
    void clearVeil();
    // What was read of the user so far goes: a reading that comes back starts afresh.
    void forgetReading();
    bool veilTrialRunning(double now) const { return veilTrialUntil_ > now; }
    double mediaTime() const;

    Logger log_{"com.morvane.app", "Posture"};
    std::shared_ptr<PostureCamera> camera_;
    std::shared_ptr<PostureImageAnalyser> analyser_;
    std::shared_ptr<PostureHost> host_;
    std::shared_ptr<PostureVeil> veil_;
    std::shared_ptr<PostureNudgePresenter> nudge_;
    std::unique_ptr<PostureLiveFeed> live_;

    PostureSensitivity sensitivity_ = PostureSensitivity::balanced;
    double nudgeDelay_ = 20;
    bool soundEnabled_ = true;
    bool blurEnabled_ = true;
    double blurBelow_ = 45;

    PostureBlurGauge blurGauge_;
    double veilTrialUntil_ = 0;
    std::map<std::string, PostureBaseline> baselines_;
    PostureSmoother smoother_;
    PostureAlertClock clock_{20};
    std::vector<PostureCalibration::Sample> calibrationSamples_;
    std::optional<double> calibrationStart_;
    double lastFaceAt_ = 0;
    std::optional<double> lastWatchAt_;
    double shownScore_ = 100;
    std::map<std::string, PostureDay> days_;
    PostureDay day_;
    std::string dayKey_;
    double lastDaySave_ = 0;
    double lastDayShown_ = 0;
    double lastLogAt_ = 0;
    std::optional<double> goodSince_;
    bool readsSlowly_ = false;
    bool previewShown_ = false;
    std::int64_t run_ = 0;
    // Media time of the last image the camera of the current opening handed on, or of the opening; and of
    // the last frame it handed on incomplete, and undecodable (0 for none). Written on the camera's frame
    // queue.
    std::shared_ptr<std::atomic<double>> heard_ = std::make_shared<std::atomic<double>>(0);
    std::shared_ptr<std::atomic<double>> incomplete_ = std::make_shared<std::atomic<double>>(0);
    std::shared_ptr<std::atomic<double>> undecodable_ = std::make_shared<std::atomic<double>>(0);
    // The camera phase its pictures are waited for in, while the phase names a camera whose frames hold none.
    std::optional<Phase> waitingFor_;
    PostureImagePtr lastImage_;  // the camera's latest image at the silence check before
    ScopedTimer silenceTimer_;
    ScopedTimer veilTrialTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane

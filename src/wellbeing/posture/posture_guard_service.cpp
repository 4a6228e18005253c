/*
 * Runs posture watching from a camera's frames: a calibration stores a baseline for a camera, and
 * later frames are scored against it to drive the nudge, the veil, the live feed and the day's
 * statistics. Control runs through phase: open checks camera access, startCapture starts the
 * camera, and frameArrived sends what was read to watch or sample. Work that comes back from the
 * camera carries the run_ it was started under, and a task whose number is no longer current is
 * dropped. waitingFor_ holds the phase to go back to while frames come without a picture. Watching
 * needs a baseline, so start turns to calibrate when there is none.
 */
#include "wellbeing/posture/posture_guard_service.h"

#include "model/module_store.h"
#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/system_sound.h"
#include "platform/unfinished_work.h"
#include "wellbeing/posture/capture/posture_capture_session.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>

namespace morvane {

namespace {

// Until the application chooses its back ends: no camera, no windows, no system events.
class PostureNoVideoDevices : public PostureVideoDevices {
public:
    std::vector<PostureCameraOption> list() override { return {}; }
    std::optional<std::string> defaultID() override { return std::nullopt; }
    std::unique_ptr<PostureVideoDevice> open(const std::string&) override { return nullptr; }
};

class PostureHeadlessWindows : public PostureVeil, public PostureNudgePresenter {
public:
    void set(double, const std::string&) override {}
    void show(const std::string&, bool) override {}
};

// Access counts as authorized and an asked question is answered with yes at once, so the service
// never stops at the permission step here. One display means calibration leaves out the
// other-screen step, and observe drops the callbacks, so no system event reaches the service.
class PostureHeadlessHost : public PostureHost {
public:
    CameraAccess cameraAccess() override { return CameraAccess::authorized; }
    void requestCameraAccess(std::function<void(bool)> answer) override { answer(true); }
    bool screenIsLocked() override { return false; }
    int displayCount() override { return 1; }
    bool applicationVisible() override { return false; }
    void observe(Events) override {}
};

// One windows object fills both the veil and the nudge place, since it implements both interfaces.
// The analyser is null, which the service allows: readerUnavailable then reports nothing and
// frames arrive without a reading.
PostureGuardService::Parts postureHeadlessParts() {
    auto windows = std::make_shared<PostureHeadlessWindows>();
    return {std::make_shared<PostureCaptureSession>(std::make_shared<PostureNoVideoDevices>(),
                                                    [] { return RunLoop::main().uptime(); }),
            nullptr, std::make_shared<PostureHeadlessHost>(), windows, windows};
}

// The attribute makes the compiler check the arguments against the format at each call. It sits on
// a separate declaration because GCC does not take it on a definition.
std::string postureFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string postureFormat(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    // Writes at most 511 characters and the closing zero; longer text is cut off rather than
    // written past the buffer.
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Lets a missing measurement go through a %f in the log lines, where it prints as nan instead of
// needing a format of its own.
double postureOrNaN(const std::optional<double>& v) {
    return v ? *v : std::numeric_limits<double>::quiet_NaN();
}

const char* postureBool(bool v) { return v ? "true" : "false"; }

// Reads a stored JSON map entry by entry: a bad entry is left out instead of emptying the map, and the
// stored bytes are kept under "<key>_unreadable" so the next save cannot lose them.
template <class T>
std::map<std::string, T> postureLoadMap(const char* key) {
    auto& prefs = Preferences::standard();
    std::map<std::string, T> out;
    auto data = prefs.data(key);
    if (!data) return out;
    auto json = parseJson(*data);
    // Bytes that do not parse, or parse to something other than an object, give an empty map and
    // count as not intact, just as a single bad entry does. With three entries of which one is
    // bad, two are returned and the whole original is set aside.
    bool intact = json && json->is_object();
    OutOfRangeCount moved;
    if (intact) {
        for (auto& [k, v] : json->items()) {
            if (auto record = T::fromJson(v)) out.emplace(k, std::move(*record));
            else intact = false;
        }
    }
    // The two branches exclude each other: the out-of-range note is made only for a map whose
    // entries were all read, because the unreadable copy already holds the full original bytes.
    if (!intact) prefs.set(std::string(key) + "_unreadable", *data);
    else if (moved.count() > 0) keepOutOfRangeValue(prefs, key, "numbers beyond their ranges are taken as the nearest ends");
    return out;
}

}  // namespace

// Text for the log. The switch has no default, so a compiler with switch warnings on points out a
// kind added without its name; the empty string after it is reached only by a value outside the
// enumeration.
std::string PostureGuardService::Phase::description() const {
    switch (kind) {
        case Kind::unavailable: return "unavailable(\"" + reason + "\")";
        case Kind::off: return "off";
        case Kind::askingPermission: return "askingPermission";
        case Kind::denied: return "denied";
        case Kind::calibrating: return "calibrating";
        case Kind::watching: return "watching";
        case Kind::away: return "away";
        case Kind::paused: return "paused";
    }
    return {};
}

// Turns a failed camera start into the reason shown with the unavailable phase. A value outside
// the enumeration falls back to the general camera failure text.
const char* PostureGuardService::text(PostureCamera::Failure failure) {
    switch (failure) {
        case PostureCamera::Failure::noCamera: return noCameraText;
        case PostureCamera::Failure::configuration: return cameraFailedText;
        case PostureCamera::Failure::unreadableFormat: return unreadableFormatText;
        case PostureCamera::Failure::tooSmall: return tooSmallText;
    }
    return cameraFailedText;
}

std::string_view PostureGuardService::title(CalibrationStep step) {
    switch (step) {
        case CalibrationStep::upright: return "Sit tall";
        case CalibrationStep::otherScreen: return "Look at your other screen";
        case CalibrationStep::back: return "Back to this screen";
    }
    return {};
}

std::string_view PostureGuardService::instruction(CalibrationStep step) {
    switch (step) {
        case CalibrationStep::upright: return "Your best natural posture, looking at this screen. Hold still.";
        case CalibrationStep::otherScreen:
            return "Stay upright and look at it as you normally would. Look back here at the tick.";
        case CalibrationStep::back: return "Still upright, eyes on this screen.";
    }
    return {};
}

// Seconds a step lasts; sample adds these up to find the step a frame belongs to. With a second
// display the plan takes 4.0 + 3.5 + 2.5 = 10 seconds, with one display 4.0 + 2.5 = 6.5.
double PostureGuardService::duration(CalibrationStep step) {
    switch (step) {
        case CalibrationStep::upright: return 4.0;
        case CalibrationStep::otherScreen: return 3.5;
        case CalibrationStep::back: return 2.5;
    }
    return 0;
}

PostureGuardService& PostureGuardService::shared() { return SharedInstances::get<PostureGuardService>(); }

// Wraps make in a factory, so the parts are built together with the service, when the factory
// runs, and belong to that one instance.
void PostureGuardService::useParts(std::function<Parts()> make) {
    SharedInstances::setFactory<PostureGuardService>(
        [make = std::move(make)] { return std::make_unique<PostureGuardService>(make()); });
}

PostureGuardService::PostureGuardService() : PostureGuardService(postureHeadlessParts()) {}

PostureGuardService::PostureGuardService(Parts parts)
    : camera_(std::move(parts.camera)),
      analyser_(std::move(parts.analyser)),
      host_(std::move(parts.host)),
      veil_(std::move(parts.veil)),
      nudge_(std::move(parts.nudge)),
      live_(std::make_unique<PostureLiveFeed>(mediaTime())) {
    // Until the windows are given, the veil and the nudge show nothing.
    if (!veil_ || !nudge_) {
        auto windows = std::make_shared<PostureHeadlessWindows>();
        if (!veil_) veil_ = windows;
        if (!nudge_) nudge_ = windows;
    }
    auto& prefs = Preferences::standard();
    // Set before the stored days are read, because the lookup of today's record below goes by this
    // key.
    dayKey_ = dayKey(RunLoop::main().now());
    for (auto* key : legacyKeys) prefs.remove(key);

    // A missing value and one that names no known sensitivity both end as balanced.
    auto storedSensitivity = prefs.string(sensitivityKey);
    sensitivity_ = storedSensitivity ? fromRaw<PostureSensitivity>(std::string_view(*storedSensitivity))
                                           .value_or(PostureSensitivity::balanced)
                                     : PostureSensitivity::balanced;
    nudgeDelay_ = readStoredNumber(prefs, nudgeDelayKey, shortestNudgeDelay, longestNudgeDelay).value_or(defaultNudgeDelay);
    soundEnabled_ = prefs.boolean(soundKey).value_or(true);
    blurEnabled_ = prefs.boolean(blurKey).value_or(true);
    blurBelow_ = readStoredNumber(prefs, blurBelowKey, lowestBlurBelow, highestBlurBelow).value_or(defaultBlurBelow);
    clock_ = PostureAlertClock(nudgeDelay_);

    // Baselines of another version are not taken over, so their cameras need calibrating again.
    // The next saveBaselines writes just what is in this map, which drops them from the store as
    // well.
    for (auto& [id, b] : postureLoadMap<PostureBaseline>(baselinesKey))
        if (b.version == PostureBaseline::currentVersion) baselines_.emplace(id, b);
    days_ = postureLoadMap<PostureDay>(daysKey);
    if (auto it = days_.find(dayKey_); it != days_.end()) day_ = it->second;
    today = day_;
    blurGauge_.below = blurBelow_;

    // Must follow the loading of the baselines: it picks the camera and then looks up that
    // camera's baseline, which the automatic start below depends on.
    refreshCameras();

    // Each system event runs as its own main-thread task, and not at all once the service is gone.
    std::weak_ptr<bool> alive = alive_;
    // Wraps a handler twice: the host calls the outer function, which merely posts, and the inner
    // one checks on the main run loop that the service still exists before touching it.
    auto later = [this, alive](std::function<void(PostureGuardService&)> handler) {
        return [this, alive, handler = std::move(handler)] {
            RunLoop::main().post([this, alive, handler] {
                if (alive.lock()) handler(*this);
            });
        };
    };
    PostureHost::Events events;
    events.sleep = later([](auto& s) { s.systemAway(true); });
    events.wake = later([](auto& s) { s.systemAway(false); });
    events.locked = later([](auto& s) { s.systemAway(true); });
    events.unlocked = later([](auto& s) { s.screenUnlocked(); });
    events.camerasChanged = later([](auto& s) { s.camerasChanged(); });
    events.visibilityChanged = later([](auto& s) { s.visibilityChanged(); });
    host_->observe(std::move(events));

    auto storedOn = prefs.boolean(onKey).value_or(false);
    log_.debug(postureFormat("launch: %ld cameras, selected %s, calibrated %s, on %s",
                             static_cast<long>(cameras.get().size()),
                             selectedCameraID.get() ? selectedCameraID.get()->substr(0, 8).c_str() : "none",
                             postureBool(baseline.get().has_value()), postureBool(storedOn)));
    // Watching resumes at launch only with access already granted, so launching never brings up a
    // permission request, and only with a baseline, so it never starts a calibration unasked.
    if (storedOn && baseline.get() && host_->cameraAccess() == PostureHost::CameraAccess::authorized) {
        // Posted rather than called, so that the camera opens after the constructor has returned.
        RunLoop::main().post([this, alive] {
            if (alive.lock()) start(false);
        });
    }
}

PostureGuardService::~PostureGuardService() {
    *alive_ = false;
    // Expires the weak pointers that posted tasks and timers lock before they use the service, so
    // those still queued do nothing.
    alive_.reset();
    // The handler is taken away before the wait, so that finish has to wait for a read under way
    // but not for further ones.
    camera_->read(nullptr);
    // The frame handler holds what it reads with (the reader, its analyser) and nothing of the service but
    // the liveness it checks: a read still under way after the wait ends on its own, kept to the process's
    // end with the camera, and answers nobody.
    if (!camera_->finish(cameraStopWait)) {
        log_.error("the camera's last image is still being read: left to finish on its own");
        UnfinishedWork::keep(camera_);
    }
}

// Seconds of the main run loop's uptime. Frame times are compared with values taken here, such as
// lastFaceAt_ and the heard times, so a capture session has to be built on the same clock, as
// postureHeadlessParts does.
double PostureGuardService::mediaTime() const { return RunLoop::main().uptime(); }

// ---- Settings

void PostureGuardService::setSensitivity(PostureSensitivity value) {
    objectWillChange().emit();
    sensitivity_ = value;
    Preferences::standard().set(sensitivityKey, std::string(toRaw(value)));
}

// The delay is held twice, as the setting and inside the clock that uses it. Both must change
// together, or the new value would apply only after the next launch.
void PostureGuardService::setNudgeDelay(double seconds) {
    objectWillChange().emit();
    nudgeDelay_ = seconds;
    Preferences::standard().set(nudgeDelayKey, seconds);
    clock_.delay = seconds;
}

void PostureGuardService::setSoundEnabled(bool on) {
    objectWillChange().emit();
    soundEnabled_ = on;
    Preferences::standard().set(soundKey, on);
}

void PostureGuardService::setBlurEnabled(bool on) {
    objectWillChange().emit();
    blurEnabled_ = on;
    Preferences::standard().set(blurKey, on);
    // Switching off has to take down a veil already showing, since watch sends the next strength
    // only with the next good reading. A running trial keeps its veil; its own timer removes it.
    // Switching on needs nothing here, because watch passes the gauge's strength on again.
    if (!on) {
        blurGauge_.reset();
        if (!veilTrialRunning(mediaTime())) clearVeil();
    }
}

// Like the nudge delay, the threshold is copied into the object that uses it, here the blur gauge.
void PostureGuardService::setBlurBelow(double score) {
    objectWillChange().emit();
    blurBelow_ = score;
    Preferences::standard().set(blurBelowKey, score);
    blurGauge_.below = score;
}

// ---- Lifecycle

void PostureGuardService::start(bool) {
    if (!ModuleStore::shared().isEnabled(VeskModule::posture)) return;
    if (!baseline.get()) {
        calibrate();
        return;
    }
    isOn = true;
    Preferences::standard().set(onKey, true);
    // The alert clock and the smoother start afresh, so readings from before the pause neither
    // bring a nudge forward nor blend into the new ones.
    clock_.reset();
    smoother_.reset();
    open(Phase{Phase::Kind::watching});
}

void PostureGuardService::stop() {
    isOn = false;
    Preferences::standard().set(onKey, false);
    close();
}

void PostureGuardService::stopAll() {
    stop();
    calibrationStep = std::nullopt;
}

void PostureGuardService::previewShown(bool shown) {
    previewShown_ = shown;
    applyCaptureRate();
}

// Asks for the higher rate only while the preview is shown and the application is visible; either
// one missing gives 5. It runs again when one of the two changes and when capture starts. How
// often frames are read for posture is set apart from this, through readEvery.
void PostureGuardService::applyCaptureRate() {
    camera_->capture(previewShown_ && host_->applicationVisible() ? 10 : 5);
}

void PostureGuardService::clearVeil() { veil_->set(0, ""); }

// ---- Cameras and system events

void PostureGuardService::refreshCameras() {
    cameras = camera_->available();
    auto& list = cameras.get();
    auto connected = [&](const std::string& id) {
        return std::any_of(list.begin(), list.end(), [&](auto& c) { return c.id == id; });
    };
    auto stored = Preferences::standard().string(cameraIDKey);
    if (stored && connected(*stored)) {
        selectedCameraID = *stored;
    } else if (selectedCameraID.get() && connected(*selectedCameraID.get())) {
        // the current choice stays
    } else if (!list.empty()) {
        selectedCameraID = list.front().id;
    } else {
        selectedCameraID = std::nullopt;
    }
    // Follows the choice above, so that baseline belongs to the camera now selected, and is empty
    // if that one was never calibrated.
    std::optional<PostureBaseline> b;
    if (auto& id = selectedCameraID.get())
        if (auto it = baselines_.find(*id); it != baselines_.end()) b = it->second;
    baseline = b;
    rollDayOver();
}

void PostureGuardService::selectCamera(const std::string& id) {
    if (selectedCameraID.get() == id) return;
    auto& list = cameras.get();
    if (std::none_of(list.begin(), list.end(), [&](auto& c) { return c.id == id; })) return;
    selectedCameraID = id;
    Preferences::standard().set(cameraIDKey, id);
    auto it = baselines_.find(id);
    baseline = it == baselines_.end() ? std::nullopt : std::optional(it->second);
    // While the frames hold no picture, phase says unavailable and the phase really under way is
    // in waitingFor_; that one decides what the new camera has to do.
    auto current = waitingFor_.value_or(phase.get());
    if (!current.usesCamera()) return;
    if (current.kind == Phase::Kind::calibrating) {
        // Samples of the old camera would be stored as the new camera's calibration: start over.
        calibrate();
        return;
    }
    // The new camera cannot be judged without its own baseline, so watching is switched off, in
    // the store too, and does not come back by itself at the next launch.
    if (!baseline.get()) {
        isOn = false;
        Preferences::standard().set(onKey, false);
        close();
        return;
    }
    // Opens the same phase again with the new camera. startCapture raises run_, so frames of the
    // old camera still on their way are dropped.
    open(current);
}

// With the camera open the selection is left alone: only the list is renewed, and the loss of the
// selected camera is acted on. Otherwise a camera may be chosen anew, and watching that was stored
// as on but is not running, as when its camera was missing at launch, starts now.
void PostureGuardService::camerasChanged() {
    auto available = camera_->available();
    log_.debug(postureFormat("cameras changed: %ld cameras, phase %s", static_cast<long>(available.size()),
                             phase.get().description().c_str()));
    if (cameraOpen()) {
        cameras = available;
        auto& id = selectedCameraID.get();
        bool present = id && std::any_of(available.begin(), available.end(), [&](auto& c) { return c.id == *id; });
        if (!present) cameraLost();
        return;
    }
    refreshCameras();
    if (Preferences::standard().boolean(onKey).value_or(false) && !isOn && phase.get().kind == Phase::Kind::off &&
        baseline.get() && host_->cameraAccess() == PostureHost::CameraAccess::authorized)
        start(false);
}

// Sleep and lock both end here. The camera is stopped and isOn decides where to go: paused, which
// screenUnlocked can resume, or off. A calibration cut short in this way is not resumed; if
// watching was on before it, watching follows instead.
void PostureGuardService::systemAway(bool away) {
    if (!away) {
        screenUnlocked();
        return;
    }
    if (!cameraOpen()) return;
    if (waitingFor_.value_or(phase.get()).kind == Phase::Kind::calibrating) calibrationStep = std::nullopt;
    // Raised before the camera stops, so that reads finished but still queued on the main run loop
    // arrive with an old number.
    ++run_;
    waitingFor_.reset();
    silenceTimer_.cancel();
    camera_->stop();
    phase = Phase{isOn ? Phase::Kind::paused : Phase::Kind::off};
    forgetReading();
}

// Serves wake and unlock alike. Waking to a screen that is still locked leaves the service paused;
// the unlock event then calls this again.
void PostureGuardService::screenUnlocked() {
    if (phase.get().kind == Phase::Kind::paused && isOn && !host_->screenIsLocked()) open(Phase{Phase::Kind::watching});
}

void PostureGuardService::visibilityChanged() { applyCaptureRate(); }

std::optional<std::string> PostureGuardService::readerUnavailable() const {
    return analyser_ ? analyser_->unavailable() : std::nullopt;
}

// The failure is reported from a task posted by the frame handler, so the camera may have been
// closed or reopened meanwhile; the run number and cameraOpen keep such a late report from closing
// a newer run.
void PostureGuardService::readerLost(std::int64_t run) {
    if (run != run_ || !cameraOpen()) return;
    auto why = readerUnavailable().value_or(PostureImageAnalyser::failedText);
    log_.error("camera closed: " + why);
    cameraLost(why);
}

// Ends the run but leaves isOn and the stored switch as they are, because the person did not turn
// watching off. The phase becomes unavailable with the reason.
void PostureGuardService::cameraLost(const std::string& reason) {
    ++run_;
    waitingFor_.reset();
    silenceTimer_.cancel();
    camera_->stop();
    phase = Phase::unavailableBecause(reason);
    forgetReading();
}

// Drops what was derived from past frames and writes the day's statistics at once instead of
// waiting for the 30-second interval. A veil trial keeps its veil. Calibration samples are not
// touched here; calibrate clears them.
void PostureGuardService::forgetReading() {
    clock_.reset();
    smoother_.reset();
    blurGauge_.reset();
    if (!veilTrialRunning(mediaTime())) clearVeil();
    live_->clear(mediaTime());
    saveDays(true);
}

void PostureGuardService::picturesLost(const std::string& reason) {
    // The run goes on: its frames still come, and the first with a picture (frameArrived) picks it up.
    log_.error("the camera's frames hold no picture: " + reason);
    // Taken before phase is overwritten on the next step, since it is what frameArrived restores.
    waitingFor_ = phase.get();
    phase = Phase::unavailableBecause(reason);
    forgetReading();
}

// Looks once a second at when the camera last gave something. It holds the times of the current
// run only, as startCapture replaces the three shared values with new ones.
void PostureGuardService::watchForSilence() {
    silenceTimer_ = RunLoop::main().repeating(1.0, 0.1, [this] {
        if (!cameraOpen()) {
            silenceTimer_.cancel();
            return;
        }
        // An image the camera took since the last look, read or not (one that comes while the reader is
        // busy with another is dropped), is heard too.
        if (auto latest = camera_->latestImage(); latest && latest != lastImage_) {
            lastImage_ = std::move(latest);
            heard_->store(mediaTime());
        }
        // A frame without a picture is no silence; only frames without one, for incompleteLimit, name the
        // camera's pictures as unreadable, by the kind of the latest.
        const double heard = heard_->load(), incomplete = incomplete_->load(), undecodable = undecodable_->load();
        const double now = mediaTime();
        // The first test takes the latest sign of any kind, the second only good images. With
        // heard at 100, incomplete at 109 and now at 110, the camera has been silent for 1 second
        // but without a picture for 10.
        if (now - std::max({heard, incomplete, undecodable}) >= cameraSilenceLimit) {
            cameraLost();
        } else if (std::max(incomplete, undecodable) > heard && now - heard >= incompleteLimit) {
            const std::string why = undecodable > incomplete ? undecodableText : incompleteText;
            // picturesLost runs once per loss, while waitingFor_ is empty; a second call would
            // store the unavailable phase as the one to return to. After that only a changed
            // reason is shown.
            if (!waitingFor_) picturesLost(why);
            else if (phase.get().reason != why) phase = Phase::unavailableBecause(why);
        }
    });
}

// ---- Opening, closing and the frames

void PostureGuardService::open(Phase target) {
    rollDayOver();
    switch (host_->cameraAccess()) {
        case PostureHost::CameraAccess::authorized: startCapture(true, target); return;
        case PostureHost::CameraAccess::notDetermined: {
            phase = Phase{Phase::Kind::askingPermission};
            std::weak_ptr<bool> alive = alive_;
            // The answer is posted to the main run loop, and the service is looked for only there,
            // since it may be gone by the time the person answers.
            host_->requestCameraAccess([this, alive, target](bool granted) {
                RunLoop::main().post([this, alive, target, granted] {
                    if (alive.lock()) startCapture(granted, target);
                });
            });
            return;
        }
        case PostureHost::CameraAccess::denied:
        case PostureHost::CameraAccess::restricted: phase = Phase{Phase::Kind::denied}; return;
    }
}

void PostureGuardService::startCapture(bool granted, Phase target) {
    if (!granted) {
        phase = Phase{Phase::Kind::denied};
        return;
    }
    // A reader that could not read looks for its models again (this is what "Try again" does): they may
    // have been put back since.
    if (analyser_ && analyser_->unavailable()) analyser_->retry();
    // Without a face reader the camera would only show an empty chair: as without a camera.
    if (auto why = readerUnavailable()) {
        log_.error("camera not opened: " + *why);
        if (cameraOpen()) cameraLost(*why);  // open for another phase (another camera chosen): closed
        else phase = Phase::unavailableBecause(*why);
        return;
    }
    waitingFor_.reset();
    phase = target;
    // Reading starts at the quick interval of 0.25 again; watch slows it down once the posture has
    // been good for a while.
    goodSince_.reset();
    readsSlowly_ = false;
    camera_->readEvery(0.25);
    applyCaptureRate();
    // The number this opening's callbacks carry. The next opening, close, loss of the camera or
    // system pause raises run_ and so makes them stale.
    auto run = ++run_;
    // Counts as a face seen now, which gives the camera 3 seconds before an empty picture turns
    // watching into away.
    lastFaceAt_ = mediaTime();
    // New shared values for each opening: a handler of an earlier run still reading holds its own
    // and cannot make this camera look alive. They are atomic because the handler writes them
    // while the timer reads them on the main run loop. The zeros of the other two mean that no
    // such frame has come yet.
    auto heard = std::make_shared<std::atomic<double>>(lastFaceAt_);
    heard_ = heard;
    auto incomplete = std::make_shared<std::atomic<double>>(0);
    incomplete_ = incomplete;
    auto undecodable = std::make_shared<std::atomic<double>>(0);
    undecodable_ = undecodable;
    lastImage_ = camera_->latestImage();  // of an earlier opening
    watchForSilence();

    std::weak_ptr<bool> alive = alive_;
    auto vision = analyser_ ? std::make_shared<PostureVision>(analyser_) : nullptr;
    auto analyser = analyser_;
    // Captures by value what it needs for reading. The service itself is used only inside the
    // posted task, after the liveness check.
    camera_->read([this, alive, vision, analyser, run, heard, incomplete, undecodable](const PostureImagePtr& image,
                                                                                    double time) {
        // A frame shorter than its format, or one that could not be decoded, holds no picture: it is neither
        // read nor taken for an empty chair, and a camera that gives only those is named as such
        // (incompleteLimit).
        if (image && !image->holdsPicture()) {
            (image->undecodable ? undecodable : incomplete)->store(time);
            return;
        }
        // The camera is heard as it hands an image on, before the image is read: a read that takes long
        // (the face reader loading on a busy machine) is no silent camera.
        heard->store(time);
        std::optional<PostureFrame> frame;
        bool readerFailed = false;
        // Nothing the reader throws may end the application: it counts as a reader that cannot read.
        try {
            if (vision && image) frame = vision->read(*image, time);
        } catch (...) {
            readerFailed = true;
        }
        // A reader that fails to load on the first image says so once it has tried.
        readerFailed = readerFailed || (!frame && analyser && analyser->unavailable());
        RunLoop::main().post([this, alive, frame, time, run, readerFailed] {
            if (!alive.lock()) return;
            if (readerFailed) readerLost(run);
            else frameArrived(frame, time, run);
        });
    });
    // The camera that starts may differ from the one asked for. The selection and baseline then
    // follow the camera really running, or its frames would be judged by another camera's
    // calibration.
    camera_->start(selectedCameraID.get(), [this, alive, run](PostureCamera::StartResult result) {
        RunLoop::main().post([this, alive, run, result] {
            if (!alive.lock() || run != run_) return;
            if (auto* failure = std::get_if<PostureCamera::Failure>(&result)) {
                silenceTimer_.cancel();
                phase = Phase::unavailableBecause(text(*failure));
                return;
            }
            auto& started = std::get<PostureCamera::Started>(result);
            previewFlipped = started.previewFlipped;
            cameraAspect = started.aspect;
            if (selectedCameraID.get() == started.cameraID) return;
            selectedCameraID = started.cameraID;
            auto it = baselines_.find(started.cameraID);
            baseline = it == baselines_.end() ? std::nullopt : std::optional(it->second);
            // A camera without a calibration would be watched without anything being judged.
            if (!baseline.get() && (phase.get().kind == Phase::Kind::watching || phase.get().kind == Phase::Kind::away))
                calibrate();
        });
    });
}

// Leaves isOn to the callers, who set it before calling. The final step saves the day, so stopping
// loses no counted time.
void PostureGuardService::close() {
    ++run_;
    waitingFor_.reset();
    silenceTimer_.cancel();
    camera_->stop();
    phase = Phase{Phase::Kind::off};
    calibrationStep = std::nullopt;
    forgetReading();
}

void PostureGuardService::frameArrived(std::optional<PostureFrame> frame, double time, std::int64_t run) {
    // Comes first, so that a late frame of an earlier run cannot end the wait for pictures below.
    if (run != run_) return;
    if (waitingFor_) {
        // The camera gives pictures again: the phase it gave none in goes on, its away clock from now.
        log_.notice("the camera's frames hold pictures again");
        phase = *waitingFor_;
        waitingFor_.reset();
        lastFaceAt_ = time;
    }
    switch (phase.get().kind) {
        case Phase::Kind::watching:
        case Phase::Kind::away: watch(frame, time); break;
        case Phase::Kind::calibrating: sample(frame, time); break;
        // Frames that come in another phase, such as paused, are ignored.
        default: break;
    }
}

void PostureGuardService::watch(const std::optional<PostureFrame>& frame, double now) {
    if (!baseline.get()) return;
    // The first frame ever watched counts zero seconds. The time is moved on for frames without a
    // face as well, so an absence is not added to the tracked time when the face returns.
    double previous = lastWatchAt_.value_or(now);
    lastWatchAt_ = now;

    if (!frame) {
        // Entered once, after more than 3 seconds without a face; shorter gaps leave the nudge
        // clock and the veil as they are. The next frame with a face leads back to watching.
        if (now - lastFaceAt_ > 3.0 && phase.get().kind != Phase::Kind::away) {
            phase = Phase{Phase::Kind::away};
            clock_.reset();
            smoother_.reset();
            blurGauge_.reset();
            if (!veilTrialRunning(mediaTime())) clearVeil();
            live_->clear(mediaTime());
        }
        return;
    }
    // One frame adds at most 1 second. After a gap of 40 seconds, as with a paused camera, the
    // tracked time grows by 1 and not by 40.
    double counted = std::min(now - previous, 1.0);
    lastFaceAt_ = now;
    if (phase.get().kind == Phase::Kind::away) phase = Phase{Phase::Kind::watching};
    // Has to come before the counters are touched, so that the first frame after midnight is added
    // to the new day.
    rollDayOver();

    auto smoothed = smoother_.add(frame->metrics(), now);
    auto reading = PostureEvaluator{*baseline.get(), sensitivity_}.read(smoothed);
    if (!reading.finite()) return;  // nothing that is not a number is scored, counted or shown
    // Moves the displayed score 35 percent of the way to the reading, to keep it from jumping:
    // from 100 with readings of 60 it goes to 86, then 76.9. The nudge, the veil and the
    // statistics use the unsmoothed reading.score.
    shownScore_ += (reading.score - shownScore_) * 0.35;
    day_.tracked += counted;
    if (reading.score >= PostureReading::goodFrom) day_.upright += counted;

    if (reading.score < PostureReading::goodFrom) {
        goodSince_.reset();
        if (readsSlowly_) {
            readsSlowly_ = false;
            camera_->readEvery(0.25);
        }
    } else {
        if (!goodSince_) goodSince_ = now;
        // After 10 seconds of good scores in a row the reading interval doubles to 0.5; the first
        // score below goodFrom restores 0.25. The camera is told only when the interval changes.
        bool slow = now - *goodSince_ >= 10.0;
        if (slow != readsSlowly_) {
            readsSlowly_ = slow;
            camera_->readEvery(slow ? 0.5 : 0.25);
        }
    }

    // The veil takes a text even at strength 0, so a reading that names no issue borrows the one
    // for sinking.
    std::string cueText(cue(reading.issue.value_or(PostureIssue::sinking)));
    if (clock_.update(reading.score, now)) {
        if (day_.nudges < PostureDay::mostNudges) day_.nudges += 1;
        nudge_->show(cueText, soundEnabled_);
    }
    // With blurring off the strength is 0 and the gauge is not fed. A trial holds the veil at its
    // own strength, so watch leaves it alone meanwhile.
    double strength = blurEnabled_ ? blurGauge_.update(reading.score, now) : 0;
    if (!veilTrialRunning(now)) veil_->set(strength, cueText);

    // The published copy follows the running counters every 5 seconds or more, so observers are
    // not told of a change with every frame.
    if (now - lastDayShown_ >= 5.0) {
        lastDayShown_ = now;
        today = day_;
    }
    saveDays(false);
    live_->show(frame, reading, shownScore_, clock_.secondsLeft(now), mediaTime());

    if (now - lastLogAt_ >= 1.0) {
        lastLogAt_ = now;
        // Each %.*f takes two arguments, the number of decimals and then the value, so these must
        // be added or removed in pairs.
        log_.debug(postureFormat(
            "score %ld %s closer %.*f drop %.*f tilt %.*f neck %.*f side %.*f yaw %.*f pitch %.*f facing %s "
            "shoulders %s eyeH %.*f eyeD %.*f",
            static_cast<long>(std::trunc(reading.score)),
            reading.issue ? std::string(toRaw(*reading.issue)).c_str() : "-", 3, reading.closeness, 2, reading.drop,
            1, reading.tilt, 3, postureOrNaN(reading.neckShortening), 1, postureOrNaN(reading.sideLean), 1,
            postureOrNaN(smoothed.yaw), 1, postureOrNaN(smoothed.pitch),
            postureBool(PostureEvaluator::facesThisScreen(smoothed, *baseline.get())),
            postureBool(frame->shoulders.has_value()), 3, smoothed.eyeHeight, 3, smoothed.eyeDistance));
    }
}

// ---- Day statistics

std::string PostureGuardService::dayKey(Date date) {
    auto c = Calendar::current().components(date);
    return postureFormat("%04d-%02d-%02d", c.year, c.month, c.day);
}

void PostureGuardService::rollDayOver() {
    auto key = dayKey(RunLoop::main().now());
    if (key == dayKey_) return;
    // Must run while dayKey_ still names the old day, or yesterday's counters would be written
    // under today's key.
    saveDays(true);
    dayKey_ = key;
    // A record may already exist for the day, for instance after the clock was set back; counting
    // then goes on from it.
    auto it = days_.find(dayKey_);
    day_ = it == days_.end() ? PostureDay{} : it->second;
    today = day_;
}

// Unforced calls write at most every 30 seconds, since watch calls this with every scored frame.
// Forced calls write at once and publish the counters too.
void PostureGuardService::saveDays(bool force) {
    double now = mediaTime();
    if (!force && now - lastDaySave_ < 30.0) return;
    lastDaySave_ = now;
    // Makes room only when a new day is to be added, and keeps 30 in all: with 30 stored and today
    // not among them, the excess is 30 - 29 = 1, the oldest goes, and today becomes the thirtieth.
    if (!days_.count(dayKey_) && days_.size() >= 30) {
        auto excess = days_.size() - 29;
        for (std::size_t i = 0; i < excess; ++i) days_.erase(days_.begin());
    }
    days_[dayKey_] = day_;
    if (force) today = day_;
    Preferences::standard().set(daysKey, dumpJsonBytes(encodeValue(days_)));
}

// ---- Calibration

void PostureGuardService::calibrate() {
    blurGauge_.reset();
    if (!veilTrialRunning(mediaTime())) clearVeil();
    calibrationError = std::nullopt;
    calibrationSamples_.clear();
    calibrationStart_.reset();
    calibrationStep = CalibrationStep::upright;
    calibrationProgress = 0;
    open(Phase{Phase::Kind::calibrating});
}

void PostureGuardService::sample(const std::optional<PostureFrame>& frame, double time) {
    // The plan's time starts with the first frame that arrives, so answering the permission
    // question and starting the camera take nothing off the first step.
    if (!calibrationStart_) calibrationStart_ = time;
    double elapsed = time - *calibrationStart_;
    std::vector<CalibrationStep> plan{CalibrationStep::upright};
    if (host_->displayCount() > 1) plan.push_back(CalibrationStep::otherScreen);
    plan.push_back(CalibrationStep::back);
    double total = 0;
    for (auto s : plan) total += duration(s);

    std::optional<CalibrationStep> current;
    double end = 0;
    for (auto s : plan) {
        end += duration(s);
        // A step ends just before its sum: with two displays, 4.0 seconds already belongs to the
        // other screen. At 5.0 the sums are 4.0 and 7.5, so that step is current, 1.0 second into
        // it, with progress at 0.5.
        if (end > elapsed) {
            current = s;
            break;
        }
    }
    live_->show(frame, std::nullopt, 100, std::nullopt, mediaTime());
    if (!current) {
        finishCalibration();
        return;
    }
    if (frame) {
        double intoStep = elapsed - (end - duration(*current));
        // The first flag marks samples taken while looking at the other screen. The second marks
        // upright samples from 1 second into the step onwards, leaving out the time the person
        // needs to settle.
        calibrationSamples_.push_back({frame->metrics(), *current == CalibrationStep::otherScreen,
                                       *current == CalibrationStep::upright && intoStep >= 1.0});
    }
    if (calibrationStep.get() != current) {
        // Sounds at a change of step, for someone looking away from this screen. The first step is
        // silent because calibrate has already set it to upright.
        if (calibrationStep.get()) SystemSound::shared().play("Tink");
        calibrationStep = current;
    }
    calibrationProgress = std::min(elapsed / total, 1.0);
}

void PostureGuardService::finishCalibration() {
    calibrationStep = std::nullopt;
    calibrationProgress = 0;
    auto& id = selectedCameraID.get();
    if (!id) {
        calibrationError = std::string(PostureCalibration::message(PostureCalibration::Failure::notEnoughFrames));
        close();
        return;
    }
    auto result = PostureCalibration::baseline(calibrationSamples_, *id, host_->displayCount(), RunLoop::main().now());
    if (auto* failure = std::get_if<PostureCalibration::Failure>(&result)) {
        calibrationError = std::string(PostureCalibration::message(*failure));
        calibrationSamples_.clear();
        // A failed attempt falls back to watching with the earlier baseline if that was on; the
        // camera is still open, so only the phase changes. Otherwise the camera is closed.
        if (isOn && baseline.get()) {
            lastFaceAt_ = mediaTime();
            phase = Phase{Phase::Kind::watching};
        } else {
            close();
        }
        return;
    }
    auto& made = std::get<PostureBaseline>(result);
    log_.debug(postureFormat("calibrated eyeH %.*f lowest %.*f eyeD %.*f yaw %.*f pitch %.*f glanceYaw %.*f "
                             "glancePitch %.*f neck %.*f spreads h %.*f pose %.*f",
                             3, made.eyeHeight, 3, made.lowestEyeHeight, 3, made.eyeDistance, 1, postureOrNaN(made.yaw),
                             1, postureOrNaN(made.pitch), 1, postureOrNaN(made.glanceYaw), 1,
                             postureOrNaN(made.glancePitch), 3, postureOrNaN(made.neck), 3, made.heightSpread, 1,
                             postureOrNaN(made.poseSpread)));
    SystemSound::shared().play("Glass");
    // Stored under the camera's id, replacing an earlier calibration of that camera and leaving
    // those of others alone.
    baselines_[*id] = made;
    baseline = made;
    saveBaselines();
    calibrationSamples_.clear();
    // This is where a start that had to calibrate first is finally switched on and stored as such.
    isOn = true;
    Preferences::standard().set(onKey, true);
    clock_.reset();
    smoother_.reset();
    shownScore_ = 100;
    // Renewed so that a face last seen before the calibration does not turn the phase to away at
    // the first frame without one.
    lastFaceAt_ = mediaTime();
    phase = Phase{Phase::Kind::watching};
}

// Ignored unless a calibration is in progress. As after a failed one, watching goes on with the
// old baseline if it was on; otherwise the camera closes.
void PostureGuardService::cancelCalibration() {
    if (phase.get().kind != Phase::Kind::calibrating) return;
    calibrationStep = std::nullopt;
    calibrationProgress = 0;
    if (isOn && baseline.get()) {
        lastFaceAt_ = mediaTime();
        phase = Phase{Phase::Kind::watching};
    } else {
        close();
    }
}

// Removes the selected camera's baseline only. Watching cannot go on without it, so the switch is
// turned off in the store as well before closing.
void PostureGuardService::deleteCalibration() {
    auto id = selectedCameraID.get();
    if (!id) return;
    baselines_.erase(*id);
    baseline = std::nullopt;
    saveBaselines();
    isOn = false;
    Preferences::standard().set(onKey, false);
    close();
}

void PostureGuardService::saveBaselines() {
    Preferences::standard().set(baselinesKey, dumpJsonBytes(encodeValue(baselines_)));
}

// ---- Trials

void PostureGuardService::tryNudge() { nudge_->show(std::string(cue(PostureIssue::sinking)), soundEnabled_); }

// The end time also identifies the trial. One begun at 10 ends at 13; if another begins at 11,
// veilTrialUntil_ becomes 14, and a callback of the first finds that 13 no longer matches and
// leaves the veil up.
void PostureGuardService::tryBlur() {
    double until = mediaTime() + 3.0;
    veilTrialUntil_ = until;
    veil_->set(0.85, std::string(cue(PostureIssue::sinking)));
    std::weak_ptr<bool> alive = alive_;
    veilTrialTimer_ = RunLoop::main().after(3.0, [this, alive, until] {
        if (!alive.lock() || veilTrialUntil_ != until) return;
        veilTrialUntil_ = 0;
        // If the gauge is blurring, the veil stays and the next scored frame gives it the proper
        // strength; clearing it would make it flicker.
        if (!blurGauge_.isBlurring) clearVeil();
    });
}

}  // namespace morvane

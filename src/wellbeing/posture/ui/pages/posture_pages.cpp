// The Posture Guard page for the snapshot tool at the width the main window gives a page, in the phases a
// user meets: not calibrated, calibrating, watching with a slip and its marks over a drawn camera picture,
// shoulders out of view and the camera unavailable; the veil over one display and the nudge pill.

#include "design/neon_palette.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "wellbeing/posture/posture_guard_service.h"
#include "wellbeing/posture/ui/posture_guard_view.h"
#include "wellbeing/posture/ui/posture_nudge.h"
#include "wellbeing/posture/ui/posture_preview.h"
#include "wellbeing/posture/ui/posture_veil.h"

#include <cmath>

namespace morvane {
namespace {

using namespace ui;
using Kind = PostureGuardService::Phase::Kind;

constexpr Size posturePageSize{879, 1400};
constexpr const char* postureSnapshotCameraID = "usb-0000:00:14.0-1";

// A drawn camera picture, 640 × 480, in colour as a camera gives it: a lit wall, a head and shoulders in a
// blue shirt.
PostureImagePtr postureFixtureImage() {
    auto image = std::make_shared<PostureImage>();
    image->width = 640;
    image->height = 480;
    image->grey.resize(640 * 480);
    image->chroma.resize(2 * 320 * 240);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const double light = 1 - y / 480.0;
            double r = 88 + 40 * light, g = 92 + 38 * light, b = 100 + 30 * light;
            const double hx = (x - 320) / 95.0, hy = (y - 190) / 120.0;
            if (hx * hx + hy * hy < 1) {
                const double shade = 1 - 0.2 * hx;
                r = 205 * shade, g = 160 * shade, b = 135 * shade;
            }
            const double bx = (x - 320) / 230.0, by = (y - 500) / 170.0;
            if (bx * bx + by * by < 1) r = 35, g = 60, b = 120;
            // BT.601, video range; the colour of each two-by-two block is that of its top left pixel.
            auto byte = [](double v) { return static_cast<std::uint8_t>(std::lround(v)); };
            image->grey[y * 640 + x] = byte(16 + 0.257 * r + 0.504 * g + 0.098 * b);
            if (x % 2 == 0 && y % 2 == 0) {
                image->chroma[y / 2 * 320 + x / 2] = byte(128 - 0.148 * r - 0.291 * g + 0.439 * b);
                image->chroma[320 * 240 + y / 2 * 320 + x / 2] = byte(128 + 0.439 * r - 0.368 * g - 0.071 * b);
            }
        }
    }
    return image;
}

// The frame of the picture above: the face box, its eyes and the shoulders, normalised with y up.
PostureFrame postureFixtureFrame(bool shoulders) {
    PostureFrame f;
    f.face = {0.36, 0.42, 0.28, 0.42};
    f.leftEye = {0.44, 0.64};
    f.rightEye = {0.56, 0.63};
    if (shoulders) f.shoulders = PostureFrame::Shoulders{{0.22, 0.12}, {0.78, 0.13}};
    return f;
}

PostureBaseline postureFixtureBaseline() {
    PostureBaseline b;
    b.cameraID = postureSnapshotCameraID;
    b.createdAt = Date(786'000'000);
    b.displayCount = 2;
    b.neck = 0.9;
    return b;
}

// One camera that never starts and shows the drawn picture.
class SnapshotPostureCamera final : public PostureCamera {
public:
    std::vector<PostureCameraOption> available() override { return {{postureSnapshotCameraID, "Integrated Camera"}}; }
    void start(std::optional<std::string>, std::function<void(StartResult)>) override {}
    void capture(double) override {}
    void readEvery(double) override {}
    void read(FrameHandler) override {}
    void stop() override {}
    PostureImagePtr latestImage() const override { return image_; }

private:
    PostureImagePtr image_ = postureFixtureImage();
};

// A face reader that finds shoulders, as one with a body model does; it never reads an image here.
class SnapshotPostureAnalyser final : public PostureImageAnalyser {
public:
    std::optional<PostureDetection> detect(const PostureImage&, bool) override { return std::nullopt; }
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage&, const PostureFaceObservation&) override {
        return std::nullopt;
    }
    bool hasBodyModel() const override { return true; }
};

// A desktop with two displays, the camera allowed and nothing happening.
class SnapshotPostureHost final : public PostureHost {
public:
    CameraAccess cameraAccess() override { return CameraAccess::authorized; }
    void requestCameraAccess(std::function<void(bool)> answer) override { answer(true); }
    bool screenIsLocked() override { return false; }
    int displayCount() override { return 2; }
    bool applicationVisible() override { return true; }
    void observe(Events) override {}
};

struct PostureSnapshot {
    PostureGuardService* service;
    PosturePreviewLayer* preview;
};

// The guard with the drawn camera, calibrated when `calibrated`.
PostureSnapshot postureSetUp(Environment& env, bool calibrated = false) {
    std::map<std::string, PostureBaseline> baselines;
    if (calibrated) baselines.emplace(postureSnapshotCameraID, postureFixtureBaseline());
    Preferences::standard().set(PostureGuardService::baselinesKey, dumpJsonBytes(encodeValue(baselines)));
    PostureGuardService::Parts parts;
    parts.camera = std::make_shared<SnapshotPostureCamera>();
    parts.host = std::make_shared<SnapshotPostureHost>();
    parts.analyser = std::make_shared<SnapshotPostureAnalyser>();
    auto& service = SharedInstances::install<PostureGuardService>(std::make_unique<PostureGuardService>(parts));
    service.refreshCameras();
    auto& preview = SharedInstances::install<PosturePreviewLayer>(std::make_unique<PosturePreviewLayer>());
    env.provide(service);
    env.provide(preview);
    return {&service, &preview};
}

View posturePage() {
    return View(PostureGuardView{})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

const SnapshotPage notCalibrated("wellbeing.posture", posturePageSize, [](Environment& env) {
    postureSetUp(env);
    return posturePage();
});

const SnapshotPage calibrating("wellbeing.posture.calibrating", posturePageSize, [](Environment& env) {
    auto s = postureSetUp(env);
    s.service->phase = PostureGuardService::Phase{Kind::calibrating};
    s.service->calibrationStep = PostureGuardService::CalibrationStep::upright;
    s.service->calibrationProgress = 0.3;
    s.service->live().show(postureFixtureFrame(true), std::nullopt, 100, std::nullopt, 0);
    return posturePage();
});

const SnapshotPage watching("wellbeing.posture.watching", posturePageSize, [](Environment& env) {
    auto s = postureSetUp(env, true);
    s.service->isOn = true;
    s.service->phase = PostureGuardService::Phase{Kind::watching};
    s.service->today = PostureDay{4380, 3170, 3};
    PostureReading reading;
    reading.score = 52;
    reading.issue = PostureIssue::sinking;
    reading.closeness = 0.04;
    reading.drop = 0.62;
    reading.tilt = 3.4;
    reading.neckShortening = 0.12;
    reading.sideLean = 2.2;
    s.service->live().show(postureFixtureFrame(true), reading, 52, 12, 0);
    return posturePage();
});

const SnapshotPage shoulders("wellbeing.posture.shoulders", posturePageSize, [](Environment& env) {
    auto s = postureSetUp(env, true);
    s.service->isOn = true;
    s.service->phase = PostureGuardService::Phase{Kind::watching};
    PostureReading reading;
    reading.score = 88;
    s.service->live().show(postureFixtureFrame(false), reading, 88, std::nullopt, 10);
    return posturePage();
});

const SnapshotPage unavailable("wellbeing.posture.unavailable", posturePageSize, [](Environment& env) {
    auto s = postureSetUp(env, true);
    s.service->isOn = true;
    s.service->phase = PostureGuardService::Phase::unavailableBecause(PostureGuardService::noCameraText);
    s.service->calibrationError = std::string("Calibration needs your face in view the whole time.");
    return posturePage();
});

const SnapshotPage veil("wellbeing.posture.veil", {1280, 800}, [](Environment&) {
    static PostureVeilModel model;
    model.dim = DesktopPostureVeil::dimFor(0.85);
    return View(PostureVeilView{&model}).background(neonHex(0x3A4A5C));
});

const SnapshotPage nudge("wellbeing.posture.nudge", {460, 64}, [](Environment&) {
    return View(PostureNudgeView{std::string(cue(PostureIssue::headForward))});
});

}  // namespace
}  // namespace morvane

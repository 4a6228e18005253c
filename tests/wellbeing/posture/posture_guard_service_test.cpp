// The posture guard service on the virtual clock, with a camera fed by hand, a scripted analyser and a
// recording veil and nudge: launch and settings, calibration, the watch loop, system events, and the
// faults it guards against (a camera lost or changed mid-way, unreadable stored records, a stale day).

#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/module_store.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/unfinished_work.h"
#include "wellbeing/posture/capture/posture_capture_session.h"
#include "wellbeing/posture/posture_service_fakes.h"
#include "wellbeing/posture/recorded_video_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <stdexcept>

using namespace morvane;
using namespace morvane::test;

namespace {

using Kind = PostureGuardService::Phase::Kind;

class PostureGuardServiceTest : public WorldTest {
protected:
    PostureGuardServiceTest() { ModuleStore::shared().set(VeskModule::posture, true); }

    PostureGuardService& make() {
        service = std::make_unique<PostureGuardService>(
            PostureGuardService::Parts{camera, analyser, host, windows, windows});
        world.loop().runPending();
        return *service;
    }
    Preferences& prefs() { return Preferences::standard(); }
    double now() { return world.loop().uptime(); }

    // Frames every 0.25 s for `seconds`, each showing `face` (none: an empty chair).
    void feed(double seconds, std::optional<ScriptedFace> face = ScriptedFace{}) {
        analyser->face = face;
        for (double t = 0; t < seconds - 1e-9; t += 0.25) {
            world.advance(0.25);
            camera->deliver(now());
            world.loop().runPending();
        }
    }
    // Calibrates the selected camera with a still, upright face.
    void calibrate(PostureGuardService& s) {
        s.start(true);
        world.loop().runPending();
        feed(7);
    }
    Kind phase() { return service->phase.get().kind; }

    FakeSystemSound& sounds = FakeSystemSound::install();
    std::shared_ptr<FakePostureCamera> camera = std::make_shared<FakePostureCamera>();
    std::shared_ptr<ScriptedPostureAnalyser> analyser = std::make_shared<ScriptedPostureAnalyser>();
    std::shared_ptr<FakePostureHost> host = std::make_shared<FakePostureHost>();
    std::shared_ptr<RecordingPostureWindows> windows = std::make_shared<RecordingPostureWindows>();
    std::unique_ptr<PostureGuardService> service;
};

ScriptedFace sunk(double by) {
    ScriptedFace f;
    f.leftEye.y -= by;
    f.rightEye.y -= by;
    return f;
}

TEST_F(PostureGuardServiceTest, ScenarioCalibrateSitWellSinkLeaveReturnLockUnlock) {
    auto& s = make();
    EXPECT_EQ(phase(), Kind::off);

    // Calibrate: the first start of an uncalibrated camera calibrates it, then watches.
    s.start(true);
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::calibrating);
    EXPECT_FALSE(s.isOn);
    EXPECT_EQ(s.calibrationStep.get(), PostureGuardService::CalibrationStep::upright);
    feed(4.25);
    EXPECT_EQ(s.calibrationStep.get(), PostureGuardService::CalibrationStep::back);
    feed(2.75);
    EXPECT_EQ(phase(), Kind::watching);
    EXPECT_TRUE(s.isOn);
    EXPECT_EQ(prefs().boolean(PostureGuardService::onKey), true);
    EXPECT_EQ(sounds.played, (std::vector<std::string>{"Tink", "Glass"}));
    ASSERT_TRUE(s.baseline.get());
    EXPECT_EQ(s.baseline.get()->cameraID, "cam-A");
    EXPECT_FALSE(s.baseline.get()->neck);  // face only
    auto stored = parseJson(*prefs().data(PostureGuardService::baselinesKey));
    EXPECT_EQ(PostureBaseline::fromJson((*stored)["cam-A"]), s.baseline.get());
    EXPECT_TRUE(world.logged("calibrated eyeH 0.600 lowest 0.600 eyeD 0.133 yaw 0.0 pitch 0.0 glanceYaw nan "
                             "glancePitch nan neck nan spreads h 0.000 pose 0.0"));

    // Sit well: full marks, and the reading slows down after 10 s of good posture.
    feed(12);
    EXPECT_EQ(s.live().score.get(), 100);
    EXPECT_FALSE(s.live().reading.get()->issue);
    EXPECT_EQ(std::count(camera->calls.begin(), camera->calls.end(), "readEvery 0.5"), 1);
    EXPECT_TRUE(world.logged("score 100 - closer 0.000 drop 0.00 tilt 0.0 neck nan side nan yaw 0.0 pitch 0.0 "
                             "facing true shoulders false eyeH 0.600 eyeD 0.133"));

    // Sink by a whole eye distance: very poor. The veil comes after 4 s, the nudge after 20 s.
    feed(3, sunk(0.1333));
    EXPECT_EQ(s.live().reading.get()->issue, PostureIssue::sinking);
    EXPECT_LT(s.live().reading.get()->score, 45);
    EXPECT_EQ(windows->veilLevel(), 0);
    feed(3, sunk(0.1333));
    EXPECT_GT(windows->veilLevel(), 0.4);
    EXPECT_EQ(windows->veil.back().second, cue(PostureIssue::sinking));
    EXPECT_TRUE(windows->nudges.empty());
    feed(16, sunk(0.1333));
    EXPECT_EQ(windows->nudges, (std::vector<std::string>{std::string(cue(PostureIssue::sinking))}));
    ASSERT_TRUE(s.live().secondsToNudge.get());

    // Sitting up lifts the veil at once.
    feed(1);
    EXPECT_EQ(windows->veilLevel(), 0);

    // Leave: more than 3 s without a face reads away and hides the feed.
    feed(3.25, std::nullopt);
    EXPECT_EQ(phase(), Kind::away);
    EXPECT_FALSE(s.live().frame.get());
    EXPECT_EQ(windows->veilLevel(), 0);
    EXPECT_TRUE(s.isOn);

    // Return.
    feed(0.25);
    EXPECT_EQ(phase(), Kind::watching);

    // Lock: paused, the camera stops and the day is saved; unlock resumes on a new opening.
    host->locked = true;
    host->events.locked();
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::paused);
    EXPECT_EQ(camera->calls.back(), "stop");
    auto days = parseJson(*prefs().data(PostureGuardService::daysKey));
    auto day = PostureDay::fromJson((*days)["2026-03-02"]);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->nudges, 1);
    EXPECT_NEAR(day->tracked, 12 + 22 + 1 + 0.25, 0.01);
    // Upright: the good frames, less the first (no gap yet) and the frames the median window took to follow.
    EXPECT_NEAR(day->upright, 13, 0.5);
    EXPECT_EQ(s.today.get(), *day);

    host->events.wake();  // still locked: stays paused
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::paused);
    host->locked = false;
    host->events.unlocked();
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::watching);
    EXPECT_EQ(camera->calls.back(), "start cam-A");
    feed(1);
    EXPECT_EQ(s.live().reading.get()->score, 100);
}

TEST_F(PostureGuardServiceTest, LaunchReadsSettingsAndRemovesLegacyKeys) {
    prefs().set("vx_posture_alertDelay", 5.0);
    prefs().set(PostureGuardService::sensitivityKey, "loose");
    prefs().set(PostureGuardService::blurBelowKey, 10.0);
    prefs().set(PostureGuardService::soundKey, "yes");  // wrong type: the default
    auto& s = make();
    EXPECT_FALSE(prefs().contains("vx_posture_alertDelay"));
    EXPECT_EQ(s.sensitivity(), PostureSensitivity::balanced);
    EXPECT_EQ(prefs().string(PostureGuardService::sensitivityKey), "loose");
    EXPECT_EQ(s.blurBelow(), 20);
    EXPECT_TRUE(s.soundEnabled());
    EXPECT_EQ(s.nudgeDelay(), 20);
    EXPECT_EQ(s.cameraAspect.get(), 4.0 / 3.0);
    EXPECT_EQ(s.selectedCameraID.get(), "cam-A");
    EXPECT_TRUE(world.logged("launch: 1 cameras, selected cam-A, calibrated false, on false"));

    s.setBlurBelow(90);
    EXPECT_EQ(prefs().number(PostureGuardService::blurBelowKey), 90);
}

TEST_F(PostureGuardServiceTest, LaunchResumesWatchingACalibratedCamera) {
    {
        auto& s = make();
        calibrate(s);
        ASSERT_EQ(phase(), Kind::watching);
        service.reset();
    }
    camera->calls.clear();
    auto& s = make();
    EXPECT_EQ(phase(), Kind::watching);
    EXPECT_TRUE(s.isOn);
    EXPECT_EQ(camera->calls.back(), "start cam-A");

    // With the posture module off, nothing resumes.
    service.reset();
    ModuleStore::shared().set(VeskModule::posture, false);
    make();
    EXPECT_EQ(phase(), Kind::off);
}

TEST_F(PostureGuardServiceTest, OneUnreadableRecordKeepsTheOthersAndTheStoredBytes) {
    PostureBaseline good;
    good.cameraID = "cam-A";
    good.eyeDistance = 0.13;
    Json map{{"cam-A", good.toJson()}, {"cam-B", Json{{"cameraID", "cam-B"}}}};
    PostureBaseline old = good;
    old.version = 4;
    map["cam-C"] = old.toJson();
    auto bytes = dumpJsonBytes(map);
    prefs().set(PostureGuardService::baselinesKey, bytes);
    prefs().set(PostureGuardService::daysKey, dumpJsonBytes(Json{{"2026-03-01", PostureDay{5, 4, 1}.toJson()},
                                                                  {"2026-03-02", Json{{"tracked", 1}}}}));
    auto& s = make();
    EXPECT_EQ(s.baselines().size(), 1u);
    EXPECT_EQ(s.baseline.get(), good);
    EXPECT_EQ(prefs().data(std::string(PostureGuardService::baselinesKey) + "_unreadable"), bytes);
    EXPECT_TRUE(prefs().contains(std::string(PostureGuardService::daysKey) + "_unreadable"));
    EXPECT_EQ(s.today.get(), PostureDay{});

    // A readable store is not copied.
    service.reset();
    prefs().remove(std::string(PostureGuardService::baselinesKey) + "_unreadable");
    prefs().set(PostureGuardService::baselinesKey, dumpJsonBytes(Json{{"cam-A", good.toJson()}}));
    make();
    EXPECT_FALSE(prefs().contains(std::string(PostureGuardService::baselinesKey) + "_unreadable"));
}

TEST_F(PostureGuardServiceTest, ChangingCameraDuringCalibrationStartsItOver) {
    camera->cameras.push_back({"cam-B", "USB Camera"});
    auto& s = make();
    s.calibrate();
    world.loop().runPending();
    feed(3);
    s.selectCamera("cam-B");
    world.loop().runPending();
    EXPECT_EQ(s.calibrationStep.get(), PostureGuardService::CalibrationStep::upright);
    EXPECT_EQ(camera->calls.back(), "start cam-B");
    feed(4);
    EXPECT_EQ(phase(), Kind::calibrating);  // the plan began again with the new camera
    feed(3);
    EXPECT_EQ(phase(), Kind::watching);
    EXPECT_EQ(s.baselines().count("cam-A"), 0u);
    EXPECT_EQ(s.baselines().count("cam-B"), 1u);
}

TEST_F(PostureGuardServiceTest, ALostCameraLeavesWatchingAndLiftsTheVeil) {
    auto& s = make();
    calibrate(s);
    feed(6, sunk(0.1333));
    ASSERT_GT(windows->veilLevel(), 0);
    world.advance(5);  // no frame for 5 s
    EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(PostureGuardService::noCameraText));
    EXPECT_EQ(windows->veilLevel(), 0);
    EXPECT_FALSE(s.live().frame.get());
    EXPECT_TRUE(s.isOn);

    // The same when the device goes away while frames still flow.
    s.start(true);
    world.loop().runPending();
    feed(1);
    ASSERT_EQ(phase(), Kind::watching);
    camera->cameras.clear();
    s.camerasChanged();
    EXPECT_EQ(phase(), Kind::unavailable);
    feed(1);  // frames of the lost opening are dropped
    EXPECT_EQ(phase(), Kind::unavailable);
}

// An image that takes the face reader longer than the silence limit to read (its networks loading on a busy
// machine) does not make the camera silent: it goes on taking images, which are dropped meanwhile.
TEST_F(PostureGuardServiceTest, ASlowReadIsNoSilentCamera) {
    auto& s = make();
    calibrate(s);
    analyser->whileReading = [&] {
        analyser->whileReading = nullptr;
        for (int i = 0; i < 7; ++i) {
            camera->latest = std::make_shared<PostureImage>();
            world.advance(1);
        }
    };
    feed(0.25);
    EXPECT_EQ(phase(), Kind::watching);
    world.advance(PostureGuardService::cameraSilenceLimit);  // then nothing for 5 s: lost
    EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(PostureGuardService::noCameraText));
}

TEST_F(PostureGuardServiceTest, AStartedCameraWithoutCalibrationIsCalibrated) {
    auto& s = make();
    calibrate(s);
    s.stop();
    // The calibrated camera is gone by the time the camera starts: another one starts instead.
    camera->answer = PostureCamera::Started{"cam-B", 4.0 / 3.0, true};
    s.start(true);
    world.loop().runPending();
    EXPECT_EQ(s.selectedCameraID.get(), "cam-B");
    EXPECT_EQ(phase(), Kind::calibrating);
    EXPECT_EQ(s.calibrationStep.get(), PostureGuardService::CalibrationStep::upright);
}

TEST_F(PostureGuardServiceTest, TodayRollsOverWhenTheCameraOpens) {
    prefs().set(PostureGuardService::daysKey, dumpJsonBytes(Json{{"2026-03-02", PostureDay{50, 40, 2}.toJson()}}));
    auto& s = make();
    EXPECT_EQ(s.today.get(), (PostureDay{50, 40, 2}));
    world.advance(24 * 3600);
    s.calibrate();
    EXPECT_EQ(s.today.get(), PostureDay{});
    auto days = parseJson(*prefs().data(PostureGuardService::daysKey));
    EXPECT_TRUE(days->contains("2026-03-02"));
}

TEST_F(PostureGuardServiceTest, PermissionAndStartFailures) {
    host->access = PostureHost::CameraAccess::notDetermined;
    auto& s = make();
    s.calibrate();
    EXPECT_EQ(phase(), Kind::askingPermission);
    host->pendingRequest(false);
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::denied);

    // Each failure is named as what it is, and stays named: a camera whose pictures cannot be read is
    // not taken, seconds later, for an empty chair or a silent camera.
    host->access = PostureHost::CameraAccess::authorized;
    const std::pair<PostureCamera::Failure, const char*> failures[] = {
        {PostureCamera::Failure::noCamera, PostureGuardService::noCameraText},
        {PostureCamera::Failure::configuration, PostureGuardService::cameraFailedText},
        {PostureCamera::Failure::unreadableFormat, "This camera's picture format can't be read."},
        {PostureCamera::Failure::tooSmall, "This camera's pictures are too small or too narrow to find a face in."},
    };
    for (auto [failure, text] : failures) {
        camera->answer = failure;
        s.calibrate();
        world.loop().runPending();
        world.advance(10);
        EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(text));
    }

    s.stopAll();
    EXPECT_EQ(phase(), Kind::off);
    EXPECT_FALSE(s.calibrationStep.get());
    EXPECT_EQ(prefs().boolean(PostureGuardService::onKey), false);
}

// A face reader without its models: the guard behaves as without a camera, and says why.
TEST_F(PostureGuardServiceTest, AFaceReaderThatCannotReadLeavesTheCameraClosed) {
    const std::string why = "Posture Guard can't read faces.";
    analyser->unavailableText = why;
    auto& s = make();
    s.calibrate();
    world.loop().runPending();
    EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(why));
    EXPECT_EQ(std::count(camera->calls.begin(), camera->calls.end(), "start cam-A"), 0);
    EXPECT_EQ(analyser->retries, 1);  // asked to look for its models again, in vain
    s.calibrate();  // "Try again"
    EXPECT_EQ(analyser->retries, 2);

    // One that fails on its first image (a module that does not load) closes the opened camera.
    analyser->unavailableText.reset();
    calibrate(s);
    ASSERT_EQ(phase(), Kind::watching);
    analyser->unavailableText = why;
    feed(0.25, std::nullopt);
    EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(why));
    EXPECT_EQ(camera->calls.back(), "stop");
    EXPECT_TRUE(s.isOn);

    // One that throws as it reads (a model that is another network): the same, and the application lives.
    analyser->unavailableText.reset();
    s.start(true);
    world.loop().runPending();
    feed(0.25);
    ASSERT_EQ(phase(), Kind::watching);
    analyser->whileReading = [] { throw std::runtime_error("getLayerShapesRecursively"); };
    feed(0.25);
    EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(PostureImageAnalyser::failedText));
    EXPECT_EQ(camera->calls.back(), "stop");
}

// A camera whose frames hold no picture (shorter than their format, or not decodable) shows none, and is
// neither taken for an empty chair nor for a silent camera: it is named as a camera whose pictures cannot
// be read, and stays open, so that its first picture picks watching up again; an odd such frame among
// whole ones changes nothing. A sleep, a stop or silence still close it.
TEST_F(PostureGuardServiceTest, FramesWithoutAPictureAreNamedAndPicturesBringWatchingBack) {
    auto& s = make();
    calibrate(s);
    const struct {
        const char* name;
        bool undecodable;
        std::string said;
    } kinds[] = {
        {"incomplete", false, PostureGuardService::incompleteText},
        {"undecodable", true, PostureGuardService::undecodableText},
    };
    for (auto& k : kinds) {
        SCOPED_TRACE(k.name);
        auto frame = std::make_shared<PostureImage>(PostureImage{64, 48, {}});
        frame->incomplete = !k.undecodable;
        frame->undecodable = k.undecodable;
        auto deliver = [&](int count, bool pictureless) {
            for (int i = 0; i < count; ++i) {
                world.advance(0.25);
                camera->deliver(now(), pictureless ? frame : nullptr);
                world.loop().runPending();
            }
        };
        for (int i = 0; i < 10; ++i) {
            deliver(3, false);
            deliver(1, true);
        }
        EXPECT_EQ(phase(), Kind::watching);

        const auto calls = camera->calls.size();
        analyser->face.reset();  // what such a frame would be read as
        deliver(12, true);
        EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(k.said));
        EXPECT_FALSE(s.live().frame.get());
        EXPECT_TRUE(s.isOn);
        deliver(40, true);  // for long: still named, never an empty chair or a lost camera
        EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(k.said));
        EXPECT_EQ(camera->calls.size(), calls);  // the camera kept open

        feed(1);  // its pictures come back
        EXPECT_EQ(phase(), Kind::watching);
        EXPECT_TRUE(s.live().frame.get());
    }

    // Named again, then the machine sleeps: paused, the camera closed; the wake opens it again.
    for (int i = 0; i < 12; ++i) {
        world.advance(0.25);
        auto frame = std::make_shared<PostureImage>(PostureImage{64, 48, {}});
        frame->undecodable = true;
        camera->deliver(now(), frame);
        world.loop().runPending();
    }
    ASSERT_EQ(phase(), Kind::unavailable);
    s.systemAway(true);
    EXPECT_EQ(phase(), Kind::paused);
    EXPECT_EQ(camera->calls.back(), "stop");
    s.systemAway(false);
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::watching);
    // Then nothing at all for 5 s: the camera is gone.
    world.advance(PostureGuardService::cameraSilenceLimit);
    EXPECT_EQ(s.phase.get(), PostureGuardService::Phase::unavailableBecause(PostureGuardService::noCameraText));
    EXPECT_EQ(camera->calls.back(), "stop");
}

// The application's end does not wait for a read under way (the face reader loading its networks on a
// busy machine): the service goes at once, and the camera, with the reader it hands the image to, is kept
// until the read ends on its own.
TEST_F(PostureGuardServiceTest, TheEndLeavesAReadUnderWayToFinishOnItsOwn) {
    auto devices = std::make_shared<RecordedVideoDevices>();
    writePgm(world.home() / "grey.pgm", 64, 48, 120);
    devices->frames = {(world.home() / "grey.pgm").string()};
    devices->cameras = {{{"cam-A", "Front Camera"}, {{640, 480, 5, 30}}}};
    std::atomic<double> clock{0};
    auto session = std::make_shared<PostureCaptureSession>(devices, [&clock] { return clock.load(); });
    std::weak_ptr<PostureCaptureSession> camera = session;
    std::promise<void> reading, release;
    auto released = release.get_future();
    std::atomic<bool> first{true};
    analyser->whileReading = [&] {
        if (!first.exchange(false)) return;
        reading.set_value();
        released.wait();
    };
    service = std::make_unique<PostureGuardService>(PostureGuardService::Parts{session, analyser, host, windows, windows});
    session.reset();
    service->calibrate();
    camera.lock()->drain();
    world.loop().runPending();
    ASSERT_EQ(phase(), Kind::calibrating);
    devices->emitFrame();
    reading.get_future().wait();

    service.reset();
    EXPECT_TRUE(UnfinishedWork::any());
    ASSERT_TRUE(camera.lock());
    release.set_value();
    camera.lock()->drain();
}

TEST_F(PostureGuardServiceTest, CalibrationFailureWithoutAFace) {
    auto& s = make();
    s.calibrate();
    world.loop().runPending();
    feed(7, std::nullopt);
    EXPECT_EQ(phase(), Kind::off);
    EXPECT_EQ(s.calibrationError.get(),
              "Your face wasn't clear enough. Face the camera in even light and try again.");
    EXPECT_EQ(camera->calls.back(), "stop");
}

TEST_F(PostureGuardServiceTest, CaptureRateFollowsThePreviewAndVisibility) {
    auto& s = make();
    host->visible = false;
    s.previewShown(true);
    EXPECT_EQ(camera->calls.back(), "capture 5");
    host->visible = true;
    host->events.visibilityChanged();
    world.loop().runPending();
    EXPECT_EQ(camera->calls.back(), "capture 10");
}

TEST_F(PostureGuardServiceTest, VeilTrialOwnsTheVeilForThreeSeconds) {
    auto& s = make();
    s.tryBlur();
    EXPECT_EQ(windows->veilLevel(), 0.85);
    world.advance(2);
    s.tryBlur();
    world.advance(1.5);
    EXPECT_EQ(windows->veilLevel(), 0.85);  // the first trial's end did nothing
    world.advance(1.5);
    EXPECT_EQ(windows->veilLevel(), 0);
    s.tryNudge();
    EXPECT_EQ(windows->nudges.back(), cue(PostureIssue::sinking));
}

TEST_F(PostureGuardServiceTest, TwoDisplaysAddTheOtherScreenStep) {
    host->displays = 2;
    auto& s = make();
    s.calibrate();
    world.loop().runPending();
    feed(4.25);
    EXPECT_EQ(s.calibrationStep.get(), PostureGuardService::CalibrationStep::otherScreen);
    feed(3.5);
    EXPECT_EQ(s.calibrationStep.get(), PostureGuardService::CalibrationStep::back);
    feed(2);
    EXPECT_EQ(phase(), Kind::calibrating);
    feed(0.5);
    EXPECT_EQ(phase(), Kind::watching);
    EXPECT_EQ(sounds.played, (std::vector<std::string>{"Tink", "Tink", "Glass"}));
    EXPECT_EQ(s.baseline.get()->displayCount, 2);
}

TEST_F(PostureGuardServiceTest, SelectingAnUncalibratedCameraWhileWatchingSwitchesOff) {
    camera->cameras.push_back({"cam-B", "USB Camera"});
    auto& s = make();
    calibrate(s);
    s.selectCamera("cam-A");  // already selected: nothing, not even a save
    EXPECT_FALSE(prefs().contains(PostureGuardService::cameraIDKey));
    s.selectCamera("cam-X");  // not connected
    EXPECT_EQ(s.selectedCameraID.get(), "cam-A");
    s.selectCamera("cam-B");
    EXPECT_EQ(phase(), Kind::off);
    EXPECT_FALSE(s.isOn);
    EXPECT_EQ(prefs().boolean(PostureGuardService::onKey), false);
    EXPECT_EQ(prefs().string(PostureGuardService::cameraIDKey), "cam-B");

    // Back to the calibrated camera while off: only the choice changes.
    s.selectCamera("cam-A");
    EXPECT_TRUE(s.baseline.get());
    EXPECT_EQ(phase(), Kind::off);
}

TEST_F(PostureGuardServiceTest, APluggedInCalibratedCameraResumesWatching) {
    {
        auto& s = make();
        calibrate(s);
        service.reset();
    }
    auto cameras = camera->cameras;
    camera->cameras.clear();
    auto& s = make();  // launched without the camera
    EXPECT_EQ(phase(), Kind::off);
    EXPECT_FALSE(s.baseline.get());
    camera->cameras = cameras;
    host->events.camerasChanged();
    world.loop().runPending();
    EXPECT_EQ(phase(), Kind::watching);
    EXPECT_TRUE(world.logged("cameras changed: 1 cameras, phase off"));
}

TEST(PostureLiveFeedTest, PublishesOnlyRealChanges) {
    PostureLiveFeed feed(0);
    int changes = 0;
    auto counting = feed.objectWillChange().subscribe([&] { ++changes; });
    feed.show(std::nullopt, std::nullopt, 80.0, std::nullopt, 1);
    EXPECT_EQ(feed.score.get(), 80.0);
    changes = 0;
    feed.show(std::nullopt, std::nullopt, 80.4, 3.2, 1.1);
    EXPECT_EQ(feed.score.get(), 80.0);
    EXPECT_EQ(feed.secondsToNudge.get(), 4);
    EXPECT_EQ(changes, 1);  // the countdown only
    feed.show(std::nullopt, std::nullopt, 80.5, 3.9, 1.2);
    EXPECT_EQ(feed.score.get(), 80.5);
    EXPECT_EQ(changes, 2);

    // A face without shoulders for 3 s: shoulders out of view; no frame at all: in view.
    PostureFrame face;
    feed.show(face, std::nullopt, 80.5, 3.9, 2.9);
    EXPECT_TRUE(feed.shouldersInView.get());
    feed.show(face, std::nullopt, 80.5, 3.9, 3.0);
    EXPECT_FALSE(feed.shouldersInView.get());
    feed.show(std::nullopt, std::nullopt, 80.5, 3.9, 3.1);
    EXPECT_TRUE(feed.shouldersInView.get());
    feed.clear(4);
    EXPECT_EQ(feed.score.get(), 100);
    EXPECT_FALSE(feed.secondsToNudge.get());
}

TEST_F(PostureGuardServiceTest, SettingsAreStoredAndApplied) {
    auto& s = make();
    calibrate(s);
    feed(10, sunk(0.1333));
    ASSERT_TRUE(windows->nudges.empty());
    s.setNudgeDelay(5);  // the poor streak keeps running: the nudge is due at once
    EXPECT_EQ(prefs().number(PostureGuardService::nudgeDelayKey), 5);
    feed(0.25, sunk(0.1333));
    EXPECT_EQ(windows->nudges.size(), 1u);

    ASSERT_GT(windows->veilLevel(), 0);
    s.setBlurEnabled(false);
    EXPECT_EQ(windows->veilLevel(), 0);
    feed(1, sunk(0.1333));
    EXPECT_EQ(windows->veilLevel(), 0);
    EXPECT_EQ(prefs().boolean(PostureGuardService::blurKey), false);

    s.setSensitivity(PostureSensitivity::strict);
    EXPECT_EQ(prefs().string(PostureGuardService::sensitivityKey), "strict");
}

}  // namespace

// The camera's choices: on a recorded frame source (grey frames from files, the camera's own thread, a
// settable clock) the capture session's camera, frame size, rate and frame gate; on answers recorded from
// V4L2 drivers and udev the Linux back end's ids, sizes, rates and access.

#include "fakes/peer_deadline.h"
#include "fakes/test_world.h"
#include "platform/process_runner.h"
#include "wellbeing/posture/capture/linux/v4l2_video_devices.h"
#include "wellbeing/posture/capture/posture_capture_session.h"
#include "wellbeing/posture/recorded_video_source.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>

#include <unistd.h>

using namespace morvane;
using namespace morvane::test;

namespace {

const std::vector<PostureVideoFormat> wideCamera{{640, 480, 5, 30}, {960, 540, 5, 30}, {1920, 1080, 5, 30}};
const std::vector<PostureVideoFormat> squareCamera{{320, 240, 15, 30}, {640, 480, 15, 30}};

class PostureCaptureSessionTest : public WorldTest {
protected:
    PostureCaptureSessionTest() {
        writePgm(world.home() / "grey.pgm", 64, 48, 120);
        devices->frames = {(world.home() / "grey.pgm").string()};
        devices->cameras = {{{"usb-A", "USB Camera"}, wideCamera}, {{"usb-B", "Other"}, squareCamera}};
    }

    PostureCamera::StartResult start(std::optional<std::string> id) {
        std::optional<PostureCamera::StartResult> result;
        session.start(std::move(id), [&](PostureCamera::StartResult r) { result = r; });
        session.drain();
        return *result;
    }
    long requestCount(const std::string& request) {
        auto all = devices->requests();
        return std::count(all.begin(), all.end(), request);
    }
    std::string startedID(std::optional<std::string> id) {
        auto r = start(std::move(id));
        return std::holds_alternative<PostureCamera::Started>(r) ? std::get<PostureCamera::Started>(r).cameraID : "failed";
    }

    std::shared_ptr<RecordedVideoDevices> devices = std::make_shared<RecordedVideoDevices>();
    std::atomic<double> clock{100};
    PostureCaptureSession session{devices, [this] { return clock.load(); }};
};

TEST_F(PostureCaptureSessionTest, ChoosesTheAskedCameraElseTheDefaultElseTheFirst) {
    EXPECT_EQ(startedID("usb-B"), "usb-B");
    EXPECT_EQ(startedID("gone"), "usb-A");
    devices->defaultCamera = "usb-B";
    EXPECT_EQ(startedID(std::nullopt), "usb-B");
    devices->cameras.clear();
    EXPECT_EQ(std::get<PostureCamera::Failure>(start("usb-A")), PostureCamera::Failure::noCamera);
}

TEST_F(PostureCaptureSessionTest, StartsConfiguresReportsTheAspectAndStopClosesTheDevice) {
    session.capture(5);
    auto first = std::get<PostureCamera::Started>(start("usb-A"));
    EXPECT_EQ(first, (PostureCamera::Started{"usb-A", 960.0 / 540.0, true}));
    EXPECT_EQ(devices->requests(), (std::vector<std::string>{"open usb-A", "configure 960x540", "rate 5", "stream"}));

    EXPECT_EQ(devices->openDevices.load(), 1);
    session.stop();  // closed, not only stopped: free for other programs
    session.drain();
    EXPECT_EQ(devices->requests().back(), "unstream");
    EXPECT_EQ(devices->openDevices.load(), 0);
    EXPECT_EQ(std::get<PostureCamera::Started>(start("usb-A")), first);  // opened and configured afresh
    EXPECT_EQ(requestCount("open usb-A"), 2);
    EXPECT_EQ(requestCount("configure 960x540"), 2);
    EXPECT_EQ(devices->requests().back(), "stream");
    EXPECT_EQ(std::get<PostureCamera::Started>(start("usb-A")), first);  // started again while streaming: nothing
    EXPECT_EQ(requestCount("open usb-A"), 2);

    session.capture(60);  // clamped to the format's 30
    session.capture(60);  // the same rate: nothing
    session.drain();
    EXPECT_EQ(devices->requests().back(), "rate 30");
    EXPECT_EQ(requestCount("rate 30"), 1);
}

TEST_F(PostureCaptureSessionTest, AFailedStartForgetsTheConfiguration) {
    ASSERT_EQ(startedID("usb-A"), "usb-A");
    devices->cameras[1].opens = false;
    EXPECT_EQ(std::get<PostureCamera::Failure>(start("usb-B")), PostureCamera::Failure::configuration);
    devices->cameras[0].refusesSize = true;
    EXPECT_EQ(std::get<PostureCamera::Failure>(start("usb-A")), PostureCamera::Failure::configuration);
    devices->cameras[0].refusesSize = false;
    EXPECT_EQ(startedID("usb-A"), "usb-A");
    EXPECT_EQ(requestCount("open usb-A"), 3);
}

// A camera that lists no size in the format the capture reads is asked for it at 640x480 all the same (a
// driver may not list its sizes); one that does not give it then cannot be read, and is never streamed.
TEST_F(PostureCaptureSessionTest, ACameraThatGivesNoReadableFormatIsNotStreamed) {
    devices->cameras = {{{"ir", "Infrared Camera"}, {}, true, true}, {{"unlisted", "Camera"}, {}}};
    EXPECT_EQ(std::get<PostureCamera::Failure>(start("ir")), PostureCamera::Failure::unreadableFormat);
    EXPECT_EQ(devices->requests(), (std::vector<std::string>{"open ir", "configure 640x480"}));

    EXPECT_EQ(std::get<PostureCamera::Started>(start("unlisted")), (PostureCamera::Started{"unlisted", 640.0 / 480.0, true}));
    EXPECT_EQ(devices->requests().back(), "stream");
    EXPECT_EQ(requestCount("rate 10"), 0);  // no rates known: the camera keeps its own
}

// A camera whose pictures no face fits in is named as such and never streamed: one that lists only such
// sizes is not even configured, one that sets such a size when asked for another is refused then.
TEST_F(PostureCaptureSessionTest, ACameraWhosePicturesNoFaceFitsInIsNotStreamed) {
    const struct {
        std::vector<PostureVideoFormat> listed;
        std::optional<PostureVideoFormat> sets;
        std::vector<std::string> requests;
    } cases[] = {
        {{{2, 2, 5, 30}}, {}, {"open tiny"}},
        {{{3, 3, 5, 30}, {1, 1, 5, 30}}, {}, {"open tiny"}},
        {{{8000, 1, 5, 30}}, {}, {"open tiny"}},
        {{{640, 480, 5, 30}}, PostureVideoFormat{16, 16}, {"open tiny", "configure 640x480"}},
        {{}, PostureVideoFormat{1920, 120}, {"open tiny", "configure 640x480"}},
    };
    for (auto& c : cases) {
        devices->cameras = {{{"tiny", "Tiny Camera"}, c.listed, true, false, c.sets}};
        {
            std::lock_guard lock(devices->mutex);
            devices->log.clear();
        }
        EXPECT_EQ(std::get<PostureCamera::Failure>(start("tiny")), PostureCamera::Failure::tooSmall);
        EXPECT_EQ(devices->requests(), c.requests);
    }
    devices->cameras = {{{"small", "Small Camera"}, {{32, 32, 5, 30}}}};
    EXPECT_EQ(std::get<PostureCamera::Started>(start("small")).aspect, 1.0);
    EXPECT_EQ(devices->requests().back(), "stream");
}

TEST_F(PostureCaptureSessionTest, PassesOneFramePerReadInterval) {
    std::mutex m;
    std::vector<double> seen;
    session.read([&](const PostureImagePtr& image, double time) {
        std::lock_guard lock(m);
        EXPECT_EQ(image->width, 64);
        EXPECT_EQ(image->grey[0], 120);
        seen.push_back(time);
    });
    start("usb-A");
    for (int i = 0; i <= 10; ++i) {
        clock = 100 + i * 0.1;
        if (i == 7) session.readEvery(0.5);
        devices->emitFrame();
        session.drain();
    }
    EXPECT_NEAR(seen.at(0), 100, 1e-9);
    EXPECT_NEAR(seen.at(1), 100.3, 1e-9);
    EXPECT_NEAR(seen.at(2), 100.6, 1e-9);
    ASSERT_EQ(seen.size(), 3u);  // 100.7 onwards wait for 101.1
    EXPECT_TRUE(session.latestImage());
}

TEST_F(PostureCaptureSessionTest, AFrameArrivingWhileOneIsReadIsDropped) {
    std::mutex m;
    std::condition_variable cv;
    bool released = false;
    std::vector<double> seen;
    session.read([&](const PostureImagePtr&, double time) {
        std::unique_lock lock(m);
        seen.push_back(time);
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
    });
    start("usb-A");
    clock = 100;
    devices->emitFrame();  // read, and held there
    {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return !seen.empty(); });
    }
    clock = 101;
    devices->emitFrame();  // late: dropped
    {
        std::lock_guard lock(m);
        released = true;
    }
    cv.notify_all();
    session.drain();
    clock = 102;
    devices->emitFrame();
    session.drain();
    EXPECT_EQ(seen, (std::vector<double>{100, 102}));
}

// A frame shorter than its format reaches the handler as such, for the guard to name, and is never the
// picture the preview shows.
TEST_F(PostureCaptureSessionTest, AnIncompleteFrameIsHandedOnButNeverShown) {
    devices->frames = {(world.home() / "grey.pgm").string(), incompleteFrame};
    std::vector<bool> incomplete;
    session.read([&](const PostureImagePtr& image, double) { incomplete.push_back(image->incomplete); });
    start("usb-A");
    for (int i = 0; i < 2; ++i) {
        clock = 100 + i;
        devices->emitFrame();
        session.drain();
    }
    EXPECT_EQ(incomplete, (std::vector<bool>{false, true}));
    ASSERT_TRUE(session.latestImage());
    EXPECT_FALSE(session.latestImage()->incomplete);
    EXPECT_EQ(session.latestImage()->width, 64);
}

// Its owner's end waits for the camera at most the time it gives: a read still under way (the face reader
// loading its networks on a busy machine) is not waited for longer, and finishes on the camera, which
// stays whole for it.
TEST_F(PostureCaptureSessionTest, FinishWaitsForAReadUnderWayOnlySoLong) {
    std::promise<void> reading, release;
    auto released = release.get_future();
    std::atomic<bool> read{false};
    session.read([&](const PostureImagePtr&, double) {
        reading.set_value();
        released.wait();
        read = true;
    });
    start("usb-A");
    devices->emitFrame();
    reading.get_future().wait();
    EXPECT_FALSE(session.finish(0.05));
    EXPECT_FALSE(read);
    release.set_value();
    EXPECT_TRUE(session.finish(60));
    EXPECT_TRUE(read);
    EXPECT_EQ(devices->requests().back(), "unstream");
}

// A camera that offers only a large size (a capture device's 1920 x 1080) hands on frames reduced to what
// the face reader and the preview work on, however the device gives them.
TEST_F(PostureCaptureSessionTest, AFrameLargerThanTheLargestChosenSizeIsReduced) {
    writePgm(world.home() / "large.pgm", 1920, 1080, 130);
    devices->frames = {(world.home() / "large.pgm").string()};
    devices->cameras = {{{"capture", "Capture Device"}, {{1920, 1080, 5, 60}}}};
    std::vector<std::pair<int, int>> seen;
    session.read([&](const PostureImagePtr& image, double) {
        seen.emplace_back(image->width, image->height);
        EXPECT_EQ(image->grey.at(1000), 130);
    });
    EXPECT_EQ(std::get<PostureCamera::Started>(start("capture")).aspect, 1920.0 / 1080.0);
    EXPECT_EQ(devices->requests().at(1), "configure 1920x1080");
    devices->emitFrame();
    session.drain();
    EXPECT_EQ(seen, (std::vector<std::pair<int, int>>{{960, 540}}));
    ASSERT_TRUE(session.latestImage());
    EXPECT_EQ(session.latestImage()->width, 960);
}

TEST(PostureImageTest, LargeFramesAreReducedByAWholeFactor) {
    struct Case {
        int width, height, factor;
    };
    const Case cases[] = {{640, 480, 1},   {1280, 720, 1},  {1281, 720, 2},  {1920, 1080, 2}, {2560, 1440, 2},
                          {3840, 2160, 3}, {4000, 3000, 4}, {8192, 8192, 9}, {0, 0, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(PostureImage::reduction(c.width, c.height), c.factor) << c.width << "x" << c.height;

    // Each sample the rounded mean of its block; a block the edge cuts, the mean of what it holds. 5 x 3,
    // rows 6 bytes apart, by 2: 3 x 2.
    const std::vector<std::uint8_t> plane{0,   2,   4,   6,   8,   99,  //
                                          2,   4,   6,   8,   10,  99,  //
                                          100, 101, 102, 103, 255, 99};
    std::vector<std::uint8_t> out(6);
    PostureImage::reducePlane(plane.data(), 5, 3, 6, 2, out.data());
    EXPECT_EQ(out, (std::vector<std::uint8_t>{2, 6, 9, 101, 103, 255}));

    // The colour planes with the grey one.
    const PostureImage image{4, 2, {10, 11, 12, 13, 20, 21, 22, 23}, {90, 91, 200, 201}};
    const auto half = image.reduced(2);
    EXPECT_EQ(half->width, 2);
    EXPECT_EQ(half->height, 1);
    EXPECT_EQ(half->grey, (std::vector<std::uint8_t>{16, 18}));
    EXPECT_EQ(half->chroma, (std::vector<std::uint8_t>{91, 201}));
    EXPECT_TRUE(half->hasColour());
}

// The smallest and narrowest pictures a face was found in, filling them: 32 x 32, and 5.5 times as wide
// as high; 24 x 24 and 6 times as wide hold none.
TEST(PostureImageTest, AFaceFitsFrom32PixelsAndUpToSixTimesAsWide) {
    const struct {
        int width, height;
        bool fits;
    } sizes[] = {
        {32, 32, true},   {31, 32, false},  {32, 31, false},   {191, 32, true},   {192, 32, false},
        {32, 191, true},  {32, 192, false}, {1, 1, false},     {2, 2, false},     {3, 3, false},
        {8000, 1, false}, {640, 480, true}, {3840, 1080, true}, {8000, 6000, true}, {0, 480, false},
    };
    for (auto& s : sizes)
        EXPECT_EQ(PostureImage::faceCanFit(s.width, s.height), s.fits) << s.width << "x" << s.height;
}

TEST(PostureFormatChoiceTest, PrefersSmallSizesByTheShapeOfTheLargest) {
    using F = PostureVideoFormat;
    auto choose = [](std::vector<F> formats) {
        auto f = PostureCaptureSession::chooseFormat(formats);
        return f ? std::to_string(f->width) + "x" + std::to_string(f->height) : "none";
    };
    EXPECT_EQ(choose({{640, 480}, {960, 540}, {1280, 720}, {1920, 1080}}), "960x540");
    EXPECT_EQ(choose({{640, 480}, {1280, 720}, {1920, 1080}}), "1280x720");
    EXPECT_EQ(choose({{640, 480}, {960, 540}, {1440, 960}}), "640x480");  // exactly 3:2 is not wide
    EXPECT_EQ(choose({{960, 540}, {640, 480}, {1280, 960}}), "640x480");
    EXPECT_EQ(choose({{800, 600}, {320, 240}, {1600, 1200}}), "800x600");  // none offered: nearest 640x480
    EXPECT_EQ(choose({}), "none");
    // Equal areas: the earlier decides the shape.
    EXPECT_EQ(choose({{1600, 900}, {1200, 1200}, {640, 480}, {960, 540}}), "960x540");
    EXPECT_EQ(choose({{1200, 1200}, {1600, 900}, {640, 480}, {960, 540}}), "640x480");

    EXPECT_EQ(PostureCaptureSession::clampRate({{640, 480, 15, 30}}, 5), 15);
    EXPECT_EQ(PostureCaptureSession::clampRate({{640, 480, 15, 30}}, 60), 30);
    EXPECT_EQ(PostureCaptureSession::clampRate({{640, 480, 0, 0}}, 5), std::nullopt);
}

// ---- V4L2 and udev answers

V4l2VideoDevices::Node node(std::string devnode, std::map<std::string, std::string> properties, std::string name = "") {
    return {std::move(devnode), std::move(properties), std::move(name)};
}

TEST(V4l2VideoDevicesTest, CameraIdsSurviveReplugging) {
    // A USB webcam with a capture node and a metadata node, a built-in camera without a serial, and a node
    // udev knows nothing about.
    std::vector<V4l2VideoDevices::Node> nodes{
        node("/dev/video0", {{"ID_V4L_CAPABILITIES", ":capture:"}, {"ID_SERIAL", "Webcam_C920_A1B2C3"},
                             {"ID_PATH", "pci-0000:00:14.0-usb-0:2:1.0"}, {"ID_V4L_PRODUCT", "HD Pro Webcam C920"}}),
        node("/dev/video1", {{"ID_V4L_CAPABILITIES", ":"}, {"ID_SERIAL", "Webcam_C920_A1B2C3"}}),
        node("/dev/video2", {{"ID_V4L_CAPABILITIES", ":capture:"}, {"ID_PATH", "pci-0000:00:14.0-usb-0:5:1.0"}},
             "Integrated Camera: Integrated C"),
        node("/dev/video3", {{"ID_V4L_CAPABILITIES", ":capture:"}}),
    };
    EXPECT_EQ(V4l2VideoDevices::options(nodes),
              (std::vector<PostureCameraOption>{{"Webcam_C920_A1B2C3", "HD Pro Webcam C920"},
                                                {"pci-0000:00:14.0-usb-0:5:1.0", "Integrated Camera: Integrated C"},
                                                {"/dev/video3", "/dev/video3"}}));

    auto denied = [&](std::map<std::string, int> errors) {
        return V4l2VideoDevices::accessDenied(nodes, [&](const std::string& devnode) { return errors[devnode]; });
    };
    EXPECT_TRUE(denied({{"/dev/video0", EACCES}, {"/dev/video2", EACCES}, {"/dev/video3", EACCES}}));
    EXPECT_FALSE(denied({{"/dev/video0", EACCES}, {"/dev/video2", 0}, {"/dev/video3", EACCES}}));
    EXPECT_FALSE(denied({{"/dev/video0", EACCES}, {"/dev/video2", EBUSY}, {"/dev/video3", EACCES}}));
    EXPECT_FALSE(V4l2VideoDevices::accessDenied({}, [](const std::string&) { return EACCES; }));
}

TEST(V4l2VideoDevicesTest, SizesAndRatesFromTheDriversAnswers) {
    using V = V4l2VideoDevices;
    // A webcam's discrete size with the intervals 1/30, 1/15 and 1/5.
    auto discrete = V::formats({true, 640, 480}, {{true, 1, 30}, {true, 1, 15}, {true, 1, 5}});
    EXPECT_EQ(discrete, (std::vector<PostureVideoFormat>{{640, 480, 5, 30}}));
    // A stepwise range (as a virtual camera answers) offers the common sizes it can take.
    V::SizeAnswer range;
    range.discrete = false;
    range.minWidth = 16, range.maxWidth = 1920, range.stepWidth = 2;
    range.minHeight = 16, range.maxHeight = 1080, range.stepHeight = 2;
    V::IntervalAnswer continuous;
    continuous.discrete = false;
    continuous.minNumerator = 1, continuous.minDenominator = 60;
    continuous.maxNumerator = 1, continuous.maxDenominator = 1;
    EXPECT_EQ(V::formats(range, {continuous}),
              (std::vector<PostureVideoFormat>{{640, 480, 1, 60}, {960, 540, 1, 60}, {1280, 720, 1, 60}}));
    range.maxWidth = 352, range.maxHeight = 288;
    EXPECT_EQ(V::formats(range, {}), (std::vector<PostureVideoFormat>{{352, 288, 0, 0}}));
    // An interval with a zero denominator is ignored.
    EXPECT_EQ(V::formats({true, 320, 240}, {{true, 1, 0}}), (std::vector<PostureVideoFormat>{{320, 240, 0, 0}}));

    EXPECT_EQ(V::timePerFrame(5), (std::pair<std::uint32_t, std::uint32_t>{1000, 5000}));
    EXPECT_EQ(V::timePerFrame(7.5), (std::pair<std::uint32_t, std::uint32_t>{1000, 7500}));
}

// A captured 4 x 2 YUV 4:2:0 frame whose rows are padded to 6 bytes: the grey image skips the padding, and
// the colour planes (2 x 1, rows of 3 bytes) follow the Y plane, U before V.
TEST(V4l2VideoDevicesTest, AFrameKeepsItsGreyAndItsColour) {
    const std::vector<std::uint8_t> buffer{
        10, 11, 12, 13, 0, 0,  // Y
        20, 21, 22, 23, 0, 0,
        90, 91, 0,    // U
        200, 201, 0,  // V
    };
    auto image = V4l2VideoDevices::image(buffer.data(), buffer.size(), 4, 2, 6);
    EXPECT_EQ(image->width, 4);
    EXPECT_EQ(image->height, 2);
    EXPECT_EQ(image->grey, (std::vector<std::uint8_t>{10, 11, 12, 13, 20, 21, 22, 23}));
    EXPECT_EQ(image->chroma, (std::vector<std::uint8_t>{90, 91, 200, 201}));
    EXPECT_TRUE(image->hasColour());

    // Without the colour planes the frame is grey; without a whole Y plane (a frame shorter than its
    // format, or rows shorter than the picture), incomplete: no pixels to take for a picture.
    auto grey = V4l2VideoDevices::image(buffer.data(), 12, 4, 2, 6);
    EXPECT_EQ(grey->grey, image->grey);
    EXPECT_FALSE(grey->hasColour());
    EXPECT_FALSE(grey->incomplete);
    for (auto [size, stride] : {std::pair<std::size_t, int>{11, 6}, {buffer.size(), 3}}) {
        auto cut = V4l2VideoDevices::image(buffer.data(), size, 4, 2, stride);
        EXPECT_TRUE(cut->incomplete);
        EXPECT_TRUE(cut->grey.empty());
        EXPECT_FALSE(cut->hasColour());
    }

    // Reduced as it is taken out of the buffer: the padding still skipped.
    auto half = V4l2VideoDevices::image(buffer.data(), buffer.size(), 4, 2, 6, 2);
    EXPECT_EQ(half->width, 2);
    EXPECT_EQ(half->grey, (std::vector<std::uint8_t>{16, 18}));
    EXPECT_EQ(half->chroma, (std::vector<std::uint8_t>{91, 201}));
}

// The V4L2 back end on a camera of the stand-in's (preloaded into the probe, which reads through the
// capture session as the guard does): a capture device's 1920x1080 in YUV 4:2:0 is listed, configured,
// streamed and reduced to 960x540; one that gives its pictures only in a format the capture cannot read
// (a depth camera's), or only at 2x2, is named as such and never streamed; one whose frames are shorter
// than its format hands them on as incomplete.
TEST(V4l2VideoDevicesTest, TheStandInCameraThroughTheCapturePath) {
    auto probe = [](std::map<std::string, std::string> environment) {
        ProcessRequest request;
        request.program = MORVANE_CAMERA_PROBE;
        request.arguments = {"-", "2"};
        environment["LD_PRELOAD"] = MORVANE_CAMERA_STANDIN;
        // Under the sanitizers the preloaded library comes before their runtime.
        const char* asan = std::getenv("ASAN_OPTIONS");
        environment["ASAN_OPTIONS"] = std::string(asan ? asan : "") + (asan && *asan ? ":" : "") + "verify_asan_link_order=0";
        environment.emplace("MORVANE_CAMERA_STANDIN_SIZE", "1920x1080");
        request.environment = std::move(environment);
        request.deadline = std::chrono::duration<double>(peerDeadline).count();
        auto result = SystemProcessRunner().run(request);
        EXPECT_FALSE(result.timedOut) << "the probe reading two frames of the stand-in camera";
        return result;
    };
    auto streams = probe({});
    EXPECT_TRUE(streams.succeeded()) << streams.output << streams.errorOutput;
    EXPECT_NE(streams.output.find("Stand-in_Camera  \"Stand-in Camera\"\n    1920x1080  5.0 to 30.0 fps"), std::string::npos)
        << streams.output;
    EXPECT_NE(streams.output.find("started Stand-in_Camera, aspect 1.7778"), std::string::npos) << streams.output;
    EXPECT_NE(streams.output.find("960x540  mean grey 128.0"), std::string::npos) << streams.output;

    auto unreadable = probe({{"MORVANE_CAMERA_STANDIN_FORMAT", "Z16"}});
    EXPECT_EQ(unreadable.exitStatus, 1) << unreadable.errorOutput;
    EXPECT_NE(unreadable.output.find("failed: unreadable picture format"), std::string::npos) << unreadable.output;
    EXPECT_EQ(unreadable.output.find("frame"), std::string::npos) << unreadable.output;

    auto tiny = probe({{"MORVANE_CAMERA_STANDIN_SIZE", "2x2"}});
    EXPECT_EQ(tiny.exitStatus, 1) << tiny.errorOutput;
    EXPECT_NE(tiny.output.find("failed: pictures too small for a face"), std::string::npos) << tiny.output;
    EXPECT_EQ(tiny.output.find("frame"), std::string::npos) << tiny.output;

    auto cut = probe({{"MORVANE_CAMERA_STANDIN_BYTES", "1000"}});
    EXPECT_TRUE(cut.succeeded()) << cut.output << cut.errorOutput;
    EXPECT_NE(cut.output.find("960x540  incomplete"), std::string::npos) << cut.output;

    // A compressed camera below libv4l2, which decodes its frames: a JPEG of its size is a picture; a JPEG
    // of another size, or bytes that are no JPEG, are frames that cannot be decoded, handed on as such.
    const auto folder = std::filesystem::temp_directory_path() / ("posture-mjpeg-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    auto jpeg = [&](const char* name, int width, int height) {
        std::vector<std::uint8_t> bytes;
        cv::imencode(".jpg", cv::Mat(height, width, CV_8UC3, cv::Scalar(100, 100, 100)), bytes);
        std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                               static_cast<std::streamsize>(bytes.size()));
        return (folder / name).string();
    };
    std::ofstream(folder / "noise.jpg") << std::string(20000, '\x5a');
    const struct {
        std::string file;
        std::string seen;
    } sent[] = {
        {jpeg("whole.jpg", 640, 480), "640x480  mean grey 100"},
        {jpeg("other-size.jpg", 320, 240), "640x480  undecodable"},
        {(folder / "noise.jpg").string(), "640x480  undecodable"},
    };
    for (auto& s : sent) {
        std::ofstream(folder / "control") << s.file << "\n";
        auto compressed = probe({{"MORVANE_CAMERA_STANDIN_FORMAT", "MJPG"}, {"MORVANE_CAMERA_STANDIN_SIZE", "640x480"},
                                 {"MORVANE_CAMERA_STANDIN", (folder / "control").string()}});
        EXPECT_TRUE(compressed.succeeded()) << s.file << compressed.output << compressed.errorOutput;
        EXPECT_NE(compressed.output.find(s.seen), std::string::npos) << s.file << compressed.output;
    }
    std::filesystem::remove_all(folder);
}

}  // namespace

// The face reader on its networks: the detector's anchors and the merging of its boxes, the head angles of
// a mesh; and the whole reader on real photos (a portrait from OpenCV's documentation, put in a 640 x 480
// camera frame and varied as a camera varies it: shifted, brighter and darker, noisy, mirrored, further
// away) and on a photo without a face; a calibration fed those frames through the camera's capture session
// and the reader the application loads; the same portrait at framings that hold the shoulders and that cut
// them off, from cameras of every size through the capture path's reduction. The photos come from scripts/posture-photos and the models from scripts/face-models (the build
// runs it); without either the real-photo tests skip.

#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/module_store.h"
#include "platform/process_runner.h"
#include "platform/ui/harness.h"
#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"
#include "wellbeing/posture/capture/linux/face_reader_module.h"
#include "wellbeing/posture/capture/linux/v4l2_video_devices.h"
#include "wellbeing/posture/capture/posture_vision.h"
#include "wellbeing/posture/capture/posture_capture_session.h"
#include "wellbeing/posture/posture_service_fakes.h"
#include "wellbeing/posture/recorded_video_source.h"
#include "wellbeing/posture/ui/posture_camera_panel.h"
#include "wellbeing/posture/ui/posture_guard_view.h"
#include "wellbeing/posture/ui/posture_preview.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>

#include <unistd.h>

using namespace morvane;
using namespace morvane::test;

namespace {

constexpr double pi = 3.141592653589793;

// ---- The arithmetic around the networks

TEST(FaceMeshAnalyserTest, AnchorsCoverBothGrids) {
    const auto& anchors = FaceMeshAnalyser::anchors();
    ASSERT_EQ(anchors.size(), 896u);
    EXPECT_DOUBLE_EQ(anchors[0].x, 1.0 / 32);
    EXPECT_DOUBLE_EQ(anchors[1].x, 1.0 / 32);  // two per cell of the fine grid
    EXPECT_DOUBLE_EQ(anchors[2].x, 3.0 / 32);
    EXPECT_DOUBLE_EQ(anchors[512].x, 1.0 / 16);  // then six per cell of the coarse grid
    EXPECT_DOUBLE_EQ(anchors[517].x, 1.0 / 16);
    EXPECT_DOUBLE_EQ(anchors[895].y, 15.0 / 16);
}

TEST(FaceMeshAnalyserTest, OverlappingBoxesMergeByScoreAndWeakOnesDrop) {
    std::vector<float> regressors(896 * 16, 0), scores(896, -10);
    auto put = [&](std::size_t i, float dx, float size, float score) {
        float* r = regressors.data() + i * 16;
        r[0] = dx;
        r[2] = r[3] = size;
        r[4] = dx - 5;  // the right eye's key point
        scores[i] = score;
    };
    // Anchor 0 sits at (4, 4) in input pixels, anchor 895 at (120, 120).
    put(0, 0, 20, std::log(3.0f));  // score 0.75
    put(1, 2, 20, std::log(1.0f));  // 0.5, overlapping the first
    put(895, 0, 10, std::log(4.0f));  // 0.8, alone
    put(600, 0, 10, -0.1f);  // below 0.5
    auto faces = FaceMeshAnalyser::decode(regressors.data(), scores.data(), 0.5);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_NEAR(faces[0].score, 0.8, 1e-6);
    EXPECT_NEAR(faces[0].cx, 120, 1e-9);
    EXPECT_NEAR(faces[1].score, 0.75, 1e-6);  // the best of its group
    EXPECT_NEAR(faces[1].cx, 4 + (0 * 0.75 + 2 * 0.5) / 1.25, 1e-6);
    EXPECT_NEAR(faces[1].keypoints[0].x, faces[1].cx - 5, 1e-6);

    // A damaged detector's candidates: a box or score that is not a number, an infinite box, a key point
    // at minus infinity, a box of no size and one far beyond the input. Each is left out and counted, and
    // the merge ends with the faces it had.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    put(700, nan, 10, 2);
    put(710, 0, inf, 2);
    put(720, 0, 10, nan);
    put(730, 0, 10, 2);
    regressors[730 * 16 + 5] = -inf;
    put(740, 0, 0, 2);
    put(750, 1e6f, 10, 2);
    std::size_t impossible = 0;
    EXPECT_EQ(FaceMeshAnalyser::decode(regressors.data(), scores.data(), 0.5, &impossible).size(), 2u);
    EXPECT_EQ(impossible, 6u);
}

// Six points of a mesh, a face looking into the camera turned by `yaw` about the vertical and `tilt`
// about the horizontal (radians); `mirrored` is the same face in a mirrored image, whose points the mesh
// names by the side of the face they lie on.
std::vector<std::array<double, 3>> headPoints(double yaw, double tilt, bool mirrored) {
    std::vector<std::array<double, 3>> mesh(468, {0, 0, 0});
    auto place = [&](int i, double x, double y, double z) {
        double x1 = x * std::cos(yaw) - z * std::sin(yaw), z1 = x * std::sin(yaw) + z * std::cos(yaw);
        double y2 = y * std::cos(tilt) - z1 * std::sin(tilt), z2 = y * std::sin(tilt) + z1 * std::cos(tilt);
        mesh[static_cast<std::size_t>(i)] = {mirrored ? -x1 : x1, y2, z2};
    };
    place(mirrored ? 263 : 33, -30, 0, 0);
    place(mirrored ? 33 : 263, 30, 0, 0);
    place(mirrored ? 454 : 234, -45, 20, 25);
    place(mirrored ? 234 : 454, 45, 20, 25);
    place(10, 0, -70, 5);
    place(152, 0, 70, 5);
    return mesh;
}

TEST(FaceMeshAnalyserTest, HeadAnglesFollowTheFacePlane) {
    auto level = FaceMeshAnalyser::headAngles(headPoints(0, 0, false));
    ASSERT_TRUE(level);
    EXPECT_NEAR(level->yaw, 0, 1e-9);
    EXPECT_NEAR(level->pitch, 0, 1e-9);
    for (double deg : {-25.0, 10.0, 40.0}) {
        auto turned = FaceMeshAnalyser::headAngles(headPoints(deg * pi / 180, 0, false));
        auto mirrored = FaceMeshAnalyser::headAngles(headPoints(deg * pi / 180, 0, true));
        EXPECT_NEAR(turned->yaw * 180 / pi, deg, 1e-6);
        EXPECT_NEAR(mirrored->yaw * 180 / pi, -deg, 1e-6);
        // Tilting the top of the face away from the camera (down) is a negative pitch.
        EXPECT_NEAR(FaceMeshAnalyser::headAngles(headPoints(0, deg * pi / 180, false))->pitch * 180 / pi, -deg, 1e-6);
    }
    EXPECT_FALSE(FaceMeshAnalyser::headAngles(std::vector<std::array<double, 3>>(468, {0, 0, 0})));
    EXPECT_FALSE(FaceMeshAnalyser::headAngles({}));
}

// ---- The reader on photos

const std::filesystem::path photos = MORVANE_POSTURE_PHOTOS;
const std::filesystem::path models = MORVANE_FACE_MODELS;

// How the camera shows the portrait.
struct Variant {
    double scale = 1;  // of the 320 x 320 portrait, whose eyes are about 51 pixels apart
    int dx = 0, dy = 0;
    double gain = 1;
    double noise = 0;  // standard deviation, grey levels
    bool mirror = false;
    int seed = 0;
};

// A frame of a camera: a dim room with the portrait at the bottom, in the middle, as a person sits in front
// of a laptop's camera. The variant is given for 640 x 480; a camera of another size shows the same
// framing: everything scaled by its height, and a portrait moved off the middle kept as far from the side
// it is near (a wider picture has more room at the sides, not a person further out). Drawn into `frame`,
// which has the camera's size.
void drawPicture(const cv::Mat& portrait, const Variant& v, cv::Mat frame) {
    const int width = frame.cols, height = frame.rows;
    const double k = height / 480.0;
    frame.setTo(cv::Scalar(60));
    cv::Mat scaled;
    const double scale = v.scale * k;
    cv::resize(portrait, scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const double middle = v.dx > 0 ? width - (320 - v.dx) * k : v.dx < 0 ? (320 + v.dx) * k : width / 2.0;
    cv::Rect place(static_cast<int>(std::lround(middle - scaled.cols / 2.0)),
                   height - scaled.rows + static_cast<int>(std::lround(v.dy * k)), scaled.cols, scaled.rows);
    cv::Rect inside = place & cv::Rect(0, 0, width, height);
    scaled(cv::Rect(inside.x - place.x, inside.y - place.y, inside.width, inside.height)).copyTo(frame(inside));
    if (v.noise > 0) {
        // Kept from picture to picture: a 12-megapixel picture's buffers cost more to map than to fill.
        static thread_local cv::Mat out, noise;
        frame.convertTo(out, CV_32F, v.gain);
        if (v.noise > 0) {
            noise.create(out.size(), CV_32F);
            cv::RNG rng(static_cast<std::uint64_t>(v.seed) + 1);
            rng.fill(noise, cv::RNG::NORMAL, 0, v.noise);
            out += noise;
        }
        out.convertTo(frame, CV_8U);  // saturating
    } else if (v.gain != 1) {
        frame.convertTo(frame, CV_8U, v.gain);
    }
    if (v.mirror) cv::flip(frame, frame, 1);
}

PostureImage cameraFrame(const cv::Mat& portrait, const Variant& v) {
    PostureImage image{640, 480, std::vector<std::uint8_t>(640 * 480)};
    drawPicture(portrait, v, cv::Mat(480, 640, CV_8UC1, image.grey.data()));
    return image;
}

// A V4L2 camera of one size showing the portrait: each picture drawn into its YUV 4:2:0 buffer (the
// picture as the Y plane, the colour planes neutral) and taken out of it, reduced, as the camera's thread
// does it. The buffer is kept from picture to picture, as the camera's are.
class Camera {
public:
    Camera(int width, int height)
        : width_(width), height_(height),
          buffer_(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) +
                      2 * static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2),
                  128) {}
    PostureImage show(const cv::Mat& portrait, const Variant& v) {
        drawPicture(portrait, v, cv::Mat(height_, width_, CV_8UC1, buffer_.data()));
        return *V4l2VideoDevices::image(buffer_.data(), buffer_.size(), width_, height_, width_,
                                        PostureImage::reduction(width_, height_));
    }

private:
    int width_, height_;
    std::vector<std::uint8_t> buffer_;
};

// The 40 frames: the portrait as it is, 29 of it shifted by up to 2 pixels, 10 % brighter or darker and
// noisy (sigma 4), 5 of those mirrored, and 5 of those with the eyes 40 pixels apart.
std::vector<std::pair<std::string, Variant>> variants(double scaleFor40) {
    std::vector<std::pair<std::string, Variant>> out{{"as it is", {}}};
    for (int i = 1; i < 30; ++i) {
        Variant v;
        v.dx = i % 5 - 2;
        v.dy = (i / 5) % 5 - 2;
        v.gain = 0.9 + 0.1 * (i % 3);
        v.noise = 4;
        v.seed = i;
        out.emplace_back("varied", v);
    }
    for (int i = 0; i < 5; ++i) {
        Variant v = out[static_cast<std::size_t>(1 + i * 6)].second;
        v.mirror = true;
        out.emplace_back(i == 0 ? "mirrored as it is" : "mirrored", i == 0 ? Variant{.mirror = true} : v);
    }
    for (int i = 0; i < 5; ++i) {
        Variant v = out[static_cast<std::size_t>(2 + i * 5)].second;
        v.scale = scaleFor40;
        out.emplace_back("40 px", v);
    }
    return out;
}

cv::Mat photo(const std::string& name) { return cv::imread((photos / name).string(), cv::IMREAD_GRAYSCALE); }

class FaceMeshReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(photos / "face_swapped.jpg")) GTEST_SKIP() << "run scripts/posture-photos first";
        if (FaceMeshAnalyser::missingModel(models)) GTEST_SKIP() << "no face models (scripts/face-models, offline?)";
        portrait = photo("face_swapped.jpg");
    }
    cv::Mat portrait;
};

TEST_F(FaceMeshReaderTest, ThePortraitAsACameraShowsIt) {
    auto analyser = std::make_shared<FaceMeshAnalyser>(models);
    auto base = PostureVision(analyser).read(cameraFrame(portrait, {}), 0);
    ASSERT_TRUE(base);
    double eyePixels = base->metrics().eyeDistance * 480;
    EXPECT_NEAR(eyePixels, 51, 4);
    // The person's left eye on the image's right, both in the face's upper half, level; the head's
    // angles given.
    EXPECT_GT(base->leftEye.x, base->rightEye.x);
    EXPECT_GT(base->leftEye.y, base->face.midY());
    EXPECT_LT(std::abs(base->metrics().eyeRoll), 5);
    ASSERT_TRUE(base->yaw && base->pitch);
    EXPECT_LT(std::abs(*base->yaw), 20);

    // Each variant through a reader of its own (a new camera run), twice: the second image has shoulders.
    int usable = 0, withShoulders = 0;
    std::vector<double> logDistance, roll, yaw, pitch, neck;
    std::optional<double> mirroredYaw;
    for (auto& [name, v] : variants(40 / eyePixels)) {
        PostureVision reader(analyser);
        auto image = cameraFrame(portrait, v);
        reader.read(image, 0);
        auto frame = reader.read(image, 0.25);
        if (!frame) {
            std::printf("  no frame: %s (dx %d dy %d gain %.1f scale %.2f)\n", name.c_str(), v.dx, v.dy, v.gain, v.scale);
            continue;
        }
        ++usable;
        auto m = frame->metrics();
        if (name == "mirrored as it is") mirroredYaw = frame->yaw;
        if (v.scale != 1 || v.mirror) continue;
        logDistance.push_back(std::log(m.eyeDistance));
        roll.push_back(m.eyeRoll);
        if (frame->yaw) yaw.push_back(*frame->yaw);
        if (frame->pitch) pitch.push_back(*frame->pitch);
        if (m.neck) {
            ++withShoulders;
            neck.push_back(*m.neck);
        }
    }
    std::printf("usable %d of 40; unmirrored at full size: %zu, shoulders in %d; spreads: ln(eye distance) %.4f, "
                "roll %.2f deg, yaw %.2f deg, pitch %.2f deg, neck %.4f\n",
                usable, roll.size(), withShoulders, PostureStats::spread(logDistance), PostureStats::spread(roll),
                PostureStats::spread(yaw), PostureStats::spread(pitch), PostureStats::spread(neck));
    EXPECT_GE(usable, 38);
    ASSERT_TRUE(mirroredYaw);
    std::printf("yaw %.2f, mirrored %.2f\n", *base->yaw, *mirroredYaw);
    EXPECT_NEAR(*mirroredYaw, -*base->yaw, 2);
    // Steady enough to calibrate on: what the calibration allows for moving is 0.08.
    EXPECT_LT(PostureStats::spread(logDistance), 0.02);
    EXPECT_LT(PostureStats::spread(roll), 1.0);
    EXPECT_LT(PostureStats::spread(yaw), 2.0);
    EXPECT_GE(withShoulders * 10, static_cast<int>(roll.size()) * 9);
}

TEST_F(FaceMeshReaderTest, ShouldersAreThePersonsBelowTheFace) {
    auto analyser = std::make_shared<FaceMeshAnalyser>(models);
    auto detection = analyser->detect(cameraFrame(portrait, {}), true);
    ASSERT_TRUE(detection);
    ASSERT_EQ(detection->faces.size(), 1u);
    EXPECT_GT(detection->faces[0].confidence, 0.8f);
    ASSERT_EQ(detection->bodies.size(), 1u);
    auto& body = detection->bodies[0];
    ASSERT_TRUE(body.leftShoulder && body.rightShoulder);
    EXPECT_GT(body.leftShoulder->confidence, 0.35f);
    // The person's left shoulder on the image's right, both below the face, about a portrait wide apart.
    EXPECT_GT(body.leftShoulder->location.x, body.rightShoulder->location.x);
    EXPECT_LT(body.leftShoulder->location.y, detection->faces[0].box.y);
    double width = (body.leftShoulder->location.x - body.rightShoulder->location.x) * 640;
    EXPECT_GT(width, 150);
    EXPECT_LT(width, 330);
    // Bodies only when asked for.
    EXPECT_TRUE(analyser->detect(cameraFrame(portrait, {}), false)->bodies.empty());
}

// A head with nothing below it (the portrait cut at the chin, on a plain wall): the body model places
// shoulders all the same, well inside the picture, but says it sees no body, and none are taken.
TEST_F(FaceMeshReaderTest, NoShouldersUnderAHeadWithoutABody) {
    auto analyser = std::make_shared<FaceMeshAnalyser>(models);
    for (int top : {0, 60}) {
        cv::Mat frame(480, 640, CV_8UC1, cv::Scalar(60));
        portrait(cv::Rect(0, 0, 320, 200)).copyTo(frame(cv::Rect(160, top, 320, 200)));
        auto read = PostureVision(analyser).read(PostureImage{640, 480, std::vector<std::uint8_t>(frame.data, frame.data + frame.total())}, 0);
        ASSERT_TRUE(read) << top;
        EXPECT_FALSE(read->shoulders) << top;
    }
}

// Where the camera puts the person: shoulders the picture holds are seen; shoulders it cuts off (a user
// sitting close, a camera set high, a user off to the side, at either side) are not, though the model
// places them inside the edge with a confident score, and the frame goes on without them. Each framing as
// it is and darker with noise, from a camera of each size the capture path meets: the sizes it chooses,
// and a capture device's and a photo camera's, whose frames it reduces. The closer framings at the bottom
// of the picture are those at which the body model once doubted the body at one size or another.
struct Framing {
    const char* name;
    Variant v;
    bool shoulders;
};
const Framing framings[] = {
    {"as it is", {}, true},
    {"closer, shoulders low in the picture", {.scale = 1.4, .dy = 28}, true},
    {"a little closer", {.scale = 1.15}, true},
    {"closer still", {.scale = 1.18}, true},
    {"a fifth closer", {.scale = 1.2}, true},
    {"a third closer", {.scale = 1.35}, true},
    {"off to the left, shoulders in the picture", {.dx = -150}, true},
    {"off to the right, shoulders in the picture", {.dx = 150}, true},
    {"scaled 2.2x, shoulders cut off", {.scale = 2.2, .dy = 184}, false},
    {"scaled 2.2x, the camera higher", {.scale = 2.2, .dy = 244}, false},
    {"head and neck only", {.dy = 100}, false},
    {"a shoulder beyond the right side", {.scale = 1.4, .dx = 200, .dy = 39}, false},
    {"a shoulder at the right side", {.scale = 1.4, .dx = 170, .dy = 39}, false},
    {"scaled 1.3x, a shoulder at the right side", {.scale = 1.3, .dx = 180, .dy = 39}, false},
    {"a shoulder beyond the left side", {.scale = 1.4, .dx = -200, .dy = 39}, false},
    {"a shoulder at the left side", {.scale = 1.4, .dx = -170, .dy = 39}, false},
    {"scaled 1.3x, a shoulder at the left side", {.scale = 1.3, .dx = -180, .dy = 39}, false},
    {"scaled 1.3x, a shoulder beyond the left side", {.scale = 1.3, .dx = -200, .dy = 39}, false},
};

TEST_F(FaceMeshReaderTest, ShouldersThePictureCutsOffAreNotSeen) {
    auto analyser = std::make_shared<FaceMeshAnalyser>(models);
    const std::pair<int, int> cameras[] = {{640, 480}, {1280, 720}, {1920, 1080}, {4000, 3000}};
    for (auto [width, height] : cameras) {
        Camera camera(width, height);
        for (const Framing& f : framings) {
            Variant noisy = f.v;
            noisy.gain = 0.9;
            // A photo camera's noise is averaged away by its reduction (sixteen pixels to one): darker alone.
            noisy.noise = PostureImage::reduction(width, height) >= 4 ? 0 : 4;
            noisy.seed = 7;
            for (const Variant& v : {f.v, noisy}) {
                const std::string what = std::string(f.name) + (v.gain != 1 ? ", darker, " : ", ") +
                                         std::to_string(width) + "x" + std::to_string(height);
                auto frame = PostureVision(analyser).read(camera.show(portrait, v), 0);
                ASSERT_TRUE(frame) << what;
                EXPECT_EQ(frame->shoulders.has_value(), f.shoulders) << what;
                EXPECT_EQ(frame->metrics().neck.has_value(), f.shoulders) << what;
            }
        }
    }
}

// Eyes 34 pixels apart: too small for the detector on the whole image, found on its second look at the
// middle of the image.
TEST_F(FaceMeshReaderTest, ASmallFaceIsFoundInTheMiddleOfTheImage) {
    auto analyser = std::make_shared<FaceMeshAnalyser>(models);
    auto frame = PostureVision(analyser).read(cameraFrame(portrait, {.scale = 34.0 / 51}), 0);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->metrics().eyeDistance * 480, 34, 3);
    EXPECT_NEAR(frame->face.midX(), 0.5, 0.05);
}

TEST_F(FaceMeshReaderTest, NoFaceInThePhotoOfFruit) {
    cv::Mat fruit = photo("fruits.jpg");
    ASSERT_FALSE(fruit.empty());
    cv::Mat frame;
    cv::resize(fruit, frame, cv::Size(640, 480), 0, 0, cv::INTER_AREA);
    PostureImage image{640, 480, std::vector<std::uint8_t>(frame.data, frame.data + frame.total())};
    auto analyser = std::make_shared<FaceMeshAnalyser>(models);
    EXPECT_TRUE(analyser->detect(image, true)->faces.empty());
    EXPECT_FALSE(PostureVision(analyser).read(image, 0));
    // Nor on an empty frame, nor on one too small to look at.
    EXPECT_FALSE(PostureVision(analyser).read(PostureImage{640, 480, std::vector<std::uint8_t>(640 * 480, 90)}, 0));
    EXPECT_FALSE(PostureVision(analyser).read(PostureImage{3, 2, std::vector<std::uint8_t>(6, 90)}, 0));
}

// A calibration fed the varied frames through the camera's capture session (a recorded camera, whose
// thread delivers the frames) and the module the application loads completes, with the head angles and
// the neck. Then the user comes close to a camera set high, so that it sees head and neck only: the page
// says the shoulders are out of view and no neck is measured, until the user sits back.
class FaceMeshCalibrationTest : public WorldTest {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(photos / "face_swapped.jpg")) GTEST_SKIP() << "run scripts/posture-photos first";
        if (FaceMeshAnalyser::missingModel(models)) GTEST_SKIP() << "no face models (scripts/face-models, offline?)";
        ModuleStore::shared().set(VeskModule::posture, true);
    }
    // The recorded camera's frames: the portrait as each variant shows it.
    void record(const std::vector<Variant>& shown) {
        std::vector<std::string> files;
        for (const Variant& v : shown) {
            auto image = cameraFrame(portrait, v);
            auto file = world.home() / ("frame" + std::to_string(written++) + ".pgm");
            std::ofstream(file, std::ios::binary) << "P5\n640 480\n255\n"
                                                  << std::string(image.grey.begin(), image.grey.end());
            files.push_back(file.string());
        }
        devices->frames = files;
    }
    // The camera's thread hands on a frame every 0.25 s, `count` times or until `done`; `each` looks after
    // every frame.
    void run(PostureCaptureSession& session, int count, const std::function<bool()>& done = {},
             const std::function<void()>& each = {}) {
        for (int i = 0; i < count && !(done && done()); ++i) {
            world.advance(0.25);
            clock = world.loop().uptime();
            devices->emitFrame();
            session.drain();
            world.loop().runPending();
            if (each) each();
        }
    }
    FakeSystemSound& sounds = FakeSystemSound::install();
    cv::Mat portrait = photo("face_swapped.jpg");
    std::shared_ptr<RecordedVideoDevices> devices = std::make_shared<RecordedVideoDevices>();
    std::atomic<double> clock{world.loop().uptime()};
    int written = 0;
};

TEST_F(FaceMeshCalibrationTest, ACalibrationOnTheVariedPortraitCompletesAndShouldersCutOffAreSaid) {
    devices->cameras = {{{"usb-A", "USB Camera"}, {{640, 480, 5, 30}}}};
    std::vector<Variant> upright;
    for (auto& [name, v] : variants(0.8))
        if (v.scale == 1 && !v.mirror) upright.push_back(v);
    record(upright);
    auto session = std::make_shared<PostureCaptureSession>(devices, [this] { return clock.load(); });
    auto windows = std::make_shared<RecordingPostureWindows>();
    PostureGuardService service({session, std::make_shared<FaceReaderModule>(MORVANE_FACE_READER, models),
                                 std::make_shared<FakePostureHost>(), windows, windows});
    world.loop().runPending();
    EXPECT_TRUE(service.hasBodyModel());
    service.calibrate();
    session->drain();
    world.loop().runPending();
    ASSERT_EQ(service.phase.get().kind, PostureGuardService::Phase::Kind::calibrating);
    run(*session, 30, [&] { return service.phase.get().kind != PostureGuardService::Phase::Kind::calibrating; });
    EXPECT_EQ(service.calibrationError.get(), std::nullopt);
    EXPECT_EQ(service.phase.get().kind, PostureGuardService::Phase::Kind::watching);
    ASSERT_TRUE(service.baseline.get());
    auto& b = *service.baseline.get();
    EXPECT_EQ(b.cameraID, "usb-A");
    EXPECT_TRUE(b.yaw && b.pitch && b.poseSpread);
    EXPECT_TRUE(b.neck && b.shoulderTilt);
    EXPECT_LT(b.closenessSpread, 0.02);

    // The user sinks until the shoulders leave the picture: they are held 1.2 s, as they sat against the
    // eyes that saw them, so the neck reads as it was measured, not shortened by the lower eyes; the reading
    // says sinking, never head forward.
    auto& live = service.live();
    record({Variant{.dy = 100}});
    double shortened = 0;
    int necks = 0;
    run(*session, 8, {}, [&] {
        auto& r = live.reading.get();
        if (!r) return;
        if (r->neckShortening) shortened = std::max(shortened, *r->neckShortening), ++necks;
        EXPECT_NE(r->issue, PostureIssue::headForward) << "score " << r->score;
    });
    std::printf("sunk out of the picture: the neck read in %d frames, at most %.3f shorter\n", necks, shortened);
    EXPECT_GT(necks, 0);
    EXPECT_LT(shortened, 0.1);
    ASSERT_TRUE(live.reading.get());
    EXPECT_EQ(live.reading.get()->issue, PostureIssue::sinking);

    // Close to a camera set high for 6 s: the shoulders last seen are held 1.2 s, and the note waits 3 s more.
    std::vector<Variant> close;
    for (const Framing& f : framings)
        if (!f.shoulders) close.push_back(f.v);
    record(close);
    run(*session, 24);
    ASSERT_TRUE(live.frame.get());
    EXPECT_FALSE(live.frame.get()->shoulders);
    EXPECT_FALSE(live.shouldersInView.get());
    ASSERT_TRUE(live.reading.get());
    EXPECT_FALSE(live.reading.get()->neckShortening);
    PosturePreviewLayer preview{[&] { return session->latestImage(); }};
    auto page = [&] {
        auto h = std::make_unique<ui::Harness>(ui::View(), ui::Size{879, 1400});
        h->environment().setRequiresProvidedObjects();
        h->environment().provide(service);
        h->environment().provide(preview);
        h->setRoot(PostureGuardView{});
        h->settle();
        return h;
    };
    EXPECT_TRUE(page()->find("Text", PostureCameraPanel::shouldersText));

    // Sitting back: the shoulders and the neck come back, and the note goes.
    record({Variant{}});
    run(*session, 10);
    EXPECT_TRUE(live.shouldersInView.get());
    ASSERT_TRUE(live.reading.get());
    EXPECT_TRUE(live.reading.get()->neckShortening);
    EXPECT_FALSE(page()->find("Text", PostureCameraPanel::shouldersText));
    service.stop();
    session->drain();
}

// ---- The module the application loads

TEST_F(FaceMeshReaderTest, TheLoadedModuleReadsThePortraitAsTheReaderDoes) {
    auto module = std::make_shared<FaceReaderModule>(MORVANE_FACE_READER, models);
    EXPECT_TRUE(module->hasBodyModel());
    EXPECT_FALSE(module->unavailable());
    PostureVision viaModule(module), direct(std::make_shared<FaceMeshAnalyser>(models));
    auto image = cameraFrame(portrait, {});
    auto frame = viaModule.read(image, 0);
    ASSERT_TRUE(frame);
    auto same = direct.read(image, 0);
    EXPECT_EQ(frame->face, same->face);
    EXPECT_EQ(frame->leftEye, same->leftEye);
    EXPECT_EQ(frame->yaw, same->yaw);
    EXPECT_EQ(frame->shoulders, same->shoulders);
}

}  // namespace

// Models the reader cannot use, as the application loads them: it reads nothing and says why (without
// loading anything when they are missing), naming the model that does not read, that reads but is another
// network (one of the three copied over another, each of them in turn), or that is the right network with
// damaged weights: outputs that are not numbers, or infinite (named at once), or numbers that are no
// network's readings (named once they stay so for impossibleLimit images). The guard then stops with that
// sentence, its camera closed, and the application lives. Once the models are put back, "Try again" reads
// them again and the guard goes on. A frame of the portrait is read each time.
class BrokenModelsTest : public WorldTest {
protected:
    BrokenModelsTest() { ModuleStore::shared().set(VeskModule::posture, true); }
    FakeSystemSound& sounds = FakeSystemSound::install();

    using F = FaceMeshAnalyser;
    struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;  // the folder's models; none: no folder
        std::string said;
        int images = 1;  // read until the model is named
    };
    const bool haveModels = !F::missingModel(models);

    void check(const std::vector<Case>& cases);
};

// A copy of `file` of the models with its weights damaged by damaged_model.py (nan, inf or zeros).
static void damagedCopy(const std::filesystem::path& folder, const char* file, const char* damage) {
    ProcessRequest request;
    request.program = "/usr/bin/python3";
    request.arguments = {MORVANE_DAMAGED_MODEL, (models / file).string(), (folder / file).string(), damage};
    request.deadline = 120;
    auto result = SystemProcessRunner().run(request);
    EXPECT_TRUE(result.succeeded()) << "exit " << result.exitStatus << ": " << result.errorOutput;
}

// Whether damaged_model.py can run: it needs python3-onnx (and NumPy).
static bool canDamageModels() {
    ProcessRequest request;
    request.program = "/usr/bin/python3";
    request.arguments = {"-c", "import numpy, onnx"};
    request.deadline = 60;
    return SystemProcessRunner().run(request).succeeded();
}

void BrokenModelsTest::check(const std::vector<Case>& cases) {
    PostureImage image{640, 480, std::vector<std::uint8_t>(640 * 480, 90)};
    if (std::filesystem::exists(photos / "face_swapped.jpg")) image = cameraFrame(photo("face_swapped.jpg"), {});
    int index = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto folder = world.home() / ("face-models-" + std::to_string(index++));
        if (c.make) {
            // The others as they are, this one as the case makes it.
            std::filesystem::create_directories(folder);
            if (haveModels)
                for (const char* file : F::modelFiles) std::filesystem::copy_file(models / file, folder / file);
            c.make(folder);
        }
        auto reader = std::make_shared<FaceReaderModule>(MORVANE_FACE_READER, folder);
        EXPECT_EQ(reader->unavailable().has_value(), !c.make);  // files there: not known before loading
        for (int i = 1; i < c.images; ++i) {
            EXPECT_TRUE(reader->detect(image, true)) << "named at image " << i;  // an empty chair until then
        }
        EXPECT_FALSE(reader->detect(image, true));
        EXPECT_FALSE(reader->landmarks(image, {}));
        EXPECT_EQ(reader->unavailable(), c.said);
        EXPECT_FALSE(reader->hasBodyModel());

        // The guard, calibrating when the reader is first loaded.
        auto camera = std::make_shared<FakePostureCamera>();
        auto windows = std::make_shared<RecordingPostureWindows>();
        PostureGuardService service({camera, std::make_shared<FaceReaderModule>(MORVANE_FACE_READER, folder),
                                     std::make_shared<FakePostureHost>(), windows, windows});
        world.loop().runPending();
        service.calibrate();
        world.loop().runPending();
        auto read = [&](int images) {
            for (int i = 0; i < images; ++i) {
                world.advance(0.25);
                camera->deliver(world.loop().uptime(), std::make_shared<PostureImage>(image));
                world.loop().runPending();
            }
        };
        read(c.images);
        EXPECT_EQ(service.phase.get(), PostureGuardService::Phase::unavailableBecause(c.said));
        // Missing models are known before the camera opens; the others once the first image is read.
        auto opened = [&] { return std::count(camera->calls.begin(), camera->calls.end(), "start cam-A"); };
        EXPECT_EQ(opened(), c.make ? 1 : 0);
        if (opened()) {
            EXPECT_EQ(camera->calls.back(), "stop");
        }

        // The models put back while it runs: "Try again" (a calibration, without one) reads them. Without the
        // models (the rows that need none), there is nothing to put back.
        if (!haveModels) continue;
        std::filesystem::create_directories(folder);
        constexpr auto overwrite = std::filesystem::copy_options::overwrite_existing;
        for (const char* file : F::modelFiles) std::filesystem::copy_file(models / file, folder / file, overwrite);
        const auto before = opened();
        service.calibrate();
        world.loop().runPending();
        read(2);
        EXPECT_EQ(service.phase.get().kind, PostureGuardService::Phase::Kind::calibrating);
        EXPECT_EQ(opened(), before + 1);
        service.stop();
    }
}

TEST_F(BrokenModelsTest, MissingModelsAndFilesThatAreNoModelsAreNamed) {
    check({
        {"missing", nullptr, FaceReaderModule::noModelsText},
        {"not models",
         [](auto& folder) {
             for (const char* file : F::modelFiles) std::ofstream(folder / file) << "not a model";
         },
         F::unusableText(F::detectorFile)},
    });
}

TEST_F(BrokenModelsTest, AModelCopiedOverAnotherIsNamed) {
    if (!haveModels) GTEST_SKIP() << "no face models (scripts/face-models, offline?)";
    auto copied = [](const char* from, const char* to) {
        return [from, to](const std::filesystem::path& folder) {
            EXPECT_TRUE(std::filesystem::copy_file(models / from, folder / to, std::filesystem::copy_options::overwrite_existing));
        };
    };
    check({
        {"the detector is the mesh", copied(F::meshFile, F::detectorFile), F::unusableText(F::detectorFile)},
        {"the mesh is the body", copied(F::bodyFile, F::meshFile), F::unusableText(F::meshFile)},
        {"the body is the detector", copied(F::detectorFile, F::bodyFile), F::unusableText(F::bodyFile)},
    });
}

TEST_F(BrokenModelsTest, AModelWithDamagedWeightsIsNamed) {
    if (!haveModels) GTEST_SKIP() << "no face models (scripts/face-models, offline?)";
    if (!canDamageModels())
        GTEST_SKIP() << "python3-onnx is missing (with NumPy): no model with damaged weights can be made "
                        "(apt-get install python3-onnx)";
    auto damaged = [](const char* file, const char* damage) {
        return [file, damage](const std::filesystem::path& folder) { damagedCopy(folder, file, damage); };
    };
    check({
        {"the detector's weights damaged: its outputs not numbers", damaged(F::detectorFile, "nan"),
         F::unusableText(F::detectorFile)},
        {"the mesh's weights damaged: an output infinite", damaged(F::meshFile, "inf"), F::unusableText(F::meshFile)},
        {"the body's weights damaged: its outputs not numbers", damaged(F::bodyFile, "nan"), F::unusableText(F::bodyFile)},
        {"a detector of zeros: boxes of no size, image after image", damaged(F::detectorFile, "zeros"),
         F::unusableText(F::detectorFile), F::impossibleLimit},
    });
}

// The frame reader's rules on a scripted analyser: which face is chosen, where the eyes are, when the body
// is asked for and how long shoulders are held; and the reader before the face models (dlib and OpenCV's
// eye detector, kept for the benchmark's comparison) on photos from OpenCV's documentation, when
// scripts/posture-photos has put them in the build folder. The face models' reader: face_mesh_analyser_test.

#include "wellbeing/posture/capture/linux/dlib_face_analyser.h"
#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"
#include "wellbeing/posture/capture/linux/face_reader_module.h"
#include "wellbeing/posture/capture/posture_vision.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <filesystem>
#include <fstream>

#include <unistd.h>

using namespace morvane;

namespace {

// Answers what the test put in; counts how often bodies were asked for.
class ScriptAnalyser : public PostureImageAnalyser {
public:
    std::optional<PostureDetection> detection = PostureDetection{};
    std::optional<PostureFaceLandmarks> marks;
    bool bodyModel = true;
    std::vector<bool> bodiesAsked;
    PostureRect landmarksFor;

    std::optional<PostureDetection> detect(const PostureImage&, bool withBodies) override {
        bodiesAsked.push_back(withBodies);
        return detection;
    }
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage&, const PostureFaceObservation& face) override {
        landmarksFor = face.box;
        return marks;
    }
    bool hasBodyModel() const override { return bodyModel; }
};

PostureFaceObservation face(double x, double width, float confidence) {
    return {{x, 0.4, width, width}, confidence, 0.1, std::nullopt};
}

PostureFaceLandmarks eyes() {
    PostureFaceLandmarks m;
    m.leftEye = PostureFaceLandmarks::Region{{0.7, 0.6}, {0.8, 0.7}};
    m.rightEye = PostureFaceLandmarks::Region{{0.2, 0.6}, {0.3, 0.7}};
    return m;
}

PostureBodyObservation body(PosturePoint left, PosturePoint right, float confidence = 0.9f) {
    return {true, PostureBodyJoint{left, confidence}, PostureBodyJoint{right, confidence}};
}

const PostureImage image{640, 480, {}};

TEST(PostureVisionTest, ChoosesTheWidestConfidentFace) {
    auto analyser = std::make_shared<ScriptAnalyser>();
    analyser->marks = eyes();
    PostureVision reader(analyser);
    analyser->detection->faces = {face(0.1, 0.2, 0.9f), face(0.5, 0.3, 0.6f), face(0.6, 0.4, 0.49f)};
    auto frame = reader.read(image, 1);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->face.x, 0.5);
    EXPECT_EQ(analyser->landmarksFor.x, 0.5);
    EXPECT_DOUBLE_EQ(frame->aspect, 640.0 / 480.0);
    // The eye centres, from face-relative points: x 0.5 + 0.75 * 0.3, y 0.4 + 0.65 * 0.3.
    EXPECT_NEAR(frame->leftEye.x, 0.725, 1e-12);
    EXPECT_NEAR(frame->leftEye.y, 0.595, 1e-12);
    EXPECT_NEAR(*frame->yaw, 0.1 * 180 / 3.141592653589793, 1e-12);
    EXPECT_FALSE(frame->pitch);

    analyser->detection->faces = {face(0.1, 0.3, 0.9f), face(0.5, 0.3, 0.9f)};
    EXPECT_EQ(reader.read(image, 2)->face.x, 0.1);  // equal widths: the first
    analyser->detection->faces = {face(0.1, 0.3, 0.49f)};
    EXPECT_FALSE(reader.read(image, 3));
    analyser->detection.reset();
    EXPECT_FALSE(reader.read(image, 4));
}

TEST(PostureVisionTest, EyesFromPupilsElseEyeRegions) {
    auto analyser = std::make_shared<ScriptAnalyser>();
    analyser->detection->faces = {face(0, 1, 0.9f)};
    PostureVision reader(analyser);
    auto marks = eyes();
    marks.leftPupil = PostureFaceLandmarks::Region{{0.76, 0.66}};
    analyser->marks = marks;
    EXPECT_EQ(reader.read(image, 1)->leftEye, (PosturePoint{0.76, 0.4 + 0.66}));
    marks.leftPupil = PostureFaceLandmarks::Region{};  // a region without points
    analyser->marks = marks;
    EXPECT_FALSE(reader.read(image, 2));
    analyser->marks.reset();
    EXPECT_FALSE(reader.read(image, 3));
}

// An analyser whose face finder gives no head angles gives them with the landmarks.
TEST(PostureVisionTest, HeadAnglesFromTheLandmarksWhenTheFaceHasNone) {
    auto analyser = std::make_shared<ScriptAnalyser>();
    auto plain = face(0.4, 0.2, 0.9f);
    plain.yaw.reset();
    analyser->detection->faces = {plain};
    auto marks = eyes();
    marks.yaw = -0.2;
    marks.pitch = 0.1;
    analyser->marks = marks;
    PostureVision reader(analyser);
    auto frame = reader.read(image, 1);
    EXPECT_NEAR(*frame->yaw, -0.2 * 180 / 3.141592653589793, 1e-12);
    EXPECT_NEAR(*frame->pitch, 0.1 * 180 / 3.141592653589793, 1e-12);
    // The face's own angles win, both of them, even where it gives only one.
    analyser->detection->faces = {face(0.4, 0.2, 0.9f)};
    frame = reader.read(image, 2);
    EXPECT_NEAR(*frame->yaw, 0.1 * 180 / 3.141592653589793, 1e-12);
    EXPECT_FALSE(frame->pitch);
}

TEST(PostureVisionTest, BodiesOnEverySecondImageOnceShouldersAreHeld) {
    auto analyser = std::make_shared<ScriptAnalyser>();
    analyser->marks = eyes();
    analyser->detection->faces = {face(0.4, 0.2, 0.9f)};  // middle x 0.5, middle y 0.5
    PostureVision reader(analyser);

    EXPECT_FALSE(reader.read(PostureImage{0, 480, {}}, 9));  // not counted
    EXPECT_FALSE(reader.read(image, 9)->shoulders);         // image 1: bodies asked, none found
    analyser->detection->bodies = {
        {false, {}, {}},                                // joints that cannot be read
        body({0.9, 0.3}, {0.9, 0.3}),                   // 2 face widths to the side
        body({0.6, 0.55}, {0.4, 0.3}),                  // the higher shoulder above the face's middle
        body({0.65, 0.3}, {0.35, 0.3}, 0.3f),           // not confident
        body({0.65, 0.3}, {0.35, 0.32}),                // taken
    };
    auto frame = reader.read(image, 10);  // image 2
    ASSERT_TRUE(frame->shoulders);
    EXPECT_EQ(frame->shoulders->right, (PosturePoint{0.35, 0.32}));

    analyser->detection->bodies.clear();
    EXPECT_TRUE(reader.read(image, 11)->shoulders);    // image 3, held
    EXPECT_TRUE(reader.read(image, 11.2)->shoulders);  // image 4, 1.2 s old
    EXPECT_FALSE(reader.read(image, 11.3)->shoulders);
    EXPECT_EQ(analyser->bodiesAsked, (std::vector<bool>{true, true, false, true, false}));

    // A face-only analyser is never asked for bodies.
    auto faceOnly = std::make_shared<ScriptAnalyser>();
    faceOnly->bodyModel = false;
    faceOnly->marks = eyes();
    faceOnly->detection->faces = {face(0.4, 0.2, 0.9f)};
    PostureVision plain(faceOnly);
    plain.read(image, 1);
    plain.read(image, 2);
    EXPECT_EQ(faceOnly->bodiesAsked, (std::vector<bool>{false, false}));
}

// Shoulders held from an earlier image are measured against the eyes they were found with: the user sinks
// and comes closer (the eyes lower and further apart) while the body is not looked for, or is not seen,
// and the neck and the shoulder line read as in the image that saw the shoulders, not shortened.
TEST(PostureVisionTest, HeldShouldersKeepTheNeckOfTheImageThatFoundThem) {
    auto analyser = std::make_shared<ScriptAnalyser>();
    analyser->marks = eyes();
    analyser->detection->faces = {face(0.4, 0.2, 0.9f)};
    analyser->detection->bodies = {body({0.7, 0.25}, {0.3, 0.2})};
    PostureVision reader(analyser);
    auto seen = reader.read(image, 10);
    ASSERT_TRUE(seen && seen->shoulders);
    const auto measured = seen->metrics();
    ASSERT_TRUE(measured.neck && measured.shoulderTilt);

    // The same eyes: the shoulders as found.
    analyser->detection->bodies.clear();
    EXPECT_EQ(reader.read(image, 10.25)->shoulders, seen->shoulders);  // image 2: looked for, not seen
    // Lower and closer: the eyes 0.085 lower and half as far apart again.
    analyser->detection->faces = {{{0.35, 0.25, 0.3, 0.3}, 0.9f, 0.1, std::nullopt}};
    for (double t : {10.5, 10.75, 11.2}) {  // images 3 (not looked for), 4 (not seen), 5
        auto frame = reader.read(image, t);
        ASSERT_TRUE(frame && frame->shoulders) << t;
        EXPECT_NE(frame->shoulders, seen->shoulders);
        auto m = frame->metrics();
        EXPECT_NEAR(m.eyeDistance, measured.eyeDistance * 1.5, 1e-9);
        ASSERT_TRUE(m.neck && m.shoulderTilt) << t;
        EXPECT_NEAR(*m.neck, *measured.neck, 1e-9) << t;
        EXPECT_NEAR(*m.shoulderTilt, *measured.shoulderTilt, 1e-9) << t;
    }
    EXPECT_FALSE(reader.read(image, 11.3)->shoulders);  // older than 1.2 s: none
}

TEST(PostureVisionTest, ShouldersOfAFrameWithoutEyesAreNotKept) {
    auto analyser = std::make_shared<ScriptAnalyser>();
    analyser->detection->faces = {face(0.4, 0.2, 0.9f)};
    analyser->detection->bodies = {body({0.65, 0.3}, {0.35, 0.3})};
    PostureVision reader(analyser);
    EXPECT_FALSE(reader.read(image, 1));
    analyser->marks = eyes();
    analyser->detection->bodies.clear();
    EXPECT_FALSE(reader.read(image, 2)->shoulders);
}

// ---- The real analyser on photos

std::filesystem::path postureFace(const std::string& name) {
    return std::filesystem::path(MORVANE_POSTURE_PHOTOS) / name;
}

PostureImage postureGreyPhoto(const std::filesystem::path& file) {
    cv::Mat grey = cv::imread(file.string(), cv::IMREAD_GRAYSCALE);
    PostureImage out{grey.cols, grey.rows, {}};
    for (int row = 0; row < grey.rows; ++row) out.grey.insert(out.grey.end(), grey.ptr(row), grey.ptr(row) + grey.cols);
    return out;
}

TEST(DlibFaceAnalyserTest, FindsTheFaceAndItsEyesInAPortrait) {
    if (!std::filesystem::exists(postureFace("face_swapped.jpg"))) GTEST_SKIP() << "run scripts/posture-photos first";
    auto analyser = std::make_shared<DlibFaceAnalyser>();
    PostureVision reader(analyser);
    auto frame = reader.read(postureGreyPhoto(postureFace("face_swapped.jpg")), 0);
    ASSERT_TRUE(frame);
    EXPECT_NEAR(frame->face.midX(), 0.5, 0.1);
    EXPECT_GT(frame->face.width, 0.2);
    // The person's left eye is on the image's right, both in the face's upper half, level.
    EXPECT_GT(frame->leftEye.x, frame->rightEye.x);
    EXPECT_GT(frame->leftEye.y, frame->face.midY());
    EXPECT_LT(std::abs(frame->metrics().eyeRoll), 10);
    EXPECT_NEAR(frame->metrics().eyeDistance, 0.2, 0.08);
    EXPECT_FALSE(frame->yaw);
    EXPECT_FALSE(frame->shoulders);

    EXPECT_FALSE(reader.read(postureGreyPhoto(postureFace("fruits.jpg")), 1));
}

TEST(DlibFaceAnalyserTest, ConfidenceAndCoordinates) {
    EXPECT_FLOAT_EQ(DlibFaceAnalyser::confidence(0), 0.5f);
    EXPECT_GT(DlibFaceAnalyser::confidence(1), 0.7f);
    EXPECT_EQ(DlibFaceAnalyser::normalised(100, 50, 200, 100, 400, 200), (PostureRect{0.25, 0.25, 0.5, 0.5}));
    auto missing = std::make_shared<DlibFaceAnalyser>("/nonexistent/eyes.xml");
    EXPECT_FALSE(missing->detect(image, false));
}

TEST(FaceReaderModuleTest, AModuleThatCannotBeLoadedReadsNothing) {
    // Models there (the files, which are not read before the module loads), the module not.
    auto models = std::filesystem::temp_directory_path() / ("morvane-models-" + std::to_string(::getpid()));
    std::filesystem::create_directories(models);
    for (const char* file : FaceMeshAnalyser::modelFiles) std::ofstream(models / file) << "-";
    const std::filesystem::path notAModule = MORVANE_SOURCE_DIR "/CMakeLists.txt";
    for (const auto& path : {std::filesystem::path("/nonexistent/morvane-face-reader.so"), notAModule}) {
        FaceReaderModule module(path, models);
        EXPECT_FALSE(module.unavailable());
        EXPECT_FALSE(module.load());
        EXPECT_FALSE(module.detect(PostureImage{4, 4, std::vector<std::uint8_t>(16)}, false));
        EXPECT_FALSE(module.landmarks(PostureImage{4, 4, std::vector<std::uint8_t>(16)}, {}));
        EXPECT_EQ(module.unavailable(), FaceReaderModule::notLoadedText);
    }
    std::filesystem::remove_all(models);
    EXPECT_EQ(FaceReaderModule::defaultModule().filename(), "morvane-face-reader.so");
    EXPECT_EQ(FaceReaderModule::defaultModels().filename(), "face-models");
}

}  // namespace

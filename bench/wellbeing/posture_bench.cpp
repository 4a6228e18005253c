// The posture guard's costs: reading camera images with the face models (the face reader the application
// loads) beside the reader before them, dlib with OpenCV's eye detector (640x480 and 960x540, an empty scene
// and one with a face); the budget for the face models is 20 % of one core at four 640x480 images a second
// (the "core_at_4_per_s" counter, body model on every second image included, as the reader runs it); each of
// the three networks alone; and the service's main-thread step for one analysed frame while watching
// (budget 0.2 ms). And what the camera's thread does with each frame of a camera that offers only a large
// size: the frame taken out of the driver's buffer whole (reduced 0, as before) or reduced as it is taken
// (reduced 1, to at most 1280 x 720 pixels, what the reader and the preview are handed).

#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "model/module_store.h"
#include "wellbeing/posture/capture/linux/dlib_face_analyser.h"
#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"
#include "wellbeing/posture/capture/linux/v4l2_video_devices.h"
#include "wellbeing/posture/posture_service_fakes.h"

#include <benchmark/benchmark.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <chrono>
#include <filesystem>
#include <random>

using namespace morvane;

namespace {

// A grey image of the size: the portrait scaled to half its height in the middle of a noisy background,
// or the background alone.
PostureImage postureBenchImage(int width, int height, bool withFace) {
    cv::Mat canvas(height, width, CV_8UC1);
    std::mt19937 random(7);
    for (int i = 0; i < width * height; ++i) canvas.data[i] = static_cast<std::uint8_t>(90 + random() % 40);
    if (withFace) {
        cv::Mat face = cv::imread(std::string(MORVANE_POSTURE_PHOTOS) + "/face_swapped.jpg", cv::IMREAD_GRAYSCALE);
        if (face.empty()) return {};
        cv::Mat scaled;
        int side = height * 3 / 4;
        cv::resize(face, scaled, cv::Size(side, side));
        scaled.copyTo(canvas(cv::Rect((width - side) / 2, height - side, side, side)));
    }
    PostureImage out{width, height, std::vector<std::uint8_t>(canvas.data, canvas.data + width * height)};
    return out;
}

const std::filesystem::path faceModels = MORVANE_FACE_MODELS;

// Arguments: width, height, whether a face shows, and the reader: 0 dlib and the eye detector, 1 the face
// models.
void BM_ReadFrame(benchmark::State& state) {
    int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    auto image = postureBenchImage(width, height, state.range(2) != 0);
    if (image.grey.empty()) {
        state.SkipWithError("run scripts/posture-photos for the portrait");
        return;
    }
    std::shared_ptr<PostureImageAnalyser> analyser;
    if (state.range(3) == 0) {
        analyser = std::make_shared<DlibFaceAnalyser>();
    } else {
        if (FaceMeshAnalyser::missingModel(faceModels)) {
            state.SkipWithError("no face models (scripts/face-models)");
            return;
        }
        analyser = std::make_shared<FaceMeshAnalyser>(faceModels);
    }
    PostureVision reader(analyser);
    reader.read(image, 0);  // loads the detectors
    double t = 0;
    bool found = false, shoulders = false, angles = false;
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto frame = reader.read(image, t += 0.25);
        found = frame.has_value();
        shoulders = found && frame->shoulders;
        angles = found && frame->yaw;
        benchmark::DoNotOptimize(frame);
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["face"] = found ? 1 : 0;
    state.counters["shoulders"] = shoulders ? 1 : 0;
    state.counters["angles"] = angles ? 1 : 0;
    // The share of one core that four images a second take.
    state.counters["core_at_4_per_s"] = 4 * seconds / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
}
BENCHMARK(BM_ReadFrame)
    ->ArgNames({"w", "h", "face", "models"})
    ->Args({640, 480, 0, 1})
    ->Args({640, 480, 1, 1})
    ->Args({960, 540, 1, 1})
    ->Args({1920, 1080, 1, 1})
    ->Args({640, 480, 0, 0})
    ->Args({640, 480, 1, 0})
    ->Args({960, 540, 0, 0})
    ->Args({960, 540, 1, 0})
    ->Unit(benchmark::kMillisecond);

// Each network on the 640x480 image with a face: 0 the face detector, 1 the face mesh, 2 the detector with
// the body (less 0: the body alone).
void BM_FaceModel(benchmark::State& state) {
    auto image = postureBenchImage(640, 480, true);
    if (image.grey.empty() || FaceMeshAnalyser::missingModel(faceModels)) {
        state.SkipWithError("run scripts/posture-photos and scripts/face-models");
        return;
    }
    FaceMeshAnalyser analyser(faceModels);
    auto detection = analyser.detect(image, false);
    if (!detection || detection->faces.empty()) {
        state.SkipWithError("no face found");
        return;
    }
    auto face = detection->faces.front();
    for (auto _ : state) {
        switch (state.range(0)) {
            case 0: benchmark::DoNotOptimize(analyser.detect(image, false)); break;
            case 1: benchmark::DoNotOptimize(analyser.landmarks(image, face)); break;
            default: benchmark::DoNotOptimize(analyser.detect(image, true));
        }
    }
}
BENCHMARK(BM_FaceModel)->ArgName("model")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The eye search alone, in the face the detector found.
void BM_FindEyes(benchmark::State& state) {
    auto image = postureBenchImage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), true);
    if (image.grey.empty()) {
        state.SkipWithError("run scripts/posture-photos for the portrait");
        return;
    }
    DlibFaceAnalyser analyser;
    auto detection = analyser.detect(image, false);
    if (!detection || detection->faces.empty()) {
        state.SkipWithError("no face found");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(analyser.landmarks(image, detection->faces.front()));
}
BENCHMARK(BM_FindEyes)->Args({640, 480})->Args({960, 540})->Unit(benchmark::kMillisecond);

void BM_WatchStep(benchmark::State& state) {
    Preferences::useMemoryStorage(true);
    auto& loop = RunLoop::installVirtual(Date(800000000));
    ModuleStore::shared().set(VeskModule::posture, true);
    auto camera = std::make_shared<test::FakePostureCamera>();
    auto analyser = std::make_shared<test::ScriptedPostureAnalyser>();
    auto windows = std::make_shared<test::RecordingPostureWindows>();
    PostureGuardService service({camera, analyser, std::make_shared<test::FakePostureHost>(), windows, windows});
    analyser->face = test::ScriptedFace{};
    auto step = [&] {
        loop.advance(0.25);
        camera->deliver(loop.uptime());
        loop.runPending();
    };
    service.start(true);
    loop.runPending();
    for (int i = 0; i < 40; ++i) step();  // calibrated, now watching
    if (service.phase.get().kind != PostureGuardService::Phase::Kind::watching) {
        state.SkipWithError("not watching");
        return;
    }
    int i = 0;
    for (auto _ : state) {
        // Alternate good and sunk posture so that the evaluation, the clock and the gauge all work.
        auto face = test::ScriptedFace{};
        if ((i++ / 20) % 2) face.leftEye.y = face.rightEye.y = 0.45;
        analyser->face = face;
        step();
        windows->veil.clear();
        windows->nudges.clear();
    }
    Preferences::useMemoryStorage(false);
}
BENCHMARK(BM_WatchStep)->Unit(benchmark::kMicrosecond);

// One planar YUV 4:2:0 frame of the size taken out of the driver's buffer, as the camera's thread takes it.
void BM_CameraFrame(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    const int factor = state.range(2) != 0 ? PostureImage::reduction(width, height) : 1;
    const std::size_t size = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) +
                             2 * static_cast<std::size_t>((width + 1) / 2) * static_cast<std::size_t>((height + 1) / 2);
    std::vector<std::uint8_t> buffer(size);
    std::mt19937 random(5);
    for (auto& b : buffer) b = static_cast<std::uint8_t>(random());
    PostureImagePtr image;
    for (auto _ : state) {
        image = V4l2VideoDevices::image(buffer.data(), buffer.size(), width, height, width, factor);
        benchmark::DoNotOptimize(image);
    }
    state.counters["out_w"] = image ? image->width : 0;
}
BENCHMARK(BM_CameraFrame)
    ->ArgNames({"w", "h", "reduced"})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Args({4000, 3000, 0})
    ->Args({4000, 3000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

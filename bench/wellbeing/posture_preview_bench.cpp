// The Posture Guard page's camera preview, paid as the application pays it: a new camera image at the
// camera's rate (ten a second while the page shows it), converted and drawn, aspect-filled, into the page's
// 571 x 428 camera panel, repainted into the window's kept pixels as the window repaints (goal 5 ms on one
// core). Each image is new memory, handed over after the
// previous one has been drawn and a tenth of a second has passed (untimed: the camera's thread makes it), and
// large blocks are mapped as the application has them mapped (above 512 kB), so that whatever the preview
// allocates per image costs its zero-filling and page faults as it does there. Images of 640 x 480 and
// 960 x 540, as cameras hand them to the preview (a capture device's 1080p frames reduced to the latter), and
// a whole 1920 x 1080 frame, in colour (colour 1) or grey (colour 0). And the conversion alone, warm.

#include "platform/run_loop.h"
#include "platform/ui/harness.h"
#include "platform/ui/private/core.h"
#include "wellbeing/posture/ui/posture_preview.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>

using namespace morvane;
using namespace morvane::ui;

namespace {

// Four noisy images to copy from, so that each new image differs from the one before.
std::vector<PostureImagePtr> posturePreviewBenchImages(int width, int height, bool colour) {
    std::vector<PostureImagePtr> images;
    std::mt19937 random(3);
    for (int n = 0; n < 4; ++n) {
        auto image = std::make_shared<PostureImage>();
        image->width = width;
        image->height = height;
        image->grey.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        for (auto& g : image->grey) g = static_cast<std::uint8_t>(random());
        if (colour) {
            image->chroma.resize(2 * static_cast<std::size_t>(image->chromaWidth()) *
                                 static_cast<std::size_t>(image->chromaHeight()));
            for (auto& c : image->chroma) c = static_cast<std::uint8_t>(random());
        }
        images.push_back(image);
    }
    return images;
}

// A new image in new memory, as the camera's thread hands one on.
PostureImagePtr posturePreviewBenchFrame(const PostureImage& from) {
    auto image = std::make_shared<PostureImage>();
    image->width = from.width;
    image->height = from.height;
    image->grey = from.grey;
    image->chroma = from.chroma;
    return image;
}

void BM_PreviewConvertAndDraw(benchmark::State& state) {
    mallopt(M_MMAP_THRESHOLD, 512 * 1024);  // as the application sets it
    RunLoop::installVirtual(Date(0));
    const auto sources = posturePreviewBenchImages(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                                                   state.range(2) != 0);
    std::size_t i = 0;
    PostureImagePtr latest = posturePreviewBenchFrame(*sources[0]);
    PosturePreviewLayer preview([&] { return latest; });
    Harness h(View(PosturePreview{&preview}).frame(571, 428), {571, 428});
    h.settle();
    // The window's pixels, kept from paint to paint; each new picture repaints what it covers.
    auto window = h.windowImage();
    for (auto _ : state) {
        state.PauseTiming();
        latest = posturePreviewBenchFrame(*sources[++i % sources.size()]);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        state.ResumeTiming();
        preview.refresh();
        h.repaintDamage(*window);
        benchmark::DoNotOptimize(window->pixels());
    }
}
BENCHMARK(BM_PreviewConvertAndDraw)
    ->ArgNames({"w", "h", "colour"})
    ->Args({640, 480, 1})
    ->Args({960, 540, 1})
    ->Args({960, 540, 0})
    ->Args({1920, 1080, 1})
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

void BM_PreviewConvert(benchmark::State& state) {
    const auto images = posturePreviewBenchImages(960, 540, state.range(0) != 0);
    std::size_t i = 0;
    std::shared_ptr<Bitmap> picture;
    for (auto _ : state) {
        picture = PosturePreviewLayer::convert(*images[i++ % images.size()], true, {571, 428}, 1, picture);
        benchmark::DoNotOptimize(picture);
    }
}
BENCHMARK(BM_PreviewConvert)->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

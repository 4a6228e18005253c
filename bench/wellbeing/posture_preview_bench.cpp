// The Posture Guard page's preview: a new 960 x 540 camera image converted to a mirrored bitmap and drawn,
// aspect-filled, into the page's 571 x 428 camera panel (goal 5 ms on one core); and the conversion alone.
// Images in colour, as a camera gives them (colour 1), and in grey (colour 0).

#include "platform/run_loop.h"
#include "platform/ui/harness.h"
#include "platform/ui/private/core.h"
#include "wellbeing/posture/ui/posture_preview.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>

using namespace morvane;
using namespace morvane::ui;

namespace {

std::vector<PostureImagePtr> posturePreviewBenchImages(bool colour) {
    std::vector<PostureImagePtr> images;
    std::mt19937 random(3);
    for (int n = 0; n < 4; ++n) {
        auto image = std::make_shared<PostureImage>();
        image->width = 960;
        image->height = 540;
        image->grey.resize(960 * 540);
        for (auto& g : image->grey) g = static_cast<std::uint8_t>(random());
        if (colour) {
            image->chroma.resize(2 * 480 * 270);
            for (auto& c : image->chroma) c = static_cast<std::uint8_t>(random());
        }
        images.push_back(image);
    }
    return images;
}

void BM_PreviewConvert(benchmark::State& state) {
    const auto images = posturePreviewBenchImages(state.range(0) != 0);
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(PosturePreviewLayer::convert(*images[i++ % images.size()], true));
}
BENCHMARK(BM_PreviewConvert)->ArgName("colour")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_PreviewConvertAndDraw(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    const auto images = posturePreviewBenchImages(state.range(0) != 0);
    std::size_t i = 0;
    PostureImagePtr latest = images[0];
    PosturePreviewLayer preview([&] { return latest; });
    Harness h(View(PosturePreview{&preview}).frame(571, 428), {571, 428});
    h.settle();
    for (auto _ : state) {
        latest = images[++i % images.size()];
        preview.refresh();
        benchmark::DoNotOptimize(h.image());
    }
}
BENCHMARK(BM_PreviewConvertAndDraw)
    ->ArgName("colour")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace

#include "wellbeing/posture/capture/posture_camera.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace morvane {

namespace {

int divideUp(int value, int by) { return (value + by - 1) / by; }

}  // namespace

int PostureImage::reduction(int width, int height) {
    if (width < 1 || height < 1) return 1;
    int factor = 1;
    while (static_cast<std::int64_t>(divideUp(width, factor)) * divideUp(height, factor) > mostPixels) ++factor;
    return factor;
}

void PostureImage::reducePlane(const std::uint8_t* plane, int width, int height, std::size_t stride, int factor,
                               std::uint8_t* out) {
    if (width < 1 || height < 1) return;
    const auto w = static_cast<std::size_t>(width);
    if (factor <= 1) {
        for (int row = 0; row < height; ++row) std::memcpy(out + row * w, plane + row * stride, w);
        return;
    }
    const int outWidth = divideUp(width, factor), outHeight = divideUp(height, factor);
    // The block's rows are summed into one row first (a plain loop over whole rows, which the compiler
    // vectorises), then each block's columns of that row. A division per sample would cost more than all
    // the adding: a whole block's mean is a multiplication by the block's reciprocal (exact, for sums below
    // 2^24 and blocks of at most 2^16 samples), only blocks cut by the edge divide.
    std::vector<std::uint32_t> columns(w);
    for (int oy = 0; oy < outHeight; ++oy) {
        const int top = oy * factor, rows = std::min(factor, height - top);
        std::fill(columns.begin(), columns.end(), 0u);
        for (int row = top; row < top + rows; ++row) {
            const std::uint8_t* source = plane + static_cast<std::size_t>(row) * stride;
            for (std::size_t x = 0; x < w; ++x) columns[x] += source[x];
        }
        const auto block = static_cast<std::uint64_t>(rows) * static_cast<std::uint64_t>(factor);
        const std::uint64_t reciprocal = (std::uint64_t{1} << 40) / block + 1;
        std::uint8_t* target = out + static_cast<std::size_t>(oy) * static_cast<std::size_t>(outWidth);
        const std::uint32_t* column = columns.data();
        const int whole = width / factor;
        // The common factors with their block width known to the compiler, which then unrolls it.
        auto wholeBlocks = [&]<int known>(std::integral_constant<int, known>) {
            const int f = known ? known : factor;
            for (int ox = 0; ox < whole; ++ox, column += f) {
                std::uint32_t sum = 0;
                for (int k = 0; k < f; ++k) sum += column[k];
                target[ox] = static_cast<std::uint8_t>(block <= 65536 ? ((sum + block / 2) * reciprocal) >> 40
                                                                      : (sum + block / 2) / block);
            }
        };
        switch (factor) {
            case 2: wholeBlocks(std::integral_constant<int, 2>{}); break;
            case 3: wholeBlocks(std::integral_constant<int, 3>{}); break;
            case 4: wholeBlocks(std::integral_constant<int, 4>{}); break;
            default: wholeBlocks(std::integral_constant<int, 0>{}); break;
        }
        if (whole < outWidth) {
            const int cols = width - whole * factor;
            std::uint32_t sum = 0;
            for (int k = 0; k < cols; ++k) sum += column[k];
            const auto count = static_cast<std::uint32_t>(rows * cols);
            target[whole] = static_cast<std::uint8_t>((sum + count / 2) / count);
        }
    }
}

std::shared_ptr<PostureImage> PostureImage::reduced(int factor) const {
    auto out = std::make_shared<PostureImage>();
    factor = std::max(factor, 1);
    if (width < 1 || height < 1 || grey.size() < static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
        return out;
    out->width = divideUp(width, factor);
    out->height = divideUp(height, factor);
    out->grey.resize(static_cast<std::size_t>(out->width) * static_cast<std::size_t>(out->height));
    reducePlane(grey.data(), width, height, static_cast<std::size_t>(width), factor, out->grey.data());
    if (hasColour()) {
        // Half the size each way, rounded up, reduced by the same factor: the reduced image's own colour size.
        const int cw = chromaWidth(), ch = chromaHeight();
        const std::size_t plane = static_cast<std::size_t>(cw) * static_cast<std::size_t>(ch);
        const std::size_t outPlane = static_cast<std::size_t>(out->chromaWidth()) * static_cast<std::size_t>(out->chromaHeight());
        out->chroma.resize(2 * outPlane);
        for (std::size_t p = 0; p < 2; ++p)
            reducePlane(chroma.data() + p * plane, cw, ch, static_cast<std::size_t>(cw), factor,
                        out->chroma.data() + p * outPlane);
    }
    return out;
}

}  // namespace morvane

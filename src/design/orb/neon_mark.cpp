#include "design/orb/neon_mark.h"

#include "design/neon_arc.h"
#include "design/neon_palette.h"
#include "platform/paths.h"
#include "platform/shared_instances.h"
#include "platform/whole_file.h"

#include <cstdint>
#include <vector>

namespace morvane {

using namespace ui;

namespace {

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | std::uint32_t(p[3]);
}

struct Representation {
    const std::uint8_t* data;
    std::size_t size;
    std::uint32_t width;
};

// The PNG entries of an icon container: "icns", its length, then entries of a four-letter type, a length
// that counts the eight header bytes, and the data.
std::vector<Representation> pngRepresentations(const std::vector<std::uint8_t>& file) {
    static constexpr std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<Representation> out;
    if (file.size() < 8 || std::string_view(reinterpret_cast<const char*>(file.data()), 4) != "icns") return out;
    std::size_t end = std::min<std::size_t>(file.size(), bigEndian32(file.data() + 4));
    std::size_t at = 8;
    while (at + 8 <= end) {
        std::size_t length = bigEndian32(file.data() + at + 4);
        if (length < 8 || length > end - at) break;  // a damaged entry ends the reading
        const std::uint8_t* data = file.data() + at + 8;
        std::size_t size = length - 8;
        // A PNG's width is the first field of its header chunk, 16 bytes in.
        if (size >= 24 && std::equal(std::begin(kPng), std::end(kPng), data)) out.push_back({data, size, bigEndian32(data + 16)});
        at += length;
    }
    return out;
}

}  // namespace

std::shared_ptr<const Bitmap> NeonIconArt::load(const std::filesystem::path& icns) {
    // Read the one way every file is (the resources may be a folder of the user's choosing): what is not a
    // regular file of a reasonable size in its place is no icon, at once.
    const auto read = readWholeFile(icns, std::size_t(32) << 20);
    if (!read.ok()) return nullptr;
    const std::vector<std::uint8_t> file(read.text.begin(), read.text.end());
    auto reps = pngRepresentations(file);
    const Representation* pick = nullptr;
    for (auto& r : reps)
        if (r.width == 512) {
            pick = &r;
            break;
        }
    if (!pick)
        for (auto& r : reps)
            if (!pick || r.width > pick->width) pick = &r;
    if (!pick) return nullptr;
    return Bitmap::decode(pick->data, pick->size);
}

std::shared_ptr<const Bitmap> NeonIconArt::orb() {
    auto& art = SharedInstances::get<NeonIconArt>();
    if (!art.orb_) art.orb_ = load(Paths::resources() / "AppIcon.icns");
    return *art.orb_;
}

View NeonMark::body() const {
    const double s = size;
    if (auto icon = NeonIconArt::orb()) {
        return Image::bitmap(icon)
            .frame(1.75 * s, 1.75 * s)
            .frame(1.3 * s, 1.3 * s)
            .clip(Circle())
            .frame(s, s)
            .accessibilityHidden();
    }
    return NeonVectorMark{s};
}

View NeonVectorMark::body() const {
    const double s = size;
    const NeonPalette& v = NeonPalette::violet;
    return ZStack({
                      Circle()
                          .fill(RadialGradient{Gradient{{v.hot.opacity(0), 0.52}, {v.hot.opacity(0.32), 0.62}, {v.hot.opacity(0), 1}},
                                               UnitPoint::center(), 0, 0.8 * s})
                          .frame(1.6 * s, 1.6 * s),
                      Circle().fill(Color::black()).frame(0.82 * s, 0.82 * s),
                      Circle()
                          .stroke(v.core.opacity(0.5), StrokeStyle{.lineWidth = std::max(0.055 * s, 1.0), .cap = LineCap::butt})
                          .frame(0.82 * s, 0.82 * s)
                          .shadow(v.hot.opacity(0.6), 0.08 * s),
                      Shape(NeonArc{0, 0.25})
                          .stroke(v.core, StrokeStyle{.lineWidth = 0.11 * s, .cap = LineCap::round})
                          .frame(0.82 * s, 0.82 * s)
                          .shadow(v.hot, 0.12 * s),
                      Circle()
                          .fill(RadialGradient{Gradient{Color::white(), v.deep}, UnitPoint{0.4, 0.36}, 0, 0.1 * s})
                          .frame(0.19 * s, 0.19 * s)
                          .offset(0.41 * s, 0)
                          .shadow(v.hot, 0.12 * s),
                  })
        .frame(s, s)
        .accessibilityHidden();
}

}  // namespace morvane

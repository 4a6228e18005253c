// The brand mark: its icon art picked from an icon file, and the vector mark without one.

#include "design/orb/neon_mark.h"
#include "platform/ui/harness.h"

#include "fakes/answered_within.h"
#include "fakes/test_world.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace morvane {
namespace {

using namespace ui;
namespace fs = std::filesystem;

class NeonMarkTest : public test::WorldTest {
protected:
    fs::path dir = world.home() / "icons";
    NeonMarkTest() { fs::create_directories(dir); }
    ~NeonMarkTest() override { ::unsetenv("MORVANE_RESOURCES"); }

    std::vector<std::uint8_t> png(int width, std::uint8_t red) {
        Bitmap b(width, width);
        for (int i = 0; i < width * width; ++i) b.pixels()[i * 4] = red, b.pixels()[i * 4 + 3] = 255;
        fs::path file = dir / ("rep" + std::to_string(width) + ".png");
        EXPECT_TRUE(b.writePng(file));
        std::ifstream in(file, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // An icon container with the given entries (type, data).
    fs::path icns(const std::vector<std::pair<std::string, std::vector<std::uint8_t>>>& entries, const std::string& name) {
        std::vector<std::uint8_t> out = {'i', 'c', 'n', 's', 0, 0, 0, 0};
        auto be = [&](std::size_t v) {
            for (int s = 24; s >= 0; s -= 8) out.push_back(std::uint8_t(v >> s));
        };
        for (auto& [type, data] : entries) {
            out.insert(out.end(), type.begin(), type.end());
            be(data.size() + 8);
            out.insert(out.end(), data.begin(), data.end());
        }
        std::size_t total = out.size();
        for (int i = 0; i < 4; ++i) out[std::size_t(4 + i)] = std::uint8_t(total >> (24 - 8 * i));
        fs::path file = dir / name;
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        return file;
    }
};

TEST_F(NeonMarkTest, IconArtPrefers512PixelsElseTheWidest) {
    auto big = icns({{"ic10", png(1024, 10)}, {"ic09", png(512, 20)}, {"ic08", png(256, 30)}}, "a.icns");
    auto picked = NeonIconArt::load(big);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->width(), 512);
    EXPECT_EQ(picked->pixel(3, 3).r, 20);
    auto small = icns({{"ic07", png(128, 40)}, {"ic08", png(256, 50)}, {"ic13", png(256, 60)}}, "b.icns");
    EXPECT_EQ(NeonIconArt::load(small)->pixel(0, 0).r, 50);  // the first of equals
    EXPECT_EQ(NeonIconArt::load(icns({{"is32", std::vector<std::uint8_t>(40, 7)}}, "c.icns")), nullptr);
    EXPECT_EQ(NeonIconArt::load(dir / "missing.icns"), nullptr);
    std::ofstream(dir / "junk.icns") << "not an icon at all";
    EXPECT_EQ(NeonIconArt::load(dir / "junk.icns"), nullptr);
    // A damaged length stops the reading without reading past the end.
    auto damaged = icns({{"ic09", png(512, 20)}}, "d.icns");
    fs::resize_file(damaged, fs::file_size(damaged) - 100);
    EXPECT_EQ(NeonIconArt::load(damaged), nullptr);
    // The resources may be the user's folder: no icon, at once, where a FIFO (a plain open waits on it for
    // ever), a device through a link (never ends) or a folder stands; one reached through a link is read.
    ASSERT_EQ(::mkfifo((dir / "fifo.icns").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", dir / "zero.icns");
    fs::create_directory(dir / "folder.icns");
    for (const char* place : {"fifo.icns", "zero.icns", "folder.icns"})
        EXPECT_EQ(test::answeredWithin(place, [&] { return NeonIconArt::load(dir / place); }), nullptr) << place;
    fs::create_symlink(big, dir / "linked.icns");
    EXPECT_TRUE(NeonIconArt::load(dir / "linked.icns"));
}

TEST_F(NeonMarkTest, TheIconSeenThroughARoundWindow) {
    icns({{"ic09", png(512, 200)}}, "AppIcon.icns");
    ::setenv("MORVANE_RESOURCES", dir.c_str(), 1);
    Harness h(NeonMark{}, {100, 100});
    EXPECT_EQ(h.root().frame().size(), (Size{26, 26}));
    const Node& picture = h.get("Image");
    EXPECT_NEAR(picture.frame().width, 1.75 * 26, 1e-9);
    EXPECT_NE(h.find(".clip"), nullptr);
    bool window = false;
    for (auto* f : h.findAll(".frame")) window = window || std::abs(f->frame().width - 33.8) < 1e-9;
    EXPECT_TRUE(window);
    EXPECT_TRUE(picture.isAccessibilityHidden());
}

TEST_F(NeonMarkTest, WithoutAnIconTheVectorMarkInViolet) {
    ::setenv("MORVANE_RESOURCES", dir.c_str(), 1);  // no icon there
    Harness h(NeonMark{}, {100, 100});
    EXPECT_EQ(h.root().frame().size(), (Size{26, 26}));
    auto circles = h.findAll("Circle");
    ASSERT_FALSE(circles.empty());
    EXPECT_NEAR(circles[0]->frame().width, 41.6, 1e-9);  // the halo
    EXPECT_TRUE(circles[0]->isAccessibilityHidden());

    Harness tiny(NeonVectorMark{10}, {100, 100});
    std::vector<double> widths;
    for (auto* n : tiny.findAll("Circle"))
        if (auto w = n->number("lineWidth")) widths.push_back(*w);
    for (auto* n : tiny.findAll("Shape"))
        if (auto w = n->number("lineWidth")) widths.push_back(*w);
    EXPECT_EQ(widths, (std::vector<double>{1, 1.1}));  // the track's floor of 1 point, the arc's 0.11 × size
}

}  // namespace
}  // namespace morvane

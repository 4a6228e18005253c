// snapshot: draws the UI layer's gallery and the registered pages to PNG files, offscreen.
//   snapshot [--out DIR] [--scale S] [--at SECONDS] [--list] [--gallery] [--pages] [--check] [NAME...]
// Without names it writes the gallery and every registered page; --gallery and --pages limit it to one of
// them. With --check a drawing fails when it is one flat colour (nothing drew over the background), and a
// page also when anything logged an error while it was built or drawn (an unknown symbol, a missing font);
// the gallery shows the placeholder of an unknown symbol on purpose. The run loop's clock is a virtual one
// that stands while a page is built and drawn, so what moves with time (animations, a caret's blink) is the
// same on every run; with --at a page is drawn that many seconds after it appeared, its animations part way
// through.

#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// Fontconfig and D-Bus keep their caches until the process ends; under LeakSanitizer they are not our leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }


namespace morvane::tools {
ui::View gallery();

namespace {
bool isFlat(const ui::Bitmap& image) {
    const std::size_t bytes = std::size_t(image.width()) * std::size_t(image.height()) * 4;
    const std::uint8_t* p = image.pixels();
    for (std::size_t i = 4; i < bytes; i += 4)
        if (std::memcmp(p, p + i, 4) != 0) return false;
    return true;
}
}  // namespace
}  // namespace morvane::tools

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Pages put stores in the states they draw; the user's own preferences are never touched, and what the
    // stores keep in files of their own (a budget's counts, a held promise's record) goes to a home of the
    // run's own, thrown away at its end.
    morvane::Preferences::useMemoryStorage(true);
    namespace fs = std::filesystem;
    std::string home = (fs::temp_directory_path() / "morvane-snapshot-XXXXXX").string();
    if (!::mkdtemp(home.data())) {
        std::fprintf(stderr, "snapshot: cannot make a temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    ::setenv("MORVANE_HOME", home.c_str(), 1);
    struct Remove {
        fs::path folder;
        ~Remove() {
            std::error_code ignored;
            fs::remove_all(folder, ignored);
        }
    } removed{home};
    namespace ui = morvane::ui;
    fs::path out = "snapshots";
    double scale = 2;
    double at = -1;
    bool list = false, onlyGallery = false, onlyPages = false, check = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (a == "--at" && i + 1 < argc) at = std::max(0.0, std::atof(argv[++i]));
        else if (a == "--list") list = true;
        else if (a == "--gallery") onlyGallery = true;
        else if (a == "--pages") onlyPages = true;
        else if (a == "--check") check = true;
        else if (a == "--help" || a == "-h") {
            std::printf("usage: snapshot [--out DIR] [--scale S] [--at SECONDS] [--list] [--gallery] [--pages] [--check] [PAGE...]\n");
            return 0;
        } else names.push_back(a);
    }
    const auto& pages = ui::SnapshotPage::all();
    if (list) {
        std::printf("gallery\n");
        for (auto* p : pages) std::printf("%s\n", p->name.c_str());
        return 0;
    }
    if (scale <= 0) scale = 2;
    morvane::RunLoop::installVirtual(morvane::RunLoop::main().now());
    std::error_code ec;
    fs::create_directories(out, ec);
    std::vector<std::string> errors;
    if (check)
        morvane::Logger::setCaptureForTesting([&errors](const morvane::LogEntry& e) {
            if (e.level >= morvane::LogLevel::error) errors.push_back(e.message);
        });
    int failures = 0;
    auto fail = [&](const std::string& name, const std::string& why) {
        std::fprintf(stderr, "snapshot: %s: %s\n", name.c_str(), why.c_str());
        ++failures;
    };
    // Builds, lays out and draws one page; a page that throws fails alone and the others still run.
    auto render = [&](const std::string& name, ui::Size size, const std::function<ui::View(ui::Harness&)>& build,
                      ui::Color background, bool errorsFail, const ui::SnapshotPage::Interaction& interact = {}) {
        errors.clear();
        try {
            ui::Harness h(ui::View(), size);
            h.setBackground(background);
            h.setRoot(build(h));
            if (interact) {
                interact(h);
                h.settle();
            }
            if (at >= 0) {
                // Appearing may start animations (state set on appear): let it, then move the clock on.
                h.root();
                h.settle();
                h.settle();
                morvane::RunLoop::main().advance(at);
                h.settle();
            }
            auto image = h.image(scale);
            if (errorsFail)
                for (auto& e : errors) fail(name, "logged \"" + e + "\"");
            if (check && morvane::tools::isFlat(*image)) fail(name, "drew nothing over its background");
            fs::path file = out / (name + ".png");
            if (image->writePng(file)) std::printf("%s\n", file.c_str());
            else fail(name, "could not write " + file.string());
        } catch (const std::exception& e) {
            fail(name, std::string("failed to render: ") + e.what());
        }
    };
    const bool everything = names.empty() && !onlyGallery && !onlyPages;
    bool wantGallery = everything || onlyGallery;
    for (auto& n : names)
        if (n == "gallery") wantGallery = true;
    if (wantGallery)
        render("gallery", {1200, 1120}, [](ui::Harness&) { return morvane::tools::gallery(); },
               ui::Color::hex(0x050408), false);
    for (auto* p : pages) {
        bool wanted = everything || onlyPages;
        for (auto& n : names) wanted = wanted || n == p->name;
        if (!wanted) continue;
        render(p->name, p->size, [p](ui::Harness& h) { return p->build(h.environment()); }, ui::Color::black(), true,
               p->interact);
    }
    for (auto& n : names) {
        bool known = n == "gallery";
        for (auto* p : pages) known = known || p->name == n;
        if (!known) fail(n, "no such page");
    }
    if (check) morvane::Logger::setCaptureForTesting({});
    return failures ? 1 : 0;
}

// snapshot: draws the UI layer's gallery and the registered pages to PNG files, offscreen.
//   snapshot [--out DIR] [--scale S] [--list] [--gallery] [NAME...]
// Without names it writes the gallery and every registered page.

#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "platform/ui/view.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Fontconfig and D-Bus keep their caches until the process ends; under LeakSanitizer they are not our leaks.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\nleak:libdbus-1\n"; }


namespace morvane::tools {
ui::View gallery();
}

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    namespace fs = std::filesystem;
    fs::path out = "snapshots";
    double scale = 2;
    bool list = false, onlyGallery = false;
    std::vector<std::string> names;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--out" && i + 1 < argc) out = argv[++i];
        else if (a == "--scale" && i + 1 < argc) scale = std::atof(argv[++i]);
        else if (a == "--list") list = true;
        else if (a == "--gallery") onlyGallery = true;
        else if (a == "--help" || a == "-h") {
            std::printf("usage: snapshot [--out DIR] [--scale S] [--list] [--gallery] [PAGE...]\n");
            return 0;
        } else names.push_back(a);
    }
    const auto& pages = morvane::ui::SnapshotPage::all();
    if (list) {
        std::printf("gallery\n");
        for (auto* p : pages) std::printf("%s\n", p->name.c_str());
        return 0;
    }
    if (scale <= 0) scale = 2;
    std::error_code ec;
    fs::create_directories(out, ec);
    int failures = 0;
    auto write = [&](const std::string& name, morvane::ui::Harness& h) {
        fs::path file = out / (name + ".png");
        if (h.writePng(file, scale)) {
            std::printf("%s\n", file.c_str());
        } else {
            std::fprintf(stderr, "snapshot: could not write %s\n", file.c_str());
            ++failures;
        }
    };
    bool wantGallery = names.empty() || onlyGallery;
    for (auto& n : names)
        if (n == "gallery") wantGallery = true;
    if (wantGallery) {
        morvane::ui::Harness h(morvane::tools::gallery(), {1200, 1120});
        h.setBackground(morvane::ui::Color::hex(0x050408));
        write("gallery", h);
    }
    for (auto* p : pages) {
        bool wanted = (names.empty() && !onlyGallery);
        for (auto& n : names) wanted = wanted || n == p->name;
        if (!wanted) continue;
        morvane::ui::Harness h(morvane::ui::View(), p->size);
        h.setRoot(p->build(h.environment()));
        write(p->name, h);
    }
    for (auto& n : names) {
        bool known = n == "gallery";
        for (auto* p : pages) known = known || p->name == n;
        if (!known) {
            std::fprintf(stderr, "snapshot: no page named %s\n", n.c_str());
            ++failures;
        }
    }
    return failures ? 1 : 0;
}

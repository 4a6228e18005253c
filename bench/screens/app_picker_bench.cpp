// A keystroke in the presets' app picker over installed applications read from real desktop entries, on
// one core: the search text changes by one character ("a" typed or taken back), the sheet's
// list is filtered, re-rendered and laid out, and what changed is repainted as the window would.
//
// The applications are desktop entries in a temporary XDG_DATA_HOME (300 of them, with Name, Exec and Icon)
// read by the desktop back end, their icons 48 x 48 PNG files in the hicolor theme, half of them in
// XDG_DATA_HOME and half in the one folder of XDG_DATA_DIRS, so that a row's icon is looked up the way the
// desktop looks it up. Arg 0 gives the entries no icon, for reference.

#include "enforcement/installed_app_catalogue.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "platform/ui/private/core.h"
#include "platform/workspace.h"
#include "platform/x11/linux_workspace.h"
#include "screens/presets/presets_view.h"

#include <benchmark/benchmark.h>

#include <QColor>
#include <QImage>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

using namespace morvane;
using namespace morvane::ui;

namespace fs = std::filesystem;

namespace {

constexpr int kApplications = 300;
const char* const kWords[] = {"Studio", "Notes", "Player", "Terminal", "Mail", "Photo", "Code", "Maps",
                              "Office", "Chat",  "Reader", "Paint",    "Tools", "Clock", "Files", "Music"};

// A home of desktop entries and icons, removed when it goes.
struct DesktopHome {
    fs::path root = fs::temp_directory_path() / ("morvane-app-picker-bench-" + std::to_string(::getpid()));

    explicit DesktopHome(bool icons) {
        const fs::path home = root / "home", system = root / "system";
        fs::create_directories(home / "applications");
        QImage image(48, 48, QImage::Format_ARGB32);
        for (int i = 0; i < kApplications; ++i) {
            const std::string id = "org.example.app" + std::to_string(i);
            std::ofstream entry(home / "applications" / (id + ".desktop"));
            entry << "[Desktop Entry]\nType=Application\nName=" << kWords[i % 16] << " " << kWords[(i / 16) % 16]
                  << " " << i << "\nExec=/usr/bin/true\n";
            if (!icons) continue;
            entry << "Icon=" << id << "\n";
            const fs::path folder = (i % 2 ? system : home) / "icons/hicolor/48x48/apps";
            fs::create_directories(folder);
            image.fill(QColor::fromHsv(i % 360, 160, 220));
            image.save(QString::fromStdString((folder / (id + ".png")).string()));
        }
        ::setenv("XDG_DATA_HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_DIRS", system.c_str(), 1);
    }
    ~DesktopHome() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The sheet open over the catalogue the desktop back end reads, the search field focused.
struct OpenPicker {
    std::unique_ptr<Harness> sheet;
    std::shared_ptr<Bitmap> image;

    OpenPicker() {
        auto& workspace = SharedInstances::install<Workspace>(std::make_unique<x11::LinuxWorkspace>());
        SharedInstances::install<AppIconLookup>(std::make_unique<WorkspaceAppIconLookup>());
        std::vector<InstalledApp> apps;
        for (const auto& app : workspace.installedApplications()) apps.push_back({app.name, app.bundleIdentifier, app.url});
        AppPickerModel::Catalogue catalogue;
        catalogue.cached = [apps] { return std::optional(apps); };
        sheet = std::make_unique<Harness>(FocusAppPickerSheet{{}, {}, catalogue},
                                          Size{FocusAppPickerSheet::width, FocusAppPickerSheet::height});
        sheet->click(sheet->get("TextField"));
        sheet->settle();
        image = sheet->image();
    }

    void keystroke(bool typing) {
        if (typing) sheet->type("a");
        else sheet->key(Key::backspace);
        sheet->settle();
        sheet->repaintDamage(*image);
    }
};

void BM_AppPickerKeystrokeWithDesktopEntries(benchmark::State& state) {
    RunLoop::installVirtual(Date(0));
    SharedInstances::reset();
    DesktopHome home(state.range(0) != 0);
    {
        OpenPicker picker;
        bool typing = true;
        for (auto _ : state) {
            picker.keystroke(typing);
            typing = !typing;
        }
    }
    SharedInstances::reset();
}
BENCHMARK(BM_AppPickerKeystrokeWithDesktopEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

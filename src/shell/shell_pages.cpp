// The shell's views for the snapshot tool: the About card without and with a newer build, the main
// window's content, the password sheet and the tray's mark.

#include "design/neon_palette.h"
#include "platform/ui/snapshot.h"
#include "shell/about_settings_group.h"
#include "shell/main_window.h"
#include "shell/password_sheet.h"
#include "shell/status_bar_item.h"

namespace morvane {
namespace {

using namespace ui;

View onPage(View content) {
    return content.padding(28).frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
}

const SnapshotPage about("shell.about", {640, 150}, [](Environment&) { return onPage(AboutSettingsGroup{}); });

const SnapshotPage aboutNews("shell.about.news", {640, 170}, [](Environment&) {
    return onPage(AboutSettingsGroup{ReleaseNotice{"1.4.0", 140, "https://morvane.app/download"}});
});

const SnapshotPage mainWindow("shell.main-window", {MainWindow::idealSize.width, MainWindow::idealSize.height},
                              [](Environment&) { return mainWindowContent(); });

const SnapshotPage sheet("shell.password-sheet", {PasswordSheet::size.width, PasswordSheet::size.height},
                         [](Environment&) {
                             return passwordSheetView("Authenticate to stop your focus session.", "••••••", true, [] {}, [] {});
                         });

// The template mark as drawn, in black, enlarged on a light ground.
const SnapshotPage mark("shell.menu-bar-mark", {90, 90},
                        [](Environment&) { return menuBarMark().scale(4).frame(90, 90).background(Color::white()); });

}  // namespace
}  // namespace morvane

// The shell's views for the snapshot tool: the About card without and with a newer build, the tray's
// mark, and the main window with each of its pages, at its first size and at its smallest, in the states
// that change how they look, and with the password sheet over it.

#include "design/neon_palette.h"
#include "design/neon_surface.h"
#include "enforcement/app_blocker.h"
#include "enforcement/inert_enforcement.h"
#include "model/blocklist_store.h"
#include "model/module_store.h"
#include "platform/run_loop.h"
#include "platform/ui/harness.h"
#include "platform/ui/snapshot.h"
#include "progress/habit/habit_store.h"
#include "session/timer_service.h"
#include "shell/about_settings_group.h"
#include "shell/app_delegate.h"
#include "shell/app_picker_sheet.h"
#include "shell/content_view.h"
#include "shell/main_window.h"
#include "shell/password_sheet.h"
#include "shell/soft_blocklist_model.h"
#include "shell/soft_blocklist_view.h"
#include "shell/status_bar_item.h"

#include "platform/shared_instances.h"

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

// The template mark as drawn, in black, enlarged on a light ground.
const SnapshotPage mark("shell.menu-bar-mark", {90, 90},
                        [](Environment&) { return menuBarMark().scale(4).frame(90, 90).background(Color::white()); });

// ---- The main window ------------------------------------------------------------------------------------

// The state every window page starts from: a few listed apps and sites, three sessions today.
MainWindowContent& world() {
    static MainWindowContent* content = [] {
        installInertEnforcement();
        auto& store = BlocklistStore::shared();
        store.blockedApps = {BlockedApp{.name = "Slack", .bundleID = "com.slack.Slack.desktop"},
                             BlockedApp{.name = "Steam", .bundleID = "steam.desktop"},
                             BlockedApp{.name = "Discord", .bundleID = "com.discordapp.Discord.desktop"}};
        store.blockedSites = {BlockedSite{.domain = "youtube.com"}, BlockedSite{.domain = "https://www.Reddit.com/r/all"},
                              BlockedSite{.domain = "news.example.org"}};
        auto& habits = HabitStore::shared();
        for (int i = 0; i < 3; ++i) habits.recordFocusSession(RunLoop::main().now());
        return new MainWindowContent();  // kept for the life of the tool
    }();
    return *content;
}

struct Scene {
    NavigationSelection selection;
    std::set<VeskModule> modules{VeskModule::budget, VeskModule::scrollGuard, VeskModule::habit, VeskModule::sounds};
    bool softBlock = true;
    bool session = false;
};

View window(Environment& env, const Scene& scene) {
    MainWindowContent& content = world();
    ModuleStore::shared().enabledModules = scene.modules;
    PomodoroSettings settings;
    settings.isSoftBlocklistEnabled = scene.softBlock;
    auto& timer = TimerService::shared();
    timer.settings = settings;
    timer.isSessionActive = scene.session;
    content.selection = scene.selection;
    content.navigation = NavigationLists::current();
    env.provide(content);
    return ContentView{};
}

NavigationSelection on(AppTab tab, FocusPane pane = FocusPane::timer) {
    NavigationSelection s;
    s.tab = tab;
    s.focusPane = pane;
    return s;
}

// Each page at the window's first size and at its smallest.
struct WindowPage {
    SnapshotPage ideal, smallest;
    WindowPage(const std::string& name, Scene scene)
        : ideal(name, MainWindow::idealSize, [scene](Environment& env) { return window(env, scene); }),
          smallest(name + ".min", MainWindow::minimumSize, [scene](Environment& env) { return window(env, scene); }) {}
};

const WindowPage timerPage("shell.main-window", Scene{});
const WindowPage protection("shell.protection", Scene{.selection = on(AppTab::focus, FocusPane::protection)});
const WindowPage protectionVesk("shell.protection.vesk",
                                Scene{.selection = on(AppTab::focus, FocusPane::protection), .softBlock = false});
const WindowPage protectionLocked("shell.protection.locked",
                                  Scene{.selection = on(AppTab::focus, FocusPane::protection), .session = true});
const WindowPage extensions("shell.extensions", Scene{.selection = on(AppTab::extensions)});
const WindowPage settingsPage("shell.settings", Scene{.selection = on(AppTab::settings)});
const WindowPage rules("shell.rules", Scene{.selection = on(AppTab::rules)});
const WindowPage sounds("shell.sounds", Scene{.selection = on(AppTab::sounds)});
const WindowPage bare("shell.no-modules", Scene{.selection = on(AppTab::extensions), .modules = {}});

// "Stop Session" asking for the password over the main window, with a password typed; after a wrong one;
// and while a check runs that PAM talks through (a fingerprint reader). Each page has a sheet of its own,
// kept for the life of the tool.
View passwordSheetPage(Environment& env, PasswordSheet& sheet, bool wrong, std::vector<std::string> said = {}) {
    View page = window(env, Scene{});
    sheet.ask(
        AppDelegate::stopSessionReason,
        [wrong, said](std::string, std::function<void(bool)> verdict, std::function<void(std::string)> note) {
            for (const auto& message : said) note(message);
            if (wrong) verdict(false);
        },
        [] {});
    if (wrong || !said.empty()) sheet.confirm();
    env.provide(sheet);
    return page.modifier(PasswordSheetPresenter{});
}
const SnapshotPage passwordSheet(
    "shell.password-sheet", MainWindow::idealSize,
    [](Environment& env) {
        static PasswordSheet& sheet = *new PasswordSheet();
        return passwordSheetPage(env, sheet, false);
    },
    [](Harness& h) { h.type("hunter2"); });
const SnapshotPage passwordSheetWrong("shell.password-sheet.wrong", MainWindow::idealSize, [](Environment& env) {
    static PasswordSheet& sheet = *new PasswordSheet();
    return passwordSheetPage(env, sheet, true);
});
const SnapshotPage passwordSheetMessages("shell.password-sheet.messages", MainWindow::idealSize, [](Environment& env) {
    static PasswordSheet& sheet = *new PasswordSheet();
    return passwordSheetPage(env, sheet, false,
                             {"Failed to match fingerprint", "Place your finger on the fingerprint reader"});
});

// The editor's Sites list with the entry row open and a refused text, on the width the page gives it.
const SnapshotPage sites("shell.soft-block.sites", {MainWindow::idealSize.width - 221, 560}, [](Environment& env) {
    world();
    TimerService::shared().isSessionActive = false;
    static SoftBlocklistModel& model = *new SoftBlocklistModel();  // kept for the life of the tool
    model.selectedSection = SoftBlocklistSection::sites;
    model.isAddingDomain = true;
    model.newDomain = std::string("not a site");
    model.commitDomain();
    env.provide(model);
    return VStack(0, {View(SoftBlocklistEditor{}), Spacer(0)})
        .padding(EdgeInsets{24, 28, 0, 28})
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::top})
        .background(NeonInk::void_);
});

// The app picker over a small catalogue, one app listed already; then loading, and with nothing found.
std::vector<InstalledApp> catalogue() {
    std::vector<InstalledApp> apps;
    for (const char* name : {"Chromium", "Discord", "Files", "Firefox", "GIMP", "Slack", "Steam", "Terminal", "Text Editor"})
        apps.push_back({name, std::string(name) + ".desktop", "/usr/share/applications/" + std::string(name) + ".desktop"});
    return apps;
}

View picker(std::vector<InstalledApp> apps, bool loading) {
    world();
    BlocklistStore::shared().blockedApps = {BlockedApp{.name = "Discord", .bundleID = "Discord.desktop"}};
    return AppPickerSheet{std::move(apps), loading, std::string(AppPicker::title), [](const InstalledApp&) {}};
}

const SnapshotPage pickerList("shell.app-picker", {AppPicker::width, AppPicker::height},
                              [](Environment&) { return picker(catalogue(), false); });
const SnapshotPage pickerLoading("shell.app-picker.loading", {AppPicker::width, AppPicker::height},
                                 [](Environment&) { return picker(catalogue(), true); });
const SnapshotPage pickerEmpty("shell.app-picker.empty", {AppPicker::width, AppPicker::height},
                               [](Environment&) { return picker({}, false); });

}  // namespace
}  // namespace morvane

#include "shell/main_window_content.h"

#include "enforcement/app_blocker.h"
#include "enforcement/blocking_coordinator.h"
#include "enforcement/website_blocker_service.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/module_store.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "protection/adult/native_website_blocker_service.h"
#include "session/timer_service.h"
#include "shell/app_delegate.h"
#include "wellbeing/posture/posture_guard_service.h"

#include <string>

namespace morvane {

DetailPage detailPage(const NavigationSelection& s, const NavigationLists& lists) {
    switch (s.tab) {
        case AppTab::focus:
            switch (s.focusPane) {
                case FocusPane::protection: return DetailPage::protection;
                case FocusPane::timer: return DetailPage::timer;
                case FocusPane::presets: return DetailPage::presets;
            }
            break;
        case AppTab::schedule: return DetailPage::schedule;
        case AppTab::rules:
            if (lists.rulePanes.empty()) return DetailPage::noRules;
            switch (s.rulesPane) {
                case RulesPane::budget: return DetailPage::budget;
                case RulesPane::scrollGuard: return DetailPage::scrollGuard;
                case RulesPane::creatorGate: return DetailPage::creatorGate;
                case RulesPane::veskPorn: return DetailPage::veskPorn;
            }
            break;
        case AppTab::progress:
            if (lists.progressPanes.empty()) return DetailPage::noProgress;
            switch (s.progressPane) {
                case ProgressPane::dailyTasks: return DetailPage::dailyTasks;
                case ProgressPane::habit: return DetailPage::habit;
                case ProgressPane::deadline: return DetailPage::deadline;
            }
            break;
        case AppTab::sounds: return DetailPage::sounds;
        case AppTab::posture: return DetailPage::posture;
        case AppTab::extensions: return DetailPage::extensions;
        case AppTab::settings: return DetailPage::settings;
    }
    return DetailPage::timer;
}

std::optional<EmptyModulePlaceholder> placeholder(DetailPage page) {
    if (page == DetailPage::noRules)
        return EmptyModulePlaceholder{"No rule extensions enabled",
                                      "Turn on Budget Mode, Scroll Guard, Creator Gate, or Vesk Porn in Extensions.",
                                      "shield"};
    if (page == DetailPage::noProgress)
        return EmptyModulePlaceholder{"No progress modules enabled",
                                      "Turn on Daily Tasks, Habit, or Deadline in Extensions.", "chart.bar"};
    return std::nullopt;
}

struct MainWindowContent::Watch {
    std::function<bool()> changed;  // re-reads the value; true when it differs from the last one seen
    std::function<void()> action;
    std::vector<Subscription> sources;
    bool pending = false;
};

template <class Key, class... Sources>
void MainWindowContent::watch(std::function<Key()> read, std::function<void()> action, Sources&... sources) {
    auto w = std::make_unique<Watch>();
    auto last = std::make_shared<Key>(read());
    w->changed = [read = std::move(read), last] {
        Key now = read();
        if (now == *last) return false;
        *last = std::move(now);
        return true;
    };
    w->action = std::move(action);
    Watch& ref = *w;
    (ref.sources.push_back(sources.onChange([this, &ref](const auto&) { schedule(ref); })), ...);
    watches_.push_back(std::move(w));
}

// One check per turn however many announcements came: an edit reaches its action once.
void MainWindowContent::schedule(Watch& w) {
    if (std::exchange(w.pending, true)) return;
    RunLoop::main().post(lifetime_.guard([&w] {
        w.pending = false;
        if (w.changed()) w.action();
    }));
}

namespace {

bool sidebarPreference() {
    return Preferences::standard().boolean(AppDelegate::sidebarVisibleKey).value_or(true);
}

}  // namespace

// Blocking is decided afresh from the whole state, so the changes of one turn (a session's start moves
// its flag and the stopwatch beside it) are enforced by one sync.
void MainWindowContent::syncBlocking() {
    if (std::exchange(syncPending_, true)) return;
    RunLoop::main().post(lifetime_.guard([this] {
        syncPending_ = false;
        BlockingCoordinator::shared().sync();
    }));
}

// The lists and the lane name matter to blocking only while a session runs.
void MainWindowContent::syncBlockingInSession() {
    if (TimerService::shared().isSessionActive.get()) syncBlocking();
}

MainWindowContent::MainWindowContent() {
    isSidebarVisible = sidebarPreference();
    sidebarNotice_ = NotificationCenter::defaultCenter().addObserver(
        AppDelegate::sidebarVisibilityDidChange, [this](const Notice&) { isSidebarVisible = sidebarPreference(); });

    auto& timer = TimerService::shared();
    auto& modules = ModuleStore::shared();
    auto& lists = BlocklistStore::shared();
    auto& presets = FocusPresetStore::shared();

    watch<std::set<VeskModule>>(
        [&modules] { return modules.enabledModules.get(); },
        [this, &modules] {
            if (!modules.isEnabled(VeskModule::posture)) PostureGuardService::shared().stopAll();
            syncVisibleSelection();
        },
        modules.enabledModules);
    // The mode in force (the settings', or a scheduled block's while one runs) decides whether the Presets
    // pane exists; the modules decide the rest.
    watch<NavigationLists>([] { return NavigationLists::current(); }, [this] { navigation = NavigationLists::current(); },
                           modules.enabledModules, timer.settings, timer.isScheduledSessionActive,
                           timer.scheduledProtectionMode);
    watch<PomodoroSettings>([&timer] { return timer.settings.get(); }, [this] { syncVisibleSelection(); },
                            timer.settings);

    watch<bool>([&timer] { return timer.isSessionActive.get(); }, [this] { syncBlocking(); }, timer.isSessionActive);
    watch<bool>([&timer] { return timer.stopwatchRunning.get(); }, [this] { syncBlocking(); }, timer.stopwatchRunning);
    watch<bool>([&timer] { return timer.countdownRunning.get(); }, [this] { syncBlocking(); }, timer.countdownRunning);
    // The lists as blocking reads them, in order: adding, removing and reordering count; switching an
    // entry's flag or retyping a site to the same clean domain does not.
    watch<std::vector<std::string>>(
        [&lists] {
            std::vector<std::string> ids;
            for (auto& app : lists.blockedApps.get()) ids.push_back(app.bundleID);
            return ids;
        },
        [this] { syncBlockingInSession(); }, lists.blockedApps);
    watch<std::vector<std::string>>(
        [&lists] {
            std::vector<std::string> domains;
            for (auto& site : lists.blockedSites.get()) domains.push_back(site.cleanDomain());
            return domains;
        },
        [this] { syncBlockingInSession(); }, lists.blockedSites);
    watch<std::optional<std::string>>(
        [&presets]() -> std::optional<std::string> {
            if (auto& lane = presets.activeContext.get()) return lane->taskName;
            return std::nullopt;
        },
        [this] { syncBlockingInSession(); }, presets.activeContext);
    watch<SessionType>([&timer] { return timer.currentSessionType.get(); }, [this] { syncBlockingInSession(); },
                       timer.currentSessionType);
}

MainWindowContent::~MainWindowContent() = default;

void MainWindowContent::syncVisibleSelection() {
    NavigationSelection s = selection.get();
    if (s.syncVisible(lists())) selection = s;
}

void MainWindowContent::appear() {
    syncVisibleSelection();
    if (std::exchange(appeared_, true)) return;
    // The content filter's state is read again (its answer arrives later); the catalogue of installed
    // applications starts filling in the background so the app pickers open filled.
    WebsiteBlockerService::shared().refreshStatus();
    NativeWebsiteBlockerService::shared().refreshStatus();
    AppBlockerService::shared().preloadInstalledApps();
    // Orders left from before this content existed end, and the session in force is enforced afresh:
    // a session restored as running is blocked again by the last step.
    WebsiteBlockerService::shared().disableBlocking();
    AppBlockerService::shared().stopBlocking();
    BlockingCoordinator::shared().sync();
}

}  // namespace morvane

/*
 * Keeps one accessibility observation for each watched browser process, in a map by process id,
 * and passes what they report to a single callback. Starting and a change to trusted both lead to
 * attachAll(), which follows launches and tries the processes already running; a launch leads to
 * attach() after a delay. attach() repeats the checks itself, because the state may have changed
 * while a call was waiting. Removing a map entry ends its observation.
 */
#include "enforcement/browser_title_watcher.h"

#include "platform/notification_center.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

namespace morvane {

BrowserTitleWatcher& BrowserTitleWatcher::shared() { return SharedInstances::get<BrowserTitleWatcher>(); }

BrowserTitleWatcher::BrowserTitleWatcher() : isTrusted(this, AccessibilityWatcher::shared().isProcessTrusted()) {
    trustObservers_.push_back(AccessibilityWatcher::shared().trustMayHaveChanged().subscribe(lifetime_.guard([this] {
        RunLoop::main().after(trustRecheckDelay, lifetime_.guard([this] { recheckTrust(); }));
    })));
    trustObservers_.push_back(NotificationCenter::defaultCenter().addObserver(
        applicationDidBecomeActiveNotice, lifetime_.guard([this](const Notice&) { recheckTrust(); })));
}

BrowserTitleWatcher::~BrowserTitleWatcher() = default;

void BrowserTitleWatcher::askForTrust() { isTrusted = AccessibilityWatcher::shared().requestTrust(); }

void BrowserTitleWatcher::recheckTrust() {
    bool trusted = AccessibilityWatcher::shared().isProcessTrusted();
    // Two different notices lead here, so often nothing has changed; only a real change is
    // published and acted on.
    if (trusted == isTrusted.get()) return;
    isTrusted = trusted;
    if (trusted && isRunning_) attachAll();
}

void BrowserTitleWatcher::start(const std::set<std::string>& bundleIDs) {
    // The set and the flag come before attachAll(), since attach() tests both.
    bundleIDs_ = bundleIDs;
    isRunning_ = true;
    attachAll();
}

void BrowserTitleWatcher::stop() {
    // An attach still waiting out its launch delay finds this flag and does nothing.
    isRunning_ = false;
    watched_.clear();  // ends every observation
    workspaceObservers_.clear();
}

std::map<std::int32_t, std::string> BrowserTitleWatcher::watchedProcesses() const {
    std::map<std::int32_t, std::string> result;
    for (auto& [pid, watch] : watched_) result[pid] = watch.bundleID;
    return result;
}

void BrowserTitleWatcher::attachAll() {
    if (!isTrusted.get()) return;  // trust arriving later attaches everything
    Workspace& workspace = Workspace::shared();
    // attachAll() runs again at each start and when trust arrives; a second subscription would
    // handle each launch twice.
    if (workspaceObservers_.empty()) {
        workspaceObservers_.push_back(
            workspace.didLaunchApplication().subscribe(lifetime_.guard([this](const RunningApplication& app) {
                // The application is captured by value, as the reference belongs to the notice and
                // the attach runs later.
                RunLoop::main().after(launchAttachDelay, lifetime_.guard([this, app] { attach(app); }));
            })));
        workspaceObservers_.push_back(
            workspace.didTerminateApplication().subscribe(lifetime_.guard([this](const RunningApplication& app) {
                // The system may give the process id to a new process, which a stale entry would
                // make attach() take for one already watched.
                watched_.erase(app.processIdentifier);
            })));
    }
    for (auto& app : workspace.runningApplications()) attach(app);
}

void BrowserTitleWatcher::attach(const RunningApplication& app) {
    if (!isRunning_ || !isTrusted.get() || !app.bundleIdentifier) return;
    // Watches go by process, so two processes of one browser each get their own.
    if (!bundleIDs_.count(*app.bundleIdentifier) || watched_.count(app.processIdentifier)) return;
    std::string bundleID = *app.bundleIdentifier;
    auto observer = AccessibilityWatcher::shared().observe(
        app.processIdentifier, lifetime_.guard([this, bundleID](AccessibilityEvent) {
            // The report runs after the platform's callback has returned.
            RunLoop::main().post(lifetime_.guard([this, bundleID] {
                // Tested when the report runs, as the engine's destructor may have cleared the
                // callback since it was posted.
                if (onChange) onChange(bundleID);
            }));
        }));
    if (!observer) return;  // stays unwatched until the next attachAll() or launch notice
    watched_[app.processIdentifier] = Watch{std::move(observer), std::move(bundleID)};
}

}  // namespace morvane

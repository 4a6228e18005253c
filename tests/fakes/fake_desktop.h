#pragma once

// Fakes of the desktop back ends: browser scripting, the window server, the workspace and the
// accessibility watcher. Each has install() to make it the shared instance for the current test.

#include "platform/accessibility_watcher.h"
#include "platform/browser_scripting.h"
#include "platform/window_server.h"
#include "platform/workspace.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace morvane::test {

// Answers scripts from a handler (by default: no answer) and records every script it was given.
class FakeBrowserScripting : public BrowserScripting {
public:
    using Handler = std::function<std::optional<std::string>(const std::string& script)>;
    static FakeBrowserScripting& install();

    void setHandler(Handler handler);
    std::optional<std::string> run(const std::string& script) override;
    std::vector<std::string> scripts() const;
    void clear();

    // The browsers whose tabs can be read (none: every browser), and whether that is known yet.
    void setReadable(std::optional<std::set<std::string>> bundleIDs, bool known = true);
    bool canRead(const std::string& bundleID) override;
    bool readabilityKnown() override;

    // The windows each browser process reports (none, the default: every window is read).
    std::optional<std::vector<ReadWindows>> reported;
    std::optional<std::vector<ReadWindows>> readWindows() override { return reported; }
    // Whether a fresh report of the windows can be asked for (not by default), and the last request's serial.
    bool asksForWindows = false;
    std::int64_t lastAsk = 0;
    std::int64_t askForWindows() override { return asksForWindows ? ++lastAsk : 0; }

    // The last part each source kept out of frames (an empty part removes its source).
    void setFrameBlocks(const std::string& source, FrameBlocks blocks) override;
    std::map<std::string, FrameBlocks> frameBlocks() const;
    // What readTabsBehind answers, from the bundle identifiers asked (none unless set).
    std::function<std::optional<std::string>(const std::vector<std::string>&)> tabsBehind;
    std::optional<std::string> readTabsBehind(const std::vector<std::string>& bundleIDs) override {
        return tabsBehind ? tabsBehind(bundleIDs) : std::nullopt;
    }
    // Told of the application's end and of its launch's orders in place, as they come.
    std::function<void(const std::string& what)> onNotice;
    void applicationEnds() override {
        if (onNotice) onNotice("browsers keep what a promise names");
    }
    void ordersInPlace() override {
        if (onNotice) onNotice("orders in place");
    }
    // What whyUnreadable says of a browser (nothing unless set).
    std::map<std::string, std::string> unreadableWhy;
    std::string whyUnreadable(const std::string& bundleID) override;

private:
    std::optional<std::set<std::string>> readable_;
    bool readabilityKnown_ = true;
    mutable std::mutex mutex_;
    Handler handler_;
    std::vector<std::string> scripts_;
    std::map<std::string, FrameBlocks> frameBlocks_;
};

// A screen set up by the test: windows front to back, displays, pointer and lock state. Counts the
// window-list requests.
class FakeWindowServer : public WindowServer {
public:
    static FakeWindowServer& install();

    std::optional<std::vector<WindowListEntry>> windows = std::vector<WindowListEntry>{};
    std::optional<std::vector<DisplayInfo>> displays = std::vector<DisplayInfo>{{1, {0, 0, 1920, 1080}, false}};
    std::optional<ScreenPoint> pointer;
    ScreenSessionState session;
    int windowListRequests = 0;

    // An ordinary application window (layer 0, opaque unless told otherwise).
    static WindowListEntry window(std::int64_t pid, ScreenRect bounds, double alpha = 1, std::int64_t layer = 0);

    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    std::optional<std::vector<DisplayInfo>> activeDisplays() override { return displays; }
    std::optional<ScreenPoint> pointerLocation() override { return pointer; }
    ScreenSessionState sessionState() override { return session; }
    // What the window manager keeps, on every desktop; none (the default): no such list.
    std::optional<std::vector<ApplicationWindow>> appWindows;
    std::optional<std::vector<ApplicationWindow>> applicationWindows() override { return appWindows; }
    // Why the windows cannot be seen (none: they can).
    std::optional<std::string> unseen;
    std::optional<std::string> windowsUnseen() override { return unseen; }
};

// Running and installed applications and the frontmost one as the test sets them. Requests to
// applications are recorded ("hide 7", "terminate 7", "force 7"); they end the application only when
// `appsQuitWhenAsked` says so.
class FakeWorkspace : public Workspace {
public:
    static FakeWorkspace& install();

    std::vector<RunningApplication> apps;
    std::optional<std::string> frontmostBundleID;
    std::vector<InstalledApplication> installed;  // also what installedApplication(at:) reads, by url
    std::map<std::filesystem::path, std::filesystem::path> icons;  // application url -> icon file
    std::vector<std::string> requests;
    bool appsQuitWhenAsked = false;

    static RunningApplication app(std::int32_t pid, std::string bundleID,
                                  ActivationPolicy policy = ActivationPolicy::regular);
    // Adds or removes an application and tells the observers.
    void launch(const RunningApplication& app);
    void terminate(std::int32_t pid);
    bool isObserved() const { return noticesObserved(); }

    // How often the running applications were listed: as the real one does, asking for the frontmost
    // application afresh lists them too; choosing it from a list already made does not.
    int runningRequests = 0;
    std::vector<RunningApplication> runningApplications() override {
        ++runningRequests;
        return apps;
    }
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> frontmostApplicationAmong(const std::vector<RunningApplication>& running) override;
    std::vector<InstalledApplication> installedApplications() override { return installed; }
    std::optional<InstalledApplication> installedApplication(const std::filesystem::path& url) override;
    std::optional<std::filesystem::path> urlForApplication(const std::string& bundleID) override;
    std::optional<std::filesystem::path> iconForFile(const std::filesystem::path& path) override;
    bool hide(const RunningApplication& app) override;
    // The applications hidden, until the test shows one again by taking it out.
    std::set<std::int32_t> hidden;
    bool isHidden(const RunningApplication& app) override { return hidden.count(app.processIdentifier) > 0; }
    bool terminate(const RunningApplication& app) override;
    bool forceTerminate(const RunningApplication& app) override;
    // What readying an application to end answers (unset: nothing is in its reach); not recorded.
    std::function<EndingReach(const RunningApplication&, const std::function<bool(const RunningApplication&)>&)> reach;
    EndingReach prepareToEnd(const RunningApplication& app, const std::function<bool(const RunningApplication&)>& keep) override {
        return reach ? reach(app, keep) : EndingReach{};
    }
    bool openURL(const std::string& url) override;  // recorded as "open URL"
};

// Observations the test can trigger, and a trust setting it can change.
class FakeAccessibilityWatcher : public AccessibilityWatcher {
public:
    static FakeAccessibilityWatcher& install(bool trusted = true);

    bool trusted = true;
    bool prompted = false;
    std::set<std::int32_t> refused;  // processes that cannot be observed

    bool isProcessTrusted() override { return trusted; }
    bool requestTrust() override;
    std::unique_ptr<AccessibilityObservation> observe(std::int32_t pid,
                                                      std::function<void(AccessibilityEvent)> onEvent) override;

    // Delivers an event to the observations of a process, as the platform would from the run loop.
    void fire(std::int32_t pid, AccessibilityEvent event);
    void announceTrustChange() { trustMayHaveChanged_.emit(); }
    // How many observations of the process are alive.
    int observations(std::int32_t pid) const;

private:
    struct Registry {
        std::multimap<std::int32_t, std::pair<std::uint64_t, std::function<void(AccessibilityEvent)>>> entries;
        std::uint64_t nextId = 0;
    };
    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

}  // namespace morvane::test

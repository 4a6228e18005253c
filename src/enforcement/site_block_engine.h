#pragma once

#include "platform/browser_scripting.h"
#include "platform/date.h"
#include "platform/geometry.h"
#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/serial_queue.h"
#include "platform/signal.h"
#include "platform/window_server.h"
#include "platform/workspace.h"
#include "enforcement/site_hosts/site_hosts.h"
#include "protection/filter/domain_set.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// Keeps blocked websites out of the supported browsers. While it polls, it finds the browser windows
// that are really visible on screen, reads the address of the tab shown in each of them with a script,
// feeds the hosts on screen to the time budget and the scroll guard, and covers every window whose tab
// shows a blocked host while it sends that tab to the block page on the loopback interface.
//
// Four clients switch it on, each with its own setter: the focus rule of the running session (through
// BrowserMonitorService), the adult-domain set, and the activity flags of the time budget and of the
// scroll guard. It polls while any of them needs it, and then looks every `interval` seconds while a
// supported browser runs: a look that finds none reports an empty screen once and stops looking until
// the desktop announces a browser's launch. Everything runs on the main thread except the script runs,
// which go one at a time to the queue "com.morvane.siteblock".
//
// A page can show a site inside a frame, where no tab's address tells of it: every rule hands the sites
// it sends tabs away from to the tab reader, which keeps them out of the browsers' frames
// (BrowserScripting::setFrameBlocks). While any rule sends sites away, a browser whose tabs cannot be read
// is quit after its grace (BrowserLaneGuard), and at every look the tab reader makes sure the browsers can
// still reach it (BrowserScripting::keepLinkInPlace: the host manifests written again where one was
// removed or changed).
//
// A tab the browser does not show (behind another tab, in a minimised window, in a window nobody sees)
// counts for nothing in a budget or the scroll guard, but a rule that closes its site sends it away all
// the same: it may play a video in picture-in-picture, or its sound. A reader that lists every tab is read
// at every look while its browser runs, whatever shows.
class SiteBlockEngine {
public:
    // A supported browser.
    struct Browser {
        std::string name;      // its scripting name ("tell application ...")
        std::string bundleID;  // the key of everything kept per browser
        bool isSafari = false;       // "current tab" and "miniaturized" instead of "active tab" and "minimized"
        bool reportsBounds = false;  // answers "bounds of window" usefully
        // Its reader lists every window the browser has, not only those on screen, with places in the
        // browser's own units: a tab is left out only where its window is found, beyond doubt, among the
        // browser's windows the user cannot see (tabsShownAmong).
        bool listsEveryWindow = false;
        friend bool operator==(const Browser&, const Browser&) = default;
    };

    // One browser window as the read script reports it, standing for the tab it shows.
    struct WindowTab {
        std::string id;  // the window's id as the browser gives it; empty for a front-window read
        std::int64_t index = 0;  // 1 for the browser's front window
        std::optional<ScreenRect> bounds;
        std::string address;
        // The browser says its window is minimised: its word, which anybody can set (a window's state list
        // written with xprop), so it counts only where no window on screen shows it (tabsShownAmong).
        bool minimized = false;
        friend bool operator==(const WindowTab&, const WindowTab&) = default;
    };

    // One usable entry of the on-screen window list.
    struct ScreenWindow {
        std::int32_t pid = 0;
        std::int64_t layer = 0;
        double alpha = 1;
        ScreenRect frame;
        bool translucentVisual = false;              // an ARGB visual: what lies behind may show through
        std::optional<std::vector<ScreenRect>> shape;  // the parts that show, where it is shaped
        // None when the owner, the layer or the bounds are missing (an absent alpha reads as 1).
        static std::optional<ScreenWindow> from(const WindowListEntry& entry);
        // Whether it surely hides what lies behind it: fully opaque, of a visual without alpha. A window a
        // compositor may draw see-through (an opacity below full, an ARGB visual) hides nothing.
        bool hidesWhatIsBehind() const { return alpha >= 1 && !translucentVisual; }
        // Where it hides what lies behind it: its shape, else its frame.
        std::vector<ScreenRect> coveredParts() const { return shape ? *shape : std::vector<ScreenRect>{frame}; }
        friend bool operator==(const ScreenWindow&, const ScreenWindow&) = default;
    };

    // Why a tab goes to the block page; the raw value is the page's "r" query item.
    enum class Reason { focus, budget, porn, scroll };
    static const char* toRaw(Reason reason);

    // The focus rule of the running session. Domains are bare and lower-case; each covers its subdomains.
    // `hold`: how long the browsers keep it while Morvane is away (the session's, which the coordinator gives).
    struct FocusRule {
        enum class Kind { off, blocklist, allowlist };
        Kind kind = Kind::off;
        HostSet domains;
        AwayHold hold;
        static FocusRule off() { return {}; }
        static FocusRule blocklist(HostSet d, AwayHold hold = {}) { return {Kind::blocklist, std::move(d), hold}; }
        static FocusRule allowlist(HostSet d, AwayHold hold = {}) { return {Kind::allowlist, std::move(d), hold}; }
        friend bool operator==(const FocusRule&, const FocusRule&) = default;
    };

    using FramesByBrowser = std::map<std::string, std::vector<ScreenRect>>;
    using TabsByBrowser = std::map<std::string, std::vector<WindowTab>>;

    static constexpr double interval = 1.5;            // seconds between looks
    static constexpr double timerTolerance = 0.3;
    static constexpr double backgroundRefresh = 10;    // a reading this old is read again
    static constexpr double elapsedCap = 5;            // the most seconds one look hands on
    static constexpr int scriptTimeout = 3;            // seconds every script allows each Apple event
    static constexpr std::string_view homeDomain = SiteHosts::homeDomain;
    static constexpr const char* queueLabel = "com.morvane.siteblock";

    static SiteBlockEngine& shared();
    SiteBlockEngine();
    ~SiteBlockEngine();
    SiteBlockEngine(const SiteBlockEngine&) = delete;
    SiteBlockEngine& operator=(const SiteBlockEngine&) = delete;

    // The supported browsers, in the order they are considered, read and listed: the five read with
    // Apple events, then the Linux browsers read through the extension.
    static const std::vector<Browser>& supportedBrowsers();

    // The clients. Each stores its value and starts or stops polling; a change takes effect at the next
    // look (the readings stay), except that starting to poll looks at once.
    void setFocus(FocusRule rule);
    void setPornDomains(std::optional<DomainSet> domains);  // none: adult content is not blocked
    void setBudgetActive(bool active);
    void setScrollGuardActive(bool active);
    // While polling: looks now, or right after the read in flight. The scroll guard calls it after it
    // closed a site.
    void lookAtOnce();

    // While the windows on the screens cannot be seen (WindowServer::windowsUnseen), what that leaves
    // judged and what goes unseen, one sentence for the pages whose rules judge tabs or programs; none
    // while they can be seen. Tabs are then judged wherever they may show (every one counts as shown).
    static std::optional<std::string> windowsUnseenNote();

    const std::vector<Browser>& browsers() const { return browsers_; }
    const FocusRule& focus() const { return focus_; }
    const std::optional<DomainSet>& pornDomains() const { return pornDomains_; }
    bool budgetActive() const { return budgetActive_; }
    bool scrollGuardActive() const { return scrollGuardActive_; }
    // Switched on by a client (the browser watcher runs and the block page is served).
    bool isPolling() const { return polling_; }
    // Looking every `interval` seconds: polling, and a supported browser ran at the last look.
    bool isLooking() const { return timer_.isActive(); }
    bool isLookInFlight() const { return lookInFlight_; }
    bool hasReading(const std::string& bundleID) const { return readings_.count(bundleID) > 0; }

    // --- The block decision ---

    // The end of every look: the visible window frames of each browser, the frames of its other windows
    // on the window list (covered, too small or off the displays), the seconds since the previous look,
    // the look's time and the application in front as the look found it. Reports what is on screen to the
    // time budget and the scroll guard, then covers and sends away every tab on screen whose host is
    // blocked.
    void handle(const FramesByBrowser& onScreen, const FramesByBrowser& hidden, double elapsed, Date now,
                const std::optional<std::string>& front);
    // The block-page address for a host, or none when the host is allowed. Reasons in order: adult,
    // focus, budget, scroll.
    std::optional<std::string> blockPage(const std::string& host, Date now) const;

    static std::optional<std::string> webHost(std::string_view address) { return SiteHosts::webHost(address); }
    static bool matches(std::string_view host, const HostSet& domains) { return SiteHosts::matches(host, domains); }
    static std::optional<std::string> normalizedDomain(std::string_view text) {
        return SiteHosts::normalizedDomain(text);
    }

    // --- The browser scripts ---

    // One script that lists the shown tab of every window, not minimised, of the given running browsers.
    static std::string readScript(const std::vector<Browser>& browsers);
    // The read script's output per bundle identifier; `browsers` is the list the script was made from.
    // Lines that do not have the expected shape are skipped one by one.
    static TabsByBrowser parseTabs(std::string_view output, const std::vector<Browser>& browsers);
    // The script that shows `url` in that tab. Nothing in the tab id or the address can change what the
    // script does: quotes and backslashes are taken out of the way.
    static std::string sendScript(const Browser& browser, const WindowTab& tab, std::string_view url);
    // The script that gives the address of the front window's tab.
    static std::string frontWindowScript(const Browser& browser);
    // Runs a script (blocking, off the main thread): its trimmed output, or none.
    static std::optional<std::string> run(const std::string& script);

    // --- Visible windows and shown tabs ---

    // The first opaque window on layer 0 from the front that contains the point.
    static std::optional<ScreenWindow> window(ScreenPoint point, const std::vector<ScreenWindow>& windows);
    // The windows of the given processes that the user can really see, front to back. Only a window that
    // surely hides what lies behind it (hidesWhatIsBehind) covers, and only where it shows (its shape).
    static std::vector<ScreenWindow> visibleWindows(const std::vector<ScreenWindow>& windows,
                                                    const std::set<std::int32_t>& owners,
                                                    const std::vector<ScreenRect>& displays);
    // The same, beside the windows of those processes on the list that the user cannot see. A window of
    // the processes `glimpsed` counts as visible as soon as any part of it shows (a sample point on a
    // display and uncovered), whatever its size: a browser whose every window is listed has each of them
    // judged wherever the user may see a page.
    struct PlacedWindows {
        std::vector<ScreenWindow> visible, hidden;
    };
    static PlacedWindows placedWindows(const std::vector<ScreenWindow>& windows, const std::set<std::int32_t>& owners,
                                       const std::vector<ScreenRect>& displays,
                                       const std::set<std::int32_t>& glimpsed = {});
    // The share (0 to 1, in 64ths) of the rectangle that lies on a display and under no cover.
    static double uncoveredShare(const ScreenRect& rect, const std::vector<ScreenRect>& covers,
                                 const std::vector<ScreenRect>& displays);
    // The tabs shown in the visible windows.
    static std::vector<WindowTab> tabsShown(std::vector<WindowTab> tabs, const std::vector<ScreenRect>& windows,
                                            bool boundsKnown);
    // The tabs shown, for a browser that lists every window (`listsEveryWindow`): each window of the
    // browser on the window list, `visible` or `hidden`, is paired with the listed window whose place
    // matches it (sameFrame), where exactly one does and matches no other. A tab is left out only when its
    // window is paired with a hidden one while every visible window is paired too, or when its window is
    // one the browser says is minimised and no window on the list is paired with it; any doubt (a place in
    // other units, a window just moved, two windows stacked exactly, a window of the browser that no listed
    // window matches, such as a private one) leaves every tab shown. A paired tab takes its window's frame.
    static std::vector<WindowTab> tabsShownAmong(std::vector<WindowTab> tabs, const std::vector<ScreenRect>& visible,
                                                 const std::vector<ScreenRect>& hidden);
    // The frame to use for a tab: its own bounds, else the visible window at its index, else the first.
    static std::optional<ScreenRect> frame(const WindowTab& tab, const std::vector<ScreenRect>& windows);
    // Two frames within 4 points of each other on every edge.
    static bool sameFrame(const ScreenRect& a, const ScreenRect& b);
    // The level from which an opaque window hides everything behind it.
    static std::int64_t screenSaverLayer() { return WindowServer::screenSaverLevel; }

    // Blocks until the worker queue has run every script handed to it so far (tests and tools).
    void waitForScripts() { worker_.drain(); }

private:
    struct Reading {
        std::vector<ScreenRect> windows;
        std::vector<ScreenRect> hidden;  // for a browser that lists every window
        std::vector<WindowTab> tabs;
        std::vector<WindowTab> behind;  // the tabs no window shows (BrowserScripting::readTabsBehind)
        Date date;
    };

    void timerRule();
    // Keeps the browsers' frames in step with a rule: each part goes to the tab reader when it changed (an end
    // that moved by a second's rounding is no change).
    void keepOutOfFrames(const char* source, FrameBlocks part);
    // A rule whose sites each hold to their own end while Morvane is away, when it takes them up again at its
    // relaunch (a spent budget's hour, a closed site's break).
    void keepOutOfFrames(const char* source, const std::map<std::string, Date>& until);
    // The adult set's part, held after a Quit too while a commitment holds it.
    void keepAdultOutOfFrames();
    // Starts looking every interval, with a look at once.
    void startLooking();
    void browserLaunched(const RunningApplication& app);
    void look();
    bool listsEveryWindow(const std::string& bundleID) const;
    void watcherReported(const std::string& bundleID);
    void finishRead(const std::vector<Browser>& read, const TabsByBrowser& tabs, const TabsByBrowser& behind,
                    const FramesByBrowser& onScreen, const FramesByBrowser& hidden, Date now, double elapsed,
                    const std::optional<std::string>& front);
    // Whether a rule that sends sites away holds: the browsers must then be read, or go.
    bool closesSites() const;
    // Holds the browser guard exactly while closesSites().
    void guardBrowsers();

    std::vector<Browser> browsers_;
    FocusRule focus_;
    std::optional<DomainSet> pornDomains_;
    bool budgetActive_ = false;
    bool scrollGuardActive_ = false;
    std::optional<std::pair<std::string, ScreenRect>> underPointer_;
    bool polling_ = false;
    ScopedTimer timer_;
    Subscription launches_;  // while polling: a browser's launch starts the looks again
    bool lookInFlight_ = false;
    Date lastLook_;
    std::map<std::string, Reading> readings_;
    std::set<std::string> changed_;
    bool lookAgain_ = false;
    std::map<std::string, FrameBlocks> frameParts_;
    bool creatorGateCloses_ = false;  // the creator gate is closed on some sites
    Logger log_{"com.morvane.app", "SiteBlock"};
    Lifetime lifetime_;
    SerialQueue worker_{queueLabel};  // last: its destructor lets queued scripts finish first
};

// The facade through which the blocking coordinator sets the browser engine's focus rule.
class BrowserMonitorService {
public:
    static BrowserMonitorService& shared();

    // Blocks the listed domains and their subdomains; `hold` says how long the browsers keep them while
    // Morvane is away.
    void start(const std::vector<std::string>& domains, AwayHold hold = {});
    // Blocks every web host except the listed domains and their subdomains.
    void startAllowlist(const std::vector<std::string>& domains, AwayHold hold = {});
    void stop();

    // Each text through SiteBlockEngine::normalizedDomain; texts that give no host are dropped.
    static HostSet normalized(const std::vector<std::string>& domains);
};

}  // namespace morvane

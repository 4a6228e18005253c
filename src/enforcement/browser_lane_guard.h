#pragma once

#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/signal.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace morvane {

// Keeps open, while a rule sends sites away, only the browsers whose tabs can be read. A lane that lists
// sites lets the browsers run so that its sites stay usable; every other rule that closes sites (a Soft
// Block list, a spent budget, a site the scroll guard closed, the adult-content protection, the creator
// gate's closed gate) leaves them running too. A browser whose tabs the engine cannot read (no extension,
// one that stopped answering, its host manifest removed or edited, or windows it does not read: a private
// window, a profile without it) would open sites unchecked, so it is quit like an application outside a
// lane. Each of those keeps the guard going while it holds (`Holder`); the guard runs while any does.
//
// Readability can change at any moment (an extension is removed, a browser starts), so the guard looks
// every second while a browser it guards runs (its windows shown, or all closed while it runs on), and rests
// until one is launched otherwise. A browser that was running when the guard started is quit at the first
// look that finds it unreadable, unless it was running when Morvane itself started: its extension must first
// find this Morvane, so it has what is left of `launchGrace` from Morvane's start, until its own extension
// reports (then the windows it leaves unread are judged). The first start of a browser while the guard runs
// gets `launchGrace` seconds, the time its extension needs to connect and report every window it opens (a
// session restored, a new profile), before any of its windows counts as unread; every later start of it,
// for as long as the guard runs, gets only `relaunchGrace`, whether the guard quit the process before or its
// user closed it, and whatever other processes of the browser run and are read (the profile set up with the
// extension beside it): the time the extension of a profile that has it needs to connect when the browser
// starts again, so that another profile of the browser, set up, is read and stays, while the profile
// without the extension is quit as soon as that time is up, each time it is started. A process that shows
// only windows that cannot hold tabs, and never showed one that can (a profile manager or picker), is no
// profile without the extension: it is not judged, and its time starts when it shows a window that can. One
// that showed such a window started then, whatever it shows afterwards (a Firefox whose last window closed
// while its Library stays open): its time goes on.
// A window its own connected extension says it is kept out of (a private window) is judged, at a start,
// once the extension reports it left out where every profile of the browser has a process of its own
// (Firefox: an unread window of that process is no other profile's), and after `relaunchGrace` at most
// where profiles share one (Chromium: another profile's extension may still connect). Once the guard has
// quit one for a window its own connected extension did not read, a process started after it is given the
// time its extension needs to connect, but no time for windows its extension then leaves unread.
// A busy extension's silence is the tab reader's to judge (an open link stays readable a while), never a
// reason here. Nothing is judged while the tab reader cannot tell yet which browsers will connect. Main
// thread only.
class BrowserLaneGuard {
public:
    static constexpr double checkInterval = 1.0;
    // Longer than the slowest start measured on a loaded machine (a fresh Firefox profile, see the README).
    static constexpr double launchGrace = 45.0;
    // Longer than the slowest start measured, on a loaded machine, of a browser whose profile had run with
    // the extension before (Firefox ESR: 7 s to 11 s; see the README).
    static constexpr double relaunchGrace = 15.0;

    // What keeps the guard going: a lane that lists sites (the blocking coordinator), and the browser
    // engine's rules that close sites.
    enum class Holder { lane, siteRules };

    static BrowserLaneGuard& shared();

    // Guards the browsers with these identifiers while `holder` holds. Called again while running, it goes
    // on as it was: the browsers guarded are those of every holder.
    void start(const std::set<std::string>& browserIDs, Holder holder = Holder::lane);
    void stop(Holder holder = Holder::lane);
    bool isRunning() const { return !browserIDs_.empty(); }
    // Looking every second: running, and a browser it guards ran at the last look. A look that finds none
    // stops looking until the desktop announces a browser's launch.
    bool isLooking() const { return timer_.isActive(); }
    bool isHeldBy(Holder holder) const { return holders_.count(holder) > 0; }

    // What the pages say of each browser the guard quit for being unread, while that still counts against
    // the browser (see above): "Firefox was asked to quit: 1 private window is not read, as ...".
    std::vector<std::string> quitForBeingUnread() const;

private:
    using Identity = std::pair<std::int32_t, std::uint64_t>;
    struct Seen {
        std::string browser;
        double since = 0;  // when its time started
        double grace = 0;  // how long it may stay unread from then
        // How long from then a window its own connected extension says it is kept out of may stay.
        double privateGrace = 0;
        bool asked = false;
        // Any window its own connected extension leaves unread goes at once (see above).
        bool noGraceForUnreadWindows = false;
        // It has shown a window that can hold tabs: it started then.
        bool heldTabs = false;
    };
    void update();
    void startLooking();
    void check();

    std::map<Holder, std::set<std::string>> holders_;
    std::set<std::string> browserIDs_;
    struct Quit {
        bool unreadWindows = false;  // a process was quit for windows its own connected extension did not read
        std::string said;            // what the pages say of the last
    };
    // The browsers the guard quit a process of for being unread, while it runs.
    std::map<std::string, Quit> quitUnread_;
    // The browsers that started while the guard runs, or whose process it saw showing tabs has gone (closed,
    // quit, killed): each start of them now is a start again.
    std::set<std::string> startedBefore_;
    bool firstCheck_ = true;
    std::map<Identity, Seen> seen_;
    ScopedTimer timer_;
    Subscription launches_;  // while resting: a guarded browser's launch starts the looks again
    Logger log_{"com.morvane.app", "SiteBlock"};
    Lifetime lifetime_;
};

}  // namespace morvane

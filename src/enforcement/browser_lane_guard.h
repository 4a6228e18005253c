#pragma once

#include "platform/logger.h"
#include "platform/run_loop.h"
#include "platform/signal.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace morvane {

// Keeps open, under a lane that lists sites, only the browsers whose tabs can be read. The lane lets the
// browsers run so that its sites stay usable; a browser whose tabs the engine cannot read (no extension,
// one that stopped answering, or windows it does not read: a private window, a profile without it) would
// open sites unchecked, so it is quit like an application outside the lane.
//
// Readability can change at any moment (an extension is removed, a browser starts), so the guard looks
// every second. A browser that was running when the guard started is quit at the first look that finds it
// unreadable. One that starts later gets `launchGrace` seconds, the time its extension needs to connect and
// report every window it opens (a session restored, a new profile), before any of its windows counts as
// unread. A browser the guard quit for being unread is given only `relaunchGrace` when it starts again,
// until it has been read: the time the extension of a profile that has it needs to connect when the
// browser starts again, so that another profile of the browser, set up, is read and stays, while the
// profile without the extension is quit as soon as that time is up. One it quit for a window its connected
// extension did not read (a private window) is given the time its extension needs to connect again, but no
// time for windows its extension then leaves unread.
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

    static BrowserLaneGuard& shared();

    // Guards the browsers with these identifiers. Called again with the same set while running, it goes
    // on as it was.
    void start(const std::set<std::string>& browserIDs);
    void stop();
    bool isRunning() const { return timer_.isActive(); }

private:
    using Identity = std::pair<std::int32_t, std::uint64_t>;
    struct Seen {
        double since = 0;  // when the guard first saw it
        double grace = 0;  // how long it may stay unread from then
        bool asked = false;
        // Started again after the guard quit it for a window its connected extension did not read.
        bool noGraceForUnreadWindows = false;
    };
    void check();

    std::set<std::string> browserIDs_;
    enum class QuitFor { unreadable, unreadWindows };
    std::map<std::string, QuitFor> quitUnread_;  // browsers quit for being unread, until one of theirs is read
    bool firstCheck_ = true;
    std::map<Identity, Seen> seen_;
    ScopedTimer timer_;
    Logger log_{"com.morvane.app", "SiteBlock"};
    Lifetime lifetime_;
};

}  // namespace morvane

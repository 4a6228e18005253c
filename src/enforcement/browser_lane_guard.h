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
// every second. A browser that was running when the guard started, or that could be read before, is quit
// at the first look that finds it unreadable; one that appears later gets `launchGrace` seconds for its
// extension to connect. Nothing is judged while the tab reader cannot tell yet which browsers will
// connect. Main thread only.
class BrowserLaneGuard {
public:
    static constexpr double checkInterval = 1.0;
    static constexpr double launchGrace = 5.0;

    static BrowserLaneGuard& shared();

    // Guards the browsers with these identifiers. Called again with the same set while running, it goes
    // on as it was.
    void start(const std::set<std::string>& browserIDs);
    void stop();
    bool isRunning() const { return timer_.isActive(); }

private:
    using Identity = std::pair<std::int32_t, std::uint64_t>;
    struct Seen {
        double since = 0;      // when the guard first saw it
        bool noGrace = false;  // running when the guard started, or readable once already
        bool asked = false;
    };
    void check();

    std::set<std::string> browserIDs_;
    bool firstCheck_ = true;
    std::map<Identity, Seen> seen_;
    ScopedTimer timer_;
    Logger log_{"com.morvane.app", "SiteBlock"};
    Lifetime lifetime_;
};

}  // namespace morvane

#pragma once

#include "model/blocked_site.h"
#include "platform/date.h"
#include "platform/signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace morvane {

class BlocklistStore;

// Minutes of on-screen time per hour for each budgeted site. The hour is a window of 3600 s that opens
// when the site is first seen on screen. The browser engine reports the hosts on screen at every look and
// asks which hosts have used up their minutes; the service tells the engine whether any budget exists, so
// that the engine polls while one does. Main thread.
//
// This is the part the browser engine relies on: counting, exhaustion and the engine's activity flag.
// Keeping the counts across launches, the page's read-outs and the aliases of renamed sites come with
// the budget feature itself.
class TimeBudgetService : public ObservableObject {
public:
    struct State {
        std::optional<Date> windowStart;  // when the current one-hour window opened
        double secondsUsed = 0;
        bool isExhausted = false;
        friend bool operator==(const State&, const State&) = default;
    };
    // A budget that blocks: the budgeted site's domain and the whole minutes until its window closes.
    struct Exhaustion {
        std::string domain;
        std::int64_t minutes = 0;
        friend bool operator==(const Exhaustion&, const Exhaustion&) = default;
    };

    static constexpr double windowLength = 3600;

    static TimeBudgetService& shared();
    TimeBudgetService();
    ~TimeBudgetService() override = default;
    TimeBudgetService(const TimeBudgetService&) = delete;
    TimeBudgetService& operator=(const TimeBudgetService&) = delete;

    // Follows the store's budgeted sites for the life of the service.
    void bind(BlocklistStore& store);

    // One look of the browser engine: the bare lower-case hosts on screen, the seconds since its previous
    // look and the look's time. Closes windows whose hour has passed, then adds the seconds once to each
    // budgeted site that a host belongs to, opening its window at the first sighting.
    virtual void observe(const std::set<std::string>& hosts, double elapsed, Date now);
    // For a host under an exhausted budget: that budget's domain and the minutes until its window closes
    // (rounded up, at least 1; 60 when the window has no start). None otherwise.
    virtual std::optional<Exhaustion> exhausted(const std::string& host, Date now) const;

    // The counts, keyed by the budgeted sites' clean domains.
    Published<std::map<std::string, State>> states{this};

    // How the service reaches the browser engine, which installs this when it is made: called (after the
    // current turn of the main loop) with whether any budget exists. The last answer given before the
    // hook was installed is repeated to it after the current turn.
    void setEngineHook(std::function<void(bool)> setBudgetActive);

private:
    void update(std::vector<BudgetedSite> sites);
    std::optional<std::string> matchBudgetedDomain(const std::string& host) const;
    bool expireWindows(Date now);
    void report(bool active);

    std::vector<BudgetedSite> sites_;
    std::vector<std::string> cleanDomains_;  // of sites_, in the same order, worked out once per list
    Subscription cancellable_;
    std::function<void(bool)> engineHook_;
    std::optional<bool> lastReport_;
    Lifetime lifetime_;
};

}  // namespace morvane

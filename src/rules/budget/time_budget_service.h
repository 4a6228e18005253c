#pragma once

#include "model/blocked_site.h"
#include "platform/date.h"
#include "platform/json.h"
#include "platform/kept_record.h"
#include "platform/signal.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace morvane {

class BlocklistStore;

// Minutes of on-screen time per hour for each budgeted site. The hour is a window of 3600 s that opens when
// the site is first seen on screen. The browser engine reports the hosts on screen at every look and asks
// which hosts have used up their minutes; the service tells the engine whether any budget exists, so that
// the engine polls while one does. The counts are a held promise, kept as one record (strict JSON, dates in
// seconds since 2001) under "vx_budgetStates" and in budget-states.json beside the data and in the real
// home's state folder (platform/kept_record.h), saved whenever the store's list changes, a look closes a
// window or sees a budgeted site, and on resetWindow. A launch joins every place entry by entry, field by
// field: the later window, the larger count, spent over not spent, the fewer minutes; an entry that cannot
// be read counts as spent for an hour from the launch. While its window is open a site keeps its count and
// its minutes, spent or not, whether or not the list still names it (its line edited out, the settings file
// removed); once the window closes the list decides. Main thread.
class TimeBudgetService : public ObservableObject {
public:
    struct State {
        std::optional<Date> windowStart;  // when the current one-hour window opened
        double secondsUsed = 0;
        bool isExhausted = false;
        // The minutes per hour the open window counts against: those listed when it opened, or fewer where the
        // list said fewer meanwhile. None without a window (and in a record of an earlier version).
        std::optional<std::int64_t> minutesPerHour;

        // {"windowStart" and "minutesPerHour" (absent without a window), "secondsUsed", "isExhausted"}; the
        // last two required.
        Json toJson() const;
        static std::optional<State> fromJson(const Json& j);
        friend bool operator==(const State&, const State&) = default;
    };
    // A budget that blocks: the budgeted site's domain and the whole minutes until its window closes.
    struct Exhaustion {
        std::string domain;
        std::int64_t minutes = 0;
        friend bool operator==(const Exhaustion&, const Exhaustion&) = default;
    };

    static constexpr double windowLength = 3600;
    static constexpr const char* statesKey = "vx_budgetStates";
    static constexpr const char* fileName = "budget-states.json";

    static TimeBudgetService& shared();
    // Reads the counts every place of the record keeps, joined.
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
    // Every host a spent budget closes now: the hosts of the exhausted sites' families (each covers its
    // subdomains too), each with the end of its budget's window, when it opens again.
    virtual std::map<std::string, Date> exhaustedHosts(Date now) const;

    // The minutes per hour the site counts against now: its listed ones, or those its open window keeps
    // where they are fewer.
    std::int64_t minutesInForce(const BudgetedSite& site) const;
    // The minutes in force less the site's whole seconds used, never negative nor above the hour, and none
    // while its budget is spent (raising the minutes does not lift the block).
    std::int64_t remainingSeconds(const BudgetedSite& site) const;
    // The whole seconds until the site's window closes by the run loop's clock (0 once its hour has passed
    // and no look has closed it yet); none without an open window.
    std::optional<std::int64_t> windowSecondsLeft(const BudgetedSite& site) const;
    // Gives a typed domain (cleaned like a site rule) a fresh count, and saves.
    void resetWindow(const std::string& domain);

    // The counts, keyed by the budgeted sites' clean domains.
    Published<std::map<std::string, State>> states{this};

    // How the service reaches the browser engine, which installs this when it is made: called (after the
    // current turn of the main loop) with whether any budget exists. The last answer given before the
    // hook was installed is repeated to it after the current turn.
    void setEngineHook(std::function<void(bool)> setBudgetActive);

private:
    struct DomainHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    void update(std::vector<BudgetedSite> sites);
    // sites_ from the store's list and the open windows it no longer names (each with the minutes its window
    // keeps); the minutes of the listed sites' open windows held to the fewer; drops the other counts, saves,
    // and tells the engine after the turn.
    void rebuild();
    // The index in sites_ of the first site whose family holds the host or a domain it lies under.
    std::optional<std::size_t> matchBudgetedSite(std::string_view host) const;
    bool expireWindows(std::map<std::string, State>& states, Date now) const;
    void saveStates();
    void report(bool active);

    std::vector<BudgetedSite> listed_;  // the store's list
    // The store's list, then a site for each open window the list no longer names, held until its hour is over.
    std::vector<BudgetedSite> sites_;
    std::vector<std::string> cleanDomains_;  // of sites_, in the same order, worked out once per list
    // Every host of every site's family → the first site (in list order) it belongs to.
    std::unordered_map<std::string, std::size_t, DomainHash, std::equal_to<>> familyIndex_;
    Subscription cancellable_;
    std::function<void(bool)> engineHook_;
    std::optional<bool> lastReport_;
    KeptRecord record_{statesKey, fileName};
    Lifetime lifetime_;
};

}  // namespace morvane

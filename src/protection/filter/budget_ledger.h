#pragma once

// Byte-slot ledgers: a network filter sees bytes, not screen time. A slot of 10 seconds in which at least
// 24,000 bytes flow for a domain counts as 10 seconds of active use. `BudgetLedger` adds such slots per budgeted
// domain in an hour-long window; `ScrollWatch` remembers per watched domain the last busy moment.
// Both are plain values: a caller that shares one between threads serialises every use.

#include "platform/date.h"
#include "platform/json.h"
#include "protection/filter/filter_rules.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace morvane {

class BudgetLedger {
public:
    static constexpr double window = 3600;          // seconds, from the window's first counted slot
    static constexpr double slot = 10;              // seconds per slot, and the seconds a counted slot adds
    static constexpr std::int64_t slotThreshold = 24000;  // bytes that make a slot count

    struct State {
        std::optional<Date> windowStart;
        double secondsUsed = 0;
        std::optional<Date> slotStart;
        std::int64_t slotBytes = 0;
        bool slotCounted = false;

        bool operator==(const State&) const = default;
        Json toJson() const;
        static std::optional<State> fromJson(const Json& j);
    };

    BudgetLedger() = default;
    explicit BudgetLedger(std::map<std::string, State> initial) : states(std::move(initial)) {}

    std::map<std::string, State> states;

    // Adds the bytes of a flow to the domain's account (expiring lapsed windows first).
    void record(const std::string& domain, std::int64_t bytes, Date now);
    // Resets every account whose window has run out.
    void expire(Date now);
    double secondsUsed(const std::string& domain) const;
    bool isSpent(const FilterRules::Budget& budget) const;
    // The end of the domain's current window, when it has one.
    std::optional<Date> reopens(const std::string& domain) const;
    void keep(const std::set<std::string>& domains);

    bool operator==(const BudgetLedger&) const = default;
    Json toJson() const;
    static std::optional<BudgetLedger> fromJson(const Json& j);
};

class ScrollWatch {
public:
    ScrollWatch() = default;

    void record(const std::string& domain, std::int64_t bytes, Date now);
    // For each domain that has reached the threshold in a slot, the last moment it did.
    std::map<std::string, Date> lastActive() const;
    void keep(const std::set<std::string>& domains);

    bool operator==(const ScrollWatch&) const = default;

private:
    struct State {
        Date slotStart;
        std::int64_t slotBytes = 0;
        std::optional<Date> activeAt;
        bool operator==(const State&) const = default;
    };
    std::map<std::string, State> states_;
};

}  // namespace morvane

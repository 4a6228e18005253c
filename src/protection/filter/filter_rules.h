#pragma once

// The rule set the content filter evaluates: which domains are closed until when, and why. It travels as JSON
// from the application to the filter process; decoding is strict (a missing required key or a value of the
// wrong type anywhere fails the whole rule set). Moments are read within the calendar's reach and a budget
// within the hour's 3600 seconds, any number beyond as the nearest end.

#include "platform/date.h"
#include "platform/json.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace morvane {

// The kind of rule behind a block.
enum class FilterReason { focus, budget, adult, creator, scroll };

template <>
struct EnumCases<FilterReason> {
    static constexpr std::array cases{
        std::pair{FilterReason::focus, std::string_view("focus")},
        std::pair{FilterReason::budget, std::string_view("budget")},
        std::pair{FilterReason::adult, std::string_view("adult")},
        std::pair{FilterReason::creator, std::string_view("creator")},
        std::pair{FilterReason::scroll, std::string_view("scroll")},
    };
};

struct FilterRules {
    // Domains closed until an instant (each also closes its alias family). Used by focus and creator rules.
    struct Focus {
        std::vector<std::string> domains;
        Date until;

        bool operator==(const Focus&) const = default;
        Json toJson() const;
        static std::optional<Focus> fromJson(const Json& j);
    };

    // A domain with an hourly allowance of active use, in seconds.
    struct Budget {
        std::string domain;
        double secondsPerHour = 0;

        bool operator==(const Budget&) const = default;
        Json toJson() const;
        static std::optional<Budget> fromJson(const Json& j);
    };

    // The scroll guard: domains whose use it counts, and domains it closed until an instant.
    struct Scroll {
        struct Closed {
            std::string domain;
            Date until;

            bool operator==(const Closed&) const = default;
            Json toJson() const;
            static std::optional<Closed> fromJson(const Json& j);
        };

        std::vector<std::string> watched;
        std::vector<Closed> closed;

        bool operator==(const Scroll&) const = default;
        Json toJson() const;
        static std::optional<Scroll> fromJson(const Json& j);
    };

    std::optional<Focus> focus;
    std::optional<Focus> creator;
    std::optional<Date> adultUntil;          // adult-content protection runs while this lies in the future
    std::vector<std::string> adultExtra;     // adult domains beyond the catalogue
    std::vector<Budget> budgets;
    std::optional<Scroll> scroll;

    // The empty rule set, one shared instance.
    static const FilterRules& none();

    // True when at least one rule can affect traffic at `now`. Extra adult domains alone never do; budgets
    // always do.
    bool isActive(Date now) const;
    // The earliest instant after `now` at which a time-bound rule lapses (distant-future ends excepted).
    std::optional<Date> nextDeadline(Date now) const;

    bool operator==(const FilterRules&) const = default;
    Json toJson() const;
    static std::optional<FilterRules> fromJson(const Json& j);
};

}  // namespace morvane

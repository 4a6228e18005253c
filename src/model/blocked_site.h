#pragma once

#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The one rule that turns what a user typed into a bare domain: trimmed of white space and line breaks,
// lower-cased, a leading "https://" or "http://" and then a leading "www." removed, then cut at "/", "?",
// "#" and ":" in turn, each cut keeping the first non-empty run before the separator (a text of nothing
// but separators stays as it is). The prefixes go only at the start: "awww.com" stays "awww.com".
// No host-name check is made; the result may be empty.
std::string cleanSiteDomain(std::string_view typed);

// A website rule, the domain as the user typed it. JSON: {"id", "domain", "isBlocked"}, every key
// required.
struct BlockedSite {
    Uuid id = Uuid::random();
    std::string domain;
    bool isBlocked = true;

    // The bare domain the stores and pages compare and show, worked out on every read.
    std::string cleanDomain() const { return cleanSiteDomain(domain); }

    Json toJson() const;
    static std::optional<BlockedSite> fromJson(const Json& j);

    bool operator==(const BlockedSite&) const = default;
};

// A website with a time allowance per hour. JSON: {"id", "domain", "minutesPerHour"}, every key required;
// the minutes are read within the 1 to 60 the Budget page offers (any number beyond is the nearest end).
// It has no equality of its own; compare by id.
struct BudgetedSite {
    static constexpr std::int64_t fewestMinutes = 1, mostMinutes = 60;

    Uuid id = Uuid::random();
    std::string domain;
    std::int64_t minutesPerHour = 5;

    std::string cleanDomain() const { return cleanSiteDomain(domain); }

    Json toJson() const;
    static std::optional<BudgetedSite> fromJson(const Json& j);
};

}  // namespace morvane

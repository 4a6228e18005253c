#pragma once

// What the application hands the content filter: the payload "blocked-domains" in the application group's
// preferences suite, and the rule set the filter program makes of it.
//
// The payload is the JSON text of {"blockedDomains": [...], "sessionType": "...", "updatedAt": seconds since
// 2001, "catalogFileName": "...", "unlockDate": seconds since 2001, "noticeKey": "..."}; the first three members
// are required, the others optional. "unlockDate" comes with a commitment: until then the filter keeps its own
// record of it (see CommitmentVault), and marks the personal domains it holds in its notice with "noticeKey"
// (see NoticeMarks); a key that is not one is left out. It comes from a file the user can write, so everything in it is checked: domains are
// reduced by the filter's domain rule (those that hold no acceptable host name are dropped) and the catalogue
// name must be a plain file name.

#include "platform/date.h"
#include "protection/filter/filter_rules.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

struct FilterPayload {
    static constexpr std::string_view defaultAppGroup = "group.com.morvane.shared";
    static constexpr std::string_view appGroupKey = "vx_networkExtensionAppGroup";
    static constexpr std::string_view payloadKey = "blocked-domains";
    static constexpr std::string_view idle = "idle";
    static constexpr std::string_view adultSession = "vesk-porn";

    std::vector<std::string> blockedDomains;
    std::string sessionType = std::string(idle);
    Date updatedAt;
    std::optional<std::string> catalogFileName;
    std::optional<Date> unlockDate;
    std::optional<std::string> noticeKey;

    bool operator==(const FilterPayload&) const = default;

    // Nothing when the text is not a payload.
    static std::optional<FilterPayload> decode(std::string_view json);

    // The rules the payload stands for: "vesk-porn" closes the catalogue and the domains to adult content,
    // "idle" closes nothing, any other type closes the domains (with their alias families) as a focus rule.
    // Neither rule ends by itself: the application writes "idle" when it is over.
    FilterRules rules() const;
    // Whether `other` stands for the same rules, without building them.
    bool hasRulesOf(const FilterPayload& other) const;
    // The catalogue the rules use, when there is one.
    std::optional<std::string> catalogue() const;

    // A group identifier or file name that can stand as one folder entry: not empty, not "." or "..", no "/"
    // and no NUL.
    static bool isPlainName(std::string_view name);
};

}  // namespace morvane

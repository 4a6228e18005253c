#pragma once

#include "platform/date.h"
#include "platform/json.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The adult-content commitment record and the user's personal domains, stored as JSON under
// "vx_veskPorn_configuration_v1". The three dates may be missing or null; "commitmentDays" and
// "customDomains" are required, and a value of the wrong type fails the whole record.
struct VeskPornConfiguration {
    std::optional<Date> activatedAt;
    std::optional<Date> unlockDate;
    std::int64_t commitmentDays = 30;
    std::vector<std::string> customDomains;
    std::optional<Date> lastObservedDate;

    // A commitment is configured while both its activation and its unlock date are held, whatever the
    // clock says.
    bool protectionIsConfigured() const { return activatedAt.has_value() && unlockDate.has_value(); }

    Json toJson() const;
    static std::optional<VeskPornConfiguration> fromJson(const Json& j);

    bool operator==(const VeskPornConfiguration&) const = default;
};

}  // namespace morvane

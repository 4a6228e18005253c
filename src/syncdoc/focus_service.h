#pragma once

// The fixed catalogue of well-known distracting services. A blocklist names a service by its short id
// instead of listing its domains; the values themselves are never stored or sent.

#include <string>
#include <vector>

namespace morvane {

struct FocusService {
    std::string id;    // short lower-case key stored in blocklists
    std::string name;  // display name
    std::vector<std::string> domains;
    std::vector<std::string> iPhoneApps;  // bundle identifiers of the phone apps
    std::vector<std::string> macApps;     // bundle identifiers of the Mac apps

    FocusService(std::string id, std::string name, std::vector<std::string> domains,
                 std::vector<std::string> iPhoneApps, std::vector<std::string> macApps);

    // The six services, in catalogue order; built once.
    static const std::vector<FocusService>& all();
    // For each id in order, its catalogue entry; unknown ids give nothing, a repeated id its entry again.
    static std::vector<FocusService> named(const std::vector<std::string>& ids);

    bool operator==(const FocusService& other) const;
};

}  // namespace morvane

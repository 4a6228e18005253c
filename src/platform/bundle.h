#pragma once

#include <map>
#include <optional>
#include <string>

namespace morvane {

// What the application knows about itself: identifier, version and the Info keys (VXSyncServer,
// VXGoogleClientID, VXCloudContainer). Read from "app.json" in the resources; a key absent there is absent.
class Bundle {
public:
    static Bundle& main();

    Bundle();  // loads app.json from the resources folder
    Bundle(std::optional<std::string> identifier, std::string version, std::string build,
           std::map<std::string, std::string> info);

    const std::optional<std::string>& identifier() const { return identifier_; }
    const std::string& version() const { return version_; }
    const std::string& build() const { return build_; }
    // An Info key's text, nothing when absent or empty.
    std::optional<std::string> info(const std::string& key) const;

private:
    std::optional<std::string> identifier_;
    std::string version_;
    std::string build_;
    std::map<std::string, std::string> info_;
};

}  // namespace morvane

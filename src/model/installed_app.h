#pragma once

#include "model/app_icon.h"

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// An application installed on this computer, as the installed-app catalogue lists it for the pickers.
// Its identity is the bundle identifier (on Linux the desktop-file id).
struct InstalledApp {
    std::string name;
    std::string bundleID;
    std::filesystem::path url;  // the standardised location of the application

    const std::string& id() const { return bundleID; }
    // The workspace's icon for the file at `url`, fetched on every read.
    std::optional<AppIcon> icon() const { return AppIconLookup::shared().iconForFile(url); }

    bool operator==(const InstalledApp&) const = default;
};

}  // namespace morvane

#pragma once

#include "model/app_icon.h"
#include "platform/json.h"

#include <optional>
#include <string>

namespace morvane {

// An application rule: the app with this bundle identifier is quit (Soft Block list, a mission's list)
// or kept open (a focus preset's list). Built with designated initializers:
//     BlockedApp{.name = "Mail", .bundleID = "org.gnome.Evolution"}
// JSON: {"id", "name", "bundleID", "isBlocked"}, every key required; the icon bytes are never written.
struct BlockedApp {
    Uuid id = Uuid::random();
    std::string name;
    std::string bundleID;
    bool isBlocked = true;
    std::optional<Bytes> iconData;  // held in memory only

    // The image from iconData when it is one, else the workspace's icon of the installed application
    // with this bundle identifier, else nothing. Worked out on every read.
    std::optional<AppIcon> icon() const;

    Json toJson() const;
    static std::optional<BlockedApp> fromJson(const Json& j);

    bool operator==(const BlockedApp&) const = default;
};

}  // namespace morvane

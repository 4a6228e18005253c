/*
 * Converts an application rule to and from JSON and finds its icon, trying the bytes in memory
 * before the workspace.
 */
#include "model/blocked_app.h"

namespace morvane {

std::optional<AppIcon> BlockedApp::icon() const {
    // Bytes that are not a known image do not end the search; the workspace is asked instead.
    if (iconData && isReadableImage(*iconData)) return AppIcon{.data = *iconData, .file = {}};
    auto& workspace = AppIconLookup::shared();
    auto location = workspace.urlForApplication(bundleID);
    if (!location) return std::nullopt;
    return workspace.iconForFile(*location);
}

Json BlockedApp::toJson() const {
    return JsonWriter()("id", id)("name", name)("bundleID", bundleID)("isBlocked", isBlocked).done();
}

std::optional<BlockedApp> BlockedApp::fromJson(const Json& j) {
    BlockedApp app;
    JsonReader r(j, DecodeRule::strict);
    r("id", app.id)("name", app.name)("bundleID", app.bundleID)("isBlocked", app.isBlocked);
    // A failed read discards the whole rule, including fields already filled.
    if (!r.ok()) return std::nullopt;
    return app;
}

}  // namespace morvane

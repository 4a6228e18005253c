#pragma once

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "platform/json.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// How a preset's icon name is drawn: as text (typically one emoji) or as the system symbol of that name.
struct FocusPresetIcon {
    enum class Kind { text, symbol };
    Kind kind = Kind::symbol;
    std::string name;
    bool operator==(const FocusPresetIcon&) const = default;
};

// A focus preset, shown as a lane: the applications and websites that stay usable while a focus phase
// runs in Vesk mode. JSON (tolerant): every key equals the field name; only "name" is required, a missing
// or null "id" becomes a new random one, the other keys keep their defaults. A value of another type fails
// the preset. The app and site lists are read element by element: an element that fails its own decoding
// is left out, so that one damaged entry does not cost the user the whole lane.
struct FocusPreset {
    static constexpr std::int64_t kDefaultColorHex = 0x8C5CFF;
    static constexpr std::int64_t kWhiteColorHex = 0xFFFFFF;  // the largest colour: read within 0 to this

    Uuid id = Uuid::random();
    std::string name;
    std::string note;
    std::vector<BlockedApp> allowedApps;
    std::vector<BlockedSite> allowedSites;
    std::int64_t colorHex = kDefaultColorHex;  // 0xRRGGBB, read within 0 to 0xFFFFFF
    std::string iconName = "scope";

    // The bundle identifiers of the allowed apps, in order (switched-off entries and duplicates included).
    std::vector<std::string> allowedBundleIDs() const;
    // The clean domains of the allowed sites, in order, leaving out the empty ones.
    std::vector<std::string> allowedDomains() const;

    // How `iconName` is shown: an empty name as the "scope" symbol; a name of fewer than three characters
    // without "." as text; any other name as a symbol.
    static FocusPresetIcon iconFor(const std::string& iconName);
    FocusPresetIcon icon() const { return iconFor(iconName); }

    // The three seeded lanes, made anew (with new ids) on each call.
    static std::vector<FocusPreset> defaults();

    Json toJson() const;
    static std::optional<FocusPreset> fromJson(const Json& j);
    // The same, adding to `dropped` the number of app and site elements left out (only when the preset
    // decodes), so that a store can tell that the stored value was not read whole.
    static std::optional<FocusPreset> fromJson(const Json& j, std::size_t& dropped);
};

// The lane of the running session: a copy of what the chosen preset allowed at that moment. JSON (strict):
// every key equals the field name and is required.
struct FocusTaskContext {
    Uuid presetID;
    std::string presetName;
    std::string taskName;
    std::vector<std::string> allowedBundleIDs;
    std::vector<std::string> allowedDomains;
    std::int64_t colorHex = 0;  // read within 0 to 0xFFFFFF

    Json toJson() const;
    static std::optional<FocusTaskContext> fromJson(const Json& j);

    // Two records of a promise's lane joined: one that lets nothing through that either keeps out. A lane
    // over none; of two lanes, what both allow (with the first's name and colour).
    static std::optional<FocusTaskContext> joined(const std::optional<FocusTaskContext>& a, const std::optional<FocusTaskContext>& b);
    // The lane allowing nothing a Soft Block list names: no listed program, and no site whose domain meets a
    // listed one (the same domain, one under it, or one it lies under).
    void allowNothingListed(const std::vector<BlockedApp>& apps, const std::vector<BlockedSite>& sites);

    bool operator==(const FocusTaskContext&) const = default;
};

}  // namespace morvane

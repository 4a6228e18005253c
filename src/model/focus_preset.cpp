/*
 * Describes focus lanes: the preset a user keeps, and the copy of it that a running session holds.
 * A preset hands out plain bundle identifiers and clean domains, the form in which
 * FocusTaskContext stores them. Two lanes are joined by keeping what they share, and a lane is
 * checked against the Soft Block lists by erasing entries, never by adding any. Presets decode
 * tolerantly and the session copy strictly, and both hold the colour to the same range.
 */
#include "model/focus_preset.h"

#include "model/text.h"

#include <algorithm>

namespace morvane {

std::vector<std::string> FocusPreset::allowedBundleIDs() const {
    std::vector<std::string> out;
    out.reserve(allowedApps.size());
    for (auto& app : allowedApps) out.push_back(app.bundleID);
    return out;
}

// The isBlocked flag is not consulted, and duplicates stay in the result.
std::vector<std::string> FocusPreset::allowedDomains() const {
    std::vector<std::string> out;
    for (auto& site : allowedSites)
        if (auto domain = site.cleanDomain(); !domain.empty()) out.push_back(std::move(domain));
    return out;
}

FocusPresetIcon FocusPreset::iconFor(const std::string& iconName) {
    if (iconName.empty()) return {FocusPresetIcon::Kind::symbol, "scope"};
    // "ab" is drawn as text; "a." is as short, but its dot makes it a symbol name, and "bolt" is a
    // symbol because it has four characters.
    if (characterCount(iconName) < 3 && iconName.find('.') == std::string::npos)
        return {FocusPresetIcon::Kind::text, iconName};
    return {FocusPresetIcon::Kind::symbol, iconName};
}

std::vector<FocusPreset> FocusPreset::defaults() {
    // Wraps each domain in its own BlockedSite with a fresh id. The seeded lanes name websites
    // only; their app lists start empty.
    auto sites = [](std::initializer_list<const char*> domains) {
        std::vector<BlockedSite> out;
        for (auto* d : domains) out.push_back(BlockedSite{.domain = d});
        return out;
    };
    std::vector<FocusPreset> presets;
    presets.push_back(FocusPreset{.name = "Deep Work",
                                  .note = "Only your core tools.",
                                  .allowedSites = sites({"chatgpt.com", "openai.com", "github.com"}),
                                  .colorHex = 0x8C5CFF,
                                  .iconName = "brain.head.profile"});
    presets.push_back(FocusPreset{.name = "Editing",
                                  .note = "Video/editing flow.",
                                  .allowedSites = sites({"capcut.com", "adobe.com"}),
                                  .colorHex = 0xA855F7,
                                  .iconName = "video.fill"});
    presets.push_back(FocusPreset{.name = "Writing",
                                  .note = "Quiet writing session.",
                                  .allowedSites = sites({"docs.google.com", "notion.so"}),
                                  .colorHex = 0x7C3AED,
                                  .iconName = "pencil.and.outline"});
    return presets;
}

Json FocusPreset::toJson() const {
    return JsonWriter()("id", id)("name", name)("note", note)("allowedApps", allowedApps)(
               "allowedSites", allowedSites)("colorHex", colorHex)("iconName", iconName)
        .done();
}

std::optional<FocusPreset> FocusPreset::fromJson(const Json& j) {
    std::size_t dropped = 0;
    return fromJson(j, dropped);
}

std::optional<FocusPreset> FocusPreset::fromJson(const Json& j, std::size_t& dropped) {
    FocusPreset p;
    // Elements left out are counted here first and reach `dropped` only after the preset has
    // decoded, so a preset that fails as a whole adds nothing to the caller's count.
    std::size_t left = 0;
    JsonReader r(j, DecodeRule::tolerant);
    r("id", p.id).required("name", p.name);
    r("note", p.note).each("allowedApps", p.allowedApps, left).each("allowedSites", p.allowedSites, left);
    r.within("colorHex", p.colorHex, 0, kWhiteColorHex)("iconName", p.iconName);
    if (!r.ok()) return std::nullopt;
    dropped += left;
    return p;
}

Json FocusTaskContext::toJson() const {
    return JsonWriter()("presetID", presetID)("presetName", presetName)("taskName", taskName)(
               "allowedBundleIDs", allowedBundleIDs)("allowedDomains", allowedDomains)("colorHex", colorHex)
        .done();
}

std::optional<FocusTaskContext> FocusTaskContext::fromJson(const Json& j) {
    FocusTaskContext c;
    JsonReader r(j, DecodeRule::strict);
    r("presetID", c.presetID)("presetName", c.presetName)("taskName", c.taskName)(
        "allowedBundleIDs", c.allowedBundleIDs)("allowedDomains", c.allowedDomains);
    r.within("colorHex", c.colorHex, 0, FocusPreset::kWhiteColorHex);
    if (!r.ok()) return std::nullopt;
    return c;
}

std::optional<FocusTaskContext> FocusTaskContext::joined(const std::optional<FocusTaskContext>& a,
                                                         const std::optional<FocusTaskContext>& b) {
    // With one lane missing the other is returned, and with both missing the result is empty.
    // Equal lanes come back as they are, without the pass below.
    if (!a || !b || *a == *b) return a ? a : b;
    // Keeps the order of `x` and each item once, comparing strings exactly: a, b, a against a, c
    // gives a single a.
    auto common = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
        std::vector<std::string> kept;
        for (const auto& item : x)
            if (std::ranges::find(y, item) != y.end() && std::ranges::find(kept, item) == kept.end()) kept.push_back(item);
        return kept;
    };
    FocusTaskContext out = *a;
    out.allowedBundleIDs = common(a->allowedBundleIDs, b->allowedBundleIDs);
    out.allowedDomains = common(a->allowedDomains, b->allowedDomains);
    return out;
}

void FocusTaskContext::allowNothingListed(const std::vector<BlockedApp>& apps, const std::vector<BlockedSite>& sites) {
    // Whether blocking a site with this domain keeps out a host an allowed domain lets through.
    auto meets = [](const std::string& allowed, const std::string& blocked) {
        // The character before the suffix must be a dot. For "docs.google.com" under "google.com"
        // that is index 15 - 10 - 1 = 4, a dot, so it matches; "notgoogle.com" has a "t" at index
        // 2 and does not. The size test keeps the unsigned subtraction from wrapping when both are
        // equally long; equal names are handled by the caller.
        auto under = [](const std::string& host, const std::string& domain) {
            return host.size() > domain.size() && host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.';
        };
        // An empty blocked domain meets nothing; without this test it would equal an empty allowed
        // one. Both directions count: blocking "google.com" removes an allowed "docs.google.com",
        // and blocking "docs.google.com" removes an allowed "google.com".
        return !blocked.empty() && (allowed == blocked || under(allowed, blocked) || under(blocked, allowed));
    };
    std::erase_if(allowedBundleIDs, [&](const std::string& id) {
        return std::ranges::any_of(apps, [&](const BlockedApp& app) { return app.bundleID == id; });
    });
    std::erase_if(allowedDomains, [&](const std::string& domain) {
        // Cleaned for the comparison only; a domain that survives keeps its stored text. Listed
        // sites count whatever their isBlocked says.
        const std::string allowed = cleanSiteDomain(domain);
        return std::ranges::any_of(sites, [&](const BlockedSite& site) { return meets(allowed, site.cleanDomain()); });
    });
}

}  // namespace morvane

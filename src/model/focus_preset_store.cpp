/*
 * Keeps the list of focus presets and the lane of the running session, each written to its own
 * preferences key when it changes. The constructor loads both, writes them back itself and only
 * then attaches the change handlers; from then on an assignment or mutate is enough to store a
 * change. Edits find their target by id in the stored list and leave it alone when the id is
 * unknown. The session lane is a snapshot, so editing a preset does not alter a session already
 * begun from it.
 */
#include "model/focus_preset_store.h"

#include "model/stored_value.h"
#include "model/text.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"

#include <algorithm>

namespace morvane {

FocusPresetStore& FocusPresetStore::shared() { return SharedInstances::get<FocusPresetStore>(); }

FocusPresetStore::FocusPresetStore() {
    auto& prefs = Preferences::standard();
    OutOfRangeCount moved;
    auto stored = readStoredList<FocusPreset>(prefs, presetsKey);
    if (stored.present && !stored.complete) keepUnreadableCopy(prefs, presetsKey);
    if (moved.count() > 0) keepOutOfRangeValue(prefs, presetsKey, "a colour beyond 0xFFFFFF is taken as the nearest");
    // An empty stored list counts as none: once the last preset has been removed, the next start
    // brings back the seeded lanes.
    presets = stored.items.empty() ? FocusPreset::defaults() : std::move(stored.items);
    // Seeded presets, and stored ones without an id, get a random id when they are made. Writing
    // them now keeps those ids the same on the next start, so a stored lane's presetID can still
    // find its preset.
    savePresets(presets.get());
    loadActiveContext();

    // Attached after loading, so the assignments above run no handler; that is why the loading
    // code saves explicitly.
    presetsSaving_ = presets.onChange([this](const std::vector<FocusPreset>& list) { savePresets(list); });
    contextSaving_ = activeContext.onChange(
        [this](const std::optional<FocusTaskContext>& context) { saveActiveContext(context); });
}

void FocusPresetStore::savePresets(const std::vector<FocusPreset>& list) {
    Preferences::standard().set(presetsKey, dumpJsonBytes(encodeValue(list)));
}

void FocusPresetStore::saveActiveContext(const std::optional<FocusTaskContext>& context) {
    auto& prefs = Preferences::standard();
    // No lane is stored as no key at all, which loadActiveContext takes as the normal empty case
    // and not as damage.
    if (!context) prefs.remove(activeContextKey);
    else prefs.set(activeContextKey, dumpJsonBytes(context->toJson()));
}

void FocusPresetStore::loadActiveContext() {
    auto& prefs = Preferences::standard();
    if (!prefs.contains(activeContextKey)) return;
    std::optional<FocusTaskContext> context;
    OutOfRangeCount moved;
    if (auto data = prefs.data(activeContextKey))
        if (auto json = parseJson(*data)) context = FocusTaskContext::fromJson(*json);
    if (!context) {
        // Left in place, but the next lane would overwrite it: keep a copy first.
        keepUnreadableCopy(prefs, activeContextKey);
        return;
    }
    if (moved.count() > 0) keepOutOfRangeValue(prefs, activeContextKey, "a colour beyond 0xFFFFFF is taken as the nearest");
    activeContext = context;
    // Stores the lane as it was read, with its colour already held in range. Any copy of the old
    // value has to be made before this line.
    saveActiveContext(context);
}

// The index is good only until the list next changes, so callers look it up afresh for each
// operation.
std::optional<std::size_t> FocusPresetStore::indexOf(const Uuid& id) const {
    auto& list = presets.get();
    auto it = std::find_if(list.begin(), list.end(), [&](const FocusPreset& p) { return p.id == id; });
    if (it == list.end()) return std::nullopt;
    return static_cast<std::size_t>(it - list.begin());
}

void FocusPresetStore::beginFocus(const FocusPreset& preset, const std::string& taskName) {
    auto task = trimmingWhitespaceAndNewlines(taskName);
    if (task.empty()) task = preset.name;
    // The identifiers and domains are copied out of the preset here. The presetID stays with them
    // so that removePreset can tell which lane belongs to the preset.
    activeContext = FocusTaskContext{.presetID = preset.id,
                                     .presetName = preset.name,
                                     .taskName = std::move(task),
                                     .allowedBundleIDs = preset.allowedBundleIDs(),
                                     .allowedDomains = preset.allowedDomains(),
                                     .colorHex = preset.colorHex};
}

void FocusPresetStore::clearActiveContext() { activeContext = std::nullopt; }

void FocusPresetStore::addPreset(const std::string& name) {
    auto trimmed = trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty()) return;
    presets.mutate([&](auto& list) {
        list.push_back(FocusPreset{.name = std::move(trimmed),
                                   .note = "Custom focus preset",
                                   .colorHex = FocusPreset::kDefaultColorHex,
                                   .iconName = "scope"});
    });
}

FocusPreset FocusPresetStore::duplicatePreset(const FocusPreset& preset) {
    FocusPreset copy = preset;
    // Only the preset gets a new id; the app and site records inside keep theirs. That causes no
    // mix-up, because removeApp and removeSite look inside a single preset.
    copy.id = Uuid::random();
    auto& list = presets.get();
    auto taken = [&](const std::string& name) {
        return std::any_of(list.begin(), list.end(), [&](const FocusPreset& p) { return p.name == name; });
    };
    std::string base = preset.name + " Copy";
    copy.name = base;
    // Names are compared exactly. Duplicating "Writing" three times gives "Writing Copy", "Writing
    // Copy 2" and "Writing Copy 3"; duplicating "Writing Copy" starts from "Writing Copy Copy".
    for (int n = 2; taken(copy.name); ++n) copy.name = base + " " + std::to_string(n);
    presets.mutate([&](auto& presetList) { presetList.push_back(copy); });
    return copy;
}

void FocusPresetStore::removePreset(const FocusPreset& preset) {
    // Copied first because `preset` may refer to an element of the very list being erased from,
    // and the id is needed again afterwards.
    auto id = preset.id;
    presets.mutate([&](auto& list) { std::erase_if(list, [&](const FocusPreset& p) { return p.id == id; }); });
    // Clearing the lane runs the context handler, which removes the stored key.
    if (activeContext.get() && activeContext.get()->presetID == id) activeContext = std::nullopt;
}

void FocusPresetStore::movePreset(const Uuid& from, const Uuid& to) {
    if (from == to) return;
    auto source = indexOf(from);
    auto destination = indexOf(to);
    if (!source || !destination) return;
    // Both positions were taken before the removal, and the preset is copied out before it is
    // erased.
    FocusPreset moving = presets.get()[*source];
    presets.mutate([&](auto& list) { list.erase(list.begin() + static_cast<std::ptrdiff_t>(*source)); });
    presets.mutate([&](auto& list) {
        // The old position is used as it was. Moving A to C in A, B, C, D erases index 0 and
        // inserts at 2, giving B, C, A, D; moving D to B inserts at 1, giving A, D, B, C. A
        // destination that was last equals the shortened list's size, which inserts at the end.
        auto at = std::min(*destination, list.size());
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(at), std::move(moving));
    });
}

namespace {
// Unlike FocusPreset::allowedDomains, this keeps empty domains, so adding or removing a site that
// cleans to nothing still counts as a change.
std::vector<std::string> siteDomains(const FocusPreset& p) {
    std::vector<std::string> out;
    for (auto& s : p.allowedSites) out.push_back(s.cleanDomain());
    return out;
}

// Order matters in both lists: the same apps in another order count as a change. A site whose text
// differs but cleans to the same domain does not.
bool sameForEditing(const FocusPreset& a, const FocusPreset& b) {
    return a.id == b.id && a.name == b.name && a.note == b.note && a.colorHex == b.colorHex &&
           a.iconName == b.iconName && a.allowedBundleIDs() == b.allowedBundleIDs() && siteDomains(a) == siteDomains(b);
}
}  // namespace

void FocusPresetStore::updatePreset(const FocusPreset& preset) {
    auto index = indexOf(preset.id);
    // Returning here also avoids a publish and a write when an editor hands back an unchanged
    // preset.
    if (!index || sameForEditing(presets.get()[*index], preset)) return;
    presets.mutate([&](auto& list) { list[*index] = preset; });
}

void FocusPresetStore::addApp(const InstalledApp& app, const FocusPreset& preset) {
    auto index = indexOf(preset.id);
    if (!index) return;
    // Duplicates are looked for in the stored preset, not in the one passed in, which may be out
    // of date.
    auto& allowed = presets.get()[*index].allowedApps;
    if (std::any_of(allowed.begin(), allowed.end(), [&](const BlockedApp& a) { return a.bundleID == app.bundleID; }))
        return;
    presets.mutate([&](auto& list) {
        list[*index].allowedApps.push_back(BlockedApp{.name = app.name, .bundleID = app.bundleID});
    });
}

void FocusPresetStore::removeApp(const BlockedApp& app, const FocusPreset& preset) {
    auto index = indexOf(preset.id);
    if (!index) return;
    presets.mutate([&](auto& list) {
        // Matches the record's id, not its bundle identifier: a record with another id removes
        // nothing, even for the same program.
        std::erase_if(list[*index].allowedApps, [&](const BlockedApp& a) { return a.id == app.id; });
    });
}

void FocusPresetStore::addSite(const std::string& domain, const FocusPreset& preset) {
    auto index = indexOf(preset.id);
    if (!index) return;
    BlockedSite site{.domain = domain};
    auto clean = site.cleanDomain();
    if (clean.empty()) return;
    auto& allowed = presets.get()[*index].allowedSites;
    if (std::any_of(allowed.begin(), allowed.end(), [&](const BlockedSite& s) { return s.cleanDomain() == clean; }))
        return;
    presets.mutate([&](auto& list) { list[*index].allowedSites.push_back(std::move(site)); });
}

void FocusPresetStore::removeSite(const BlockedSite& site, const FocusPreset& preset) {
    auto index = indexOf(preset.id);
    if (!index) return;
    presets.mutate([&](auto& list) {
        // Goes by record id as well, so the caller has to pass the stored record or a copy of it,
        // not a new one with the same domain.
        std::erase_if(list[*index].allowedSites, [&](const BlockedSite& s) { return s.id == site.id; });
    });
}

}  // namespace morvane

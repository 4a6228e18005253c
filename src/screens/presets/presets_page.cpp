/*
 * Runs the presets editor without drawing it: the model keeps the selection, the text drafts and a
 * copy of the timer settings, while the store owns the presets. An edit takes a copy of a preset,
 * changes it and hands it back through the store. Name and note collect in drafts first, and these
 * belong to whichever preset `selectedID` resolves to, so they have to be committed before the
 * selection moves. Apart from deletion, the preset edits leave the session lock to the caller,
 * which asks `isLocked` or `canCreate`.
 */
#include "screens/presets/presets_page.h"

#include "model/focus_preset_store.h"
#include "model/site_address.h"
#include "model/text.h"
#include "screens/preset_selection.h"
#include "session/timer_service.h"

namespace morvane {

// The count is part of the type: a 27th name without raising it does not compile, and a removed
// name without lowering it leaves a null pointer at the end, which the icon grid would turn into a
// `std::string`.
const std::array<const char*, 26> presetIconChoices{
    "scope",           "target",       "bolt.fill",        "brain.head.profile",
    "pencil.and.outline", "video.fill", "camera.fill",     "film.fill",
    "music.note",      "paintbrush.fill", "terminal.fill", "chevron.left.forwardslash.chevron.right",
    "hammer.fill",     "doc.text.fill", "book.fill",       "chart.bar.fill",
    "briefcase.fill",  "sparkles",     "flame.fill",       "moon.fill",
    "keyboard.fill",   "display",      "mic.fill",         "headphones",
    "cube.fill",       "wand.and.stars"};

std::string presetRowCaption(const FocusPreset& preset) {
    return std::to_string(preset.allowedApps.size()) + " APPS \u00B7 " + std::to_string(preset.allowedSites.size()) +
           " SITES";
}

std::optional<FocusPreset> FocusPresetsPageModel::selectedPreset(const FocusPresetStore& store) const {
    return presetSelectedOrFirst(store.presets.get(), selectedID);
}

void FocusPresetsPageModel::loadDrafts(const std::optional<FocusPreset>& preset) {
    if (!preset) return;
    draftPresetName = preset->name;
    draftPresetNote = preset->note;
}

// The order matters: the first preset is selected before the drafts are loaded, so the fields
// start with its text. With an empty store nothing is selected and `loadDrafts` leaves the drafts
// as they are.
void FocusPresetsPageModel::appeared(const FocusPresetStore& store, const TimerService& timer) {
    settings = timer.settings;
    if (!selectedID && !store.presets.get().empty()) selectedID = store.presets.get().front().id;
    loadDrafts(selectedPreset(store));
}

void FocusPresetsPageModel::commitPresetText(FocusPresetStore& store) {
    auto preset = selectedPreset(store);
    if (!preset) return;
    std::string name = trimmingWhitespaceAndNewlines(draftPresetName);
    if (name.empty()) name = preset->name;
    std::string note = trimmingWhitespaceAndNewlines(draftPresetNote);
    // The comparison uses the trimmed values, so a stored name "Writing" with a draft of " Writing
    // " and an untouched note costs no store update. An emptied name has already been replaced by
    // the stored one here, so it counts as unchanged.
    if (name == preset->name && note == preset->note) return;
    preset->name = std::move(name);
    preset->note = std::move(note);
    store.updatePreset(*preset);
}

void FocusPresetsPageModel::selectPreset(FocusPresetStore& store, FocusPreset preset) {
    commitPresetText(store);
    selectedID = preset.id;
    draftPresetName = preset.name;
    draftPresetNote = preset.note;
}

void FocusPresetsPageModel::newPreset(FocusPresetStore& store) {
    commitPresetText(store);
    store.addPreset(PresetsPageText::newPresetName);
    // The list is read only after `addPreset`, and its last element is taken to be the new preset,
    // so this depends on the store appending.
    const auto& presets = store.presets.get();
    if (presets.empty()) return;
    selectedID = presets.back().id;
    loadDrafts(presets.back());
}

void FocusPresetsPageModel::duplicatePreset(FocusPresetStore& store, FocusPreset preset) {
    commitPresetText(store);
    // The commit above runs before the store makes the copy. `selectPreset` commits once more,
    // while `selectedID` still names the old preset, and then moves the selection to the copy.
    selectPreset(store, store.duplicatePreset(preset));
}

bool FocusPresetsPageModel::canDelete(const FocusPresetStore& store, const TimerService& timer) const {
    return store.presets.get().size() > 1 && !isLocked(timer);
}

void FocusPresetsPageModel::deleteSelected(FocusPresetStore& store, const TimerService& timer) {
    auto preset = selectedPreset(store);
    if (!preset || !canDelete(store, timer)) return;
    store.removePreset(*preset);
    const auto& presets = store.presets.get();
    // The old id no longer names a preset, so it is cleared even if nothing is left to select. No
    // commit happens here, because the drafts belong to the preset just removed.
    selectedID.reset();
    if (presets.empty()) return;
    selectedID = presets.front().id;
    loadDrafts(presets.front());
}

bool FocusPresetsPageModel::isLocked(const TimerService& timer) { return timer.isSessionActive; }

bool FocusPresetsPageModel::canCreate(const TimerService& timer) const { return !isLocked(timer) && veskModeInEffect(); }

// Not while a held session keeps its mode either (it may wait at the gate or between two phases).
bool FocusPresetsPageModel::canSwitchToVeskMode(const TimerService& timer) const {
    return !isLocked(timer) && timer.allows(TimerService::Change::chooseProtection);
}

void FocusPresetsPageModel::switchToVeskMode(TimerService& timer) {
    if (!canSwitchToVeskMode(timer)) return;
    settings.isSoftBlocklistEnabled = false;
    settings.isVeskModeEnabled = true;
    timer.settings = settings;
    // Read back so that the page keeps, and saves, what the timer holds after the assignment.
    settings = timer.settings;
    settings.save();
}

bool FocusPresetsPageModel::canAddSite() const { return !trimmingWhitespaceAndNewlines(newSite).empty(); }

void FocusPresetsPageModel::siteTextChanged(std::string text) {
    newSite = std::move(text);
    siteError.reset();
}

void FocusPresetsPageModel::addSite(FocusPresetStore& store, FocusPreset preset) {
    std::string typed = trimmingWhitespaceAndNewlines(newSite);
    if (typed.empty()) return;
    if (auto error = siteEntryError(typed)) {
        siteError = std::move(error);
        return;
    }
    store.addSite(typed, preset);
    newSite.clear();
    siteError.reset();
}

std::vector<std::string> FocusPresetsPageModel::appPickerAllowedBundleIDs(const FocusPresetStore& store) const {
    auto preset = selectedPreset(store);
    return preset ? preset->allowedBundleIDs() : std::vector<std::string>{};
}

void FocusPresetsPageModel::addApp(FocusPresetStore& store, const InstalledApp& app) const {
    if (auto preset = selectedPreset(store)) store.addApp(app, *preset);
}

void FocusPresetsPageModel::pickIcon(FocusPresetStore& store, const std::string& icon) const {
    auto preset = selectedPreset(store);
    if (!preset) return;
    preset->iconName = icon;
    store.updatePreset(*preset);
}

std::string FocusPresetsPageModel::dragStarted(const FocusPreset& preset) {
    draggedPresetID = preset.id;
    return preset.id.toString();
}

bool FocusPresetsPageModel::acceptsDrop(const std::string& payload) const {
    return draggedPresetID && payload == draggedPresetID->toString();
}

void FocusPresetsPageModel::dragEntered(FocusPresetStore& store, FocusPreset destination,
                                        const std::string& payload) {
    if (!acceptsDrop(payload)) return;
    store.movePreset(*draggedPresetID, destination.id);
}

}  // namespace morvane

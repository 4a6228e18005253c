#pragma once

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "model/focus_preset.h"
#include "model/installed_app.h"
#include "platform/signal.h"

#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The user's focus presets (lanes) and the active focus context (the lane of the running session), kept
// as JSON in the standard preferences. Writing `presets` publishes and then stores the list; writing
// `activeContext` publishes and then stores or removes it. A preset passed to an operation only names its
// target by id: the store works on its own copy, and an edit aimed at a preset that is not stored changes
// nothing. Main thread only.
//
// Stored presets are read element by element: a preset that does not decode is dropped and the others are
// kept, and so is an app or site inside a preset; when anything was dropped the stored value is first
// copied aside under its key with "_unreadable" appended.
class FocusPresetStore final : public ObservableObject {
public:
    static constexpr const char* presetsKey = "vx_focus_presets_v2";
    static constexpr const char* activeContextKey = "vx_focus_active_context_v2";

    static FocusPresetStore& shared();
    // Loads the presets (the seeded defaults when none are stored) and writes them back; restores the
    // active context when it decodes.
    FocusPresetStore();

    Published<std::vector<FocusPreset>> presets{this};
    Published<std::optional<FocusTaskContext>> activeContext{this};
    bool hasActiveFocusContext() const { return activeContext.get().has_value(); }

    // Makes the lane of the running session from the preset as passed; a blank task name becomes the
    // preset's name.
    void beginFocus(const FocusPreset& preset, const std::string& taskName);
    void clearActiveContext();

    // Appends a custom preset with the trimmed name; nothing when the name is blank.
    void addPreset(const std::string& name);
    // Appends a copy with a new id named "<name> Copy" (or "<name> Copy 2", 3 ... when taken) and returns it.
    FocusPreset duplicatePreset(const FocusPreset& preset);
    // Removes the preset, and the active context when it was made from it.
    void removePreset(const FocusPreset& preset);
    // Moves the preset with id `from` to the position the preset with id `to` holds.
    void movePreset(const Uuid& from, const Uuid& to);
    // Replaces the stored preset with the same id, unless nothing that matters changed (the apps'
    // bundle identifiers and the sites' clean domains are compared, not their records).
    void updatePreset(const FocusPreset& preset);

    void addApp(const InstalledApp& app, const FocusPreset& preset);
    void removeApp(const BlockedApp& app, const FocusPreset& preset);
    // Appends the site as typed unless its clean domain is empty or already allowed.
    void addSite(const std::string& domain, const FocusPreset& preset);
    void removeSite(const BlockedSite& site, const FocusPreset& preset);

private:
    void savePresets(const std::vector<FocusPreset>& list);
    void saveActiveContext(const std::optional<FocusTaskContext>& context);
    void loadActiveContext();
    std::optional<std::size_t> indexOf(const Uuid& id) const;

    Subscription presetsSaving_, contextSaving_;
};

}  // namespace morvane

#pragma once

// The presets editor (FocusPresetsView with its detail pane): the selection, the text drafts of the
// selected preset and when they are written, creating, duplicating, deleting and reordering presets, the
// allowed-site entry, the two sheets' hand-backs, the session lock and the Soft Block notice.
//
// Drafts are the only copy of an edit until they are committed, which happens on each of five triggers:
// Return in a field, selecting another preset, "New preset", "Duplicate" and leaving the page. Nothing typed
// is lost on the way.

#include "model/focus_preset.h"
#include "model/installed_app.h"
#include "model/pomodoro_settings.h"
#include "platform/uuid.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

class FocusPresetStore;
class TimerService;

namespace PresetsPageText {
inline constexpr const char* title = "Focus Presets";
inline constexpr const char* subtitle = "What stays open in Vesk mode, lane by lane";
inline constexpr const char* newPreset = "New preset";
inline constexpr const char* newPresetName = "New Focus";
inline constexpr const char* duplicate = "Duplicate";
inline constexpr const char* noSelectionTitle = "No preset selected";
inline constexpr const char* noSelectionSubtitle = "Create a preset to define your allowed tools";
inline constexpr const char* namePlaceholder = "Preset name";
inline constexpr const char* notePlaceholder = "Short description";
inline constexpr const char* explanation = "Everything outside this preset is closed during focus.";
inline constexpr const char* iconSection = "Icon";
inline constexpr const char* iconCaption = "Shown on the focus gate, the preset list and the HUD.";
inline constexpr const char* changeIcon = "Change icon";
inline constexpr const char* appsSection = "Allowed apps";
inline constexpr const char* appsCaption = "Every other regular app is closed.";
inline constexpr const char* allowApp = "Allow app";
inline constexpr const char* noApps = "No app allowed yet: only protected system apps stay open.";
inline constexpr const char* sitesSection = "Allowed sites";
inline constexpr const char* sitesCaption = "Open inside allowed browsers; every other site hits the wall.";
inline constexpr const char* sitePlaceholder = "github.com";
// What screen readers call the site field (its placeholder is only an example) and the list of presets.
inline constexpr const char* siteFieldName = "Site to allow";
inline constexpr const char* listName = "Presets";
inline constexpr const char* addSite = "Add";
inline constexpr const char* noSites = "No site allowed: if a browser is allowed, its pages go to the wall.";
inline constexpr const char* softBlockTitle = "Soft Block is on";
inline constexpr const char* softBlockMessage =
    "Presets belong to Vesk mode: before every Pomodoro you pick one, and only its apps and sites stay open.";
inline constexpr const char* switchToVesk = "Switch to Vesk mode";
}  // namespace PresetsPageText

// The 26 symbols the icon picker offers, in order; "scope" is also a new preset's icon.
extern const std::array<const char*, 26> presetIconChoices;

// A row's caption: "2 APPS · 1 SITES" (the words stay plural).
std::string presetRowCaption(const FocusPreset& preset);

class FocusPresetsPageModel {
public:
    // --- State of the page ---
    std::optional<Uuid> selectedID;
    std::string draftPresetName;
    std::string draftPresetNote;
    std::string newSite;                  // the site field; kept across a change of selection
    std::optional<std::string> siteError; // why the typed site was refused, under the field
    bool showAppPicker = false;
    bool showIconPicker = false;
    std::optional<Uuid> draggedPresetID;  // the row being dragged, drawn at 0.45
    PomodoroSettings settings;            // the page's copy of the timer settings

    // --- Selection and drafts ---
    // The selected preset: the one `selectedID` names, or the first while nothing is selected; none when
    // the list is empty or the named one is gone.
    std::optional<FocusPreset> selectedPreset(const FocusPresetStore& store) const;
    // A row is highlighted only when it is the one `selectedID` names.
    bool isRowSelected(const FocusPreset& preset) const { return selectedID == preset.id; }

    void appeared(const FocusPresetStore& store, const TimerService& timer);
    void disappeared(FocusPresetStore& store) { commitPresetText(store); }
    void settingsChanged(const PomodoroSettings& s) { settings = s; }
    // Writes the trimmed drafts into the selected preset; an emptied name keeps the old name, an emptied
    // note is written; nothing is written when neither changed.
    void commitPresetText(FocusPresetStore& store);
    // Presets are taken by value: a commit replaces the store's list, which a reference into it would not
    // survive.
    void selectPreset(FocusPresetStore& store, FocusPreset preset);
    void newPreset(FocusPresetStore& store);
    void duplicatePreset(FocusPresetStore& store, FocusPreset preset);
    // Offered only while more than one preset exists, so the last one is never deleted. The first
    // remaining preset becomes the selection; the deleted one's drafts are dropped.
    bool canDelete(const FocusPresetStore& store, const TimerService& timer) const;
    void deleteSelected(FocusPresetStore& store, const TimerService& timer);

    // --- Locks ---
    // Vesk mode in effect for the page; otherwise the columns are at 0.2, take no input, and the Soft
    // Block notice lies over them.
    bool veskModeInEffect() const { return settings.isVeskModeEnabled && !settings.isSoftBlocklistEnabled; }
    bool showsSoftBlockNotice() const { return !veskModeInEffect(); }
    bool canCreate(const TimerService& timer) const;      // "New preset"
    // While a session is active: no creating, duplicating, renaming, describing, deleting or re-iconing,
    // no adding or removing apps and no removing sites. Selecting, reordering and adding sites stay open.
    static bool isLocked(const TimerService& timer);
    bool canSwitchToVeskMode(const TimerService& timer) const;
    // The notice's action: Soft Block off, Vesk mode on, saved, then handed to the engine.
    void switchToVeskMode(TimerService& timer);

    // --- Allowed sites ---
    bool canAddSite() const;  // the trimmed field is not empty
    // Adds the trimmed field to the preset. Text that names no host is refused with a message and stays
    // in the field to be mended; otherwise the field is emptied (also when the store finds the site
    // already listed).
    void addSite(FocusPresetStore& store, FocusPreset preset);
    void siteTextChanged(std::string text);

    // --- The sheets' hand-backs ---
    std::vector<std::string> appPickerAllowedBundleIDs(const FocusPresetStore& store) const;
    void addApp(FocusPresetStore& store, const InstalledApp& app) const;
    void pickIcon(FocusPresetStore& store, const std::string& icon) const;

    // --- Reordering by drag (the list's rows) ---
    // A drag carries the dragged preset's id as text ("8C5C...", upper case).
    std::string dragStarted(const FocusPreset& preset);
    // Only a drag that carries the dragged preset's id is taken: a stray text drag is not.
    bool acceptsDrop(const std::string& payload) const;
    // The pointer of a drag enters a row: the dragged preset moves to that row's place and is saved.
    void dragEntered(FocusPresetStore& store, FocusPreset destination, const std::string& payload);
    // Every end of a drag, dropped on a row, anywhere else or cancelled, clears the dragged preset.
    void dragEnded() { draggedPresetID.reset(); }

private:
    void loadDrafts(const std::optional<FocusPreset>& preset);
};

}  // namespace morvane

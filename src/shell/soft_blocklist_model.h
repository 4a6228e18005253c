#pragma once

// The Soft Block editor (SoftBlocklistView, on the Protection page) with its widgets: which list is on
// show, the add button, the app picker's catalogue, the domain entry row (AddDomainField) with its
// refusal message, the quick-add chips (QuickAddButton) and the rows (BlockedAppRow, BlockedSiteRow).
// The lists themselves live in the Soft Block store; the model only calls its operations, so every
// change is saved at once and reaches blocking through the main window's observers. While a session is
// active the editor takes no input: every action here is then refused.

#include "model/blocked_app.h"
#include "model/blocked_site.h"
#include "model/installed_app.h"
#include "platform/signal.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

enum class SoftBlocklistSection { apps, sites };

// A well-known service offered as a one-click chip.
struct QuickSite {
    std::string_view name, domain, icon;
    bool operator==(const QuickSite&) const = default;
};

inline constexpr std::array<QuickSite, 10> quickSites{{
    {"X", "x.com", "xmark"},
    {"Instagram", "instagram.com", "camera"},
    {"TikTok", "tiktok.com", "music.note"},
    {"Reddit", "reddit.com", "bubble.left.and.bubble.right"},
    {"YouTube", "youtube.com", "play.rectangle"},
    {"Facebook", "facebook.com", "person.2"},
    {"Netflix", "netflix.com", "film"},
    {"Discord", "discord.com", "message"},
    {"Twitch", "twitch.tv", "gamecontroller"},
    {"Hacker News", "news.ycombinator.com", "newspaper"},
}};

// The chips of the services no listed site covers (the same clean domain), in table order.
std::vector<QuickSite> unaddedQuickSites(const std::vector<BlockedSite>& listed);

// The domain entry row's "Add" is enabled when the text has more than white space; Return submits
// whatever the text is, and the caller decides.
namespace DomainEntry {
inline constexpr std::string_view placeholder = "e.g. youtube.com";
bool canAdd(std::string_view text);
}  // namespace DomainEntry

// What a list row shows.
struct BlockedRowText {
    std::string title;        // the app's name; the site's clean domain
    std::string caption;      // the bundle identifier; "www." + the clean domain + " too"
    std::string removeLabel;  // "Remove " + the title, the remove button's accessibility label
    bool operator==(const BlockedRowText&) const = default;
};
BlockedRowText rowText(const BlockedApp& app);
BlockedRowText rowText(const BlockedSite& site);
// The remove button shows while the pointer is over a row that is not locked.
inline bool showsRemoveButton(bool hovered, bool locked) { return hovered && !locked; }

class SoftBlocklistModel : public ObservableObject {
public:
    static constexpr std::string_view noAppsText = "No apps yet. A Soft Block session closes the ones you add here.";
    static constexpr std::string_view listsName = "Soft Block list";  // what a screen reader calls the apps and sites switch
    static constexpr std::string_view noSitesText =
        "No sites yet. A Soft Block session sends the ones you add here to the block page.";
    static constexpr double appDividerInset = 58;
    static constexpr double siteDividerInset = 48;
    static constexpr std::size_t chipCount = 6;

    SoftBlocklistModel();
    ~SoftBlocklistModel() override;

    // The editor's own state; it starts over each time the editor is built.
    Published<SoftBlocklistSection> selectedSection{this, SoftBlocklistSection::apps};
    Published<std::vector<InstalledApp>> installedApps{this};  // the catalogue handed to the app picker
    Published<bool> isLoadingApps{this, false};
    Published<bool> showAppPicker{this, false};
    Published<bool> isAddingDomain{this, false};  // the entry row is open in the sites list
    Published<std::string> newDomain{this};
    Published<std::optional<std::string>> domainRefusal{this};  // shown under the entry row

    // A session is active: nothing responds, the add button and the chips take their disabled look and
    // the rows never offer removal.
    bool isLocked() const;

    // "Apps · 3", "Sites · 0": every entry counted.
    std::string segmentLabel(SoftBlocklistSection section) const;
    std::string_view addButtonTitle() const;  // "Add app" or "Add site"
    // The first six chips not yet listed; none while the list covers them all.
    std::vector<QuickSite> chips() const;

    void select(SoftBlocklistSection section);
    // Sites: opens the entry row. Apps: fills the catalogue when it is empty (from the app blocker's cache,
    // else by a scan in the background) and opens the picker at once.
    void pressAdd();

    // From the picker (a catalogue row, or a file chosen with Browse): listed unless its identifier is.
    void addApp(const InstalledApp& app);
    void removeApp(const BlockedApp& app);
    void addQuickSite(const QuickSite& site);
    void removeSite(const BlockedSite& site);

    // Typing clears a refusal shown for the previous text.
    void setNewDomain(std::string text);
    // Return or "Add": text of only white space does nothing (the row stays open with it); a site that can
    // never match is refused with a message under the field and not stored; otherwise the trimmed text
    // is listed (unless its clean domain already is) and the row closes empty.
    void commitDomain();
    // The row's cancel: closed and emptied.
    void cancelDomain();

    // Fills the catalogue; a scan's result arrives on the main thread, even after the picker closed.
    void loadInstalledApps();
    // The application's icon: read from its desktop entry and the icon theme the first time the picker
    // shows its row after the catalogue loaded, then kept, so that a keystroke only filters and draws.
    const std::optional<AppIcon>& icon(const InstalledApp& app) const;
    // Blocks until a background scan has finished (tests).
    static void waitForCatalogue();

private:
    mutable std::map<std::string, std::optional<AppIcon>> icons_;  // by bundle identifier, for this catalogue
    Lifetime lifetime_;
};

}  // namespace morvane

#pragma once

// The Vesk Porn page (VeskPornView): the adult-content protection's temporary switch, the choice and final
// confirmation of a commitment, a running commitment's days, dates and progress, what the catalogue covers
// and the personal domains. Everything shown is read from the protection store and the content-filter
// bridge at each rendering; every action is a call to the store. VeskPornPage holds what the page decides,
// as plain values tested without drawing.

#include "platform/date.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "protection/adult/vesk_porn_configuration.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

class VeskPornStore;
class NativeWebsiteBlockerService;

namespace VeskPornPage {

inline constexpr std::string_view title = "Vesk Porn";
inline constexpr std::string_view subtitle = "Take the decision away from the moment of weakness";
inline constexpr std::string_view placeholder = "example.com";
inline constexpr std::string_view lockHelp = "Locked until the commitment ends";
// A personal domain the filter holding the commitment has not taken (see untakenNote).
inline constexpr std::string_view untakenHelp = "Not blocked by morvane-filter yet";
inline constexpr std::string_view emptyDomains = "No personal domains yet.";
inline constexpr std::uint32_t errorColor = 0xF29AA6;
inline constexpr std::string_view filterStoppedNote =
    "morvane-filter is not running: it closes these sites only while it runs, and an administrator must start it again.";
inline constexpr std::string_view filterWithoutCatalogueNote =
    "morvane-filter could not read the catalogue for this commitment: it closes every website until it can.";
inline constexpr std::string_view filterInMemoryOnlyNote =
    "morvane-filter could not save its record of this commitment: it holds it until it stops, and saves it as soon as it can.";
// A commitment handed to the filter that the filter has not said it holds: awaited for a minute after the
// hand-over, then said not enforced by it, with why.
inline constexpr std::string_view filterAwaitedTitle = "Waiting for morvane-filter to hold the commitment";
inline constexpr std::string_view filterShortfallTitle = "The commitment is not enforced by morvane-filter";
inline constexpr std::string_view filterShortfallLocal =
    "Until morvane-filter holds it, the local browser engine blocks these sites in the browsers Morvane reads";
inline constexpr std::string_view temporaryNotEnforced = "Local protection is not fully enforced";
inline constexpr std::string_view noRelaunch =
    "Morvane won't relaunch if it is force-quit here: its guardian needs a systemd user session, and none runs it.";

enum class PageState { off, temporary, locked, complete };

// What the page reads of the store and the bridge.
struct Inputs {
    bool isProtectionActive = false;
    bool isTemporaryProtectionActive = false;
    bool isLocalCommitmentActive = false;
    bool canDeactivate = false;
    bool isWorking = false;
    bool ownerCheckAvailable = false;
    bool filterReady = false;
    bool guardianRunning = false;  // the guardian that relaunches a force-quit application really runs
    // The content filter's own state, for a commitment it holds: it was found not running, and what its
    // notice says (no catalogue yet: every site closed; its record in memory only).
    bool filterStopped = false, filterWithoutCatalogue = false, filterInMemoryOnly = false;
    // A commitment the filter is to hold that it does not (see VeskPornStore::filterShortfall): awaited
    // until a moment, or not held, and why.
    bool filterShortfall = false;
    std::optional<Date> filterAwaitedUntil;
    std::string filterShortfallWhy;
    std::optional<std::string> lastError;
    std::int64_t remainingDays = 0;
    std::int64_t catalogCount = 0;
    std::optional<Date> activatedAt, unlockDate;
    Date effectiveNow;
    std::int64_t commitmentDays = 30;
    std::vector<std::string> customDomains;
    // The personal domains morvane-filter holds the commitment without (see VeskPornStore::untakenDomains):
    // its word awaited until a moment, or why it has not taken them.
    std::vector<std::string> untakenDomains;
    std::optional<Date> untakenAwaitedUntil;
    std::string untakenWhy;
    // What of the local enforcement does not run, while the local monitor enforces a protection.
    std::vector<std::string> enforcementProblems;
    // A running browser, or some of its windows, is not read (the note above the hero names them).
    bool browsersUnread = false;

    static Inputs from(const VeskPornStore& store, const NativeWebsiteBlockerService& bridge, bool guardianRunning = false);
};

PageState state(const Inputs& in);
bool isCommitted(PageState s);
// Whether the local monitor enforces what runs (the temporary protection, a local commitment, a commitment
// the filter does not hold).
bool blocksLocally(const Inputs& in);

struct Pill {
    std::string text;
    bool isLive = false;
    bool operator==(const Pill&) const = default;
};
Pill statusPill(const Inputs& in);

struct Hero {
    std::string title, description;
    // With a commitment, where nothing relaunches a force-quit Morvane: the one line that says so.
    std::optional<std::string> relaunchNote;
    // With a commitment the filter holds, what keeps it from holding it as promised: a line each.
    std::vector<std::string> filterNotes;
    // What of a local protection does not run, one line each: it is then not called active.
    std::optional<std::string> problemsNote;
    double ringHead = 0;
    // With a commitment the ring holds a number over a label, without one a symbol.
    std::optional<std::string> number, label, symbol;
    std::string domains;  // the catalogue's size, grouped by the locale
    bool lit = false;
    bool operator==(const Hero&) const = default;
};
Hero hero(const Inputs& in);

// Which blocks stand on the page, and the commitment section's title and caption.
struct Blocks {
    bool localProtection = false, chooseCommitment = false, finalConfirmation = false;
    std::optional<std::string> detailsTitle, detailsCaption;
    bool operator==(const Blocks&) const = default;
};
Blocks blocks(const Inputs& in);

// 0 … 1: the time elapsed of the commitment by the store's clock; 0 without one.
double commitmentProgress(std::optional<Date> activatedAt, std::optional<Date> unlockDate, Date effectiveNow);
// The medium date and short time of the user's locale and zone; "—" for none.
std::string formatted(std::optional<Date> date);
// 53907 as "53,907" in English.
std::string groupedNumber(std::int64_t value);
// The length the page selects when it appears: the last commitment's, when it is one of the four.
std::optional<VeskPornCommitment> restoredSelection(std::int64_t commitmentDays);

std::string confirmationText(VeskPornCommitment selected);
std::string lockButtonTitle(VeskPornCommitment selected, bool isWorking);
std::string turnOffTitle(bool isWorking);
std::string cardCaption(VeskPornCommitment c);  // "DAYS · REBUILD"
Pill ownerCheckPill(bool available);
bool lockEnabled(const Inputs& in, bool understands);
// Where lastError stands: the final confirmation without a commitment, under the personal additions with
// one (a refused domain, a failed turn-off or push must not look like success).
bool errorInConfirmation(const Inputs& in);
// The note before a commitment while the filter is not ready.
std::string localModeNote(bool guardianRunning);
// Under the personal domains, while morvane-filter holds the commitment without some of them: which, that
// they are not blocked, and why (or that its word is awaited). None when it holds them all.
std::optional<std::string> untakenNote(const Inputs& in);

}  // namespace VeskPornPage

struct VeskPornView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const VeskPornView&, const VeskPornView&) = default;
};

}  // namespace morvane

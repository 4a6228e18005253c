/*
 * Builds the page where the user starts, watches and ends adult-site blocking. On each run the
 * view's body copies the store, the filter bridge and the guardian into one plain Inputs value.
 * VeskPornPage functions turn that value into a page state, a status pill, hero text and the set
 * of blocks to show, and the small builders in the unnamed namespace draw them. Buttons call
 * straight back into the store, whose changed values feed the next run. The browsersUnread flag is
 * not part of the first copy: body adds it, and must do so before it asks for the pill or the
 * hero.
 */
#include "shell/vesk_porn_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_mini_ring.h"
#include "design/neon_pill.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "model/text.h"
#include "platform/ui/controls.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/adult/vesk_porn_store.h"
#include "shell/browser_extension_note.h"
#include "shell/launch_agents.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace morvane {

using namespace ui;

// ---- What the page shows ----------------------------------------------------------------------------------

namespace {

// Shared by the off and temporary states, so the wording has to be true both before and after
// local protection is started.
constexpr std::string_view kLocalDescription =
    "Local protection works in this build right now. It checks the tabs on screen with the same light logic as "
    "focus blocking; no images, history or addresses leave this computer.";

// Works byte by byte, which suits the plain English labels passed to it here. The lambda takes
// unsigned char because std::toupper is undefined for negative values other than EOF, and a plain
// char holding a UTF-8 byte can be negative.
std::string upper(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return out;
}

// Plain digits without grouping, for day counts inside sentences, button titles and the hero ring.
// Large counts such as the catalogue size go through groupedNumber instead.
std::string days(std::int64_t count) { return std::to_string(count); }

// The user's locale; the POSIX one (no locale chosen) reads as plain English, grouping included.
icu::Locale displayLocale() {
    // ICU reports en_US_POSIX when the environment names no real locale, as with LANG=C. That
    // locale writes 12345 without a separator, while the US locale gives 12,345.
    const icu::Locale& locale = icu::Locale::getDefault();
    return std::string_view(locale.getName()) == "en_US_POSIX" ? icu::Locale::getUS() : locale;
}

}  // namespace

// Copies what the page needs into one value, so the functions below decide from a single
// consistent picture instead of reading the stores at different moments. browsersUnread keeps its
// default here, because finding it out means looking at the running browsers; body fills it in
// afterwards.
VeskPornPage::Inputs VeskPornPage::Inputs::from(const VeskPornStore& store, const NativeWebsiteBlockerService& bridge,
                                                bool guardianRunning) {
    const auto& c = store.configuration.get();
    Inputs in;
    in.guardianRunning = guardianRunning;
    in.isProtectionActive = store.isProtectionActive();
    in.isTemporaryProtectionActive = store.isTemporaryProtectionActive.get();
    in.isLocalCommitmentActive = store.isLocalCommitmentActive.get();
    in.canDeactivate = store.canDeactivate();
    in.isWorking = store.isWorking.get();
    in.ownerCheckAvailable = store.touchIDIsAvailable();
    const auto& filter = bridge.status.get();
    in.filterReady = filter.availability.isReady();
    // The three shortfall fields travel together. With awaitedUntil set the page speaks of waiting
    // for the filter, and without it the page speaks of failure and quotes the reason in
    // filterShortfallWhy.
    if (const auto& shortfall = store.filterShortfall.get()) {
        in.filterShortfall = true;
        in.filterAwaitedUntil = shortfall->awaitedUntil;
        in.filterShortfallWhy = shortfall->why;
    }
    // Known only once the filter's state has loaded; a filter that is not there is not one that stopped.
    in.filterStopped = filter.availability != NativeBlockerAvailability::unknown() &&
                       filter.availability != NativeBlockerAvailability::requiresExtensionTarget() && !filter.isEnabledInPreferences;
    // The notice is separate from the shortfall: hero shows these two flags as extra notes while
    // the filter does hold the commitment, and ignores them in the other cases.
    if (const auto& notice = store.filterNotice.get()) {
        in.filterWithoutCatalogue = notice->withoutCatalogue;
        in.filterInMemoryOnly = notice->inMemoryOnly;
    }
    in.lastError = store.lastError.get();
    in.remainingDays = store.remainingDays();
    in.catalogCount = store.catalogCount();
    in.activatedAt = c.activatedAt;
    // Where the filter holds the commitment until a later date, that date is the one that counts.
    in.unlockDate = store.effectiveUnlockDate();
    // Progress is measured against the store's own idea of now, not the system clock read here, so
    // the ring and the bar agree with the dates the store works from.
    in.effectiveNow = store.effectiveNow();
    in.commitmentDays = c.commitmentDays;
    in.customDomains = c.customDomains;
    if (const auto& untaken = store.untakenDomains.get()) {
        in.untakenDomains = untaken->domains;
        in.untakenAwaitedUntil = untaken->awaitedUntil;
        in.untakenWhy = untaken->why;
    }
    in.enforcementProblems = store.enforcementProblems.get();
    return in;
}

// A commitment outranks temporary protection: with both flags set the result is locked or
// complete, not temporary. canDeactivate alone separates those two, so a commitment counts as
// complete once the store allows it to be turned off, and no date is compared here.
VeskPornPage::PageState VeskPornPage::state(const Inputs& in) {
    if (in.isProtectionActive) return in.canDeactivate ? PageState::complete : PageState::locked;
    return in.isTemporaryProtectionActive ? PageState::temporary : PageState::off;
}

bool VeskPornPage::isCommitted(PageState s) { return s == PageState::locked || s == PageState::complete; }

// Tells whether the local monitor is doing the blocking. Under a commitment that is so when the
// commitment is local or when the filter has fallen short and the monitor stands in. A commitment
// the filter holds gives false even if the temporary flag is still set.
bool VeskPornPage::blocksLocally(const Inputs& in) {
    return in.isProtectionActive ? in.isLocalCommitmentActive || in.filterShortfall : in.isTemporaryProtectionActive;
}

namespace {
// A protection the local monitor enforces while some part of it does not run.
bool locallyImpaired(const VeskPornPage::Inputs& in) {
    // Problems of the local monitor count for nothing while the filter holds the commitment, since
    // blocksLocally is false then. One unread browser is enough to count as impaired, even with an
    // empty problem list.
    return VeskPornPage::blocksLocally(in) && (!in.enforcementProblems.empty() || in.browsersUnread);
}
}  // namespace

// The order of the tests is the rule here: the first match wins, from the most serious state of a
// commitment down to plain readiness. If the filter is both awaited and stopped, the pill reads
// "Waiting for the filter", because the shortfall is tested before the stop.
VeskPornPage::Pill VeskPornPage::statusPill(const Inputs& in) {
    // Live needs a protection that is on and a local monitor with nothing missing. A temporary
    // protection with one unread browser keeps its "Local protection on" text but loses the live
    // mark.
    const bool live = (in.isProtectionActive || in.isTemporaryProtectionActive) && !locallyImpaired(in);
    // Never "Permanently protected" before the filter's word that it holds the commitment.
    if (in.isProtectionActive && !in.isLocalCommitmentActive && in.filterShortfall)
        return {in.filterAwaitedUntil ? "Waiting for the filter" : "Not enforced by the filter", false};
    // Reached without a shortfall, so the filter has taken the commitment but is switched off in
    // its preferences. This must stay above the next line, which would otherwise claim permanent
    // protection.
    if (in.isProtectionActive && !in.isLocalCommitmentActive && in.filterStopped) return {"Filter not running", false};
    if (in.isProtectionActive) return {in.isLocalCommitmentActive ? "Local commitment" : "Permanently protected", live};
    if (in.isTemporaryProtectionActive) return {"Local protection on", live};
    // Neither protection is on at this point, so live is false and both texts appear as idle.
    return {in.filterReady ? "Ready" : "Local ready", live};
}

// Fills the hero in one of two shapes that heroPlate tells apart. Off and temporary return early
// with a symbol and no number. Locked and complete carry a number with its label and no symbol.
// Set number and label together, because heroPlate checks the number and then reads the label
// unchecked.
VeskPornPage::Hero VeskPornPage::hero(const Inputs& in) {
    Hero h;
    const PageState s = state(in);
    // A first value from the flags alone. The shortfall branch below turns it off again, since a
    // commitment the filter has not taken must not look fully lit.
    h.lit = in.isProtectionActive || in.isTemporaryProtectionActive;
    h.domains = groupedNumber(in.catalogCount);
    // The list of problems is shown only if there is one. Unread browsers on their own still
    // change the title, but they are named by the extension note that body places above the hero.
    if (locallyImpaired(in) && !in.enforcementProblems.empty()) {
        std::string lines;
        // The line break goes before each entry except the first, so two problems give "a\nb" with
        // no blank line at either end.
        for (const auto& p : in.enforcementProblems) lines += (lines.empty() ? "" : "\n") + p;
        h.problemsNote = std::move(lines);
    }
    switch (s) {
        case PageState::off:
        case PageState::temporary:
            // Off is tested first, so the impaired wording is kept for a temporary protection that
            // has been started. In the off state blocksLocally is false anyway.
            h.title = s == PageState::off        ? "Remove the decision from the moment of weakness"
                      : locallyImpaired(in)      ? std::string(temporaryNotEnforced)
                                                 : "Local protection is active";
            h.description = std::string(kLocalDescription);
            h.symbol = s == PageState::temporary ? "shield" : "hand.raised.slash";
            return h;
        case PageState::locked:
        case PageState::complete:
            break;
    }
    // The relaunch is promised only where the guardian really runs; elsewhere one line says it does not.
    if (in.isLocalCommitmentActive) {
        // The title gives way to the store's "not enforced" wording when the monitor is impaired,
        // while the description stays the same: the commitment still binds even if part of its
        // blocking does not run.
        h.title = locallyImpaired(in) ? std::string(VeskPornStore::notEnforcedTitle) : "The local commitment is active";
        h.description = in.guardianRunning ? "The local browser engine stays on outside Focus and Schedule. Morvane relaunches if it is "
                                             "force-quit, and this commitment can't be turned off before its date."
                                           : "The local browser engine stays on outside Focus and Schedule, and this commitment can't be "
                                             "turned off before its date.";
    } else if (in.filterShortfall) {
        // Common ending for both shortfall texts. A locked commitment adds that it still can't be
        // turned off; a complete one ends with a full stop, because by then that sentence would be
        // false.
        const std::string local = std::string(filterShortfallLocal) +
                                  (s == PageState::locked ? ", and the commitment still can't be turned off before its date." : ".");
        h.title = std::string(in.filterAwaitedUntil ? filterAwaitedTitle : filterShortfallTitle);
        // With a deadline the text names the time until which the page waits. Without one it
        // starts with the filter's own reason, so filterShortfallWhy has to be a full sentence for
        // the two parts to read well together.
        h.description = in.filterAwaitedUntil ? "Morvane handed this commitment to morvane-filter and waits up to a minute, until " +
                                                    formatted(in.filterAwaitedUntil) + ", for its word that it holds it. " + local
                                              : in.filterShortfallWhy + " " + local;
        h.lit = false;
    } else {
        h.title = "The permanent commitment is active";
        h.description = in.guardianRunning ? "The system-wide filter, morvane-filter, closes these sites to every browser and program "
                                             "on this computer, outside Focus and Schedule, and Morvane relaunches if it is force-quit."
                                           : "The system-wide filter, morvane-filter, closes these sites to every browser and program "
                                             "on this computer, outside Focus and Schedule.";
        // These three tests are independent and their notes can appear together, in this order. A
        // filter that is stopped and also lacks its catalogue gives two notes.
        if (in.filterStopped) h.filterNotes.emplace_back(filterStoppedNote);
        if (in.filterWithoutCatalogue) h.filterNotes.emplace_back(filterWithoutCatalogueNote);
        if (in.filterInMemoryOnly) h.filterNotes.emplace_back(filterInMemoryOnlyNote);
    }
    // Reached by the committed states only, as off and temporary have already returned. Those two
    // make no promise about relaunching, so they need no note to take it back.
    if (!in.guardianRunning) h.relaunchNote = std::string(noRelaunch);
    h.ringHead = commitmentProgress(in.activatedAt, in.unlockDate, in.effectiveNow);
    // A complete commitment shows a fixed "0" and "DONE" instead of remainingDays, so the ring
    // can't show days left beside a button that turns protection off.
    h.number = s == PageState::locked ? days(in.remainingDays) : "0";
    h.label = s == PageState::locked ? "DAYS" : "DONE";
    return h;
}

// Chooses the sections for each state. The start button, the length cards and the confirmation
// appear before a commitment, and the details replace all three after it. detailsTitle and
// detailsCaption must be set as a pair, because body tests the title and then reads both.
VeskPornPage::Blocks VeskPornPage::blocks(const Inputs& in) {
    Blocks b;
    switch (state(in)) {
        case PageState::off:
        case PageState::temporary:
            b.localProtection = b.chooseCommitment = b.finalConfirmation = true;
            break;
        case PageState::locked:
            b.detailsTitle = "Time remaining";
            b.detailsCaption = "There is no pause button, and Focus can't override this rule.";
            break;
        case PageState::complete:
            b.detailsTitle = "Commitment complete";
            b.detailsCaption = "Protection stays on until you turn it off with your password.";
            break;
    }
    return b;
}

// Returns the share of the commitment that has passed, from 0 to 1, for both the hero ring and the
// details bar. Twelve days into a thirty-day commitment gives 12 / 30 = 0.4. With either date
// missing there is nothing to measure and the result is 0.
double VeskPornPage::commitmentProgress(std::optional<Date> activatedAt, std::optional<Date> unlockDate, Date effectiveNow) {
    if (!activatedAt || !unlockDate) return 0;
    // The floor of 1.0 prevents a division by zero when both dates are equal, and a negative
    // length when the unlock date comes before the start.
    const double total = std::max(1.0, *unlockDate - *activatedAt);
    const double elapsed = effectiveNow - *activatedAt;
    // Clamping before dividing keeps the result in range: a current time before the start gives 0,
    // and one after the unlock date gives 1 instead of overshooting the ring.
    return std::clamp(elapsed, 0.0, total) / total;
}

// Gives a medium date with a short time in the user's language. A missing date, or a formatter ICU
// could not create, shows a dash, so callers can pass an empty optional straight into a row.
std::string VeskPornPage::formatted(std::optional<Date> date) {
    if (!date) return "\u2014";
    // The default locale and time zone, which follow the user's (tests fix the zone).
    std::unique_ptr<icu::DateFormat> format(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort, displayLocale()));
    if (!format) return "\u2014";
    icu::UnicodeString text;
    // ICU counts time in milliseconds since 1970 while toUnix counts seconds, so 1,700,000,000
    // becomes 1,700,000,000,000. Without the factor, present-day dates would come out in January
    // 1970.
    format->format(date->toUnix() * 1000.0, text);
    std::string out;
    // toUTF8String appends to its argument and returns a reference to it, so out has to start
    // empty. The return by value copies the text before out goes away.
    return text.toUTF8String(out);
}

// Writes a count with the separators of the user's locale, so 1234567 reads 1,234,567 in US
// English. If ICU can't supply a formatter, the plain digits are returned instead of an error.
std::string VeskPornPage::groupedNumber(std::int64_t value) {
    // ICU calls do nothing when handed a status that already holds a failure, so it must be set to
    // U_ZERO_ERROR first.
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(icu::NumberFormat::createInstance(displayLocale(), status));
    if (U_FAILURE(status) || !format) return std::to_string(value);
    format->setGroupingUsed(true);
    icu::UnicodeString text;
    format->format(static_cast<int64_t>(value), text);
    std::string out;
    return text.toUTF8String(out);
}

// Turns the stored number of days back into one of the offered lengths. An empty result means the
// number matches none of them, and the caller then leaves the current selection alone.
std::optional<VeskPornCommitment> VeskPornPage::restoredSelection(std::int64_t commitmentDays) {
    return VeskPornCommitments::fromRaw(commitmentDays);
}

// The number comes from the card selected at the moment, so the sentence the user agrees to and
// the title of the lock button name the same length.
std::string VeskPornPage::confirmationText(VeskPornCommitment selected) {
    return "I understand that I can't turn this protection off for " + days(VeskPornCommitments::toRaw(selected)) +
           " days, even outside Focus and Schedule.";
}

std::string VeskPornPage::lockButtonTitle(VeskPornCommitment selected, bool isWorking) {
    return isWorking ? "Authenticating…" : "Lock for " + days(VeskPornCommitments::toRaw(selected)) + " days";
}

std::string VeskPornPage::turnOffTitle(bool isWorking) { return isWorking ? "Authenticating…" : "Turn off with your password"; }

// Only the subtitle is put in capitals by code; the first word is already written that way. A
// subtitle of "a fresh start" would give "DAYS · A FRESH START".
std::string VeskPornPage::cardCaption(VeskPornCommitment c) { return "DAYS · " + upper(VeskPornCommitments::subtitle(c)); }

VeskPornPage::Pill VeskPornPage::ownerCheckPill(bool available) {
    return available ? Pill{"Password check available", true} : Pill{"Password check unavailable", false};
}

// Three conditions must hold together: the box is ticked, the password check can run, and no
// request is in progress. The last one keeps a second click from starting another activation while
// the first is still authenticating.
bool VeskPornPage::lockEnabled(const Inputs& in, bool understands) { return understands && in.ownerCheckAvailable && !in.isWorking; }

// Splits the two places for an error. Before a commitment it belongs to the final confirmation;
// after it that section is gone, and personalAdditions shows the error instead.
bool VeskPornPage::errorInConfirmation(const Inputs& in) { return !in.isProtectionActive; }

// Relaunch is promised only where the guardian is known to run. What holds a local commitment is said plainly:
// the user's own file and clock, where the filter is what holds against the user.
std::string VeskPornPage::localModeNote(bool guardianRunning) {
    // The std::string around the whole conditional matters: it joins the shared ending to both
    // wordings. Without it the + would bind to the second literal alone, and two literals can't be
    // added.
    return std::string(guardianRunning ? "Local commitment mode: the 30 to 365 day lock works now, with your password, the local "
                                         "browser engine and automatic relaunch."
                                       : "Local commitment mode: the 30 to 365 day lock works now, with your password and the local "
                                         "browser engine.") +
           " It is kept in your own files (your settings and two copies of its record) and counted by this computer's "
           "clock, so editing or removing all of them together ends it. What holds a commitment against that is the system-wide filter, morvane-filter, which is "
           "not installed: an administrator installs it once with sudo scripts/install-filter.";
}

std::optional<std::string> VeskPornPage::untakenNote(const Inputs& in) {
    // An empty list gives no note at all. personalAdditions makes the same test before it reads
    // the result unchecked, so the two conditions have to stay alike.
    if (in.untakenDomains.empty()) return std::nullopt;
    std::string names;
    // Joins the names as a sentence would: one gives "a", two give "a and b", three give "a, b and
    // c". The test for the first entry comes before the test for the last, which keeps a lone name
    // from starting with "and".
    for (std::size_t i = 0; i < in.untakenDomains.size(); ++i)
        names += (i == 0 ? "" : i + 1 == in.untakenDomains.size() ? " and " : ", ") + in.untakenDomains[i];
    const bool one = in.untakenDomains.size() == 1;
    if (in.untakenAwaitedUntil)
        return "Handed to morvane-filter: " + names + (one ? " is" : " are") + " not blocked until it says it holds " +
               (one ? "it" : "them") + ". Morvane waits for its word until " + formatted(in.untakenAwaitedUntil) + ".";
    return "morvane-filter has not taken " + names + ", so it does not block " + (one ? "it" : "them") + ". " + in.untakenWhy;
}

// ---- The blocks ---------------------------------------------------------------------------------------------

namespace {


View errorLine(const std::string& text) {
    return Text(text).font(Font::system(12)).foreground(neonHex(VeskPornPage::errorColor)).fixedSize(false, true);
}

// Draws the hero from finished text and makes no decision about protection itself. The one choice
// is the middle of the ring: the day count with its label if a number is set, otherwise the
// symbol. The symbol is read unchecked, so a Hero without a number must carry one.
View heroPlate(const VeskPornPage::Hero& h) {
    const NeonPalette& violet = NeonPalette::violet;
    View centre = h.number ? View(VStack(3, HAlign::center,
                                         {
                                             Text(*h.number).font(Font::system(30, Weight::light).monospacedDigit()).foreground(NeonInk::bright),
                                             neonCaps(*h.label, 9, 1.4, violet.label),
                                         }))
                           : View(Image::system(*h.symbol).font(Font::system(26, Weight::light)).foreground(violet.core).shadow(violet.glow, 6));
    return neonPlate(HStack(24, VAlign::center,
                            {
                                ZStack({NeonMiniRing{h.ringHead, violet, 108, std::nullopt}, centre}),
                                VStack(8, HAlign::leading,
                                       {
                                           Text(h.title).font(Font::system(19, Weight::semibold)).tracking(-0.2).foreground(NeonInk::bright),
                                           Text(h.description).font(Font::system(12.5)).foreground(NeonInk::secondary).fixedSize(false, true),
                                           If(h.problemsNote.has_value(), [&h] { return View(NeonNote{*h.problemsNote, "exclamationmark.triangle"}); }),
                                           If(h.relaunchNote.has_value(), [&h] { return View(NeonNote{*h.relaunchNote, "exclamationmark.triangle"}); }),
                                           ForEach(h.filterNotes, [](const std::string& note) { return note; },
                                                   [](const std::string& note) { return View(NeonNote{note, "exclamationmark.triangle"}); }),
                                       }),
                                Spacer(16),
                                NeonStat{h.domains, "Domains", 28, std::nullopt},
                            })
                         .padding(22),
                     18, h.lit);
}

// One row for both directions: the flag picks the title, the lit look and whether the button
// starts or stops protection. The button keeps a reference to the store, so the store has to
// outlive the view.
View temporaryRow(VeskPornStore& store, bool on) {
    View trailing = on ? View(NeonPillButton{"Stop", "stop.fill", 30, [&store] { store.disableTemporaryProtection(); }})
                       : View(NeonPrimaryButton{"Activate now", "play.fill", NeonPalette::violet, [&store] { store.enableTemporaryProtection(); }});
    return neonPlate(View(NeonRow{"shield", on, NeonPalette::violet, on ? "Protection is running" : "Start local protection",
                                  "Blocks the built-in catalog in Chromium, Chrome, Brave, Edge, Vivaldi, Opera and Firefox "
                                  "while Morvane runs.",
                                  trailing}),
                     14, on);
}

// One card per offered length, in the order of allCases. A click writes the shared selection, and
// the highlighted card, the confirmation sentence and the lock button follow from that same state.
View commitmentCards(State<VeskPornCommitment> selected) {
    std::vector<View> cards;
    for (VeskPornCommitment c : VeskPornCommitments::allCases) {
        const bool isSelected = *selected == c;
        View face = VStack(7, HAlign::leading,
                           {
                               Text(std::to_string(VeskPornCommitments::toRaw(c)))
                                   .font(Font::system(28, Weight::light).monospacedDigit())
                                   .foreground(isSelected ? NeonInk::bright : NeonInk::secondary),
                               neonCaps(VeskPornPage::cardCaption(c), 9, 1.1, isSelected ? NeonPalette::violet.label : NeonInk::faint)
                                   .lineLimit(1)
                                   .minimumScaleFactor(0.8),
                           })
                        .padding(16)
                        .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
        // The handler copies both the state handle and the length. It runs long after this loop
        // has ended, when a reference to c would point at nothing.
        cards.push_back(Button([selected, c] { withAnimation(Animation::easeOut(0.15), [selected, c] { selected.set(c); }); },
                               neonPlate(face, 14, isSelected).contentShape(RoundedRectangle(14)))
                            .frame(FlexFrame{.maxWidth = infinity}));
    }
    return HStack(10, VAlign::top, std::move(cards));
}

View detailRow(std::string label, std::string value) {
    return HStack(0, VAlign::center,
                  {
                      neonCaps(upper(label), 10, 1.4),
                      Spacer(12),
                      Text(std::move(value)).font(Font::system(13).monospacedDigit()).foreground(NeonInk::primary),
                  })
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.minHeight = 46});
}

// The table shown once a commitment exists. Its three rows are the same in both states, and the
// last line depends on complete: a finished commitment offers the button that turns protection
// off, while a locked one shows a progress bar and no control that could end it.
View commitmentDetails(VeskPornStore& store, const VeskPornPage::Inputs& in, bool complete) {
    View action = complete
                      ? View(HStack(0, VAlign::center,
                                    {
                                        Text("You kept your word.").font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
                                        Spacer(12),
                                        View(NeonPillButton{VeskPornPage::turnOffTitle(in.isWorking), "touchid", 30, [&store] { store.deactivate(); }})
                                            .disabled(in.isWorking),
                                    }))
                      : View(HStack(0, VAlign::center,
                                    {
                                        HStack(6, VAlign::center, {Image::system("lock"), Text("Can't be turned off yet")})
                                            .font(Font::system(12.5, Weight::medium))
                                            .foreground(NeonInk::tertiary),
                                        Spacer(12),
                                        View(NeonBar{VeskPornPage::commitmentProgress(in.activatedAt, in.unlockDate, in.effectiveNow)}).frame(180, {}),
                                    }));
    return NeonList{VStack(0, HAlign::leading,
                           {
                               detailRow("Started", VeskPornPage::formatted(in.activatedAt)),
                               NeonDivider{},
                               detailRow("Unlocks", VeskPornPage::formatted(in.unlockDate)),
                               NeonDivider{},
                               detailRow("Length", std::to_string(in.commitmentDays) + " days"),
                               NeonDivider{},
                               action.padding(Edges::horizontal, 16).frame(FlexFrame{.minHeight = 54}),
                           })};
}

View coverageRow(std::string title, std::string icon) {
    return HStack(13, VAlign::center,
                  {
                      NeonIcon{std::move(icon)},
                      Text(std::move(title)).font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
                      Spacer(8),
                      Image::system("checkmark").font(Font::system(11, Weight::semibold)).foreground(NeonPalette::violet.core),
                  })
        .padding(Edges::horizontal, 16)
        .frame(FlexFrame{.minHeight = 46});
}

View coverageList() {
    return NeonList{VStack(0, HAlign::leading,
                           {
                               coverageRow("Adult video and image sites", "play.rectangle"),
                               NeonDivider{46},
                               coverageRow("Hentai and adult anime", "sparkles.rectangle.stack"),
                               NeonDivider{46},
                               coverageRow("Adult forums and communities", "bubble.left.and.bubble.right"),
                               NeonDivider{46},
                               coverageRow("Adult games and niche domains", "gamecontroller"),
                           })};
}

// Domains can be added in every state, but the remove button is offered only without a commitment.
// That one-way rule lets the user strengthen a running commitment and not weaken it from this
// list.
View personalAdditions(VeskPornStore& store, const VeskPornPage::Inputs& in, State<std::string> field) {
    // Shared by the Enter key and the Add button. The field is cleared only when the store accepts
    // the domain, so a rejected entry stays there to be corrected.
    auto add = [&store, field] {
        if (store.addCustomDomain(field.get())) field.set("");
    };
    const bool committed = in.isProtectionActive;
    View list = in.customDomains.empty()
                    ? neonPlate(View(NeonNote{std::string(VeskPornPage::emptyDomains)}).padding(16).frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}))
                    : View(NeonList{VStack(0, HAlign::leading,
                                           {ForEach(in.customDomains, [](const std::string& d) { return d; },
                                                    [&](const std::string& d) {
                                                        // A lock only where it holds: one the filter has not taken is marked instead.
                                                        const bool untaken = std::find(in.untakenDomains.begin(), in.untakenDomains.end(), d) != in.untakenDomains.end();
                                                        // The first test decides whether a row can be
                                                        // changed at all; untaken matters only after that.
                                                        // With no commitment a domain gets its remove button
                                                        // even if the filter has not taken it. The handler
                                                        // copies d because it runs after the row has been
                                                        // built.
                                                        View trailing = !committed ? View(NeonRemoveButton{"Remove " + d, [&store, d] { store.removeCustomDomain(d); }})
                                                                        : untaken  ? Image::system("exclamationmark.triangle").font(Font::system(11)).foreground(NeonPalette::amber.label).help(std::string(VeskPornPage::untakenHelp))
                                                                                   : Image::system("lock").font(Font::system(11)).foreground(NeonInk::faint).help(std::string(VeskPornPage::lockHelp));
                                                        // The divider is drawn above a row, not below it, so
                                                        // the list does not end in a stray line. The first
                                                        // row is recognised by comparing its text with the
                                                        // front entry.
                                                        return VStack(0, HAlign::leading,
                                                                      {
                                                                          If(d != in.customDomains.front(), View(NeonDivider{46})),
                                                                          HStack(13, VAlign::center,
                                                                                 {
                                                                                     NeonIcon{"globe"},
                                                                                     Text(d).font(Font::system(13, Weight::medium)).foreground(NeonInk::primary).lineLimit(1),
                                                                                     Spacer(8),
                                                                                     trailing,
                                                                                 })
                                                                              .padding(Edges::horizontal, 16)
                                                                              .frame(FlexFrame{.minHeight = 46}),
                                                                      });
                                                    })})});
    return VStack(10, HAlign::leading,
                  {
                      HStack(10, VAlign::center,
                             {
                                 neonField(HStack(9, VAlign::center,
                                                  {
                                                      Image::system("globe").font(Font::system(12.5)).foreground(NeonInk::faint),
                                                      TextField(std::string(VeskPornPage::placeholder), field.binding()).textFieldStyle(TextFieldStyle::plain).onSubmit(add),
                                                  })),
                                 View(NeonPrimaryButton{"Add", "plus", NeonPalette::violet, add})
                                     .disabled(trimmingWhitespaceAndNewlines(field.get()).empty()),
                             }),
                      list,
                      If(committed && !in.untakenDomains.empty(), [&] {
                          // Reading the optional unchecked relies on the test just above:
                          // untakenNote returns text whenever the list has an entry.
                          return View(NeonNote{*VeskPornPage::untakenNote(in), "exclamationmark.triangle"});
                      }),
                      If(committed && in.lastError.has_value(), [&] { return errorLine(*in.lastError); }),
                  });
}

// A check box in the accent colour before its wrapping label; the whole row toggles it.
struct VeskCheckboxStyle {
    View makeBody(ToggleConfiguration configuration) const {
        const bool on = configuration.isOn.get();
        // The handler needs its own copy of the binding, since configuration is a parameter and is
        // gone by the time the row is clicked.
        auto isOn = configuration.isOn;
        View box = ZStack({
                              RoundedRectangle(4).fill(on ? NeonInk::accent : Color::white(0.04)),
                              RoundedRectangle(4).stroke(on ? NeonInk::accent : Color::white(0.25), 1),
                              If(on, View(Image::system("checkmark").font(Font::system(10, Weight::bold)).foreground(NeonInk::bright))),
                          })
                       .frame(16, 16);
        return Button([isOn] { isOn.set(!isOn.get()); }, HStack(10, VAlign::top, {box, configuration.label}).contentShape(Rectangle()));
    }
    // The style has no fields, so two of them compare equal.
    friend bool operator==(const VeskCheckboxStyle&, const VeskCheckboxStyle&) = default;
};

// The last step before a commitment. The tick box changes the understands state, lockEnabled reads
// it back to enable the button, and the button hands the chosen length to the store. Nothing here
// marks the commitment as active; the page changes once the store reports it.
View finalConfirmation(VeskPornStore& store, const VeskPornPage::Inputs& in, State<VeskPornCommitment> selected, State<bool> understands) {
    const VeskPornPage::Pill owner = VeskPornPage::ownerCheckPill(in.ownerCheckAvailable);
    return neonPlate(VStack(16, HAlign::leading,
                            {
                                If(!in.filterReady, [&in] {
                                    // Shown while the filter is not ready, so the user learns what
                                    // a local commitment rests on before agreeing to it.
                                    return View(NeonNote{VeskPornPage::localModeNote(in.guardianRunning), "shield.lefthalf.filled"});
                                }),
                                Toggle(understands.binding(),
                                       Text(VeskPornPage::confirmationText(*selected)).font(Font::system(12.5)).foreground(NeonInk::secondary).fixedSize(false, true))
                                    .toggleStyle(VeskCheckboxStyle{}),
                                HStack(12, VAlign::center,
                                       {
                                           NeonStatus{owner.text, owner.isLive},
                                           Spacer(12),
                                           View(NeonPrimaryButton{VeskPornPage::lockButtonTitle(*selected, in.isWorking), "lock.shield", NeonPalette::violet,
                                                                  [&store, selected] { store.activate(selected.get()); }})
                                               .disabled(!VeskPornPage::lockEnabled(in, *understands)),
                                       }),
                                If(in.lastError.has_value(), [&] { return errorLine(*in.lastError); }),
                            })
                         .padding(18)
                         .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}));
}

}  // namespace

// ---- The page -------------------------------------------------------------------------------------------

View VeskPornView::body(Environment& env) const {
    // The button handlers built below hold references to this store, so it must live in the
    // environment for as long as the page does.
    auto& store = env.get<VeskPornStore>();
    auto& bridge = env.get<NativeWebsiteBlockerService>();
    auto& guardian = env.get<GuardianAgent>();
    // Choices made by the user are kept as keyed state, not as local variables, because body can
    // run again every second. A plain local would fall back to thirty days and an empty field on
    // each run.
    const auto selected = env.state<VeskPornCommitment>("selectedCommitment", VeskPornCommitment::thirty);
    const auto field = env.state<std::string>("customDomain", "");
    const auto understands = env.state<bool>("understandsCommitment", false);
    // A guardian whose state is not known yet counts as not running, so the page does not promise
    // a relaunch it can't vouch for.
    VeskPornPage::Inputs in = VeskPornPage::Inputs::from(store, bridge, guardian.isRunning.get().value_or(false));
    // While the local monitor blocks, the browsers it reads are looked at every second, as the note does.
    const auto tick = env.state<int>("tick", 0);
    (void)*tick;
    // Can be worked out before browsersUnread is set, since blocksLocally does not look at that
    // flag.
    const bool local = VeskPornPage::blocksLocally(in);
    // The test of local comes first so that the browsers are not examined when the monitor is not
    // blocking. This line has to stay above statusPill and hero, which would otherwise miss an
    // unread browser and show protection as live.
    in.browsersUnread = local && !partlyReadBrowsers().empty();
    const VeskPornPage::Blocks b = VeskPornPage::blocks(in);
    const VeskPornPage::Pill pill = VeskPornPage::statusPill(in);
    const bool complete = VeskPornPage::state(in) == VeskPornPage::PageState::complete;

    // Wraps content in a titled section with an empty third slot, so the calls below pass just a
    // title, a caption and a body.
    auto section = [](std::string title, std::string caption, View content) {
        return View(NeonSection{std::move(title), std::move(caption), EmptyView(), std::move(content)});
    };
    View page = VStack(0, HAlign::center,
                  {
                      ViewHeader(std::string(VeskPornPage::title), std::string(VeskPornPage::subtitle),
                                 [pill] { return View(NeonStatus{pill.text, pill.isLive}); }),
                      ScrollView(neonPage(VStack(
                          30, HAlign::leading,
                          {
                              // While the local monitor blocks, a browser it cannot read is named above the hero.
                              VStack(0, HAlign::leading,
                                     {
                                         If(VeskPornPage::blocksLocally(in), [] {
                                             // The hero says it when the screen's windows cannot be seen.
                                             return View(BrowserExtensionNote{BrowserExtensionNoteText::blockingLead,
                                                                              BrowserExtensionNoteText::partlyBlockingLead,
                                                                              false});
                                         }),
                                         heroPlate(VeskPornPage::hero(in)),
                                     }),
                              If(b.localProtection, [&] {
                                  // The content is built inside the lambda, not in the argument
                                  // list. For the details section further down this matters,
                                  // because its title and caption are empty optionals unless a
                                  // commitment exists.
                                  return section("Use it now · local protection", "Immediate and light. You can stop it until you commit.",
                                                 temporaryRow(store, in.isTemporaryProtectionActive));
                              }),
                              If(b.chooseCommitment, [&] {
                                  return section("Choose the commitment", "30 days minimum. Longer options are deliberate, not decorative.",
                                                 commitmentCards(selected));
                              }),
                              If(b.detailsTitle.has_value(), [&] {
                                  // Testing the title alone is enough, as blocks sets the caption
                                  // in the same branches.
                                  return section(*b.detailsTitle, *b.detailsCaption, commitmentDetails(store, in, complete));
                              }),
                              HStack(16, VAlign::top,
                                     {
                                         section("Built-in coverage", "A maintained catalog stored inside the app.", coverageList())
                                             .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::topLeading}),
                                         section("Personal additions", "Something missing? Add its domain now.",
                                                 personalAdditions(store, in, field))
                                             .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::topLeading}),
                                     }),
                              If(b.finalConfirmation, [&] {
                                  return section("Final confirmation", "This is a commitment, not a settings switch.",
                                                 finalConfirmation(store, in, selected, understands));
                              }),
                          }))),
                  })
        .onAppear([&bridge, &store, selected] {
            // Asks the bridge for a new filter status when the page appears; Inputs::from reads
            // that status on the following runs.
            bridge.refreshStatus();
            // Puts the highlight on the length stored in the configuration. If that is not one of
            // the offered lengths, the selection stays as it was, which is thirty days on a first
            // visit.
            if (auto restored = VeskPornPage::restoredSelection(store.configuration.get().commitmentDays)) selected.set(*restored);
        });
    // Without local blocking there is no browser to keep watching, so the page is returned without
    // a timer.
    if (!local) return page;
    // The number itself means nothing. Changing it makes body run again, because body reads tick,
    // and that run looks at the browsers anew, so the pill and the title follow within about a
    // second.
    return page.onTick(1, [tick](Date) { tick.set(tick.get() + 1); });
}

}  // namespace morvane

// The Vesk Porn page: what it decides for each state of the store (pill, hero, blocks, numbers and dates),
// the page built for those states and clicked through, and the page opened from the sidebar.

#include "shell/vesk_porn_view.h"

#include "enforcement/site_block_engine.h"
#include "model/module_store.h"
#include "platform/calendar.h"
#include "platform/kept_record.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/ui/harness.h"
#include "protection/adult/native_website_blocker_service.h"
#include "protection/adult/vesk_porn_store.h"
#include "protection/filter/notice_marks.h"
#include "screens/timer/pomodoro_view.h"
#include "shell/browser_extension_note.h"
#include "shell/content_view.h"
#include "shell/main_window.h"
#include "shell/main_window_content.h"
#include "shell_fixture.h"
#include "fakes/fake_content_filter_manager.h"

#include <gtest/gtest.h>

#include <unicode/locid.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;
using VeskPornPage::Inputs;
using VeskPornPage::PageState;

namespace {

constexpr double kVeskDay = 86400;
constexpr const char* kLinkShut = "Browser tabs cannot be read: /run/user/1000/morvane is not a private folder of this user.";

Inputs inputsFor(PageState s, bool local = true, bool filterReady = false, std::vector<std::string> problems = {}) {
    Inputs in;
    in.enforcementProblems = std::move(problems);
    in.filterReady = filterReady;
    in.ownerCheckAvailable = true;
    in.catalogCount = 53907;
    in.isTemporaryProtectionActive = s == PageState::temporary;
    in.isProtectionActive = s == PageState::locked || s == PageState::complete;
    in.isLocalCommitmentActive = in.isProtectionActive && local;
    in.canDeactivate = s == PageState::complete;
    if (in.isProtectionActive) {
        in.activatedAt = Date(0);
        in.unlockDate = Date(30 * kVeskDay);
        in.effectiveNow = Date(s == PageState::complete ? 30 * kVeskDay : 20 * kVeskDay - 1);
        in.remainingDays = s == PageState::complete ? 0 : 11;
    }
    return in;
}

}  // namespace

TEST(VeskPornPageTest, PillHeroAndBlocksFollowTheState) {
    struct Case {
        const char* name;
        Inputs in;
        const char* pill;
        bool live;
        const char* heroTitle;
        std::optional<std::string> ringNumber, ringLabel, symbol;
        VeskPornPage::Blocks blocks;
    };
    const VeskPornPage::Blocks noCommitment{true, true, true, std::nullopt, std::nullopt};
    const Case cases[] = {
        {"off", inputsFor(PageState::off), "Local ready", false, "Remove the decision from the moment of weakness", {}, {}, "hand.raised.slash", noCommitment},
        {"off, filter ready", inputsFor(PageState::off, true, true), "Ready", false, "Remove the decision from the moment of weakness", {}, {},
         "hand.raised.slash", noCommitment},
        {"temporary", inputsFor(PageState::temporary), "Local protection on", true, "Local protection is active", {}, {}, "shield", noCommitment},
        {"locked, local", inputsFor(PageState::locked), "Local commitment", true, "The local commitment is active", "11", "DAYS", {},
         {false, false, false, "Time remaining", "There is no pause button, and Focus can't override this rule."}},
        {"complete, filter", inputsFor(PageState::complete, false), "Permanently protected", true, "The permanent commitment is active", "0",
         "DONE", {}, {false, false, false, "Commitment complete", "Protection stays on until you turn it off with your password."}},
        // A part of the local enforcement that does not run: never called active, and the pill does not glow.
        {"locked, local, a part missing", inputsFor(PageState::locked, true, false, {kLinkShut}), "Local commitment", false,
         "The local commitment is not fully enforced", "11", "DAYS", {},
         {false, false, false, "Time remaining", "There is no pause button, and Focus can't override this rule."}},
        {"temporary, a part missing", inputsFor(PageState::temporary, true, false, {kLinkShut}), "Local protection on", false,
         "Local protection is not fully enforced", {}, {}, "shield", noCommitment},
        {"locked, local, a browser not read", [] {
             auto in = inputsFor(PageState::locked);
             in.browsersUnread = true;
             return in;
         }(), "Local commitment", false, "The local commitment is not fully enforced", "11", "DAYS", {},
         {false, false, false, "Time remaining", "There is no pause button, and Focus can't override this rule."}},
        {"the filter's, what the local one lacks is not its", inputsFor(PageState::locked, false, true, {kLinkShut}),
         "Permanently protected", true, "The permanent commitment is active", "11", "DAYS", {},
         {false, false, false, "Time remaining", "There is no pause button, and Focus can't override this rule."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(VeskPornPage::statusPill(c.in), (VeskPornPage::Pill{c.pill, c.live}));
        auto hero = VeskPornPage::hero(c.in);
        EXPECT_EQ(hero.title, c.heroTitle);
        EXPECT_EQ(hero.number, c.ringNumber);
        EXPECT_EQ(hero.label, c.ringLabel);
        EXPECT_EQ(hero.symbol, c.symbol);
        EXPECT_EQ(hero.lit, c.in.isProtectionActive || c.in.isTemporaryProtectionActive);
        EXPECT_EQ(hero.problemsNote.has_value(), !c.in.enforcementProblems.empty() && c.live != hero.lit)
            << "what does not run is said where it is not live (a browser in the note above the hero)";
        if (hero.problemsNote) {
            EXPECT_EQ(*hero.problemsNote, kLinkShut);
        }
        EXPECT_EQ(VeskPornPage::blocks(c.in), c.blocks);
        EXPECT_EQ(VeskPornPage::errorInConfirmation(c.in), !c.in.isProtectionActive);
    }
    EXPECT_DOUBLE_EQ(VeskPornPage::hero(inputsFor(PageState::complete)).ringHead, 1);
    EXPECT_DOUBLE_EQ(VeskPornPage::hero(inputsFor(PageState::off)).ringHead, 0);
}

// A commitment the filter is to hold but does not is never called permanent: while it is awaited the page
// says it waits, and until when; afterwards it says why, and that the local browser engine blocks meanwhile.
TEST(VeskPornPageTest, ACommitmentTheFilterDoesNotHoldIsNeverCalledPermanent) {
    Inputs in = inputsFor(PageState::locked, false, true);
    in.filterShortfall = true;
    in.filterAwaitedUntil = Date(20 * kVeskDay + 60);
    EXPECT_EQ(VeskPornPage::statusPill(in), (VeskPornPage::Pill{"Waiting for the filter", false}));
    auto hero = VeskPornPage::hero(in);
    EXPECT_EQ(hero.title, VeskPornPage::filterAwaitedTitle);
    EXPECT_NE(hero.description.find(VeskPornPage::formatted(in.filterAwaitedUntil)), std::string::npos) << hero.description;
    EXPECT_NE(hero.description.find(VeskPornPage::filterShortfallLocal), std::string::npos) << hero.description;
    EXPECT_FALSE(hero.lit);
    EXPECT_TRUE(VeskPornPage::blocksLocally(in));

    in.filterAwaitedUntil.reset();
    in.filterShortfallWhy = "morvane-filter cannot read your settings: ~/.config is a symbolic link to /tmp/dots, a place other users can change.";
    EXPECT_EQ(VeskPornPage::statusPill(in), (VeskPornPage::Pill{"Not enforced by the filter", false}));
    hero = VeskPornPage::hero(in);
    EXPECT_EQ(hero.title, VeskPornPage::filterShortfallTitle);
    EXPECT_EQ(hero.description, in.filterShortfallWhy + " " + std::string(VeskPornPage::filterShortfallLocal) +
                                    ", and the commitment still can't be turned off before its date.");
    Inputs complete = inputsFor(PageState::complete, false, true);
    complete.filterShortfall = true;
    complete.filterShortfallWhy = "morvane-filter is not running: an administrator must start it again.";
    EXPECT_EQ(VeskPornPage::hero(complete).description,
              complete.filterShortfallWhy + " " + std::string(VeskPornPage::filterShortfallLocal) + ".");
}

// A force-quit Morvane relaunches only where the guardian really runs: the hero promises it then, and
// elsewhere says in one line that it does not.
TEST(VeskPornPageTest, TheRelaunchIsPromisedOnlyWhereTheGuardianRuns) {
    for (bool local : {true, false}) {
        SCOPED_TRACE(local ? "local" : "filter");
        Inputs in = inputsFor(PageState::locked, local);
        in.guardianRunning = true;
        auto hero = VeskPornPage::hero(in);
        EXPECT_NE(hero.description.find("Morvane relaunches if it is force-quit"), std::string::npos) << hero.description;
        EXPECT_EQ(hero.relaunchNote, std::nullopt);
        in.guardianRunning = false;
        hero = VeskPornPage::hero(in);
        EXPECT_EQ(hero.description.find("relaunch"), std::string::npos) << hero.description;
        EXPECT_EQ(hero.relaunchNote, std::string(VeskPornPage::noRelaunch));
    }
    EXPECT_EQ(VeskPornPage::hero(inputsFor(PageState::off)).relaunchNote, std::nullopt) << "nothing to relaunch for";
    // Before a commitment too, the note of the local mode promises the relaunch only where the guardian runs.
    EXPECT_NE(VeskPornPage::localModeNote(true).find("automatic relaunch"), std::string::npos);
    EXPECT_EQ(VeskPornPage::localModeNote(false).find("relaunch"), std::string::npos);
    // It says what holds a local commitment, and what holds one against its owner.
    for (bool guardian : {true, false}) {
        const auto note = VeskPornPage::localModeNote(guardian);
        EXPECT_NE(note.find("kept in your own files (your settings and two copies of its record) and counted by this "
                            "computer's clock, so editing or removing all of them together ends it"),
                  std::string::npos);
        EXPECT_NE(note.find("What holds a commitment against that is the system-wide filter"), std::string::npos);
    }
    // The filter's own state, for a commitment it holds: a line for each thing that keeps it from holding it
    // as promised; none for a local commitment.
    for (bool local : {false, true}) {
        Inputs in = inputsFor(PageState::locked, local);
        in.filterStopped = in.filterWithoutCatalogue = in.filterInMemoryOnly = true;
        const std::vector<std::string> all{std::string(VeskPornPage::filterStoppedNote),
                                           std::string(VeskPornPage::filterWithoutCatalogueNote),
                                           std::string(VeskPornPage::filterInMemoryOnlyNote)};
        EXPECT_EQ(VeskPornPage::hero(in).filterNotes, local ? std::vector<std::string>() : all);
        // A filter that does not run is not shown as protecting.
        const VeskPornPage::Pill pill = local ? VeskPornPage::Pill{"Local commitment", true} : VeskPornPage::Pill{"Filter not running", false};
        EXPECT_EQ(VeskPornPage::statusPill(in), pill);
    }
    // The filter that holds a commitment is named for what it is here.
    EXPECT_EQ(VeskPornPage::hero(inputsFor(PageState::locked, false)).description,
              "The system-wide filter, morvane-filter, closes these sites to every browser and program on this computer, "
              "outside Focus and Schedule.");
}

// The page's figures: the days left rounded up by the store, the progress clamped, the catalogue's size
// grouped and dates in the locale's medium date and short time.
TEST(VeskPornPageTest, NumbersAndDates) {
    TestWorld world(Date::fromUnix(1772442000.0), "Europe/Berlin");
    const Date t = world.loop().now();
    VeskPornStore store;
    NativeWebsiteBlockerService bridge;
    const std::pair<double, const char*> left[] = {{10 * kVeskDay + 1, "11"}, {10 * kVeskDay, "10"}, {1, "1"}};
    for (auto& [seconds, shown] : left) {
        store.configuration = VeskPornConfiguration(t - kVeskDay, t + seconds, 30, {}, t);
        EXPECT_EQ(VeskPornPage::hero(Inputs::from(store, bridge)).number, shown) << seconds;
    }
    EXPECT_DOUBLE_EQ(VeskPornPage::commitmentProgress(Date(0), Date(100), Date(25)), 0.25);
    EXPECT_DOUBLE_EQ(VeskPornPage::commitmentProgress(Date(0), Date(100), Date(-5)), 0);
    EXPECT_DOUBLE_EQ(VeskPornPage::commitmentProgress(Date(0), Date(100), Date(500)), 1);
    EXPECT_DOUBLE_EQ(VeskPornPage::commitmentProgress(Date(0), std::nullopt, Date(50)), 0);
    EXPECT_DOUBLE_EQ(VeskPornPage::commitmentProgress(Date(0), Date(0), Date(50)), 1) << "a span under a second counts as one";

    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_US"), status);
    EXPECT_EQ(VeskPornPage::groupedNumber(53907), "53,907");
    EXPECT_EQ(VeskPornPage::groupedNumber(7), "7");
    EXPECT_EQ(VeskPornPage::formatted(std::nullopt), "—");
    const std::string date = VeskPornPage::formatted(Calendar::current().date(2026, 3, 29, 14, 5));
    EXPECT_NE(date.find("Mar 29, 2026"), std::string::npos) << date;
    EXPECT_NE(date.find("2:05"), std::string::npos) << date << ": in the default time zone";
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    EXPECT_EQ(VeskPornPage::groupedNumber(53907), "53.907");
    icu::Locale::setDefault(before, status);
}

TEST(VeskPornPageTest, SelectionTextsAndTheLockButton) {
    EXPECT_EQ(VeskPornPage::restoredSelection(90), VeskPornCommitment::ninety);
    EXPECT_EQ(VeskPornPage::restoredSelection(365), VeskPornCommitment::oneYear);
    EXPECT_EQ(VeskPornPage::restoredSelection(45), std::nullopt);
    EXPECT_EQ(VeskPornPage::cardCaption(VeskPornCommitment::oneYear), "DAYS · FULL YEAR");
    EXPECT_EQ(VeskPornPage::confirmationText(VeskPornCommitment::oneEighty),
              "I understand that I can't turn this protection off for 180 days, even outside Focus and Schedule.");
    EXPECT_EQ(VeskPornPage::lockButtonTitle(VeskPornCommitment::thirty, false), "Lock for 30 days");
    EXPECT_EQ(VeskPornPage::lockButtonTitle(VeskPornCommitment::thirty, true), "Authenticating…");
    EXPECT_EQ(VeskPornPage::turnOffTitle(true), "Authenticating…");

    Inputs in = inputsFor(PageState::off);
    EXPECT_FALSE(VeskPornPage::lockEnabled(in, false));
    EXPECT_TRUE(VeskPornPage::lockEnabled(in, true));
    in.isWorking = true;
    EXPECT_FALSE(VeskPornPage::lockEnabled(in, true));
    in.isWorking = false;
    in.ownerCheckAvailable = false;
    EXPECT_FALSE(VeskPornPage::lockEnabled(in, true));
    EXPECT_EQ(VeskPornPage::ownerCheckPill(false), (VeskPornPage::Pill{"Password check unavailable", false}));
}

namespace {

// The page in a harness on the shell's fakes (an owner check that confirms on the next turn).
class VeskPornViewTest : public ShellTest {
protected:
    void open(View page = VeskPornView{}) {
        h = std::make_unique<Harness>(std::move(page), Size{900, 1600});
        settle();
    }
    void settle() {
        world.advance(0);
        h->settle();
    }
    bool shows(std::string_view text) { return h->find("Text", text) != nullptr; }
    // Whether a text on the page holds `part`.
    bool showsPart(std::string_view part) {
        const auto texts = h->findAll("Text");
        return std::ranges::any_of(texts, [&](const Node* t) { return t->text().find(part) != std::string::npos; });
    }
    void click(std::string_view text) {
        h->click(*h->get("Text", text).ancestor("Button"));
        settle();
    }
    bool enabled(std::string_view text) { return h->get("Text", text).ancestor("Button")->isEnabled(); }
    // Where the filter's notice is read from for this test: a folder of its own, given back when it ends.
    std::filesystem::path noticeFolder() {
        const auto run = world.home() / "filter-run";
        std::filesystem::create_directories(run);
        NativeWebsiteBlockerService::setFilterNoticeFolderForTests(run);
        return run;
    }
    struct NoticeFolderBack {
        ~NoticeFolderBack() { NativeWebsiteBlockerService::setFilterNoticeFolderForTests(std::nullopt); }
    } noticeFolderBack;

    std::unique_ptr<Harness> h;
};

}  // namespace

// While the local monitor blocks, a running browser it cannot read is named above the hero, and the hero does
// not call the protection active; the page looks again every second.
TEST_F(VeskPornViewTest, ABrowserThatCannotBeReadIsNotCoveredByActive) {
    auto& store = VeskPornStore::shared();
    auto& scripting = FakeBrowserScripting::install();
    auto& workspace = static_cast<FakeWorkspace&>(Workspace::shared());
    store.enableTemporaryProtection();
    open();
    EXPECT_TRUE(shows("Local protection is active"));
    scripting.setReadable(std::set<std::string>{});
    scripting.unreadableWhy["chromium.desktop"] = "the Morvane extension is not connected";
    workspace.launch(FakeWorkspace::app(41, "chromium.desktop"));
    world.advance(1);
    h->settle();
    EXPECT_TRUE(shows(std::string(VeskPornPage::temporaryNotEnforced)));
    EXPECT_TRUE(shows(BrowserExtensionNoteText::blockingLead));
    scripting.setReadable(std::nullopt);
    world.advance(1);
    h->settle();
    EXPECT_TRUE(shows("Local protection is active"));
}

// A Morvane that cannot see the screen's windows (no display, one it cannot reach, a Wayland session) judges
// every tab as shown, and says so: the protection is not called active, the hero says what goes unseen, and
// the Timer page says it while a session blocks. Once the windows can be seen, it is active again.
TEST_F(VeskPornViewTest, AScreenWhoseWindowsCannotBeSeenIsSaidOverTheProtectionAndTheSession) {
    auto& windows = static_cast<FakeWindowServer&>(WindowServer::shared());
    VeskPornStore::useLocalParts({.browserHost = {}, .problems = localBlockingProblems});
    auto& store = VeskPornStore::shared();
    store.enableTemporaryProtection();
    for (const char* why : {"no X display is set", "the X display \":77\" cannot be reached",
                            "this session's windows are drawn by a Wayland compositor"}) {
        windows.unseen = why;
        world.advance(30);  // the protection looks at what of it runs with each clock reading
        open();
        const std::string note = *SiteBlockEngine::windowsUnseenNote();
        EXPECT_NE(note.find(why), std::string::npos) << note;
        EXPECT_NE(note.find("every browser tab counts as shown"), std::string::npos) << note;
        EXPECT_TRUE(shows(std::string(VeskPornPage::temporaryNotEnforced))) << why;
        EXPECT_FALSE(shows("Local protection is active")) << why;
        EXPECT_TRUE(shows(note)) << why;
        EXPECT_FALSE(shows(BrowserExtensionNoteText::windowsUnseenLead)) << "said once, in the hero: " << why;

        h = std::make_unique<Harness>(View(PomodoroView{}), Size{900, 800});
        settle();
        EXPECT_FALSE(shows(note)) << "nothing blocks before a session: " << why;
        timer().start(true);
        settle();
        EXPECT_TRUE(timer().isSessionActive.get());
        EXPECT_TRUE(shows(note)) << why;
        timer().reset();
        settle();
    }
    windows.unseen.reset();
    EXPECT_FALSE(SiteBlockEngine::windowsUnseenNote());
    world.advance(30);
    open();
    EXPECT_TRUE(shows("Local protection is active"));
    EXPECT_TRUE(store.enforcementProblems.get().empty());
    VeskPornStore::useLocalParts({});
}

// A first start: nothing active, the 30-day card chosen, the final button locked until the box is ticked;
// a ticked box and another card carry their length into the texts; the commitment then replaces the choice.
TEST_F(VeskPornViewTest, FromAFirstStartToALockedCommitment) {
    auto& store = VeskPornStore::shared();
    open();
    EXPECT_TRUE(shows("Vesk Porn"));
    EXPECT_TRUE(shows("LOCAL READY"));
    EXPECT_TRUE(shows("Remove the decision from the moment of weakness"));
    EXPECT_TRUE(shows("Lock for 30 days"));
    EXPECT_FALSE(enabled("Lock for 30 days"));
    EXPECT_TRUE(shows("No personal domains yet."));
    EXPECT_TRUE(shows("PASSWORD CHECK AVAILABLE"));
    EXPECT_TRUE(shows(VeskPornPage::groupedNumber(store.catalogCount())));
    EXPECT_TRUE(shows(VeskPornPage::localModeNote(false))) << "the filter is not installed, and the note says how it is";

    click("180");
    EXPECT_TRUE(shows("Lock for 180 days"));
    click(VeskPornPage::confirmationText(VeskPornCommitment::oneEighty));
    EXPECT_TRUE(enabled("Lock for 180 days"));

    click("Activate now");
    EXPECT_TRUE(store.isTemporaryProtectionActive.get());
    EXPECT_TRUE(shows("LOCAL PROTECTION ON"));
    EXPECT_TRUE(shows("Protection is running"));

    click("Lock for 180 days");
    EXPECT_TRUE(store.isProtectionActive());
    EXPECT_EQ(owner->reasons.back(), "Confirm a 180-day Vesk Porn commitment.");
    settle();
    EXPECT_TRUE(shows("TIME REMAINING"));
    EXPECT_TRUE(shows("180"));
    EXPECT_TRUE(shows("DAYS"));
    EXPECT_TRUE(shows("LOCAL COMMITMENT"));
    EXPECT_TRUE(shows("180 days"));
    EXPECT_FALSE(shows("CHOOSE THE COMMITMENT"));
    EXPECT_FALSE(shows("FINAL CONFIRMATION"));
    EXPECT_FALSE(shows("Activate now"));

    // No guardian has said it runs: no relaunch is promised. Once it does, the page follows.
    EXPECT_TRUE(shows(VeskPornPage::noRelaunch));
    guardian->isRunning = true;
    settle();
    EXPECT_FALSE(shows(VeskPornPage::noRelaunch));
}

// During a commitment domains can be added but not removed, and what the store refuses is shown under the
// personal additions; a complete commitment offers the turn-off.
TEST_F(VeskPornViewTest, PersonalDomainsAndErrorsDuringACommitment) {
    auto& store = VeskPornStore::shared();
    store.addCustomDomain("kept.example");
    const Date t = world.loop().now();
    store.configuration = VeskPornConfiguration(t - kVeskDay, t + 10 * kVeskDay, 30, {"kept.example"}, t);
    open();
    EXPECT_TRUE(shows("kept.example"));
    auto images = h->findAll("Image");
    EXPECT_EQ(std::count_if(images.begin(), images.end(), [](const Node* i) { return i->help() == VeskPornPage::lockHelp; }), 1);
    EXPECT_FALSE(h->find("Text", "Remove kept.example"));

    h->click(*h->find("TextField"));
    h->type("   ");
    settle();
    EXPECT_FALSE(enabled("Add"));
    h->type("\n");
    settle();
    EXPECT_TRUE(shows("Enter a valid domain, for example example.com.")) << "shown while a commitment runs";

    store.configuration = VeskPornConfiguration(t - 31 * kVeskDay, t - 1, 30, {"kept.example"}, t);
    settle();
    EXPECT_TRUE(shows("COMMITMENT COMPLETE"));
    EXPECT_TRUE(shows("You kept your word."));
    EXPECT_TRUE(shows("DONE"));
    owner->confirms = false;
    click("Turn off with your password");
    settle();
    EXPECT_EQ(owner->reasons.back(), std::string(VeskPornStore::deactivateReason));
    EXPECT_EQ(store.lastError.get(), "Password authentication was not completed.");
    EXPECT_TRUE(shows("Password authentication was not completed.")) << "shown while the commitment stays";
}

// Past its own date by this process's clock (moved forward, say), a commitment the filter still holds is
// shown locked, with the filter's unlock date and the days left by it, never complete; when the filter takes
// its notice down, the page follows at the store's next reading.
TEST_F(VeskPornViewTest, ACommitmentTheFilterStillHoldsIsNotShownComplete) {
    const auto run = noticeFolder();
    const Date t = world.loop().now();
    const Date held = t + 3 * kVeskDay;
    std::ofstream(run / "commitment.json") << dumpJson(Json{{"unlockDate", held.sinceReference()}});
    auto& store = VeskPornStore::shared();
    store.configuration = VeskPornConfiguration(t - 31 * kVeskDay, t - kVeskDay, 30, {}, t);
    world.advance(VeskPornStore::clockInterval);
    open();
    EXPECT_TRUE(shows("TIME REMAINING"));
    EXPECT_FALSE(shows("COMMITMENT COMPLETE"));
    EXPECT_FALSE(shows("Turn off with your password"));
    EXPECT_TRUE(shows("3"));
    EXPECT_TRUE(shows(VeskPornPage::formatted(held)));

    // What keeps the filter from holding it as promised is said, from its notice.
    EXPECT_FALSE(shows(std::string(VeskPornPage::filterWithoutCatalogueNote)));
    std::ofstream(run / "commitment.json") << dumpJson(Json{{"unlockDate", held.sinceReference()}, {"catalogue", false}, {"written", false}});
    world.advance(VeskPornStore::clockInterval);
    settle();
    EXPECT_TRUE(shows(std::string(VeskPornPage::filterWithoutCatalogueNote)));
    EXPECT_TRUE(shows(std::string(VeskPornPage::filterInMemoryOnlyNote)));

    std::filesystem::remove(run / "commitment.json");
    world.advance(VeskPornStore::clockInterval);
    settle();
    EXPECT_TRUE(shows("COMMITMENT COMPLETE"));
    EXPECT_TRUE(shows("Turn off with your password"));
}

// Under a commitment the filter holds, a personal domain its notice does not mark is not shown locked: it is
// marked as not blocked, and a note under the list says why; one the notice marks keeps its lock.
TEST_F(VeskPornViewTest, APersonalDomainTheFilterHasNotTakenIsNotShownProtected) {
    const auto run = noticeFolder();
    const std::string key(NoticeMarks::keyLength, 'a');
    Preferences::standard().set(std::string(NativeWebsiteBlockerService::noticeKeyKey), key);
    const Date t = world.loop().now();
    std::ofstream(run / "commitment.json") << dumpJson(Json{{"unlockDate", (t + 10 * kVeskDay).sinceReference()}});
    std::ofstream(run / std::string(NoticeMarks::fileName)) << NoticeMarks::mark(key, "kept.example") << "\n";
    auto& store = VeskPornStore::shared();
    store.configuration = VeskPornConfiguration(t - kVeskDay, t + 10 * kVeskDay, 30, {"added.example", "kept.example"}, t);
    world.advance(VeskPornStore::clockInterval);
    open();
    ASSERT_TRUE(store.untakenDomains.get());
    EXPECT_EQ(store.untakenDomains.get()->domains, std::vector<std::string>{"added.example"});
    auto images = h->findAll("Image");
    auto helped = [&](std::string_view help) {
        return std::count_if(images.begin(), images.end(), [&](const Node* i) { return i->help() == help; });
    };
    EXPECT_EQ(helped(VeskPornPage::lockHelp), 1);
    EXPECT_EQ(helped(VeskPornPage::untakenHelp), 1);
    EXPECT_TRUE(showsPart("morvane-filter has not taken added.example, so it does not block it. " + store.untakenDomains.get()->why));

    // Marked, it is locked like the other.
    std::ofstream(run / std::string(NoticeMarks::fileName))
        << NoticeMarks::mark(key, "added.example") << "\n" << NoticeMarks::mark(key, "kept.example") << "\n";
    world.advance(VeskPornStore::clockInterval);
    settle();
    images = h->findAll("Image");
    EXPECT_EQ(helped(VeskPornPage::lockHelp), 2);
    EXPECT_FALSE(showsPart("has not taken"));

    Inputs in = inputsFor(PageState::locked, false, true);
    in.untakenDomains = {"a.example", "b.example", "c.example"};
    in.untakenAwaitedUntil = t;
    EXPECT_EQ(VeskPornPage::untakenNote(in), "Handed to morvane-filter: a.example, b.example and c.example are not blocked until it "
                                             "says it holds them. Morvane waits for its word until " + VeskPornPage::formatted(t) + ".");
    EXPECT_FALSE(VeskPornPage::untakenNote(inputsFor(PageState::locked, false, true)));
}

// The texts of a commitment's states while the filter is not installed: a local one is called local and active,
// the local flag set false in the settings alone changing nothing after a relaunch; one that no record calls
// local any more is said not to be enforced by morvane-filter, with why, while the local monitor blocks; never
// "permanent". An installed filter that does not run is said as well.
TEST_F(VeskPornViewTest, ACommitmentWithoutTheFilterIsNeverShownAsTheFiltersOne) {
    auto& bridge = NativeWebsiteBlockerService::shared();
    bridge.status.mutate([](NativeBlockerStatus& s) {
        s.availability = NativeBlockerAvailability::requiresExtensionTarget();
        s.isEnabledInPreferences = false;
    });
    auto& prefs = Preferences::standard();
    auto relaunchStore = [&] {
        h.reset();
        SharedInstances::install<VeskPornStore>(std::make_unique<VeskPornStore>());
        open();
    };
    auto expectLocal = [&] {
        EXPECT_TRUE(shows("The local commitment is active"));
        EXPECT_TRUE(shows("LOCAL COMMITMENT"));
        EXPECT_FALSE(shows("The permanent commitment is active"));
        EXPECT_FALSE(shows(std::string(VeskPornPage::filterStoppedNote)));
    };
    VeskPornStore::shared().activate(VeskPornCommitment::thirty);
    open();
    ASSERT_TRUE(VeskPornStore::shared().isLocalCommitmentActive.get());
    expectLocal();

    prefs.set(VeskPornStore::localCommitmentKey, false);
    relaunchStore();
    expectLocal();

    // Every record says "local": false.
    auto notLocal = [](const std::string& text) {
        Json j = *parseJson(text);
        j["local"] = false;
        return dumpJson(j);
    };
    prefs.set(VeskPornStore::localCommitmentKey, false);
    prefs.set(VeskPornStore::recordKey, bytesOf(notLocal(textOf(*prefs.data(VeskPornStore::recordKey)))));
    const KeptRecord record(VeskPornStore::recordKey, VeskPornStore::recordFileName);
    for (const auto& file : {record.copyFile(), record.stateFile()}) writeFile(file, notLocal(readFile(file)));
    relaunchStore();
    EXPECT_TRUE(shows(VeskPornPage::filterShortfallTitle));
    EXPECT_TRUE(shows("NOT ENFORCED BY THE FILTER"));
    EXPECT_TRUE(showsPart("morvane-filter, the system-wide filter, is not installed on this computer."));
    EXPECT_TRUE(showsPart(VeskPornPage::filterShortfallLocal));
    EXPECT_FALSE(shows("The permanent commitment is active"));
    EXPECT_TRUE(VeskPornStore::shared().filterShortfall.get());

    bridge.status.mutate([](NativeBlockerStatus& s) { s.availability = NativeBlockerAvailability::ready(); });
    settle();
    EXPECT_TRUE(shows(VeskPornPage::filterShortfallTitle));
    EXPECT_TRUE(showsPart("morvane-filter is not running: an administrator must start it again."));
    EXPECT_FALSE(shows("The permanent commitment is active"));
    EXPECT_FALSE(shows("PERMANENTLY PROTECTED"));
}

// A commitment handed to the filter through a settings folder that is a link (a dotfile manager's): the page
// says it waits for the filter, and calls it permanent only once the filter's notice says it holds it. A link
// the filter would not follow (to a folder anyone may write) refuses the commitment before it starts, and the
// page says so, naming the link. Never "Permanently protected" over nothing.
TEST_F(VeskPornViewTest, ALinkedSettingsFolderIsNeverPermanentlyProtectedOverNothing) {
    const auto run = world.home() / "filter-run";
    NativeWebsiteBlockerService::setFilterNoticeFolderForTests(run);
    struct Restore {
        ~Restore() { NativeWebsiteBlockerService::setFilterNoticeFolderForTests(std::nullopt); }
    } restore;
    for (bool followed : {true, false}) {
        SCOPED_TRACE(followed ? "a link to a folder of the user's" : "a link to a folder anyone may write");
        h.reset();
        SharedInstances::reset();
        installFakes();
        // A fresh process and home: the records of the last one's commitment go too.
        for (const char* folder : {"Preferences", "State", "Library"}) std::filesystem::remove_all(world.home() / folder);
        std::filesystem::remove_all(run);
        std::filesystem::create_directories(run);
        const std::filesystem::path target = followed ? "dots/prefs" : "open-to-all/prefs";
        std::filesystem::create_directories(world.home() / target);
        if (!followed) std::filesystem::permissions(world.home() / "open-to-all", std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        std::filesystem::create_directory_symlink(target, world.home() / "Preferences");
        auto& manager = FakeContentFilterManager::install();
        auto& bridge = SharedInstances::install<NativeWebsiteBlockerService>(std::make_unique<NativeWebsiteBlockerService>(manager));
        bridge.refreshStatus();
        open();
        auto& store = VeskPornStore::shared();
        click(VeskPornPage::confirmationText(VeskPornCommitment::thirty));
        click("Lock for 30 days");
        settle();
        EXPECT_FALSE(shows("PERMANENTLY PROTECTED"));
        EXPECT_FALSE(shows("The permanent commitment is active"));
        if (!followed) {
            EXPECT_FALSE(store.isProtectionActive());
            EXPECT_TRUE(shows("FINAL CONFIRMATION"));
            EXPECT_TRUE(showsPart("morvane-filter cannot read your settings: "));
            EXPECT_TRUE(showsPart("is a symbolic link to " + target.string() + ", a place other users can change."));
            continue;
        }
        ASSERT_TRUE(store.isProtectionActive());
        EXPECT_TRUE(shows("WAITING FOR THE FILTER"));
        EXPECT_TRUE(shows(VeskPornPage::filterAwaitedTitle));
        // The filter's word.
        std::ofstream(run / "commitment.json") << dumpJson(Json{{"unlockDate", store.configuration.get().unlockDate->sinceReference()}});
        world.advance(VeskPornStore::filterTakeoverPoll);
        settle();
        EXPECT_TRUE(shows("PERMANENTLY PROTECTED"));
        EXPECT_TRUE(shows("The permanent commitment is active"));
    }
}

// The page opens from the sidebar like any rules pane, and remembers the last commitment's length.
TEST_F(VeskPornViewTest, OpensFromTheSidebar) {
    VeskPornStore::shared().configuration = VeskPornConfiguration({}, {}, 90, {}, {});
    ModuleStore::shared().enabledModules = {VeskModule::veskPorn};
    MainWindowContent content;
    h = std::make_unique<Harness>(View(), MainWindow::idealSize);
    h->environment().provide(content);
    h->setRoot(ContentView{});
    settle();
    click("Vesk Porn");
    EXPECT_TRUE(shows("Take the decision away from the moment of weakness"));
    EXPECT_TRUE(shows("Lock for 90 days"));
}

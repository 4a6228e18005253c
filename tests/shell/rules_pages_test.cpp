// The Budget and Scroll Guard pages, built for a state: the rows' texts and countdowns, which rows redraw
// on their own timers, the chips that hide as sites are added, the add rows, and the note shown while no
// browser's tabs can be read.

#include "enforcement/site_block_engine.h"
#include "fakes/fake_desktop.h"
#include "fakes/test_world.h"
#include "model/blocklist_store.h"
#include "platform/browser_scripting.h"
#include "platform/ui/harness.h"
#include "rules/budget/time_budget_service.h"
#include "rules/scroll/scroll_guard_service.h"
#include "enforcement/browser_lane_guard.h"
#include "shell/browser_extension_note.h"
#include "shell/budget_view.h"
#include "shell/scroll_guard_view.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace morvane;
using namespace morvane::test;
using namespace morvane::ui;

namespace {

// Holds one page at a time in a Harness and drives it with the test world's clock, so countdowns
// and redraws follow from the seconds a test advances and not from real time.
class RulesPagesTest : public WorldTest {
protected:
    // The screen's windows are seen unless a test says otherwise, whatever display the machine has.
    RulesPagesTest() { FakeWindowServer::install(); }
    Date now() { return world.loop().now(); }
    // Replaces any page opened before. The new harness is built before the old one is destroyed,
    // and node pointers taken from the old page must not be used afterwards.
    void open(View page) {
        h = std::make_unique<Harness>(std::move(page), Size{900, 1100});
        settle();
    }
    // Advancing by zero lets work that is already due run without moving the clock; the harness
    // then brings the page up to date with it.
    void settle() {
        world.advance(0);
        h->settle();
    }
    // However many seconds pass, the harness is settled once, at the end. Tests that count redraws
    // per second therefore tick in steps of one.
    void tick(double seconds) {
        world.advance(seconds);
        h->settle();
    }
    bool shows(std::string_view text) { return h->find("Text", text) != nullptr; }
    // Takes any range whose elements have a domain, so it serves the quick lists of both pages;
    // order is kept.
    std::vector<std::string> chipDomains(auto&& quick) {
        std::vector<std::string> out;
        for (auto& q : quick) out.emplace_back(q.domain);
        return out;
    }
    // Finds a button by its accessibility label and returns the first match, which matters as
    // labels like "More" can occur more than once. It throws when there is none, so callers can
    // dereference the result unchecked.
    const Node* buttonLabelled(std::string_view label) {
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == label) return b;
        throw std::runtime_error("no button labelled " + std::string(label));
    }
    // Gives a count where buttonLabelled would throw, so a test can also state that a button is
    // absent.
    std::size_t buttonsLabelled(std::string_view label) {
        auto all = h->findAll("Button");
        return std::size_t(std::count_if(all.begin(), all.end(), [&](const Node* b) { return b->accessibilityLabel() == label; }));
    }

    // Null until open runs: settle, tick, shows and the button helpers all go through it, so a
    // test that needs time to pass before a page exists advances the world directly.
    std::unique_ptr<Harness> h;
};

// ---- Budget ---------------------------------------------------------------------------------------------

TEST_F(RulesPagesTest, ABudgetRowReadsItsCountAndItsWindow) {
    // rowFace is called without a page or a service: a site, the seconds left and the seconds
    // until its window ends give everything a row shows.
    struct Case {
        const char* what;
        // The budget is in minutes but what remains is in seconds: an unused 5 minute budget has
        // 300 left.
        std::int64_t minutes, remaining;
        // Seconds until the window ends, empty when no window has been opened. Zero is a different
        // state: the window exists and its time is up.
        std::optional<std::int64_t> windowLeft;
        BudgetPage::RowFace face;
    };
    // Traced for 10 minutes with 450 s left: 150 of 600 s are used, so the share is 0.25 and the
    // clock 7:30. The window's 2370 s are 39.5 minutes and read as 40, rounded up, with 1 as the
    // least. Once exhausted, the clock shows the wait for the window instead: 600 s is 10:00. The
    // last two flags say whether the minutes can step down and up.
    const Case cases[] = {
        {"unseen: the full minutes left, no window", 5, 300, std::nullopt,
         {"x.com", "5 MIN/H", std::nullopt, 0, false, "5:00", "LEFT", false, true, true}},
        {"counting, window opened 20 min 30 s ago", 10, 450, 2370,
         {"x.com", "10 MIN/H", "· window resets in 40 min", 0.25, false, "7:30", "LEFT", true, true, true}},
        {"counting, window opened 3599.5 s ago", 10, 450, 0,
         {"x.com", "10 MIN/H", "· window resets in 1 min", 0.25, false, "7:30", "LEFT", true, true, true}},
        {"exhausted, window opened 50 min ago", 10, 0, 600,
         {"x.com", "10 MIN/H", std::nullopt, 1, true, "10:00", "BACK IN", true, true, true}},
        {"exhausted, the hour passed before the next look", 10, 0, 0,
         {"x.com", "10 MIN/H", std::nullopt, 1, true, "0:00", "BACK IN", true, true, true}},
        {"at the bounds of the stepper", 1, 60, std::nullopt,
         {"x.com", "1 MIN/H", std::nullopt, 0, false, "1:00", "LEFT", false, false, true}},
        {"stored above 60 from elsewhere: can only step down", 75, 4500, std::nullopt,
         {"x.com", "75 MIN/H", std::nullopt, 0, false, "75:00", "LEFT", false, true, false}},
    };
    for (auto& c : cases) {
        // The address has a scheme, a www, a capital and a path, while each expected face says
        // x.com, so the cleaning of the name is checked in every case.
        BudgetedSite site{.domain = "https://www.X.com/home", .minutesPerHour = c.minutes};
        EXPECT_EQ(BudgetPage::rowFace(site, c.remaining, c.windowLeft), c.face) << c.what;
    }
}

// Usage is fed to the service directly, then the page is opened and left to the clock, to show
// that the rows keep themselves current without redrawing the page around them.
TEST_F(RulesPagesTest, TheBudgetPageDrawsItsRowsFromTheServiceAndEachRowTicks) {
    auto& store = BlocklistStore::shared();
    auto& service = TimeBudgetService::shared();
    store.addBudgetedSite("youtube.com", 10);
    store.addBudgetedSite("reddit.com", 5);
    service.bind(store);
    // Fractions of a used second are dropped: 150.7 counts as 150, and 600 − 150 = 450 s reads
    // 7:30. The window has 3600 − 1230 = 2370 s to go, shown as 40 minutes.
    service.observe({"youtube.com"}, 150.7, now() - 1230);  // the window opened 20 min 30 s ago, 150.7 s counted
    open(BudgetView{});

    EXPECT_TRUE(shows("BUDGETED · 2"));
    EXPECT_TRUE(shows("7:30")) << "600 − 150 s";
    EXPECT_TRUE(shows("· window resets in 40 min"));
    EXPECT_TRUE(shows("5:00"));
    EXPECT_EQ(buttonsLabelled("Remove youtube.com"), 0u) << "no remove button while its window is open";
    // reddit.com has a budget but was not observed, so no window is open for it and it can be
    // removed.
    EXPECT_EQ(buttonsLabelled("Remove reddit.com"), 1u);
    // Eight quick sites less the two budgeted above.
    EXPECT_EQ(chipDomains(BudgetPage::unaddedQuick(store.budgetedSites.get())).size(), 6u);
    EXPECT_FALSE(shows("Reddit")) << "a budgeted chip is hidden";
    EXPECT_TRUE(shows("Instagram"));

    // Opening the page has drawn the rows already, so redraws are counted from here. Two rows over
    // three ticks make six.
    const int rows = h->bodyRuns("BudgetSiteRow");
    for (int i = 0; i < 3; ++i) tick(1);
    EXPECT_EQ(h->bodyRuns("BudgetSiteRow") - rows, 2 * 3) << "every row redraws once a second";
    // With the three ticks above, 60 seconds have passed: 2370 − 60 = 2310 s is 38.5 minutes,
    // rounded up to 39.
    tick(57);
    EXPECT_TRUE(shows("· window resets in 39 min")) << "the rows follow the clock by themselves";
    // The one run is the opening. A timer on the page would redraw both rows and the chips every
    // second.
    EXPECT_EQ(h->bodyRuns("BudgetView"), 1) << "the page itself runs no timer";
}

// The helper reads the store anew at each call, so the same expression shows the chips before,
// between and after the additions.
TEST_F(RulesPagesTest, BudgetChipsHideOnlyForTheirOwnCleanDomain) {
    auto& store = BlocklistStore::shared();
    auto domains = [&] { return chipDomains(BudgetPage::unaddedQuick(store.budgetedSites.get())); };
    EXPECT_EQ(domains().size(), 8u) << "all eight with nothing budgeted";
    store.addBudgetedSite("https://www.Twitter.com/home", 5);  // stored as X's current domain
    store.addBudgetedSite("m.youtube.com", 5);                 // a subdomain hides nothing
    // Two sites were added but one chip went: x.com is hidden through its old name, while
    // youtube.com stays, as its m. subdomain is a site of its own here. 8 − 1 = 7.
    auto left = domains();
    EXPECT_EQ(left.size(), 7u);
    EXPECT_EQ(std::count(left.begin(), left.end(), "x.com"), 0);
    // x.com is already budgeted and comes round again in this loop; adding it twice must do no
    // harm.
    for (auto& quick : BudgetPage::quickSites()) store.addBudgetedSite(std::string(quick.domain), 5);
    EXPECT_TRUE(domains().empty());
    open(BudgetView{});
    EXPECT_FALSE(shows("QUICK ADD · 5 MIN/H")) << "the section goes with its last chip";
}

TEST_F(RulesPagesTest, TheBudgetAddRowAddsTrimmedTextAtItsMinutesAndClosesEvenOnADuplicate) {
    auto& store = BlocklistStore::shared();
    open(BudgetView{});
    h->click(h->get("Text", "Add site"));
    tick(1);  // the row in place
    ASSERT_TRUE(h->find("TextField"));
    // No click on the field comes first, here or before typing, so the row has to give its field
    // the keyboard focus when it opens.
    h->key(Key::returnKey);
    settle();
    EXPECT_TRUE(h->find("TextField")) << "Return in an empty field leaves the row open";

    h->type("  news.example.org ");
    // Two steps bring the row's minutes to the 7 checked below. The button is looked up afresh for
    // each click, because settling may have redrawn the row and left an earlier pointer stale.
    for (int i = 0; i < 2; ++i) {
        h->click(*buttonLabelled("More"));
        settle();
    }

    h->key(Key::returnKey);
    tick(1);  // past the row's leaving transition
    EXPECT_FALSE(h->find("TextField"));
    ASSERT_EQ(store.budgetedSites.get().size(), 1u);
    // The spaces typed on either side of the name are gone in the store.
    EXPECT_EQ(store.budgetedSites.get()[0].domain, "news.example.org");
    EXPECT_EQ(store.budgetedSites.get()[0].minutesPerHour, 7);

    h->click(h->get("Text", "Add site"));
    tick(1);  // the row in place
    // The newline in the typed text acts as the Return key. The name differs from the stored one
    // in its capitals alone, which is enough to make it a duplicate.
    h->type("News.Example.org\n");
    tick(1);
    EXPECT_FALSE(h->find("TextField")) << "a duplicate closes the row and adds nothing";
    EXPECT_EQ(store.budgetedSites.get().size(), 1u);
}

// ---- Scroll Guard ---------------------------------------------------------------------------------------

TEST_F(RulesPagesTest, TheScrollCountAndTheCountdownsReadAsMinutesAndSeconds) {
    // The count drops fractions, so 59.9 s is still 0:59, and it shows nothing below one full
    // second. Minutes run on past an hour: 3600 s is 60:00, not 1:00:00.
    const std::pair<double, std::optional<std::string>> status[] = {
        {0.9, std::nullopt}, {59.9, "Scrolling · 0:59"}, {61, "Scrolling · 1:01"}, {3600, "Scrolling · 60:00"}};
    for (auto& [seconds, text] : status) EXPECT_EQ(ScrollGuardPage::statusText(seconds), text) << seconds;

    const Date t = defaultStart();
    // The countdown rounds the other way, up: 0.2 s left reads 1, so a closed site does not show
    // 0:00 while it is still closed. From the exact date on there is no countdown at all.
    const std::pair<std::optional<Date>, std::optional<std::int64_t>> left[] = {
        {t + 0.2, 1}, {t + 90, 90}, {t, std::nullopt}, {t - 5, std::nullopt}, {std::nullopt, std::nullopt}};
    for (auto& [reopens, seconds] : left) EXPECT_EQ(ScrollGuardPage::secondsUntil(reopens, t), seconds);
}

TEST_F(RulesPagesTest, OnlyClosedRowsCountDownAndTheHeaderFollowsTheService) {
    auto& service = ScrollGuardService::shared();
    // Puts the rule straight into the wanted state, with two sites closed for different times and
    // one open, so no scrolling has to be played out first.
    service.rule.mutate([&](ScrollGuard& r) {
        r.settings = ScrollGuard::Settings({"reddit.com", "x.com", "instagram.com"}, 5, 30);
        // x.com stays closed through the whole test; reddit.com reopens within the first tick,
        // which gives a row whose date has passed while its entry may still be there.
        r.closed = {{"x.com", now() + 90}, {"reddit.com", now() + 0.2}};
        r.seconds = 61.4;
    });
    open(ScrollGuardView{});
    EXPECT_TRUE(shows("SCROLLING · 1:01"));
    EXPECT_TRUE(shows("WATCHED · 3"));
    EXPECT_TRUE(shows("1:30"));
    EXPECT_TRUE(shows("0:01")) << "0.2 s ahead rounds up";
    EXPECT_EQ(buttonsLabelled("Remove instagram.com"), 1u);
    EXPECT_EQ(buttonsLabelled("Remove x.com"), 0u) << "a closed site cannot be removed";

    // The baseline after opening; from here each redraw of a row has to come from its own timer.
    const int rows = h->bodyRuns("ScrollGuardSiteRow");
    tick(1);
    EXPECT_TRUE(shows("1:29"));
    EXPECT_EQ(buttonsLabelled("Remove reddit.com"), 1u) << "past its date the row offers removal, entry or not";
    EXPECT_EQ(h->bodyRuns("ScrollGuardSiteRow") - rows, 2) << "the two closed rows redraw, the open one does not";
    for (int i = 0; i < 5; ++i) tick(1);
    // Five more seconds still redraw two rows each, so reddit.com's row goes on ticking past its
    // date. With the first tick that makes 12, and instagram.com adds none.
    EXPECT_EQ(h->bodyRuns("ScrollGuardSiteRow") - rows, 2 + 5 * 2);

    // A change made through the service must reach the open page: 0.9 s is under the one second a
    // status needs, so the header loses its count.
    service.rule.mutate([](ScrollGuard& r) { r.seconds = 0.9; });
    settle();
    EXPECT_FALSE(shows("SCROLLING · 0:00")) << "no status under a second";
    // One run for the opening and one for the change just made; the six seconds between them
    // caused none.
    EXPECT_EQ(h->bodyRuns("ScrollGuardView"), 2) << "the page redraws with the service, not with the clock";
}

TEST_F(RulesPagesTest, ScrollChipsHideForTheirSiteItsAliasOrASiteAboveIt) {
    // The starting point: with no watched site, all twelve chips are offered.
    ScrollGuard rule(ScrollGuard::Settings({}, 5, 30));
    EXPECT_EQ(ScrollGuardPage::unaddedQuick(rule).size(), 12u);
    // One entry for each relation: twitter.com and threads.net are older names of x.com and
    // threads.com, "app" stands above bsky.app, and m.youtube.com lies below youtube.com.
    rule.settings.sites = {"twitter.com", "threads.net", "app", "m.youtube.com"};
    auto left = chipDomains(ScrollGuardPage::unaddedQuick(rule));
    for (const char* hidden : {"x.com", "threads.com", "bsky.app"})
        EXPECT_EQ(std::count(left.begin(), left.end(), hidden), 0) << hidden;
    EXPECT_EQ(std::count(left.begin(), left.end(), "youtube.com"), 1) << "a subdomain hides nothing";
    // Twelve less the three hidden ones. The total also shows that "app" hides just bsky.app and
    // not every name with those letters in it.
    EXPECT_EQ(left.size(), 9u);
}

// Differs from the budget row, which closes on a duplicate: here a refused name keeps the row open
// until it is cancelled.
TEST_F(RulesPagesTest, TheScrollAddRowStaysOpenOnARefusalAndSteppersStopAtTheirBounds) {
    auto& service = ScrollGuardService::shared();
    // The settings are the sites, the minutes to ask after and the break. 1 is the lower bound of
    // the first stepper, and 7 lies between two steps of the second.
    service.rule.mutate([](ScrollGuard& r) { r.settings = ScrollGuard::Settings({"reddit.com"}, 1, 7); });
    open(ScrollGuardView{});
    h->click(h->get("Text", "Add site"));
    tick(1);  // the row in place
    // old.reddit.com lies under the watched reddit.com and so is covered by it. Nothing is added,
    // and the row stays for the text to be corrected.
    h->type("old.reddit.com\n");
    settle();
    EXPECT_TRUE(h->find("TextField")) << "a covered site is refused and the row keeps its text";
    EXPECT_EQ(service.settings().sites.size(), 1u);
    h->click(*buttonLabelled("Cancel"));
    tick(1);
    EXPECT_FALSE(h->find("TextField"));

    // "Ask after" at 1: its minus rests and does nothing. The break of 7 steps down to 5, then up to 10.
    auto steppers = [&] {
        // Collects the buttons in page order: 0 and 1 step "Ask after" down and up, 2 and 3 the
        // break. Called anew for each use, as a redraw may replace the nodes.
        std::vector<const Node*> out;
        for (const Node* b : h->findAll("Button"))
            if (b->accessibilityLabel() == "Less" || b->accessibilityLabel() == "More") out.push_back(b);
        return out;
    };
    ASSERT_EQ(steppers().size(), 4u);
    // The faded look marks a button that has reached its bound; the click that follows shows that
    // it also does nothing.
    EXPECT_DOUBLE_EQ(steppers()[0]->effectiveOpacity(), 0.35);
    h->click(*steppers()[0]);
    settle();
    EXPECT_EQ(service.settings().minutes, 1);
    h->click(*steppers()[2]);
    tick(1);  // past the animation
    // From 7 the step goes to the next lower multiple of five and not to 2. The button then fades,
    // so 5 is the shortest break.
    EXPECT_EQ(service.settings().breakMinutes, 5);
    EXPECT_DOUBLE_EQ(steppers()[2]->effectiveOpacity(), 0.35);
    h->click(*steppers()[3]);
    settle();
    EXPECT_EQ(service.settings().breakMinutes, 10);
}

TEST_F(RulesPagesTest, BothPagesShowTheExtensionNoteWhileNoBrowsersTabsCanBeRead) {
    auto& scripting = FakeBrowserScripting::install();
    // The same steps run on both pages, as they show the same note. open swaps the page, so each
    // round has to set the fakes back to its own starting state.
    for (View page : {View(BudgetView{}), View(ScrollGuardView{})}) {
        // An empty set means that no browser can be read; the nullopt further down lifts that
        // limit. Mixing the two up would turn the test round.
        scripting.setReadable(std::set<std::string>{});
        open(page);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::lead));
        scripting.setReadable(std::nullopt);
        // Nothing tells the page about the change: the note has to look again by itself, within a
        // second.
        tick(1);
        EXPECT_FALSE(shows(BrowserExtensionNoteText::lead)) << "the note goes once a browser connects";
    }
}

// A running browser whose tabs cannot be read, beside one that is read: the pages name it and say why; with
// none read, the why stands above the steps to add the extension.
TEST_F(RulesPagesTest, BothPagesNameABrowserThatCannotBeReadAndSayWhy) {
    auto& scripting = FakeBrowserScripting::install();
    auto& workspace = FakeWorkspace::install();
    workspace.apps = {FakeWorkspace::app(700, "chromium.desktop"), FakeWorkspace::app(800, "firefox-esr.desktop")};
    // The reason is worded as the tail of a sentence: the page puts the browser's name and "its
    // tabs cannot be read, as" before it and a full stop after it.
    scripting.unreadableWhy["firefox-esr.desktop"] = "the Morvane extension is not connected (it is not added to this "
                                                     "browser, or it is switched off on the browser's extensions page)";
    const std::string said = "Firefox: its tabs cannot be read, as the Morvane extension is not connected (it is not "
                             "added to this browser, or it is switched off on the browser's extensions page).";
    for (View page : {View(BudgetView{}), View(ScrollGuardView{})}) {
        // Chromium alone can be read, so the partly-read lead is due and Firefox is the browser to
        // name.
        scripting.setReadable(std::set<std::string>{"chromium.desktop"});
        open(page);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::partlyReadLead));
        EXPECT_TRUE(shows(said));
        // With none readable the lead changes and the steps join the text. Both browsers are named
        // in the order they run, one to a line.
        scripting.setReadable(std::set<std::string>{});
        tick(1);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::lead));
        // Chromium is unread now too; the fake gives no why for it.
        EXPECT_TRUE(shows("Chromium: its tabs cannot be read.\n" + said + "\n" + BrowserExtensionNoteText::steps()))
            << "each browser's why above the steps";
        // The reason for Firefox is still set in the fake, yet its sentence must go: being
        // readable decides, not a leftover reason.
        scripting.setReadable(std::nullopt);
        tick(1);
        EXPECT_FALSE(shows(said));
    }
}

// A private window beside a read one: the pages say which browser is not fully read, and why.
TEST_F(RulesPagesTest, BothPagesSayWhichBrowserWindowsAreNotRead) {
    auto& scripting = FakeBrowserScripting::install();
    auto& workspace = FakeWorkspace::install();
    auto& windows = FakeWindowServer::install();
    workspace.apps.push_back(FakeWorkspace::app(700, "chromium.desktop"));
    // Two browser windows (one of them minimised) and the task manager, which the extension never reports.
    windows.appWindows = std::vector<ApplicationWindow>{
        {700, "browser", false, "browser"}, {700, "browser", true, "browser"}, {700, "", false, ""}};
    const std::string said = "Chromium: 1 private window is not read, as the Morvane extension may not run in private "
                             "windows. To let it, on the browser's extensions page, open the Details of Morvane and "
                             "switch on \"Allow in Incognito\" (\"Allow in Private\" in some browsers).";
    for (View page : {View(BudgetView{}), View(ScrollGuardView{})}) {
        // The extension reports one window where the screen shows two of the browser's, the
        // minimised one included, so one is missing. Were the task manager counted too, the text
        // would say 2.
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"chromium.desktop", 700, 1, false}};
        open(page);
        EXPECT_FALSE(shows(BrowserExtensionNoteText::partlyReadLead)) << "a window just opened is reported in a moment";
        // The difference has to last before it is told. The note is absent on opening and expected
        // after three single ticks, each giving the page a chance to look again.
        tick(1);
        tick(1);
        tick(1);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::partlyReadLead));
        EXPECT_TRUE(shows(said));
        EXPECT_FALSE(shows(BrowserExtensionNoteText::lead));
        // Both browser windows are reported now, so screen and report agree and the note has
        // nothing left to say.
        scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"chromium.desktop", 700, 2, true}};
        tick(1);
        EXPECT_FALSE(shows(BrowserExtensionNoteText::partlyReadLead)) << "the note goes once every window is read";
    }
}

// A browser asked to quit for a private window while a rule closes sites is gone with the window: both pages
// still say so, and how to let the extension in, while the rule holds.
TEST_F(RulesPagesTest, BothPagesSayWhichBrowserWasAskedToQuitAndHowToLetTheExtensionIn) {
    auto& scripting = FakeBrowserScripting::install();
    auto& workspace = FakeWorkspace::install();
    auto& windows = FakeWindowServer::install();
    // Lets the fake drop an application when it is asked to quit, which is how the assertion below
    // can tell that the guard asked.
    workspace.appsQuitWhenAsked = true;
    workspace.apps.push_back(FakeWorkspace::app(700, "chromium.desktop"));
    windows.appWindows = std::vector<ApplicationWindow>{{700, "browser", false, "browser"}, {700, "browser", false, "browser"}};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{{"chromium.desktop", 700, 1, false}};
    // The guard starts with two windows on screen and one reported, the same gap as in the test
    // above, but here a rule holds the browser, so it is asked to quit.
    BrowserLaneGuard::shared().start({"chromium.desktop"}, BrowserLaneGuard::Holder::siteRules);
    // Time is advanced on the world directly, since no page is open yet and tick would go through
    // a null harness.
    world.advance(4);
    ASSERT_TRUE(workspace.apps.empty()) << "the browser was not asked to quit";
    // Clears the windows and the report left over from the browser, so the pages cannot work the
    // sentence out from them; it has to come from what is remembered of the quit.
    windows.appWindows = std::vector<ApplicationWindow>{};
    scripting.reported = std::vector<BrowserScripting::ReadWindows>{};
    const std::string said = "Chromium was asked to quit: 1 private window is not read, as the Morvane extension may not "
                             "run in private windows. To let it, on the browser's extensions page, open the Details of "
                             "Morvane and switch on \"Allow in Incognito\" (\"Allow in Private\" in some browsers).";
    for (View page : {View(BudgetView{}), View(ScrollGuardView{})}) {
        open(page);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::partlyReadLead));
        EXPECT_TRUE(shows(said));
    }
    // Stops the guard for the same holder it was started with. That ends the rule's hold, and the
    // open page drops the sentence by its next look.
    BrowserLaneGuard::shared().stop(BrowserLaneGuard::Holder::siteRules);
    tick(1);
    EXPECT_FALSE(shows(said)) << "said while the rule holds";
}

// Where the screen's windows cannot be seen (no display, a Wayland session), both pages say what is counted then
// and what goes unseen, alone or above the browsers that cannot be read.
TEST_F(RulesPagesTest, BothPagesSayWhenTheScreensWindowsCannotBeSeen) {
    // The fixture's constructor has installed the fake as the shared window server, which is what
    // makes this cast valid.
    auto& windows = static_cast<FakeWindowServer&>(WindowServer::shared());
    auto& scripting = FakeBrowserScripting::install();
    FakeWorkspace::install();  // no browser runs: the machine's own would be named between the two
    for (View page : {View(BudgetView{}), View(ScrollGuardView{})}) {
        // Set in each round, because the end of the round resets it.
        windows.unseen = "no X display is set";
        // Read after the line above, as the note is optional and is dereferenced here without a
        // check.
        const std::string note = *SiteBlockEngine::windowsUnseenNote();
        open(page);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::windowsUnseenLead));
        EXPECT_TRUE(shows(note));
        // Both troubles at once: the lead for unreadable tabs takes over, and the note about the
        // windows stands above the steps, joined by a line break.
        scripting.setReadable(std::set<std::string>{});
        tick(1);
        EXPECT_TRUE(shows(BrowserExtensionNoteText::lead));
        EXPECT_TRUE(shows(note + "\n" + BrowserExtensionNoteText::steps()));
        // Both troubles are lifted together, so the next round starts clean and the page should
        // have no reason left for a note.
        scripting.setReadable(std::nullopt);
        windows.unseen.reset();
        tick(1);
        EXPECT_FALSE(shows(BrowserExtensionNoteText::windowsUnseenLead)) << "the note goes once the windows are seen";
    }
}

}  // namespace

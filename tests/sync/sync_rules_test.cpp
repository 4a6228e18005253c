// The rules mapping: local rules to shared rules and back, the missions that follow the main list, and
// the round trip that must never stamp an applied document again.

#include "sync_test_support.h"

#include <limits>
#include <random>

namespace morvane::test {
namespace {

using Pomodoro = SharedRules::Pomodoro;

// Enabled unless the caller says otherwise. The text is stored as given, so a test can put in
// capitals, whole addresses or something that is no host.
BlockedSite site(std::string domain, bool blocked = true) { return BlockedSite{.domain = std::move(domain), .isBlocked = blocked}; }

// Writes each site as its text, plus " (off)" when disabled, so one comparison covers order,
// spelling and state. A disabled stays.example becomes "stays.example (off)".
std::vector<std::string> domainsOf(const std::vector<BlockedSite>& sites) {
    std::vector<std::string> out;
    for (auto& s : sites) out.push_back(s.domain + (s.isBlocked ? "" : " (off)"));
    return out;
}

// Times go in unchecked, because several tests need an end before the start or a start past the
// end of the day. What isn't set here keeps the default of SharedSchedule, and the tests rely on
// that default having no sites.
SharedSchedule sharedBlock(std::int64_t start, std::int64_t end, std::string label = "Reading") {
    SharedSchedule s;
    s.label = std::move(label);
    s.startMinutes = start;
    s.endMinutes = end;
    return s;
}

// The local rules of a test, owned.
struct Local {
    std::vector<BlockedSite> sites;
    std::vector<BlockedApp> apps;
    std::vector<ScheduleEntry> entries;
    PomodoroSettings settings;
    std::optional<Date> pass;
    std::set<Uuid> siteBlocks;
    bool hardRoutine = false;

    // Gathers the current members for one call of the bridge. Take a new view after changing a
    // member or calling take(), as the tests here do.
    SyncBridge::LocalRules view() const {
        return {.sites = sites, .apps = apps, .entries = entries, .settings = settings, .emergencyPassUsedAt = pass,
                .sharedSiteBlocks = siteBlocks, .hardRoutine = hardRoutine};
    }
    // Puts the result of SyncBridge::applied back into the local state, so that the next view()
    // shows a machine that has accepted the shared rules. Apps and the hard routine stay as they
    // were, since nothing in the result is copied to them. In take(applied(shared, view())) the
    // argument is finished before the first member is overwritten.
    void take(SyncBridge::AppliedRules applied) {
        sites = std::move(applied.sites);
        pass = applied.emergencyPassUsedAt;
        // Settings are optional in the result: without them the earlier ones stay, whereas the
        // pass is overwritten even when it is absent.
        if (applied.settings) settings = *applied.settings;
        entries = std::move(applied.entries);
        siteBlocks = std::move(applied.sharedSiteBlocks);
    }
};

TEST(SyncRulesOutbound, TheMainListAndTheAppsComeFromTheSoftBlockLists) {
    Local local;
    local.sites = {site("Example.COM"), site("https://www.example.com/path"), site("off.example", false),
                   site("not a host"), site("news.example")};
    // Apps are not merged by bundle ID: both "chat" entries go out and only the disabled one is
    // dropped, hence the count of 2 below.
    local.apps = {BlockedApp{.name = "Chat", .bundleID = "chat"}, BlockedApp{.name = "Chat 2", .bundleID = "chat"},
                  BlockedApp{.name = "Off", .bundleID = "off", .isBlocked = false}};
    SharedRules current;
    current.blocklists.clear();  // no main list yet: one is made first
    SharedBlocklist other;
    other.sites = {"kept.example"};
    current.blocklists.push_back(other);
    current.setServices({"youtube"});

    SharedRules built = SyncBridge::rules(current, local.view());
    EXPECT_EQ(built.sites(), (std::vector<std::string>{"example.com", "news.example"}));
    EXPECT_EQ(built.main().macApps.size(), 2u);
    EXPECT_EQ(built.services(), std::vector<std::string>{"youtube"});
    // The main list has to stand first, and a list that isn't the main one must come through
    // untouched, because the local rules have nothing to say about it.
    ASSERT_EQ(built.blocklists.size(), 2u);
    EXPECT_TRUE(built.blocklists[0].isMain());
    EXPECT_EQ(built.blocklists[1], other);
}

TEST(SyncRulesOutbound, PomodoroAndEmergencyPass) {
    Local local;
    // A local limit of 0 stands for no limit. It goes out as absent rounds, not as a shared 0,
    // while 3 goes out as 3.
    local.settings.focusSessionLimit = 3;
    SharedRules current;
    EXPECT_EQ(SyncBridge::rules(current, local.view()).pomodoro.rounds, 3);
    local.settings.focusSessionLimit = 0;
    EXPECT_EQ(SyncBridge::rules(current, local.view()).pomodoro.rounds, std::nullopt);

    // The later date wins and a missing one loses to a date that is present. Local 799000000
    // against shared 800000000 gives the shared date, while local 801000000 replaces it. An older
    // machine therefore can't turn a used pass back.
    const Date shared(800000000), earlier(799000000), later(801000000);
    struct Case {
        std::optional<Date> local, document, expected;
    } cases[] = {{earlier, shared, shared}, {later, shared, later}, {std::nullopt, shared, shared},
                 {std::nullopt, std::nullopt, std::nullopt}, {earlier, std::nullopt, earlier}};
    for (auto& c : cases) {
        // Both sides are set anew in each turn, so no date is left over from the case before.
        local.pass = c.local;
        current.emergencyPassUsedAt = c.document;
        EXPECT_EQ(SyncBridge::rules(current, local.view()).emergencyPassUsedAt, c.expected);
    }
}

TEST(SyncRulesOutbound, OneMissionAsASharedSchedule) {
    // The mission mixes a host in capitals, the same host switched off, and a text that gives no
    // host. One enabled, valid site remains, written in lower case.
    ScheduleEntry soft({.label = "", .days = {Weekday::sun, Weekday::sat}, .startMinutes = 60, .endMinutes = 120,
                        .protectionMode = ScheduleProtectionMode::soft,
                        .softBlockedSites = {site("A.example"), site("a.example", false), site("nope")},
                        .rhythm = ScheduleRhythm::pomodoro});
    // The second argument is the shared schedule already known, or null for a new one. With the
    // third set to true the mission follows the main list and goes out without sites. The fourth
    // is the hard routine, which decides strictness for a new schedule.
    SharedSchedule made = SyncBridge::block(soft, nullptr, false, true);
    EXPECT_EQ(made.id, soft.id);
    EXPECT_EQ(made.label, "");
    // Shared days are numbers counted from Sunday as 1, so Saturday is 7.
    EXPECT_EQ(made.days, (std::set<std::int64_t>{1, 7}));
    EXPECT_EQ(made.sites, std::vector<std::string>{"a.example"});
    EXPECT_TRUE(made.isStrict);  // new under the hard routine
    EXPECT_EQ(made.rhythm, SharedSchedule::Rhythm::pomodoro);

    // The same mission again, now with a known schedule. Strictness and the blocklist id have no
    // place in the mission, so they must be taken from the known schedule or they would be lost on
    // the way out.
    SharedSchedule known = made;
    known.isStrict = false;
    known.blocklistID = Uuid::random();
    SharedSchedule again = SyncBridge::block(soft, &known, false, true);
    EXPECT_FALSE(again.isStrict);  // a shared schedule keeps its strictness
    EXPECT_EQ(again.blocklistID, known.blocklistID);
    EXPECT_EQ(SyncBridge::block(soft, &known, true, false).sites, std::nullopt);

    ScheduleEntry vesk = soft;
    vesk.protectionMode = ScheduleProtectionMode::vesk;
    // In vesk mode the soft sites are still filled in but must not go out, so the shared value is
    // absent rather than a list.
    EXPECT_EQ(SyncBridge::block(vesk, nullptr, false, false).sites, std::nullopt);
    ScheduleEntry bare = soft;
    bare.softBlockedSites.clear();
    // An empty list and an absent one differ: empty says the mission has its own sites and there
    // are none, absent says it has no list of its own to give.
    EXPECT_EQ(SyncBridge::block(bare, nullptr, false, false).sites, std::vector<std::string>{});
}

// What this machine could not show of a shared value goes back as it came, and the user's edits go out.
TEST(SyncRulesOutbound, AppliedValuesGoBackAsTheyCame) {
    struct Case {
        const char* what;
        std::int64_t start, end;
        std::string label;
    } cases[] = {{"past midnight", 23 * 60, 60, "Late"}, {"an end before the start", 600, 500, "Odd"},
                 {"an empty label", 540, 600, ""}, {"a start at midnight", 1440, 1440, "Edge"}};
    for (auto& c : cases) {
        // The known schedule serves twice: it is the source of the mission and later the reference
        // that tells block() which values were changed here.
        SharedSchedule known = sharedBlock(c.start, c.end, c.label);
        // New here and without sites of its own: it follows the main list, as the hub keeps it.
        std::vector<BlockedSite> main;
        ScheduleEntry applied = SyncBridge::entry(known, nullptr, &main, {});
        SharedSchedule back = SyncBridge::block(applied, &known, true, false);
        // Nothing was edited, so the whole schedule must match. The mission for 600 to 500 shows
        // an end of 1440, yet 500 has to go back; sending the shown value would turn a display
        // limit into an edit.
        EXPECT_EQ(back, known) << c.what;

        ScheduleEntry edited = applied;
        // The new end must differ from the end the mission already shows. A start of 1440 is shown
        // as 1439 with an end of 1440, so adding one minute would change nothing; 1439 is used
        // there instead. For a start of 540 the new end is 541.
        edited.endMinutes = applied.startMinutes + 1 == 1440 ? 1439 : applied.startMinutes + 1;
        edited.label = "Mine";
        SharedSchedule sent = SyncBridge::block(edited, &known, true, false);
        EXPECT_EQ(sent.endMinutes, edited.endMinutes) << c.what;
        // Only the end and the label were edited, but both times are expected as the mission shows
        // them. In the midnight case the start therefore goes out as 1439, no longer as the shared
        // 1440.
        EXPECT_EQ(sent.startMinutes, edited.startMinutes) << c.what;
        EXPECT_EQ(sent.label, "Mine") << c.what;
    }

    // None of these fits the local settings exactly: 1530 seconds is 25.5 minutes, 20 seconds is
    // under one minute, and a long break after 0 sessions is shown as 1.
    Pomodoro known{.focusSeconds = 1530, .shortBreakSeconds = 20, .longBreakSeconds = 900, .longEvery = 0,
                   .rounds = 0};
    PomodoroSettings local = *SyncBridge::pomodoro(known, PomodoroSettings());
    EXPECT_EQ(SyncBridge::pomodoro(local, known), known);
    // Two fields are edited, and the comparison works field by field. Focus goes out as 30 * 60 =
    // 1800 and the long break count as 2, while the short break keeps its 20 seconds instead of a
    // rounded minute.
    local.focusDuration = 30;
    local.sessionsBeforeLongBreak = 2;
    Pomodoro sent = SyncBridge::pomodoro(local, known);
    EXPECT_EQ(sent.focusSeconds, 1800);
    EXPECT_EQ(sent.shortBreakSeconds, 20);
    EXPECT_EQ(sent.longEvery, 2);

    // A peer's counts beyond what this machine's settings hold are held here, and not sent back held.
    Pomodoro wide{.focusSeconds = 1500, .shortBreakSeconds = 300, .longBreakSeconds = 900, .longEvery = 12,
                  .rounds = std::numeric_limits<std::int64_t>::max()};
    // Both counts are shown at their upper limits. Since those limits are also what the known
    // value would be shown as, the unchanged settings give back 12 and the full 64-bit number.
    local = *SyncBridge::pomodoro(wide, PomodoroSettings());
    EXPECT_EQ(local.sessionsBeforeLongBreak, PomodoroSettings::kMostBeforeLongBreak);
    EXPECT_EQ(local.focusSessionLimit, PomodoroSettings::kMostFocusPhases);
    EXPECT_EQ(SyncBridge::pomodoro(local, wide), wide);
}

TEST(SyncRulesInbound, OneSharedScheduleAsAMission) {
    // Both times lie past the end of the day. The start is held at 1439 and the end at 1440, which
    // leaves a mission of one minute instead of an empty one.
    SharedSchedule s = sharedBlock(1500, 1600, "");
    // Only 2 names a weekday, Monday; 0 and 9 fall outside 1 to 7 and are skipped.
    s.days = {0, 2, 9};
    std::vector<BlockedApp> apps = {BlockedApp{.name = "Chat", .bundleID = "chat"},
                                    BlockedApp{.name = "Off", .bundleID = "off", .isBlocked = false}};
    // With no known mission and no main list there is nowhere to take sites from, so the list
    // stays empty. The apps come from this machine, and the disabled one is left out.
    ScheduleEntry made = SyncBridge::entry(s, nullptr, nullptr, apps);
    EXPECT_EQ(made.id, s.id);
    EXPECT_EQ(made.label, "Focus block");
    EXPECT_EQ(made.days, std::set<Weekday>{Weekday::mon});
    EXPECT_EQ(made.startMinutes, 1439);
    EXPECT_EQ(made.endMinutes, 1440);
    EXPECT_EQ(made.protectionMode, ScheduleProtectionMode::soft);
    ASSERT_EQ(made.softBlockedApps.size(), 1u);
    EXPECT_EQ(made.softBlockedApps[0].bundleID, "chat");
    EXPECT_TRUE(made.softBlockedSites.empty());

    SharedSchedule backwards = sharedBlock(600, 500);
    // An end before the start can't be shown, so the mission runs to the end of the day.
    EXPECT_EQ(SyncBridge::entry(backwards, nullptr, nullptr, {}).endMinutes, 1440);

    // Own sites: reused where they name the host, new otherwise, and only host names.
    SharedSchedule withSites = sharedBlock(540, 600);
    // The first and last text name the same host and count once. That host matches the known
    // keep.EXAMPLE, which keeps its spelling, its id and its switched-off state. new.example is
    // created, "no host" is skipped, and gone.example disappears because the shared list lacks it.
    withSites.sites = std::vector<std::string>{"https://WWW.Keep.example/x", "new.example", "no host", "keep.example"};
    ScheduleEntry known({.id = withSites.id, .protectionMode = ScheduleProtectionMode::soft,
                         .softBlockedSites = {site("gone.example"), site("keep.EXAMPLE", false)}});
    ScheduleEntry rebuilt = SyncBridge::entry(withSites, &known, nullptr, {});
    EXPECT_EQ(domainsOf(rebuilt.softBlockedSites), (std::vector<std::string>{"keep.EXAMPLE (off)", "new.example"}));
    EXPECT_EQ(rebuilt.softBlockedSites[0].id, known.softBlockedSites[1].id);

    known.protectionMode = ScheduleProtectionMode::vesk;
    // A known mission in vesk mode keeps its own soft sites, even though the shared schedule
    // brings a list.
    EXPECT_EQ(SyncBridge::entry(withSites, &known, nullptr, {}).softBlockedSites, known.softBlockedSites);
    std::vector<BlockedSite> main = {site("main.example")};
    // A main list that is passed in goes first: it replaces the schedule's own sites as well as
    // the vesk exception above. The caller decides by the third argument whether a mission follows
    // the main list.
    EXPECT_EQ(SyncBridge::entry(withSites, &known, &main, {}).softBlockedSites, main);
    withSites.isStrict = true;
    // A strict shared schedule still arrives as a soft mission; strictness does not choose the
    // protection mode.
    EXPECT_EQ(SyncBridge::entry(withSites, nullptr, nullptr, {}).protectionMode, ScheduleProtectionMode::soft);
}

TEST(SyncRulesInbound, TheMainListOverTheSoftBlockList) {
    std::vector<BlockedSite> existing = {site("kept.example", false), site("gone.example"), site("stays.example", false),
                                         site("WWW.Shown.example")};
    auto merged = SyncBridge::sites({"kept.example", "http://shown.example/page", "Fresh.example", "bad host",
                                     "fresh.example"},
                                    existing);
    // Shared hosts come first in their shared order, then the disabled leftovers. The two
    // spellings of fresh.example make one new site in lower case.
    EXPECT_EQ(domainsOf(merged), (std::vector<std::string>{"kept.example", "WWW.Shown.example", "fresh.example",
                                                          "stays.example (off)"}));
    EXPECT_EQ(merged[0].id, existing[0].id);  // a disabled site comes back enabled with its id
    EXPECT_EQ(merged[1].id, existing[3].id);
    EXPECT_EQ(merged[3].id, existing[2].id);
}

TEST(SyncRulesInbound, PomodoroLengths) {
    struct Case {
        double focus;
        std::int64_t longEvery;
        std::optional<std::int64_t> rounds;
        std::int64_t minutes, every, limit;
    } cases[] = {{1530, 4, std::nullopt, 26, 4, 0}, {20, 0, 3, 1, 1, 3}, {1e9, 2, 0, 1440, 2, 0},
                 {-60, 5, std::nullopt, 1, 5, 0},
                 {1500, 12, -3, 25, PomodoroSettings::kMostBeforeLongBreak, 0}};
    for (auto& c : cases) {
        Pomodoro shared{.focusSeconds = c.focus, .longEvery = c.longEvery, .rounds = c.rounds};
        auto made = SyncBridge::pomodoro(shared, PomodoroSettings());
        ASSERT_TRUE(made) << c.focus;
        EXPECT_EQ(made->focusDuration, c.minutes) << c.focus;
        EXPECT_EQ(made->sessionsBeforeLongBreak, c.every) << c.focus;
        EXPECT_EQ(made->focusSessionLimit, c.limit) << c.focus;
    }
    // A length that is no finite number has no nearest minute, so the bridge gives no settings at
    // all. Local::take then leaves the earlier settings alone.
    EXPECT_EQ(SyncBridge::pomodoro(Pomodoro{.focusSeconds = NAN}, PomodoroSettings()), std::nullopt);
    EXPECT_EQ(SyncBridge::pomodoro(Pomodoro{.longBreakSeconds = INFINITY}, PomodoroSettings()), std::nullopt);
}

// ---- A property: whatever rules a machine can hold, applying them and building the rules again gives
// them back unchanged.

std::string randomHost(std::mt19937& rng) {
    // With twelve names in several spellings, the lists often hold the same host twice and now and
    // then a text without a domain ending. The round trip has to give such texts back as they
    // were.
    static const char* forms[] = {"%s.example", "WWW.%s.Example", "https://%s.example/path", "%s", "%s.example",
                                  " %s.org "};
    char text[64];
    std::snprintf(text, sizeof text, forms[rng() % 6], ("h" + std::to_string(rng() % 12)).c_str());
    return text;
}

// Builds shared rules full of values a machine can't show exactly. The apps must be the local
// ones: building the rules writes the enabled local apps into the main list, so rules without them
// would differ after the trip for a reason that has nothing to do with applying.
SharedRules randomRules(std::mt19937& rng, const std::vector<BlockedApp>& apps) {
    SharedRules r;
    std::vector<std::string> sites;
    for (int i = int(rng() % 6); i > 0; --i) sites.push_back(randomHost(rng));
    r.setSites(sites);
    // Works on a copy of the main list that already holds the sites; the apps count once setMain
    // puts it back.
    SharedBlocklist main = r.main();
    for (auto& app : apps)
        if (app.isBlocked) main.macApps.push_back({app.name, app.bundleID});
    r.setMain(main);
    const Date base(790000000);
    for (int i = int(rng() % 5); i > 0; --i) {
        SharedSchedule s;
        static const char* labels[] = {"", "Focus block", "Deep work"};
        s.label = labels[rng() % 3];
        // Start and end are drawn separately from 0 to 1440, so ends before the start and starts
        // at midnight turn up too.
        s.startMinutes = std::int64_t(rng() % 1441);
        s.endMinutes = std::int64_t(rng() % 1441);
        s.days.clear();
        // Goes beyond 1 to 7 on purpose: 0, 8 and 9 name no weekday, aren't shown in a mission,
        // and must still come back.
        for (std::int64_t d = 0; d <= 9; ++d)
            if (rng() % 3 == 0) s.days.insert(d);
        s.isEnabled = rng() % 2;
        s.recurrence = SharedSchedule::Recurrence(rng() % 3);
        s.rhythm = SharedSchedule::Rhythm(rng() % 2);
        s.isStrict = rng() % 2;
        if (rng() % 2) s.scheduledDate = base + double(rng() % 1000000);
        if (rng() % 2) s.recurrenceStartDate = base + double(rng() % 100) * 86400;
        for (int k = int(rng() % 3); k > 0; --k) s.excludedDates.push_back(base + double(rng() % 5000000));
        // Half of the schedules have no list and follow the main list; the others have their own,
        // which may be empty. The trip must keep these two apart.
        if (rng() % 2) {
            s.sites = std::vector<std::string>{};
            for (int k = int(rng() % 4); k > 0; --k) s.sites->push_back(randomHost(rng));
        }
        if (rng() % 3 == 0) s.blocklistID = Uuid::random();
        r.schedules.push_back(s);
    }
    // Hard values again: a short break with half a second, a long break far beyond a day, and a
    // count from -1 to 4. The cast stands before the subtraction, as the generator's numbers are
    // unsigned and would wrap instead of reaching -1.
    r.pomodoro = Pomodoro{.focusSeconds = double(rng() % 7200), .shortBreakSeconds = double(rng() % 1000) + 0.5,
                          .longBreakSeconds = rng() % 2 ? 1e10 : 900.0, .longEvery = std::int64_t(rng() % 6) - 1};
    if (rng() % 2) r.pomodoro.rounds = std::int64_t(rng() % 5) - 1;
    if (rng() % 2) r.emergencyPassUsedAt = base + double(rng() % 1000000);
    return r;
}

TEST(SyncRulesProperty, ApplyingThenBuildingGivesTheRulesBack) {
    // The fixed seed repeats the same draws from run to run, so the round number in a failure
    // message leads back to its case.
    std::mt19937 rng(20261214);
    for (int round = 0; round < 400; ++round) {
        Local local;
        local.apps = {BlockedApp{.name = "Chat", .bundleID = "chat"}};
        // Hosts that randomHost can also produce, one of them disabled, so that some rounds meet a
        // site the machine already has.
        if (rng() % 2) local.sites = {site("h1.example"), site("h3.example", false)};
        // Rules that arrived before: this machine's missions come from them.
        SharedRules before = randomRules(rng, local.apps);
        before.emergencyPassUsedAt.reset();  // a later pass here would be this machine's own news
        local.take(SyncBridge::applied(before, local.view()));
        SharedRules shared = randomRules(rng, local.apps);
        // An earlier schedule comes again with its id, so the second application also meets a
        // mission that exists already, not just new ones.
        if (rng() % 2 && !before.schedules.empty()) shared.schedules.push_back(before.schedules[0]);

        local.take(SyncBridge::applied(shared, local.view()));
        // The shared rules are passed as the current document, which lets the bridge tell a value
        // it could not show from one the user changed.
        SharedRules rebuilt = SyncBridge::rules(shared, local.view());
        // Compares with == inside ASSERT_TRUE so that both documents are printed as JSON, and
        // stops at the first round that differs.
        ASSERT_TRUE(rebuilt == shared) << "round " << round << "\n"
                                       << dumpJson(rebuilt.toJson()) << "\n" << dumpJson(shared.toJson());
    }
}

// ---- In the hub

class SyncRulesHubTest : public SyncHubTest {};

TEST_F(SyncRulesHubTest, ReceivedRulesAreWrittenOnlyWhereTheyChangeAndNeverStampedBack) {
    blocklists().blockedSites = {site("a.example"), site("b.example")};
    timer().emergencyPassUsedAt = Date(790000000);
    startHub();
    // Lets the hub finish what starting it sets off, so the notices counted next are a fixed base
    // for the checks below.
    world.advance(1);
    const int notices = line->rulesNotices;

    int siteWrites = 0;
    Subscription counting = blocklists().blockedSites.onChange([&](auto&) { ++siteWrites; });
    const int syncs = coordinator->syncs;
    // Starts from the hub's own document and changes a few values. The sites stay equal, which is
    // why the soft block list must not be written even once.
    SharedRules rules = hub().document().rules;
    rules.pomodoro.focusSeconds = 1530;
    rules.pomodoro.longEvery = 0;
    rules.emergencyPassUsedAt = Date(795000000);  // later than the local date
    SharedSchedule late = sharedBlock(23 * 60, 60, "");
    rules.schedules.push_back(late);
    hub().receive(rulesFromOther(rules, now()), false);

    EXPECT_EQ(siteWrites, 0);
    // 1530 seconds is shown as 26 minutes and a long break count of 0 as 1. The settings loaded
    // from storage must agree with those in memory.
    EXPECT_EQ(timer().settings.get().focusDuration, 26);
    EXPECT_EQ(timer().settings.get().sessionsBeforeLongBreak, 1);
    EXPECT_EQ(PomodoroSettings::load().focusDuration, 26);
    EXPECT_EQ(timer().emergencyPassUsedAt.get(), Date(795000000));
    ASSERT_EQ(schedule().entries.get().size(), 1u);
    EXPECT_EQ(schedule().entries.get()[0].label, "Focus block");
    EXPECT_TRUE(schedule().isEnabled);
    // Sites, settings, pass and missions together cost one sync, not one for each value.
    EXPECT_EQ(coordinator->syncs, syncs + 1);

    // Gives a wrongly queued answer time to leave. The mission differs from the document in its
    // label and end, and if that counted as an edit, this machine's stamp would replace the
    // peer's.
    world.advance(2);
    EXPECT_EQ(line->rulesNotices, notices);
    EXPECT_EQ(hub().document().rulesStamp.device, otherDevice);
    EXPECT_EQ(hub().document().rules.schedules[0].endMinutes, 60);

    // The user's own edit leaves, with what they did not touch as it came.
    schedule().entries.mutate([](auto& list) { list[0].label = "Night reading"; });
    world.advance(1);
    EXPECT_EQ(line->rulesNotices, notices + 1);
    const SharedSchedule& sent = hub().document().rules.schedules[0];
    EXPECT_EQ(sent.label, "Night reading");
    // Only the label was edited, so the shared times go out again, with the end at 60 and not at
    // the end of the day the mission shows. The lengths stay as the peer sent them too.
    EXPECT_EQ(sent.startMinutes, 23 * 60);
    EXPECT_EQ(sent.endMinutes, 60);
    EXPECT_EQ(hub().document().rules.pomodoro.focusSeconds, 1530);
    EXPECT_EQ(hub().document().rules.pomodoro.longEvery, 0);
}

TEST_F(SyncRulesHubTest, AMissionFollowsTheMainListUntilItsAuthorGivesItSites) {
    blocklists().blockedSites = {site("a.example")};
    startHub();
    world.advance(1);

    // A block without sites of its own arrives: it takes the main list and joins the set.
    SharedRules rules = hub().document().rules;
    SharedSchedule block = sharedBlock(600, 660);
    rules.schedules = {block};
    hub().receive(rulesFromOther(rules, now()), false);
    ASSERT_EQ(schedule().entries.get().size(), 1u);
    EXPECT_EQ(domainsOf(schedule().entries.get()[0].softBlockedSites), std::vector<std::string>{"a.example"});
    // The set remembers which missions follow the main list. Without it, a copied list would look
    // just like sites of the mission's own and be sent as such.
    EXPECT_EQ(hub().sharedSiteBlocks(), std::set<Uuid>{block.id});

    // A local change of the main list reaches the mission; the block still goes out without sites.
    blocklists().addSite("b.example");
    world.advance(1);
    EXPECT_EQ(domainsOf(schedule().entries.get()[0].softBlockedSites),
              (std::vector<std::string>{"a.example", "b.example"}));
    // The mission now holds two sites, yet the shared block has none. The stamp is this machine's,
    // because the main list itself did change here.
    EXPECT_EQ(hub().document().rules.schedules[0].sites, std::nullopt);
    EXPECT_EQ(hub().document().rulesStamp.device, hub().device());

    // The author gives it sites: they are its own from now on, and a later local change keeps them.
    rules = hub().document().rules;
    rules.schedules[0].sites = std::vector<std::string>{"own.example"};
    // Dated after the clock, so these rules are newer than the local change stamped just before.
    hub().receive(rulesFromOther(rules, now() + 1), false);
    EXPECT_TRUE(hub().sharedSiteBlocks().empty());
    EXPECT_EQ(domainsOf(schedule().entries.get()[0].softBlockedSites), std::vector<std::string>{"own.example"});
    // The block has left the set, so the new site goes to the main list and not into this mission,
    // whose own.example has to survive the rebuild.
    blocklists().addSite("c.example");
    world.advance(1);
    EXPECT_EQ(hub().document().rules.schedules[0].sites, std::vector<std::string>{"own.example"});

    // Gone from the shared rules: gone here, and from the set.
    rules = hub().document().rules;
    rules.schedules.clear();
    hub().receive(rulesFromOther(rules, now() + 2), false);
    EXPECT_TRUE(schedule().entries.get().empty());
}

TEST_F(SyncRulesHubTest, SharedSitesEnterTheSoftBlockListAsHostNames) {
    startHub();
    world.advance(1);
    SharedRules rules = hub().document().rules;
    // The first and third text are the same host and "not a host" gives none, so four texts become
    // two local sites. That loss must not count as a local edit.
    rules.setSites({"HTTPS://www.News.example/today", "not a host", "news.example", "video.example"});
    hub().receive(rulesFromOther(rules, now()), false);
    EXPECT_EQ(domainsOf(blocklists().blockedSites.get()), (std::vector<std::string>{"news.example", "video.example"}));
    world.advance(2);
    EXPECT_EQ(hub().document().rulesStamp.device, otherDevice);  // the peer's texts are not rewritten
}

TEST_F(SyncRulesHubTest, ApplyingAnyRulesThenRebuildingStampsNothing) {
    std::mt19937 rng(77);
    // The same kind of app list that randomRules puts into the main list; otherwise the rebuilt
    // rules would differ and be stamped here.
    blocklists().blockedApps = {BlockedApp{.name = "Chat", .bundleID = "chat"}};
    startHub();
    world.advance(1);
    for (int round = 0; round < 25; ++round) {
        SharedRules rules = randomRules(rng, blocklists().blockedApps.get());
        // Without a pass in the rules, no round can leave behind a date later than the next one's,
        // which would rightly be sent as this machine's news.
        rules.emergencyPassUsedAt.reset();
        hub().receive(rulesFromOther(rules, now()), false);
        world.advance(1);
        ASSERT_EQ(hub().document().rulesStamp.device, otherDevice) << "round " << round;
        // Changes the operating mode after every fifth round: to simple after rounds 4, 14 and 24,
        // to calendar after 9 and 19. The rounds in between apply their rules under the mode set
        // last.
        if (round % 5 == 4) schedule().operatingMode = round % 10 == 4 ? ScheduleOperatingMode::simple
                                                                         : ScheduleOperatingMode::calendar;
        world.advance(1);
    }
}

}  // namespace
}  // namespace morvane::test

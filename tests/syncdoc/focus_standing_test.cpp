/*
 * Checks what a document means at a given moment: which session governs, whether it blocks, with
 * which sites and services, and when that next changes. The document's own session is considered
 * together with the schedules, from which a session is derived for the occurrence under way. The
 * chosen session then leads to a blocklist, or to a schedule's own sites, and its phase decides
 * whether anything is blocked. Time and calendar are passed in, so no clock or test world is
 * needed.
 */
#include "syncdoc/focus_standing.h"

#include <gtest/gtest.h>

using namespace morvane;
using Plan = SharedSession::Plan;

namespace {

// Fixed to UTC and handed to each call, so the results do not depend on the zone of the machine.
const Calendar kUtc = Calendar::inTimeZone("UTC");
// Monday 2026-03-02.
Date monday(int hour, int minute = 0) { return kUtc.date(2026, 3, 2, hour, minute); }

// A session that has neither a time limit nor a schedule or blocklist of its own, so blocking
// falls to the main list.
SharedSession running(Plan plan, Date start, bool blocksDuringBreaks = false) {
    return SharedSession(std::move(plan), start, std::nullopt, blocksDuringBreaks, false, std::nullopt, std::nullopt,
                         std::nullopt);
}

// The bounds are minutes since midnight: 540 to 600 means 9:00 to 10:00.
SharedSchedule daily(std::int64_t start, std::int64_t end) {
    SharedSchedule s;
    s.recurrence = SharedSchedule::Recurrence::daily;
    s.startMinutes = start;
    s.endMinutes = end;
    return s;
}

// Sets the session directly instead of through setSession, so the stamps keep their defaults.
// Sites and services go to the main list.
SyncDocument documentWith(std::optional<SharedSession> session, std::vector<std::string> mainSites = {},
                          std::vector<std::string> mainServices = {}) {
    SyncDocument doc;
    doc.session = std::move(session);
    doc.rules.setSites(std::move(mainSites));
    doc.rules.setServices(std::move(mainServices));
    return doc;
}

std::vector<std::string> serviceIds(const FocusStanding& s) {
    std::vector<std::string> ids;
    for (const auto& service : s.services)
        ids.push_back(service.id);
    return ids;
}

}  // namespace

TEST(FocusStandingTest, NothingAtAll) {
    // Without a session or schedules the result equals a default standing, which still names the
    // main list.
    auto standing = FocusStanding::current(SyncDocument(), monday(10), kUtc);
    EXPECT_EQ(standing, FocusStanding());
    EXPECT_FALSE(standing.session);
    EXPECT_FALSE(standing.isBlocking);
    EXPECT_EQ(standing.blocklistID, SharedBlocklist::mainID());
    EXPECT_FALSE(standing.nextChange);
}

TEST(FocusStandingTest, OwnSessionInItsPhases) {
    const auto pomodoro = Plan::pomodoro(1500, 300, 900, 4);
    // youtube.com is listed as a site and is also a domain of the youtube service, which sets up
    // the check for repeats.
    auto doc = documentWith(running(pomodoro, monday(9)), {"a.example", "b.example", "youtube.com"}, {"youtube"});

    auto focus = FocusStanding::current(doc, monday(9, 10), kUtc);
    EXPECT_EQ(focus.session, doc.session);
    EXPECT_TRUE(focus.isBlocking);
    EXPECT_EQ(focus.sites, (std::vector<std::string>{"a.example", "b.example", "youtube.com"}))
        << "a site repeated by a service's domains appears once";
    EXPECT_EQ(serviceIds(focus), (std::vector<std::string>{"youtube"}));
    // The first focus phase lasts 1500 seconds from 9:00, so the next change is at 9:25.
    EXPECT_EQ(focus.nextChange, monday(9, 25));

    // 9:27 lies in the break from 9:25 to 9:30. The session still governs, but the sites and
    // services are empty rather than listed as inactive.
    auto shortBreak = FocusStanding::current(doc, monday(9, 27), kUtc);
    EXPECT_FALSE(shortBreak.isBlocking);
    EXPECT_TRUE(shortBreak.sites.empty() && shortBreak.services.empty());
    EXPECT_EQ(shortBreak.nextChange, monday(9, 30));

    doc.session->blocksDuringBreaks = true;
    EXPECT_TRUE(FocusStanding::current(doc, monday(9, 27), kUtc).isBlocking);

    // blocksDuringBreaks is still set here, so a pause lifts the block regardless of it. A paused
    // session does not move on by itself, hence no next change even two hours later.
    doc.session->pause(monday(9, 5));
    auto paused = FocusStanding::current(doc, monday(11), kUtc);
    EXPECT_TRUE(paused.session);
    EXPECT_FALSE(paused.isBlocking);
    EXPECT_TRUE(paused.sites.empty());
    EXPECT_FALSE(paused.nextChange);
}

TEST(FocusStandingTest, BlocklistChoice) {
    auto doc = documentWith(running(Plan::single(3600), monday(9)), {"main.example"});
    SharedBlocklist evening;
    // The repeated site and the unknown service test the clean-up: the site appears once, and the
    // service adds neither a domain nor an entry.
    evening.sites = {"evening.example", "evening.example"};
    evening.services = {"discord", "nosuch"};
    doc.rules.blocklists.push_back(evening);

    doc.session->blocklistID = evening.id;
    auto chosen = FocusStanding::current(doc, monday(9, 30), kUtc);
    EXPECT_EQ(chosen.blocklistID, evening.id);
    EXPECT_EQ(chosen.sites, (std::vector<std::string>{"evening.example", "discord.com", "discord.gg"}));
    EXPECT_EQ(serviceIds(chosen), (std::vector<std::string>{"discord"}));

    doc.session->blocklistID = Uuid::random();
    auto unknown = FocusStanding::current(doc, monday(9, 30), kUtc);
    // The standing reports the list really used, not the unknown id that the session carries.
    EXPECT_EQ(unknown.blocklistID, SharedBlocklist::mainID());
    EXPECT_EQ(unknown.sites, (std::vector<std::string>{"main.example"}));
}

TEST(FocusStandingTest, ScheduleOccurrences) {
    SyncDocument doc = documentWith(std::nullopt, {"main.example"}, {"x"});
    auto writing = daily(540, 600);
    writing.sites = std::vector<std::string>{"own.example"};
    // Runs from 9:20 to 11:40, so at 9:30 both schedules are under way and their order in the list
    // must decide.
    auto overlap = daily(560, 700);
    doc.rules.schedules = {writing, overlap};

    auto first = FocusStanding::current(doc, monday(9, 30), kUtc);
    ASSERT_TRUE(first.session);
    EXPECT_EQ(first.session->scheduleID, writing.id) << "the earlier schedule in the list governs";
    // Deriving the session for one occurrence again gives the same id, so a stored session can be
    // recognised as belonging to it.
    EXPECT_EQ(first.session->id, writing.session(monday(9), doc.rules.pomodoro).id);
    EXPECT_TRUE(first.isBlocking);
    // Only the sites are replaced; the main list's service x still adds its domain.
    EXPECT_EQ(first.sites, (std::vector<std::string>{"own.example", "x.com"})) << "own sites replace the list's";
    EXPECT_EQ(first.nextChange, monday(10));

    // The document's session is the schedule's own, stopped during this occurrence: the other block governs.
    auto stopped = writing.session(monday(9), doc.rules.pomodoro);
    // The stop is recorded in the document's session, and that is what keeps the schedule from
    // starting again at once within the same occurrence.
    stopped.stop(monday(9, 20));
    doc.session = stopped;
    auto afterStop = FocusStanding::current(doc, monday(9, 30), kUtc);
    ASSERT_TRUE(afterStop.session);
    EXPECT_EQ(afterStop.session->scheduleID, overlap.id);
    EXPECT_EQ(afterStop.sites, (std::vector<std::string>{"main.example", "x.com"}));

    // Stopped in an earlier occurrence: no exclusion today.
    auto yesterday = writing.session(kUtc.date(2026, 3, 1, 9), doc.rules.pomodoro);
    // The same schedule, but the session belongs to the occurrence of 1 March, so its stop does
    // not reach today's.
    yesterday.stop(kUtc.date(2026, 3, 1, 9, 20));
    doc.session = yesterday;
    EXPECT_EQ(FocusStanding::current(doc, monday(9, 30), kUtc).session->scheduleID, writing.id);

    // Over without a stop (a skip to the end): the schedule is not excluded; its derived session governs.
    auto skipped = writing.session(monday(9), doc.rules.pomodoro);
    skipped.skip(monday(9, 10));
    // Makes sure the skip really ended the session; otherwise the checks below would pass for a
    // session that still runs.
    ASSERT_TRUE(skipped.isOver(monday(9, 30)));
    doc.session = skipped;
    auto derived = FocusStanding::current(doc, monday(9, 30), kUtc);
    ASSERT_TRUE(derived.session);
    EXPECT_EQ(derived.session->scheduleID, writing.id);
    EXPECT_FALSE(derived.session->stoppedAt);

    // A running session of a schedule takes that schedule's own sites.
    auto live = writing.session(monday(9), doc.rules.pomodoro);
    doc.session = live;
    // With overlap first, list order would now pick main.example. Getting own.example shows that
    // the running session's own schedule is used.
    doc.rules.schedules = {overlap, writing};
    EXPECT_EQ(FocusStanding::current(doc, monday(9, 50), kUtc).sites,
              (std::vector<std::string>{"own.example", "x.com"}));
}

TEST(FocusStandingTest, PomodoroScheduleBlocksOnlyInFocus) {
    SyncDocument doc;
    // The block runs from 9:00 to 12:00. With the default lengths four focus phases and their
    // breaks take 130 minutes, so the second set starts at 11:10 and its second focus phase at
    // 11:40, which would last until 12:05 if left uncut.
    auto rhythm = daily(540, 720);
    rhythm.rhythm = SharedSchedule::Rhythm::pomodoro;
    doc.rules.schedules = {rhythm};
    auto inFocus = FocusStanding::current(doc, monday(9, 10), kUtc);
    EXPECT_TRUE(inFocus.isBlocking);
    EXPECT_EQ(inFocus.nextChange, monday(9, 25));
    auto inBreak = FocusStanding::current(doc, monday(9, 26), kUtc);
    ASSERT_TRUE(inBreak.session);
    EXPECT_FALSE(inBreak.isBlocking);
    // The occurrence's length cuts the focus phase that starts at 11:40 at 12:00.
    EXPECT_EQ(FocusStanding::current(doc, monday(11, 50), kUtc).nextChange, monday(12));
}

TEST(FocusStandingTest, IdleNextChangeIsTheEarliestComingStart) {
    SyncDocument doc;
    auto tomorrow = daily(540, 600);
    tomorrow.recurrenceStartDate = kUtc.date(2026, 3, 3);
    // Would start at 11:00 today, an hour after the moment asked about, and so would win if
    // disabled schedules counted.
    auto disabled = daily(11 * 60, 12 * 60);
    disabled.isEnabled = false;
    auto later = daily(600, 660);
    later.recurrenceStartDate = kUtc.date(2026, 3, 5);
    // The latest start comes first in the list, so the answer must be found by comparing dates: 3
    // March at 9:00 comes before 5 March at 10:00.
    doc.rules.schedules = {later, disabled, tomorrow};
    auto idle = FocusStanding::current(doc, monday(10), kUtc);
    EXPECT_FALSE(idle.session);
    EXPECT_EQ(idle.nextChange, kUtc.date(2026, 3, 3, 9));
}

TEST(FocusStandingTest, UpcomingChangesAndSessionEnd) {
    EXPECT_TRUE(FocusStanding::upcomingChanges(SyncDocument(), monday(9), 3, kUtc).empty());
    EXPECT_TRUE(FocusStanding::upcomingChanges(SyncDocument(), monday(9), 0, kUtc).empty());

    auto doc = documentWith(running(Plan::pomodoro(1500, 300, 900, 4), monday(9)));
    // The changes are the ends of successive phases after 9:10: focus until 9:25, break until
    // 9:30, focus until 9:55.
    EXPECT_EQ(FocusStanding::upcomingChanges(doc, monday(9, 10), 3, kUtc),
              (std::vector<Date>{monday(9, 25), monday(9, 30), monday(9, 55)}));
    // A stopwatch runs until someone stops it, so there is no end to report, just as when there is
    // no session.
    EXPECT_FALSE(FocusStanding::sessionEnd(documentWith(running(Plan::stopwatch(), monday(9))), monday(10), kUtc));
    EXPECT_FALSE(FocusStanding::sessionEnd(SyncDocument(), monday(10), kUtc));

    auto fixed = documentWith(running(Plan::pomodoro(1500, 300, 900, 4, 2), monday(9)));
    // Two rounds take 25 + 5 + 25 = 55 minutes; no break follows the last focus phase.
    EXPECT_EQ(FocusStanding::sessionEnd(fixed, monday(9, 10), kUtc), monday(9, 55));

    // A schedule's block ends with its occurrence even when a next occurrence follows the next day.
    SyncDocument scheduled;
    scheduled.rules.schedules = {daily(540, 600)};
    EXPECT_EQ(FocusStanding::sessionEnd(scheduled, monday(9, 30), kUtc), monday(10));
}

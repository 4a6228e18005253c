// Randomised properties, each from a fixed seed so that a failure repeats.

#include "syncdoc/focus_standing.h"
#include "syncdoc/sync_document.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace morvane;
using Plan = SharedSession::Plan;
using Phase = SharedSession::Phase;
using Moment = SharedSession::Moment;
using Stamp = SyncDocument::Stamp;

namespace {

// The phase walk exactly as written down, one focus-and-break pair at a time.
Moment stepByStep(const Plan::Pomodoro& p, double t, bool paused) {
    const double F = p.focus, S = p.shortBreak, L = p.longBreak;
    // Written as a negated comparison, so that a focus length that is not a number ends here as
    // well; with a length of 0 the first phase would never hold any time.
    if (!(F > 0)) return {Phase::done, 0, 0, 0.0, false};
    if (t < F) return {Phase::focus, 0, t, F - t, paused};
    // n counts finished focus phases. With focus 2, short break 1, long break 3 and a long break
    // every 2, t = 6 goes: 6 - 2 - 1 = 3, not below 2, so n becomes 2; 3 - 2 = 1 falls in the long
    // break, with 1 elapsed and 2 left.
    std::int64_t n = 1;
    while (true) {
        // Checked before the break is taken off, so the last round has no break after it. As n
        // starts at 1, a limit of 0 ends after the first focus, just like a limit of 1.
        if (p.rounds && n >= *p.rounds) return {Phase::done, n, 0, 0.0, false};
        t -= F;
        // The first test also keeps the remainder from dividing by zero; a longEvery of 0 or less
        // means that no break is long.
        bool isLong = p.longEvery >= 1 && n % p.longEvery == 0;
        double B = isLong ? L : S;
        // The comparison is strict, so a boundary belongs to the phase that begins there, and a
        // break of length 0 is passed over.
        if (t < B) return {isLong ? Phase::longBreak : Phase::shortBreak, n, t, B - t, paused};
        t -= B;
        if (t < F) return {Phase::focus, n, t, F - t, paused};
        ++n;
    }
}

// Multiples of 1/8 keep every sum and difference exact, so the two walks must agree to the bit,
// phase boundaries included.
double eighths(std::mt19937_64& rng, int most) { return std::uniform_int_distribution<int>(0, most * 8)(rng) / 8.0; }

}  // namespace

TEST(SyncdocProperties, ClosedFormWalkEqualsTheStepByStepWalk) {
    std::mt19937_64 rng(20260302);
    for (int i = 0; i < 3000; ++i) {
        Plan::Pomodoro p;
        // The lower bound keeps focus above 0, so the plan does not end at once and the division
        // by focus plus shortBreak below has a divisor even when the break is 0.
        p.focus = std::max(0.125, eighths(rng, 6));
        p.shortBreak = eighths(rng, 3);
        p.longBreak = eighths(rng, 5);
        // Values from -1 to 5 include the two that switch long breaks off.
        p.longEvery = std::uniform_int_distribution<int>(-1, 5)(rng);
        if (rng() % 3 == 0) p.rounds = std::uniform_int_distribution<int>(0, 12)(rng);
        SharedSession s(Plan(p), Date(0), std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt);
        // The step back to a multiple of focus plus shortBreak gives the start of a focus as long
        // as no long break came before: with 2 and 1, t = 10 becomes 9, where the fourth focus
        // starts. After a long break it is just another exact time.
        double t = eighths(rng, 200);
        // Land exactly on phase boundaries now and then.
        if (rng() % 4 == 0) t = std::floor(t / (p.focus + p.shortBreak)) * (p.focus + p.shortBreak);
        ASSERT_EQ(s.moment(Date(t)), stepByStep(p, t, false)) << "plan " << Plan(p).toJson().dump() << " at " << t;

        // A position the walk produces comes back from the running time it stands for.
        if (auto position = s.position(Date(t))) {
            // The session is rebuilt at 1000 and asked at that same instant, so no time passes and
            // the remaining time must match exactly.
            SharedSession back(Plan(p), *position, Date(1000), false);
            ASSERT_EQ(back.position(Date(1000)),
                      (TimerPosition{position->phase, position->completed, position->remaining, true}))
                << "plan " << Plan(p).toJson().dump() << " at " << t;
        }
    }
}

TEST(SyncdocProperties, AYearOfOneSecondPhasesMatchesTheWalk) {
    std::mt19937_64 rng(7);
    // Without a round limit the walk goes on until t is used up. 300 days are 25920000 seconds, so
    // phases of a second or two take millions of turns, and each further pass of the loop below
    // costs that much again.
    const Plan::Pomodoro p{1, 1, 2, 4, std::nullopt};
    for (int i = 0; i < 4; ++i) {
        double t = std::uniform_int_distribution<int>(300 * 86400, 365 * 86400)(rng) + eighths(rng, 1);
        SharedSession s(Plan(p), Date(0), std::nullopt, false, false, std::nullopt, std::nullopt, std::nullopt);
        ASSERT_EQ(s.moment(Date(t)), stepByStep(p, t, false)) << t;
    }
}

TEST(SyncdocProperties, MergingInAnyOrderGivesTheSameDocument) {
    std::mt19937_64 rng(42);
    const char* devices[] = {"mac-0a", "mac-0b", "phone-1"};
    // Five dates and three devices give only 15 stamps, so equal dates and even equal stamps turn
    // up often among the documents.
    auto stampOf = [&] { return Stamp(Date(std::uniform_int_distribution<int>(0, 4)(rng)), devices[rng() % 3]); };
    // One write per stamp: the content of a part is a function of its stamp.
    auto sessionFor = [](const Stamp& stamp) -> std::optional<SharedSession> {
        // One of the 15 stamps stands for an ended session, so that an empty value competes with
        // the others too.
        if (stamp.device == "phone-1" && stamp.date == Date(0)) return std::nullopt;
        SharedSession s(Plan::single(60), stamp.date, std::nullopt, false, false, std::nullopt, stamp.device,
                        std::nullopt);
        // The id must not differ between two calls for one stamp. Otherwise two documents with
        // equal stamps would hold different sessions, and the one merged first would stay.
        s.id = Uuid();
        return s;
    };
    auto rulesFor = [](const Stamp& stamp) {
        SharedRules r;
        r.setSites({stamp.device + "." + std::to_string(static_cast<int>(stamp.date.sinceReference()))});
        return r;
    };
    for (int round = 0; round < 300; ++round) {
        std::vector<SyncDocument> docs;
        int count = std::uniform_int_distribution<int>(1, 6)(rng);
        for (int i = 0; i < count; ++i) {
            SyncDocument d;
            // About one document in four leaves this part unwritten, so its stamp stays at never
            // and must not displace a real write.
            if (rng() % 4) {
                Stamp st = stampOf();
                d.setSession(sessionFor(st), st.date, st.device);
            }
            if (rng() % 4) {
                Stamp st = stampOf();
                d.setRules(rulesFor(st), st.date, st.device);
            }
            docs.push_back(d);
        }
        std::optional<SyncDocument> first;
        std::vector<int> order(count);
        for (int i = 0; i < count; ++i)
            order[i] = i;
        for (int shuffle = 0; shuffle < 6; ++shuffle) {
            std::shuffle(order.begin(), order.end(), rng);
            SyncDocument merged;
            for (int i : order)
                merged.merge(docs[i]);
            // The first shuffle sets the reference, and the other five are held against it.
            if (!first) first = merged;
            ASSERT_EQ(merged, *first) << "round " << round;
        }
        // The newest stamp of each part wins.
        Stamp newestSession = Stamp::never(), newestRules = Stamp::never();
        // Starting from never also covers a round in which no document wrote the part: the merged
        // document then still has that stamp.
        for (const auto& d : docs) {
            newestSession = std::max(newestSession, d.sessionStamp);
            newestRules = std::max(newestRules, d.rulesStamp);
        }
        ASSERT_EQ(first->sessionStamp, newestSession);
        ASSERT_EQ(first->rulesStamp, newestRules);
        // Merging again adopts nothing.
        for (const auto& d : docs)
            ASSERT_FALSE(SyncDocument(*first).merge(d));
    }
}

TEST(SyncdocProperties, AnOccurrenceHasOneSessionIdOnEveryDevice) {
    std::mt19937_64 rng(99);
    const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York", "Australia/Lord_Howe", "Asia/Kathmandu"};
    for (int round = 0; round < 200; ++round) {
        const char* zone = zones[rng() % 5];
        SharedSchedule schedule;
        schedule.recurrence = SharedSchedule::Recurrence::daily;
        schedule.startMinutes = std::uniform_int_distribution<int>(0, 1439)(rng);
        schedule.endMinutes = std::uniform_int_distribution<int>(0, 1440)(rng);
        schedule.rhythm = rng() % 2 ? SharedSchedule::Rhythm::pomodoro : SharedSchedule::Rhythm::continuous;
        SyncDocument doc;
        doc.rules.schedules = {schedule};
        // The rules were changed directly and not through setRules, so the stamp has to be set by
        // hand.
        doc.rulesStamp = Stamp(Date(1), "mac-0a");

        // Device one: its own calendar, asked somewhere in the year.
        const Calendar one = Calendar::inTimeZone(zone);
        Date asked = Date(794000000 + std::uniform_int_distribution<int>(0, 365 * 86400)(rng));
        auto occurrence = schedule.occurrence(asked, one);
        // The instant may fall between two occurrences; the one that follows then serves as well.
        if (!occurrence) occurrence = schedule.nextOccurrence(asked, one);
        ASSERT_TRUE(occurrence) << zone;
        // Durations are whole minutes, so an offset below 59 seconds stays inside even a
        // one-minute occurrence.
        Date inside = occurrence->start + std::uniform_real_distribution<double>(0, 59)(rng);
        auto seenByOne = FocusStanding::current(doc, inside, one);

        // Device two: the document as it arrives in text, another calendar in the same zone, another instant
        // inside the same occurrence.
        auto received = SyncDocument::decode(*doc.encodedText());
        ASSERT_TRUE(received);
        const Calendar two = Calendar::inTimeZone(zone);
        Date later = occurrence->start + std::uniform_real_distribution<double>(0, occurrence->duration)(rng);
        auto seenByTwo = FocusStanding::current(*received, later, two);

        ASSERT_TRUE(seenByOne.session && seenByTwo.session) << zone;
        EXPECT_EQ(seenByOne.session->id, seenByTwo.session->id) << zone;
        // A start that is 0.4 seconds off must still give the same id.
        EXPECT_EQ(seenByOne.session->id, schedule.session(occurrence->start + 0.4, doc.rules.pomodoro).id);
        EXPECT_EQ(*seenByOne.session, *seenByTwo.session) << "the whole derived session agrees";
    }
}

namespace {

// The occurrence rules written with plain calendar calls, one day at a time.
bool startsOn(const SharedSchedule& s, Date day, const Calendar& cal) {
    if (!s.isEnabled) return false;
    // Every comparison below is between days, so the time of day in the argument and in the stored
    // dates plays no part.
    Date d = cal.startOfDay(day);
    // Exclusions come before the kinds of recurrence, so they silence a single scheduled day as
    // well as a repeated one.
    for (Date e : s.excludedDates)
        if (cal.isSameDay(e, d)) return false;
    if (s.recurrence == SharedSchedule::Recurrence::once) return s.scheduledDate && cal.isSameDay(*s.scheduledDate, d);
    // Both limits are inclusive: the day of the start date and the day of the end date can still
    // have an occurrence.
    if (s.recurrenceStartDate && d < cal.startOfDay(*s.recurrenceStartDate)) return false;
    if (s.recurrenceEndDate && d > cal.startOfDay(*s.recurrenceEndDate)) return false;
    if (s.recurrence == SharedSchedule::Recurrence::daily) return true;
    return s.days.contains(cal.weekday(d));
}

std::optional<DateInterval> plainOccurrence(const SharedSchedule& s, Date t, const Calendar& cal) {
    Date today = cal.startOfDay(t);
    // Yesterday is tried because an occurrence can run past midnight; today comes first and wins
    // if both contain t.
    for (int offset : {0, -1}) {
        Date day = cal.addingDays(today, offset);
        if (!startsOn(s, day, cal)) continue;
        // The start is time elapsed since the day began, not a reading of the clock. In Berlin on
        // 29 March 2026, 180 minutes after midnight is 04:00, because the hour from 02:00 is
        // skipped.
        DateInterval i{day + s.startMinutes * 60.0, s.durationMinutes() * 60.0};
        if (i.contains(t)) return i;
    }
    return std::nullopt;
}

std::optional<DateInterval> plainNext(const SharedSchedule& s, Date t, const Calendar& cal) {
    Date today = cal.startOfDay(t);
    // Today and the 14 days after it are searched; anything further off counts as none, and the
    // comparison below needs nextOccurrence to agree on that.
    for (int offset = 0; offset <= 14; ++offset) {
        Date day = cal.addingDays(today, offset);
        if (!startsOn(s, day, cal)) continue;
        DateInterval i{day + s.startMinutes * 60.0, s.durationMinutes() * 60.0};
        // An occurrence that begins exactly at t is not the next one, hence the strict comparison.
        if (i.start > t) return i;
    }
    return std::nullopt;
}

}  // namespace

// Around clock changes, including zones whose midnight is skipped or whose change is half an hour, the
// day-window shortcuts give what the rules give day by day.
TEST(SyncdocProperties, OccurrencesFollowTheDayByDayRules) {
    struct Zone {
        const char* id;
        int year, month, day;  // a day of a clock change
    };
    const Zone zones[] = {{"Europe/Berlin", 2026, 3, 29},      {"Europe/Berlin", 2026, 10, 25},
                          {"America/Havana", 2026, 3, 8},      {"America/Sao_Paulo", 2018, 11, 4},
                          {"Australia/Lord_Howe", 2026, 4, 5}, {"America/New_York", 2026, 11, 1}};
    std::mt19937_64 rng(2718);
    for (const auto& z : zones) {
        const Calendar cal = Calendar::inTimeZone(z.id);
        // Noon is used because midnight itself may not exist on the day of a change.
        const Date change = cal.date(z.year, z.month, z.day, 12);
        // The questions and the schedule's own dates come from the same eight days, so they often
        // share a day with each other and with the change.
        auto near = [&] { return change + std::uniform_real_distribution<double>(-4 * 86400.0, 4 * 86400.0)(rng); };
        for (int round = 0; round < 150; ++round) {
            SharedSchedule s;
            s.recurrence = static_cast<SharedSchedule::Recurrence>(rng() % 3);
            // 1440 is included: on a day of 24 hours such a start falls on the following midnight.
            s.startMinutes = static_cast<std::int64_t>(rng() % 1441);
            s.endMinutes = static_cast<std::int64_t>(rng() % 1441);
            // The set is emptied first so that only the days drawn here count; it may stay empty,
            // and a weekday schedule then never occurs.
            s.days.clear();
            for (int d = 1; d <= 7; ++d)
                if (rng() % 2) s.days.insert(d);
            if (rng() % 2) s.scheduledDate = near();
            if (rng() % 3 == 0) s.recurrenceStartDate = near();
            // The end is drawn without regard to the start and may come before it, in which case
            // both sides must find no repeated occurrence.
            if (rng() % 3 == 0) s.recurrenceEndDate = near();
            for (int e = static_cast<int>(rng() % 3); e > 0; --e)
                s.excludedDates.push_back(near());
            for (int ask = 0; ask < 6; ++ask) {
                Date t = near();
                // Both sides return an optional, so agreeing that there is no occurrence counts as
                // much as agreeing on its interval.
                ASSERT_EQ(s.occurrence(t, cal), plainOccurrence(s, t, cal)) << z.id << " at " << t.sinceReference();
                ASSERT_EQ(s.nextOccurrence(t, cal), plainNext(s, t, cal)) << z.id << " at " << t.sinceReference();
                ASSERT_EQ(s.occurs(t, cal), startsOn(s, t, cal)) << z.id;
            }
        }
    }
}

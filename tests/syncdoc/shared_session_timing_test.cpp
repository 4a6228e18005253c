/*
 * Checks how a session turns an instant into a phase, a count of finished focus phases and the
 * time left. The state that moves is small: the anchor, an optional pause instant and an optional
 * stop instant. Time that ran is measured from the anchor, so resuming and skipping work by
 * shifting the anchor, not by storing progress. The remaining tests build on that walk: sessions
 * rebuilt from a position, agreement between two sessions, blocking, and plans with unusual
 * lengths.
 */
#include "syncdoc/shared_session.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace morvane;
using Plan = SharedSession::Plan;
using Phase = SharedSession::Phase;
using Moment = SharedSession::Moment;

namespace {

// One full cycle is 4 * 1500 + 3 * 300 + 900 = 7800 seconds. There are no rounds, so this plan
// repeats until a limit or a stop ends it.
const Plan kClassic = Plan::pomodoro(1500, 300, 900, 4);

// With the anchor at 0, Date(n) means that the session has run n seconds, as long as it was not
// paused, skipped or stopped.
SharedSession startedAtZero(Plan plan, std::optional<double> limit = std::nullopt, bool blocksDuringBreaks = false) {
    return SharedSession(std::move(plan), Date(0), limit, blocksDuringBreaks, false, std::nullopt, std::nullopt,
                         std::nullopt);
}

}  // namespace

TEST(SharedSessionTiming, PhaseWalkTable) {
    struct Case {
        Plan plan;
        double ran;
        Moment expected;
    };
    // With four rounds the session is done at 4 * 1500 + 3 * 300 = 6900, right after the last
    // focus phase; no closing break follows.
    const Plan fourRounds = Plan::pomodoro(1500, 300, 900, 4, 4);
    // A phase includes its start but not its end, so 1500 is already the break. Three cycles of
    // 7800 plus 1510 seconds give 13 finished focus phases and 10 seconds of break. A longEvery of
    // 0 or less leaves only short breaks, rounds of 0 act like 1, and breaks of zero length are
    // passed over.
    const Case cases[] = {
        {kClassic, 0, {Phase::focus, 0, 0, 1500.0, false}},
        {kClassic, 1499.5, {Phase::focus, 0, 1499.5, 0.5, false}},
        {kClassic, 1500, {Phase::shortBreak, 1, 0, 300.0, false}},
        {kClassic, 1800, {Phase::focus, 1, 0, 1500.0, false}},
        {kClassic, 3300, {Phase::shortBreak, 2, 0, 300.0, false}},
        {kClassic, 5400, {Phase::focus, 3, 0, 1500.0, false}},
        {kClassic, 6900, {Phase::longBreak, 4, 0, 900.0, false}},
        {kClassic, 7799, {Phase::longBreak, 4, 899, 1.0, false}},
        {kClassic, 7800, {Phase::focus, 4, 0, 1500.0, false}},
        {kClassic, 7800 + 2 * 7800 + 1500 + 10, {Phase::shortBreak, 13, 10, 290.0, false}},
        {fourRounds, 6899, {Phase::focus, 3, 1499, 1.0, false}},
        {fourRounds, 6900, {Phase::done, 4, 0, 0.0, false}},
        {fourRounds, 1e9, {Phase::done, 4, 0, 0.0, false}},
        {Plan::pomodoro(1500, 300, 900, 0), 6900, {Phase::shortBreak, 4, 0, 300.0, false}},
        {Plan::pomodoro(1500, 300, 900, -3), 8700, {Phase::shortBreak, 5, 0, 300.0, false}},
        {Plan::pomodoro(1500, 300, 900, 4, 1), 1500, {Phase::done, 1, 0, 0.0, false}},
        {Plan::pomodoro(1500, 300, 900, 4, 0), 1500, {Phase::done, 1, 0, 0.0, false}},
        {Plan::pomodoro(1500, 300, 900, 4, 0), 10, {Phase::focus, 0, 10, 1490.0, false}},
        {Plan::pomodoro(0, 300, 900, 4), 0, {Phase::done, 0, 0, 0.0, false}},
        {Plan::pomodoro(1500, 0, 0, 4), 3000, {Phase::focus, 2, 0, 1500.0, false}},
        {Plan::single(60), 59, {Phase::focus, 0, 59, 1.0, false}},
        {Plan::single(60), 60, {Phase::done, 1, 0, 0.0, false}},
        {Plan::single(0), 0, {Phase::done, 1, 0, 0.0, false}},
        {Plan::stopwatch(), 4000, {Phase::focus, 0, 4000, std::nullopt, false}},
    };
    for (const auto& c : cases) {
        auto s = startedAtZero(c.plan);
        EXPECT_EQ(s.moment(Date(c.ran)), c.expected) << "ran " << c.ran << " plan " << c.plan.toJson().dump();
    }
}

TEST(SharedSessionTiming, MomentBeforeTheAnchorIsTheStart) {
    auto s = startedAtZero(Plan::single(90));
    // An instant before the anchor counts as zero seconds run, so a clock slightly behind does not
    // produce negative elapsed time.
    EXPECT_EQ(s.moment(Date(-500)), (Moment{Phase::focus, 0, 0, 90.0, false}));
    EXPECT_EQ(startedAtZero(kClassic).moment(Date(-1)).remaining, 1500.0);
}

TEST(SharedSessionTiming, StopPauseResumeAndSkip) {
    auto s = startedAtZero(kClassic);
    s.stop(Date(2000));
    s.stop(Date(9000));
    EXPECT_EQ(*s.stoppedAt, Date(2000)) << "the first stop wins";
    // At the stop 2000 seconds had run: one focus, one break and 200 seconds of the second focus.
    // The count therefore stays at 1, however late the question is asked.
    EXPECT_EQ(s.moment(Date(1e6)), (Moment{Phase::done, 1, 0, 0.0, false}));
    EXPECT_FALSE(s.position(Date(1e6)));
    EXPECT_TRUE(s.isOver(Date(2000)));
    auto stopped = s;
    s.skip(Date(3000));
    s.pause(Date(3000));
    s.resume(Date(3000));
    EXPECT_EQ(s, stopped) << "a stopped session does not move";

    auto p = startedAtZero(kClassic);
    p.pause(Date(100));
    p.pause(Date(200));
    // The second pause must not replace the first, or the 100 seconds in between would count as
    // run.
    EXPECT_EQ(*p.pausedAt, Date(100));
    for (double at : {100.0, 5000.0, 1e7})
        EXPECT_EQ(p.moment(Date(at)), (Moment{Phase::focus, 0, 100, 1400.0, true}));
    EXPECT_EQ(p.position(Date(5000)), (TimerPosition{Phase::focus, 0, 1400, false}));
    p.resume(Date(1000));
    EXPECT_FALSE(p.pausedAt);
    // The pause lasted 900 seconds, so the anchor moves forward by 900. At 1100 the session has
    // then run 200 seconds: 100 before the pause and 100 after it.
    EXPECT_EQ(p.anchor, Date(900));
    EXPECT_EQ(p.moment(Date(1100)), (Moment{Phase::focus, 0, 200, 1300.0, false}));

    auto k = startedAtZero(kClassic);
    k.skip(Date(1200));
    EXPECT_EQ(k.anchor, Date(-300)) << "the 300 seconds left are skipped";
    EXPECT_EQ(k.moment(Date(1200)).phase, Phase::shortBreak);

    // Skipping while paused jumps the frozen position to the start of the next phase.
    auto kp = startedAtZero(kClassic);
    kp.pause(Date(100));
    kp.skip(Date(500));
    EXPECT_EQ(kp.moment(Date(9999)), (Moment{Phase::shortBreak, 1, 0, 300.0, true}));

    // Skipping the last phase ends the session; a done session cannot be paused.
    auto last = startedAtZero(Plan::single(60));
    last.skip(Date(10));
    EXPECT_TRUE(last.isOver(Date(10)));
    last.pause(Date(10));
    EXPECT_FALSE(last.pausedAt);
}

TEST(SharedSessionTiming, LimitCapsRemainingAndEndsTheSession) {
    auto single = startedAtZero(Plan::single(1500), 600);
    // The phase has 1400 seconds left but the limit only 500, and the smaller one is reported.
    // When the limit ends the session the focus is unfinished, so the count stays at 0.
    EXPECT_EQ(single.moment(Date(100)).remaining, 500.0);
    EXPECT_EQ(single.moment(Date(600)), (Moment{Phase::done, 0, 0, 0.0, false}));

    auto watch = startedAtZero(Plan::stopwatch(), 600);
    EXPECT_EQ(watch.moment(Date(100)).remaining, 500.0);
    // A stopwatch with a limit reports the time left until it; without one, the position carries
    // the time that has run.
    EXPECT_EQ(watch.position(Date(100)), (TimerPosition{Phase::focus, 0, 500, true}));
    EXPECT_EQ(startedAtZero(Plan::stopwatch()).position(Date(100)), (TimerPosition{Phase::focus, 0, 100, true}));

    auto pomodoro = startedAtZero(kClassic, 2000);
    // At 1600 the break has 200 seconds left and the limit 400, so the limit does not show yet.
    EXPECT_EQ(pomodoro.moment(Date(1600)), (Moment{Phase::shortBreak, 1, 100, 200.0, false}));
    EXPECT_EQ(pomodoro.moment(Date(2000)), (Moment{Phase::done, 1, 0, 0.0, false}));
}

TEST(SharedSessionTiming, SessionFromAPosition) {
    // A long break with two minutes left: 6900 s of earlier phases and 780 s of the break.
    SharedSession s(kClassic, TimerPosition{Phase::longBreak, 4, 120, true}, Date(50000), true);
    // The time run is rebuilt from the position and subtracted from the given instant: 6900 + (900
    // - 120) = 7680.
    EXPECT_EQ(s.anchor, Date(50000 - 7680));
    EXPECT_FALSE(s.pausedAt);
    EXPECT_TRUE(s.isStrict);
    EXPECT_FALSE(s.limit || s.scheduleID || s.title || s.blocklistID || s.blocksDuringBreaks);
    EXPECT_EQ(s.moment(Date(50000)), (Moment{Phase::longBreak, 4, 780, 120.0, false}));

    // Remaining 0 reads as the start of the following phase.
    SharedSession zero(kClassic, TimerPosition{Phase::focus, 0, 0, true}, Date(0), false);
    EXPECT_EQ(zero.moment(Date(0)), (Moment{Phase::shortBreak, 1, 0, 300.0, false}));

    // A paused position stays frozen.
    SharedSession paused(kClassic, TimerPosition{Phase::shortBreak, 2, 30, false}, Date(100), false);
    EXPECT_EQ(*paused.pausedAt, Date(100));
    EXPECT_EQ(paused.position(Date(1e6)), (TimerPosition{Phase::shortBreak, 2, 30, false}));

    // A limit-shortened position is not carried over: it reads as if the phase had run longer.
    auto capped = startedAtZero(Plan::single(1500), 600);
    auto position = capped.position(Date(100));
    ASSERT_TRUE(position);
    EXPECT_EQ(position->remaining, 500);
    // The position says 500 seconds are left, and without the limit that reads as 1500 - 500 =
    // 1000 seconds run, so the anchor lies 1000 before 5000 although only 100 had run.
    EXPECT_EQ(SharedSession(Plan::single(1500), *position, Date(5000), false).anchor, Date(4000));

    EXPECT_EQ(SharedSession::ran(Plan::stopwatch(), TimerPosition{Phase::focus, 0, 75, true}), 75);
    // More time left than the phase is long would mean a negative run, which is raised to 0.
    EXPECT_EQ(SharedSession::ran(Plan::single(60), TimerPosition{Phase::focus, 0, 90, true}), 0);
    EXPECT_EQ(SharedSession::ran(kClassic, TimerPosition{Phase::shortBreak, 0, 10, true}), 1500 + 900 - 10)
        << "completed 0 counts as a multiple of longEvery, so its break is the long one";
}

TEST(SharedSessionTiming, Agreement) {
    auto a = startedAtZero(kClassic);
    auto b = startedAtZero(kClassic);
    b.anchor = Date(-2);
    // The default tolerance is two seconds and includes its bound, so 2 agrees and 2.01 does not.
    // The third argument widens it.
    EXPECT_TRUE(a.agrees(b, Date(100)));
    b.anchor = Date(-2.01);
    EXPECT_FALSE(a.agrees(b, Date(100)));
    EXPECT_TRUE(a.agrees(b, Date(100), 3));

    auto strict = a;
    strict.isStrict = true;
    EXPECT_FALSE(a.agrees(strict, Date(100)));
    EXPECT_FALSE(a.agrees(startedAtZero(Plan::pomodoro(1500, 300, 900, 4, 4)), Date(100)));

    auto paused = a;
    paused.pause(Date(100));
    // Both sessions stand at the same second, but one moves on and the other does not, so they do
    // not agree.
    EXPECT_FALSE(a.agrees(paused, Date(100)));

    // Two stopped sessions agree whatever their counts.
    auto s1 = startedAtZero(kClassic);
    auto s2 = startedAtZero(kClassic);
    s1.stop(Date(100));
    s2.stop(Date(9000));
    // One stopped in its first focus phase, the other after four finished ones. Being over is all
    // that counts here.
    EXPECT_TRUE(s1.agrees(s2, Date(10000)));
}

TEST(SharedSessionTiming, BlockingAndChanges) {
    auto s = startedAtZero(kClassic);
    EXPECT_TRUE(s.isBlocking(Date(10)));
    EXPECT_FALSE(s.isBlocking(Date(1600)));
    // The break that began at 1500 ends at 1800. A paused session and a stopwatch without a limit
    // have no change ahead and give an empty result.
    EXPECT_EQ(s.nextChange(Date(1600)), Date(1800));
    auto through = startedAtZero(kClassic, std::nullopt, true);
    EXPECT_TRUE(through.isBlocking(Date(1600)));
    auto paused = s;
    paused.pause(Date(10));
    EXPECT_FALSE(paused.isBlocking(Date(10)));
    EXPECT_FALSE(paused.nextChange(Date(10)));
    EXPECT_FALSE(startedAtZero(Plan::stopwatch()).nextChange(Date(10)));

    auto tworounds = startedAtZero(Plan::pomodoro(1500, 300, 900, 4, 2), std::nullopt, true);
    // With blocking through breaks, the end is 1500 + 300 + 1500 = 3300, while without it blocking
    // already stops at the first break. The fallback of -1 makes an empty result fail the check
    // instead of being dereferenced.
    EXPECT_NEAR(tworounds.blockingEnds(Date(100)).value_or(Date(-1)).sinceReference(), 3300, 1e-6)
        << "the end of the second focus phase";
    auto tworoundsGaps = startedAtZero(Plan::pomodoro(1500, 300, 900, 4, 2));
    EXPECT_EQ(tworoundsGaps.blockingEnds(Date(100)), Date(1500));
    EXPECT_FALSE(tworoundsGaps.blockingEnds(Date(1600))) << "nothing is blocked in a break";
    EXPECT_FALSE(through.blockingEnds(Date(100))) << "a pomodoro without rounds or limit never ends";
    EXPECT_NEAR(startedAtZero(kClassic, 4000, true).blockingEnds(Date(100)).value_or(Date(-1)).sinceReference(), 4000,
                1e-6);
    EXPECT_FALSE(startedAtZero(Plan::stopwatch(), std::nullopt, true).blockingEnds(Date(1)));
}

TEST(SharedSessionTiming, MomentProgress) {
    // Progress is elapsed time over elapsed plus remaining: 30 / (30 + 90) = 0.25. With no known
    // end, or with both values zero, it is 0, which avoids dividing by zero.
    EXPECT_EQ((Moment{Phase::focus, 0, 30, 90.0, false}).progress(), 0.25);
    EXPECT_EQ((Moment{Phase::focus, 0, 30, std::nullopt, false}).progress(), 0);
    EXPECT_EQ((Moment{Phase::done, 0, 0, 0.0, false}).progress(), 0);
}

// Lengths that the decoder rejects can still be built in code; the walk must end on them too.
TEST(SharedSessionTiming, WalkEndsOnDegenerateLengths) {
    const double nan = std::nan("");
    const double inf = std::numeric_limits<double>::infinity();
    // These lengths make a walk from phase to phase risky: phases so short that the clock hardly
    // moves, breaks that go backwards or are not numbers, and counts near the largest integer.
    // Reaching the end of the loop is part of what is tested.
    const Plan plans[] = {
        Plan::pomodoro(1500, -300, -900, 4),
        Plan::pomodoro(1500, nan, nan, 4),
        Plan::pomodoro(1e-300, 0, 0, 3),
        Plan::pomodoro(1e-9, 1e-9, 1e-9, 9223372036854775807),
        Plan::pomodoro(1500, inf, 900, 4),
        Plan::pomodoro(nan, 300, 900, 4),
        Plan::pomodoro(1, 0, 0, 1, 9223372036854775807),
    };
    for (const auto& plan : plans) {
        auto s = startedAtZero(plan);
        for (double at : {0.0, 1.0, 1e6, 1e300, inf, nan}) {
            auto m = s.moment(Date(at));
            EXPECT_GE(m.completed, 0);
            if (m.remaining) {
                // Written as a negated comparison so that NaN passes: NaN < 0 is false, whereas a
                // check for at least 0 would fail on it.
                EXPECT_FALSE(*m.remaining < 0);
            }
        }
    }
    // With the break counted as zero, the second focus starts at 1500 and the session is 100
    // seconds into it.
    EXPECT_EQ(startedAtZero(Plan::pomodoro(1500, -300, 900, 0)).moment(Date(1600)).phase, Phase::focus)
        << "a negative break counts as none";
}

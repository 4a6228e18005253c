/*
 * Covers timers, posts and queue hand-over on the run loop. The fixture's tests use a loop whose
 * time moves when advance is called, so long spans pass at once and fire counts are exact; the
 * last test builds a loop on the real clock to see what lateness does. Callbacks run on the thread
 * that drives the loop, so plain local counters suffice for them.
 */
#include "platform/run_loop.h"
#include "platform/serial_queue.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <optional>
#include <thread>

using namespace morvane;
using morvane::test::WorldTest;

class RunLoopTest : public WorldTest {};

TEST_F(RunLoopTest, TwentyFiveMinutesOfOneSecondTicks) {
    auto& loop = world.loop();
    Date start = loop.now();
    int ticks = 0;
    std::vector<double> seen;
    // The second argument allows some slack, yet under simulated time the ticks land exactly on
    // 1.0 and 2.0.
    auto t = loop.repeating(1.0, 0.1, [&] {
        ++ticks;
        if (ticks <= 2) seen.push_back(loop.now() - start);
    });
    loop.advance(25 * 60);
    EXPECT_EQ(ticks, 1500);
    EXPECT_EQ(seen, (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(loop.now() - start, 1500.0);
    t.cancel();
    loop.advance(10);
    EXPECT_EQ(ticks, 1500);
}

TEST_F(RunLoopTest, TimersFireInDueOrderThenSchedulingOrder) {
    auto& loop = world.loop();
    std::string order;
    loop.after(2, [&] { order += "c"; });
    loop.after(1, [&] { order += "a"; });
    loop.after(1, [&] { order += "b"; });
    loop.post([&] { order += "p"; });
    loop.after(0, [&] {
        order += "z";
        loop.after(0, [&] { order += "y"; });  // scheduled from a callback, still in the same pass
    });
    // Half a second releases the post and both zero-delay timers but not the later ones. Of the
    // two due at 1 second, "a" was scheduled first and so precedes "b".
    loop.advance(0.5);
    EXPECT_EQ(order, "pzy");
    loop.advance(5);
    EXPECT_EQ(order, "pzyabc");
}

TEST_F(RunLoopTest, CancellingFromInsideAndFromOtherTimers) {
    auto& loop = world.loop();
    int a = 0, b = 0;
    TimerHandle ta, tb;
    // The callback captures ta by reference and runs only during advance, when the handle has been
    // assigned. It cancels its own timer on the third fire.
    ta = loop.repeating(1, 0, [&] {
        if (++a == 3) ta.cancel();
    });
    tb = loop.after(2.5, [&] { ++b; });
    // Fires at 2 seconds, half a second before the timer it cancels is due.
    loop.after(2, [&] { tb.cancel(); });
    loop.advance(10);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(b, 0);
    EXPECT_FALSE(ta.isActive());
    {
        // Leaving the block cancels this timer. Plain handles do not do so: the ones discarded
        // elsewhere in these tests still fire.
        ScopedTimer scoped = loop.after(1, [&] { ++b; });
    }
    loop.advance(2);
    EXPECT_EQ(b, 0);
}

TEST_F(RunLoopTest, RepeatingIntervalsOutOfRange) {
    auto& loop = world.loop();
    const double inf = std::numeric_limits<double>::infinity();
    // A period that never comes round never fires, yet stays active until cancelled; one below a
    // millisecond fires every millisecond.
    struct Case {
        double interval;
        int firesInOneSecond;  // or 0 for never
    };
    // Negative infinity belongs with the periods that never come round, while -5 is raised to a
    // millisecond. Raising before testing for infinity would give 1000 fires instead of 0.
    for (auto c : {Case{inf, 0}, Case{std::numeric_limits<double>::quiet_NaN(), 0}, Case{-inf, 0},
                   Case{0, 1000}, Case{-5, 1000}, Case{1e-9, 1000}}) {
        SCOPED_TRACE(c.interval);
        int fires = 0;
        auto t = loop.repeating(c.interval, 0.1, [&] { ++fires; });
        EXPECT_TRUE(t.isActive());
        if (c.firesInOneSecond == 0) {
            // The timer is active, yet the loop has no next due time to wait for.
            EXPECT_EQ(loop.secondsUntilNextTimer(), std::nullopt);
        }
        loop.advance(1.0005);  // a thousand steps of a millisecond add up to a hair over a second
        EXPECT_EQ(fires, c.firesInOneSecond);
        EXPECT_TRUE(t.isActive());
        t.cancel();
        EXPECT_EQ(loop.timerCount(), 0u);
    }
    // A timer that never fires does not hold back the ones that do.
    int never = 0, ticks = 0;
    auto a = loop.repeating(inf, 0, [&] { ++never; });
    auto b = loop.repeating(2, 0, [&] { ++ticks; });
    EXPECT_NEAR(loop.secondsUntilNextTimer().value_or(-1), 2.0, 1e-9);
    loop.advance(100);
    EXPECT_EQ(never, 0);
    EXPECT_EQ(ticks, 50);
    a.cancel();
    b.cancel();
}

TEST_F(RunLoopTest, WallClockChangesDoNotMoveTimers) {
    auto& loop = world.loop();
    bool fired = false;
    loop.after(60, [&] { fired = true; });
    Date before = loop.now();
    // Moving the wall clock back an hour changes now() but not the remaining 60 seconds, which the
    // advances of 59 and 1 use up.
    loop.setWallClock(before - 3600);
    EXPECT_EQ(loop.now(), before - 3600);
    loop.advance(59);
    EXPECT_FALSE(fired);
    loop.advance(1);
    EXPECT_TRUE(fired);
    EXPECT_EQ(loop.now(), before - 3600 + 60);
}

TEST_F(RunLoopTest, SerialQueuesHandResultsBackToTheMainThread) {
    auto& loop = world.loop();
    SerialQueue queue("com.morvane.test");
    auto mainThread = std::this_thread::get_id();
    std::vector<int> results;
    // Written on the queue's thread and read here, hence atomic; results needs no lock because
    // only posted callbacks touch it.
    std::atomic<bool> ranElsewhere{true};
    for (int i = 0; i < 20; ++i) {
        queue.async([&, i] {
            if (std::this_thread::get_id() == mainThread) ranElsewhere = false;
            loop.post([&, i] { results.push_back(i); });
        });
    }
    EXPECT_TRUE(loop.runUntil([&] { return results.size() == 20; }, 5.0));
    EXPECT_TRUE(ranElsewhere);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(results[i], i);  // in order
}

TEST(RealRunLoopTest, RepeatingTimerSkipsMissedFiresWhenLate) {
    RunLoop loop(RunLoop::Clock::real);
    int fires = 0;
    loop.repeating(0.01, 0, [&] {
        if (++fires == 1) {
            // Blocks the loop for 55 ms, long enough for five 10 ms periods to pass inside the
            // first fire.
            auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(55);
            while (std::chrono::steady_clock::now() < until) {
            }
        }
    });
    loop.runUntil([&] { return fires >= 1; }, 2.0);
    // Five periods were missed while the first fire ran; the next turn fires once, not five times.
    loop.runPending();
    // Only an upper bound holds on a real clock; making up the missed periods would bring the
    // count to about 6.
    EXPECT_LE(fires, 2);
}

#include "progress/habit/habit_store.h"

#include "fakes/fake_notifier.h"
#include "fakes/fake_system_sound.h"
#include "fakes/test_world.h"
#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "session/timer_service.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(HabitStoreTest, CountsSessionsPerDayOfTheCurrentTimeZone) {
    test::TestWorld world(test::defaultStart(), "America/New_York");
    auto& prefs = Preferences::standard();
    prefs.set(HabitStore::sessionCountsKey, bytesOf(R"({"2026-03-01":3})"));
    auto& store = HabitStore::shared();
    EXPECT_EQ(store.sessionCounts.get().at("2026-03-01"), 3);

    // 09:00 UTC on Monday is still 04:00 on Monday in New York; 03:00 UTC on Monday is Sunday there.
    store.recordFocusSession(world.loop().now());
    store.recordFocusSession(world.loop().now() - 6 * 3600);
    store.recordFocusSession(world.loop().now());
    EXPECT_EQ(store.sessionCounts.get(), (std::map<std::string, std::int64_t>{{"2026-03-01", 4}, {"2026-03-02", 2}}));
    auto saved = parseJson(*prefs.data(HabitStore::sessionCountsKey));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, Json::parse(R"({"2026-03-01":4,"2026-03-02":2})"));
    EXPECT_EQ(store.count(world.loop().now()), 2);
    EXPECT_EQ(store.count(world.loop().now() + 86400), 0);
}

// From its creation the store counts what the session engine reports: a focus phase that ends and a
// scheduled block ended as completed, not a break nor a block the user stopped.
TEST(HabitStoreTest, CountsTheFocusSessionsTheEngineReports) {
    test::TestWorld world;
    test::FakeSystemSound::install();
    test::FakeNotifier::install();
    auto& store = HabitStore::shared();
    auto& timer = TimerService::shared();
    PomodoroSettings soft;
    soft.isSoftBlocklistEnabled = true;
    timer.settings = soft;
    timer.skipSession();  // the focus phase
    timer.skipSession();  // its break
    const Date now = world.loop().now();
    for (bool completed : {true, false}) {
        timer.startScheduledBlock(Uuid::random(), "Write", now, now + 3600, ScheduleProtectionMode::soft, "", {}, {},
                                  ScheduleRhythm::continuous, false);
        if (completed) timer.endScheduledBlock(true);
        else timer.stopScheduledSessionByUser();
    }
    EXPECT_EQ(store.count(now), 2);
}

TEST(HabitStoreTest, TheDailyGoalIsTheStoredOneAbove0ElseFourAndEveryWriteSavesBothKeys) {
    // A goal beyond the page's 24 (2^63 - 1, say) is taken as 24; what was stored is kept aside.
    for (auto [stored, goal] : {std::pair<std::optional<std::int64_t>, std::int64_t>{std::nullopt, 4}, {0, 4}, {-2, 4}, {6, 6},
                                {24, 24}, {25, 24}, {INT64_MAX, 24}}) {
        test::TestWorld world;
        auto& prefs = Preferences::standard();
        if (stored) prefs.set(HabitStore::dailyGoalKey, *stored);
        auto& store = HabitStore::shared();
        EXPECT_EQ(store.dailyGoal.get(), goal);
        EXPECT_EQ(prefs.integer(unreadableKey(HabitStore::dailyGoalKey)), stored > 24 ? stored : std::nullopt);
        EXPECT_FALSE(prefs.contains(HabitStore::sessionCountsKey));  // loading writes nothing
        store.dailyGoal = 8;
        EXPECT_EQ(prefs.integer(HabitStore::dailyGoalKey), 8);
        EXPECT_EQ(*parseJson(*prefs.data(HabitStore::sessionCountsKey)), Json::object());
        prefs.remove(HabitStore::dailyGoalKey);
        store.recordFocusSession(world.loop().now());
        EXPECT_EQ(prefs.integer(HabitStore::dailyGoalKey), 8);
    }
}

// A damaged day costs only itself: the other days load, the load says so, and the stored value is kept
// aside whole before the first save over it. A count beyond what a day holds is the nearest it can.
TEST(HabitStoreTest, DamagedCountsAreLeftOutTheOthersLoadAndTheStoredValueIsKeptAside) {
    test::TestWorld world;
    auto& prefs = Preferences::standard();
    const std::string stored = R"({"2026-02-26":1e308,"2026-02-27":-1,"2026-02-28":2,"2026-03-01":"three","2026-03-02":2.5})";
    prefs.set(HabitStore::sessionCountsKey, bytesOf(stored));
    auto& store = HabitStore::shared();
    EXPECT_EQ(store.sessionCounts.get(),
              (std::map<std::string, std::int64_t>{{"2026-02-26", HabitStore::mostSessionsADay}, {"2026-02-27", 0}, {"2026-02-28", 2}}));
    EXPECT_TRUE(world.logged("2 of the stored days of focus sessions could not be read and are left out; "
                             "the stored counts are kept aside at the next save"));
    EXPECT_TRUE(world.logged("the stored value of vx_habit_sessionCounts is out of range; 2 of its days are taken within 0 to 1440 sessions"));
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(HabitStore::sessionCountsKey))), stored) << "kept aside as it was read";
    EXPECT_EQ(textOf(*prefs.data(HabitStore::sessionCountsKey)), stored);  // loading writes nothing else
    store.recordFocusSession(world.loop().now());
    EXPECT_EQ(*parseJson(*prefs.data(HabitStore::sessionCountsKey)),
              Json::parse(R"({"2026-02-26":1440,"2026-02-27":0,"2026-02-28":2,"2026-03-02":1})"));
}

TEST(HabitStoreTest, ADayIsCompleteAtTheGoalAndNeverWithAGoalBelowOne) {
    test::TestWorld world;
    auto& store = HabitStore::shared();
    const Date now = world.loop().now();
    EXPECT_FALSE(store.isComplete(now));
    store.dailyGoal = 2;
    store.recordFocusSession(now);
    EXPECT_FALSE(store.isComplete(now));
    store.recordFocusSession(now);
    EXPECT_TRUE(store.isComplete(now));
    store.dailyGoal = 0;
    EXPECT_FALSE(store.isComplete(now));

    // A count at the largest integer stays there instead of wrapping.
    store.sessionCounts = {{HabitStore::key(now), std::numeric_limits<std::int64_t>::max()}};
    store.recordFocusSession(now);
    EXPECT_EQ(store.count(now), std::numeric_limits<std::int64_t>::max());
}

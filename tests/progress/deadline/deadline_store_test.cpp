/*
 * Checks how the deadline goal is read from Preferences and written back, using the real store and
 * preferences inside a TestWorld. The first test fills the preferences, then asks for the shared
 * store, and compares both the values it holds and the keys left behind. The order matters: what
 * is stored has to be there before the store loads. The second test goes the other way, changing
 * the store and reading the raw keys, with the test clock moved by hand so that dates can be
 * compared exactly.
 */
#include "progress/deadline/deadline_store.h"

#include "fakes/test_world.h"
#include "platform/calendar.h"
#include "platform/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string_view>

using namespace morvane;

namespace {

// Both tests walk this list: one to look for a kept-aside copy beside each key, the other to
// remove the keys and see them come back.
const char* const kDeadlineKeys[] = {DeadlineStore::isEnabledKey, DeadlineStore::titleKey, DeadlineStore::startDateKey,
                                     DeadlineStore::deadlineDateKey, DeadlineStore::dailyWorkMinutesKey};

}  // namespace

TEST(DeadlineStoreTest, LoadsEachKeyWithItsDefaultAndWritesNothing) {
    struct Case {
        const char* name;
        std::function<void(Preferences&)> store;
        bool enabled;
        std::string title;
        double start, deadline;  // seconds since 1970; 0: the default
        std::int64_t minutes;
        // Being enabled is not enough: the third case is enabled with a title of three spaces and
        // expects false.
        bool hasGoal;
    };
    Case cases[] = {
        {"nothing stored", [](Preferences&) {}, false, "", 0, 0, 0, false},
        {"a goal",
         [](Preferences& p) {
             p.set(DeadlineStore::isEnabledKey, true);
             p.set(DeadlineStore::titleKey, "Thesis");
             p.set(DeadlineStore::startDateKey, 1.7e9);
             p.set(DeadlineStore::deadlineDateKey, 1.8e9);
             p.set(DeadlineStore::dailyWorkMinutesKey, 90);
         },
         true, "Thesis", 1.7e9, 1.8e9, 90, true},
        {"dates at 0 and below, minutes below 0, a blank title",
         [](Preferences& p) {
             p.set(DeadlineStore::isEnabledKey, true);
             p.set(DeadlineStore::titleKey, "   ");
             // A stored 0 is present but counts as no date, so the start falls back to the present
             // moment just as it does with nothing stored.
             p.set(DeadlineStore::startDateKey, 0.0);
             p.set(DeadlineStore::deadlineDateKey, -5.0);
             p.set(DeadlineStore::dailyWorkMinutesKey, -5);
         },
         true, "   ", 0, 0, 0, false},
        {"a title of the wrong type", [](Preferences& p) { p.set(DeadlineStore::titleKey, std::int64_t{3}); }, false, "", 0,
         0, 0, false},
        // Out of range: the default date, the nearest minutes the page offers; what was stored is kept aside.
        {"a deadline 1e308 seconds away and 2^63 - 1 minutes a day",
         [](Preferences& p) {
             p.set(DeadlineStore::deadlineDateKey, 1e308);
             p.set(DeadlineStore::dailyWorkMinutesKey, INT64_MAX);
         },
         false, "", 0, 0, 960, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestWorld world;
        auto& prefs = Preferences::standard();
        c.store(prefs);
        // Taken after the case has stored its values and before the store loads, so a key added by
        // loading shows up in the comparison at the end.
        auto before = prefs.keys();
        auto& store = DeadlineStore::shared();
        // The default dates are compared exactly, so the clock must not move between the load and
        // this reading.
        const Date now = world.loop().now();
        EXPECT_EQ(store.isEnabled.get(), c.enabled);
        EXPECT_EQ(store.title.get(), c.title);
        EXPECT_EQ(store.startDate.get(), c.start > 0 ? Date::fromUnix(c.start) : now);
        EXPECT_EQ(store.deadlineDate.get(), c.deadline > 0 ? Date::fromUnix(c.deadline) : Calendar::current().addingDays(now, 30));
        EXPECT_EQ(store.dailyWorkMinutes.get(), c.minutes);
        EXPECT_EQ(store.hasGoal(), c.hasGoal);
        for (const char* key : kDeadlineKeys) {
            std::string aside = std::string(key) + "_unreadable";
            // A copy is optional here, so this loop also passes when nothing was kept aside; the
            // count of keys after it covers the case that must have copies.
            if (!prefs.contains(aside)) continue;
            EXPECT_EQ(prefs.object(aside), prefs.object(key)) << key;
            EXPECT_TRUE(world.logged("the stored value of " + std::string(key) + " is out of range; " +
                                     (std::string_view(key) == DeadlineStore::deadlineDateKey ? "the default date is used"
                                                                                              : "it is taken as " + std::to_string(c.minutes))));
            before.push_back(aside);
            // The copy's name was appended at the end, while the list it is compared with is
            // expected in sorted order.
            std::ranges::sort(before);
        }
        EXPECT_EQ(prefs.keys(), before);
        if (c.minutes == 960) {
            // Two keys stored by the case plus one copy of each make 4.
            EXPECT_EQ(prefs.keys().size(), 4u);  // both kept aside
        }
    }
}

TEST(DeadlineStoreTest, StartingAndResettingWriteAllFiveKeys) {
    test::TestWorld world;
    auto& prefs = Preferences::standard();
    auto& store = DeadlineStore::shared();
    const Date now = world.loop().now();
    const Date past = now - 86400;

    // A title of only white space starts nothing: the title key is still absent afterwards.
    store.startGoal(" \n ", now + 3600, 10);
    EXPECT_FALSE(prefs.contains(DeadlineStore::titleKey));

    // The title is trimmed to "Ship it", the deadline a day ago is accepted unchanged, and -30
    // minutes become 0.
    store.startGoal("  Ship it\n", past, -30);
    EXPECT_TRUE(store.hasGoal());
    EXPECT_EQ(prefs.boolean(DeadlineStore::isEnabledKey), true);
    EXPECT_EQ(prefs.string(DeadlineStore::titleKey), "Ship it");
    EXPECT_EQ(prefs.number(DeadlineStore::startDateKey), now.toUnix());
    EXPECT_EQ(prefs.number(DeadlineStore::deadlineDateKey), past.toUnix());
    EXPECT_EQ(prefs.integer(DeadlineStore::dailyWorkMinutesKey), 0);

    store.startGoal("   ", now + 3600, 10);  // a running goal stays as it is
    EXPECT_EQ(store.title.get(), "Ship it");

    // Removed behind the store's back: it still holds the goal in memory, which is where the title
    // checked below comes from.
    for (auto key : kDeadlineKeys) prefs.remove(key);
    store.dailyWorkMinutes = 45;  // one assignment writes all five
    for (auto key : kDeadlineKeys) EXPECT_TRUE(prefs.contains(key)) << key;
    EXPECT_EQ(prefs.string(DeadlineStore::titleKey), "Ship it");

    // Moves the clock so that a start date renewed by the reset (now + 60) differs from the old
    // goal's (now).
    world.advance(60);
    store.reset();
    EXPECT_FALSE(store.hasGoal());
    EXPECT_EQ(prefs.boolean(DeadlineStore::isEnabledKey), false);
    EXPECT_EQ(prefs.string(DeadlineStore::titleKey), "");
    EXPECT_EQ(prefs.number(DeadlineStore::startDateKey), (now + 60).toUnix());
    // The default deadline counts 30 days from the reset, not from the old start.
    EXPECT_EQ(prefs.number(DeadlineStore::deadlineDateKey), Calendar::current().addingDays(now + 60, 30).toUnix());
    EXPECT_EQ(prefs.integer(DeadlineStore::dailyWorkMinutesKey), 0);
}

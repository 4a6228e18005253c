/*
 * Checks how the timer settings are read from, and written to, one JSON record in the preferences.
 * Reading never fails: a record that cannot be used gives the defaults, and numbers out of range
 * are brought to the nearest end. Saving replaces the record, but first puts aside one that was
 * not read exactly as stored. The tests plant raw bytes, call load() and compare whole settings,
 * then cover the arithmetic helpers and the names of the session types.
 */
#include "model/all_cases.h"
#include "model/pomodoro_settings.h"
#include "model/stored_value.h"
#include "platform/preferences.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

class PomodoroSettingsTest : public test::WorldTest {
protected:
    Preferences& prefs = Preferences::standard();
    // Writes raw bytes past save(), which is how malformed records get in.
    void store(std::string_view text) { prefs.set(PomodoroSettings::key, bytesOf(text)); }
};

TEST_F(PomodoroSettingsTest, NothingStoredGivesTheDefaults) {
    auto s = PomodoroSettings::load();
    EXPECT_EQ(s, PomodoroSettings{});
    // The comparison above would still pass if a default changed in the type itself; the literal
    // values from here on would not.
    EXPECT_EQ(s.focusDuration, 25);
    EXPECT_EQ(s.shortBreakDuration, 5);
    EXPECT_EQ(s.longBreakDuration, 15);
    EXPECT_EQ(s.sessionsBeforeLongBreak, 4);
    EXPECT_EQ(s.focusSessionLimit, 0);
    EXPECT_TRUE(s.isVeskModeEnabled);
    EXPECT_FALSE(s.isSoftBlocklistEnabled);
    EXPECT_TRUE(s.showFloatingProgress);
    EXPECT_FALSE(s.autoStart);
    EXPECT_TRUE(s.soundEnabled);
    EXPECT_FALSE(s.isHardcore);
    EXPECT_FALSE(prefs.contains(PomodoroSettings::key));  // loading never writes
}

// A null or an unknown key is passed over, and a whole number of any size is held to its range. A
// value of the wrong type discards the entire record: with "yes" for a switch, the valid 50 beside
// it is lost too.
TEST_F(PomodoroSettingsTest, StoredValuesLoadTolerantly) {
    struct Case {
        const char* what;
        std::string stored;
        PomodoroSettings expected;
    };
    PomodoroSettings fifty;
    fifty.focusDuration = 50;
    PomodoroSettings large;
    large.focusDuration = 500;
    // The row stores 40, which is held to 16, while its focus of 500 minutes lies within the range
    // and stays.
    large.focusSessionLimit = 16;
    PomodoroSettings huge;  // held to the longest phase the timer runs, a day
    huge.focusDuration = 1440;
    PomodoroSettings least;  // held to the fewest each control allows
    // Durations and the count before a long break stop at 1. The session limit may go down to 0,
    // which is also its default.
    least.focusDuration = least.shortBreakDuration = least.longBreakDuration = 1;
    least.sessionsBeforeLongBreak = 1;
    least.focusSessionLimit = 0;
    PomodoroSettings most;
    most.sessionsBeforeLongBreak = PomodoroSettings::kMostBeforeLongBreak;
    most.focusSessionLimit = PomodoroSettings::kMostFocusPhases;
    const PomodoroSettings defaults;
    const Case cases[] = {
        {"one key", R"({"focusDuration":50})", fifty},
        {"null and unknown keys", R"({"focusDuration":50,"autoStart":null,"colour":"red"})", fifty},
        {"whole-number float", R"({"focusDuration":50.0})", fifty},
        {"a focus another device may set kept, a limit above the page's held to it", R"({"focusDuration":500,"focusSessionLimit":40})", large},
        {"largest integer", R"({"focusDuration":9223372036854775807})", huge},
        {"text where a switch belongs", R"({"focusDuration":50,"autoStart":"yes"})", defaults},
        {"beyond 64 bits", R"({"focusDuration":1e40})", huge},
        {"below every range", R"({"focusDuration":0,"shortBreakDuration":-1,"longBreakDuration":-1e308,"sessionsBeforeLongBreak":0,"focusSessionLimit":-1})",
         least},
        {"counts beyond 64 bits", R"({"sessionsBeforeLongBreak":18446744073709551615,"focusSessionLimit":1e308})", most},
        {"fraction", R"({"focusDuration":25.5})", defaults},
        {"an array", R"([{"focusDuration":50}])", defaults},
        {"a number", "42", defaults},
        {"garbage bytes", "\xff\xfe{{not json", defaults},
        {"empty data", "", defaults},
    };
    for (auto& c : cases) {
        // Each row overwrites the same key in the same world, so the row passes only if load()
        // reads the preferences anew on every call.
        store(c.stored);
        EXPECT_EQ(PomodoroSettings::load(), c.expected) << c.what;
    }
    // Stored as a string, the value has another type than the data load() asks for, and counts as
    // unreadable.
    prefs.set(PomodoroSettings::key, "a text, not data");
    EXPECT_EQ(PomodoroSettings::load(), defaults);
}

TEST_F(PomodoroSettingsTest, SaveWritesAllElevenKeysAndLoadsBackEqual) {
    PomodoroSettings s;
    s.focusDuration = 45;
    s.sessionsBeforeLongBreak = 2;
    s.isHardcore = true;
    s.save();
    auto json = parseJson(*prefs.data(PomodoroSettings::key));
    ASSERT_TRUE(json);
    // Every field is written, even those still at their default, so the stored record does not
    // depend on later defaults.
    EXPECT_EQ(json->size(), 11u);
    EXPECT_EQ((*json)["focusDuration"], 45);
    EXPECT_EQ((*json)["isHardcore"], true);
    EXPECT_EQ(PomodoroSettings::load(), s);
    // Nothing unreadable was there before, so no copy is made.
    EXPECT_FALSE(prefs.contains(unreadableKey(PomodoroSettings::key)));
}

TEST_F(PomodoroSettingsTest, SavingOverAnUnreadableValueKeepsItAside) {
    store(R"({"focusDuration":"fifty"})");
    // load() answers with the defaults here, and saving them would wipe out "fifty" if the old
    // bytes were not copied first.
    PomodoroSettings::load().save();
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(PomodoroSettings::key))), R"({"focusDuration":"fifty"})");
    EXPECT_EQ(PomodoroSettings::load(), PomodoroSettings{});
    // One read with a number brought within its range is kept aside the same way.
    prefs.remove(unreadableKey(PomodoroSettings::key));
    // The earlier copy is removed first, so the check below can only see the one made by this
    // save.
    store(R"({"focusDuration":9223372036854775807})");
    PomodoroSettings::load().save();
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(PomodoroSettings::key))), R"({"focusDuration":9223372036854775807})");
    EXPECT_EQ(PomodoroSettings::load().focusDuration, 1440);
}

// Fields can be assigned without any range check, so the helpers hold the values themselves. The
// interval is never below 1. INT64_MAX minutes times 60 would overflow, and gives the longest
// phase instead. A negative break counts as 0 seconds here, whereas load() would raise it to 1
// minute.
TEST_F(PomodoroSettingsTest, ArithmeticHelpersKeepOddValuesUsable) {
    PomodoroSettings s;
    EXPECT_EQ(s.focusSeconds(), 1500);
    EXPECT_EQ(s.longBreakInterval(), 4);
    s.sessionsBeforeLongBreak = 0;
    EXPECT_EQ(s.longBreakInterval(), 1);
    s.sessionsBeforeLongBreak = INT64_MIN;
    EXPECT_EQ(s.longBreakInterval(), 1);
    s.focusDuration = INT64_MAX;
    EXPECT_EQ(s.focusSeconds(), PomodoroSettings::kLongestPhaseSeconds);
    s.shortBreakDuration = -5;
    EXPECT_EQ(s.shortBreakSeconds(), 0);
}

TEST(SessionTypeTest, LabelsSoundsAndColours) {
    auto all = allCases<SessionType>();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0], SessionType::focus);
    EXPECT_EQ(all[2], SessionType::longBreak);
    EXPECT_EQ(label(SessionType::shortBreak), "Short Break");
    EXPECT_EQ(soundName(SessionType::longBreak), "Hero");
    EXPECT_EQ(color(SessionType::focus), (SrgbColor{0.55, 0.30, 1.00, 1}));
    // The raw name is the form that decodes; the label shown to people, even with the right words,
    // does not.
    EXPECT_EQ(toRaw(SessionType::shortBreak), "shortBreak");
    EXPECT_EQ(fromRaw<SessionType>(std::string_view("longBreak")), SessionType::longBreak);
    EXPECT_FALSE(fromRaw<SessionType>(std::string_view("Long Break")));
}

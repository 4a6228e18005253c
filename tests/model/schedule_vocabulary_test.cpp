/*
 * Checks the values a schedule is described with and the times shown and typed for it. Raw values
 * and JSON must convert to weekdays and schedule choices or give nothing. Minutes of the day are
 * formatted on both clocks, and typed text is parsed back into minutes, with midnight read
 * differently for a start and an end. The last test follows the stored clock preference through
 * its missing, valid and unusable states.
 */
#include "model/all_cases.h"
#include "model/app_time_format.h"
#include "model/schedule_vocabulary.h"
#include "model/weekday.h"
#include "platform/preferences.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(WeekdayTest, OrdersNumbersAndNames) {
    auto all = allCases<Weekday>();
    EXPECT_EQ(all.front(), Weekday::sun);
    EXPECT_EQ(all.back(), Weekday::sat);
    // The display order starts on Monday, while the enum's own order starts on Sunday.
    EXPECT_EQ(weekdaysOrdered().front(), Weekday::mon);
    EXPECT_EQ(weekdaysOrdered().back(), Weekday::sun);
    // Raw numbers run from 1 for Sunday to 7 for Saturday, so 0 and 8 give no value.
    EXPECT_EQ(fromRaw<Weekday>(3), Weekday::tue);
    EXPECT_FALSE(fromRaw<Weekday>(0));
    EXPECT_FALSE(fromRaw<Weekday>(8));
    EXPECT_EQ(decodeJson<Weekday>(Json(7)), Weekday::sat);
    EXPECT_FALSE(decodeJson<Weekday>(Json(8)));
    EXPECT_FALSE(decodeJson<Weekday>(Json("mon")));
    // The tests run in English.
    EXPECT_EQ(shortSymbol(Weekday::tue), "T");
    // Tuesday and Thursday share a symbol, so a short symbol cannot identify a day.
    EXPECT_EQ(shortSymbol(Weekday::thu), "T");
    EXPECT_EQ(shortSymbol(Weekday::sun), "S");
    EXPECT_EQ(full(Weekday::wed), "Wednesday");
}

TEST(ScheduleVocabularyTest, RawValuesTitlesAndIcons) {
    EXPECT_EQ(toRaw(ScheduleRhythm::continuous), "continuous");
    EXPECT_EQ(title(ScheduleRhythm::continuous), "Nonstop");
    EXPECT_EQ(icon(ScheduleRhythm::pomodoro), "timer");
    EXPECT_EQ(title(ScheduleRecurrence::daily), "Daily");
    EXPECT_EQ(icon(ScheduleRecurrence::daily), "sun.max");
    EXPECT_EQ(icon(ScheduleProtectionMode::vesk), "bolt.shield.fill");
    EXPECT_EQ(allCases<ScheduleRecurrence>().back(), ScheduleRecurrence::weekly);
    // Text that is not an exact raw value gives nothing, not a default.
    EXPECT_FALSE(fromRaw<ScheduleRecurrence>(std::string_view("Weekly")));
    EXPECT_FALSE(decodeJson<ScheduleProtectionMode>(Json("hard")));
}

TEST(AppTimeFormatTest, FormatsOnBothClocks) {
    struct Case {
        std::int64_t minutes;
        const char* h24;
        const char* h12;
    };
    // Out of range, the 24-hour form clamps and the 12-hour form wraps. 2000 gives 23:59 on one,
    // and 2000 - 1440 = 560, or 9:20 AM, on the other. 1440 itself stays 24:00, so the end of a
    // day differs from its start.
    const Case cases[] = {
        {0, "00:00", "12:00 AM"},     {545, "09:05", "9:05 AM"},   {720, "12:00", "12:00 PM"},
        {750, "12:30", "12:30 PM"},   {1439, "23:59", "11:59 PM"}, {1440, "24:00", "12:00 AM"},
        {2000, "23:59", "9:20 AM"},   {-5, "00:00", "11:55 PM"},   {-30, "00:00", "11:30 PM"},
        {INT64_MAX, "23:59", "6:07 PM"}, {INT64_MIN, "00:00", "5:52 AM"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(AppTimeFormat::string(c.minutes, true), c.h24) << c.minutes;
        EXPECT_EQ(AppTimeFormat::string(c.minutes, false), c.h12) << c.minutes;
    }
}

TEST(AppTimeFormatTest, ParsesTypedTimes) {
    const std::optional<int> none;
    struct Case {
        const char* text;
        std::optional<int> start, end;  // permits24 false, true
    };
    // Midnight is where the two readings part: "12 AM" is 0 as a start but 1440 as an end, and
    // "24:00" is valid only as an end. Minutes are read as a number, so "9:5" is 9 * 60 + 5 = 545,
    // not 9:50. A plus sign is accepted on either part, a minus sign on neither. With AM or PM the
    // hour must be 1 to 12, so "9:30 pm" is 21 * 60 + 30 = 1290.
    const Case cases[] = {
        {"9:30", 570, 570},
        {"  09:30 \n", 570, 570},
        {"9", 540, 540},
        {"9:5", 545, 545},
        {"0:00", 0, 0},
        {"+9:+5", 545, 545},
        {"24:00", none, 1440},
        {"24", none, 1440},
        {"24:30", none, none},
        {"23:60", none, none},
        {"9:30 pm", 1290, 1290},
        {"9:30PM", 1290, 1290},
        {"9:30 p.m.", 1290, 1290},
        {"9:30\tpm", 1290, 1290},
        {"12 PM", 720, 720},
        {"12:30 AM", 30, 30},
        {"12 AM", 0, 1440},
        {"12:00 AM", 0, 1440},
        {"12:01 AM", 1, 1},
        {"0 PM", none, none},
        {"13:00 PM", none, none},
        {"PM", none, none},
        {"9:", none, none},
        {":30", none, none},
        {"9:30:00", none, none},
        {"9 :30", none, none},
        {"-1:00", none, none},
        {"9:-5", none, none},
        {"+-9", none, none},
        {"nine", none, none},
        {"9.30", 570, 570},
        {"9.30 p.m.", 1290, 1290},
        {"12.30 A.M.", 30, 30},
        {"24.00", none, 1440},
        {"9..30", none, none},
        {".30", none, none},
        {"9.", 540, 540},  // a full stop not between digits is dropped
        {"9.30.00", none, none},
        {"", none, none},
        {"99999999999999999999999", none, none},
        {"٩:٣٠", none, none},  // digits other than ASCII
        {"\xff\xfe", none, none},
    };
    for (auto& c : cases) {
        EXPECT_EQ(AppTimeFormat::parse(c.text, false), c.start) << c.text;
        EXPECT_EQ(AppTimeFormat::parse(c.text, true), c.end) << c.text;
    }
}

class AppTimeFormatClockTest : public test::WorldTest {};

TEST_F(AppTimeFormatClockTest, TheUsersClockChoice) {
    auto& prefs = Preferences::standard();
    // With nothing stored the clock is 24-hour.
    EXPECT_TRUE(AppTimeFormat::uses24Hour());
    prefs.set(AppTimeFormat::uses24HourKey, false);
    EXPECT_FALSE(AppTimeFormat::uses24Hour());
    prefs.set(AppTimeFormat::uses24HourKey, true);
    EXPECT_TRUE(AppTimeFormat::uses24Hour());
    // Only a missing value gets the 24-hour default; a stored value of the wrong type reads as
    // false.
    prefs.set(AppTimeFormat::uses24HourKey, "yes");  // present but not a switch
    EXPECT_FALSE(AppTimeFormat::uses24Hour());
}

/*
 * Checks how a task and a day's log are read from JSON, written back, and judged for a given day.
 * Decoding yields nothing on a bad value, fills absent keys with defaults and takes the load time
 * for a missing stamp, so the expectations use the test world's clock. The day tests build tasks
 * by hand around Paris midnights, and the last test holds the direct text writer to the records'
 * own JSON.
 */
#include "progress/tasks/daily_task.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

// Upper case on purpose: ids are written that way, so the lower-case ids read below must compare
// equal to this one.
constexpr const char* kTaskId = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
constexpr const char* kOtherId = "11111111-2222-3333-4444-555555555555";

// Keys in extra replace those of the base or join them. It cannot take a key away, which is why
// the cases lacking a required key spell out their whole object.
Json taskJson(const char* extra) {
    auto base = Json::parse(R"({"title":"Read","recurrence":"daily","activeFrom":700000000})");
    base.update(Json::parse(extra));
    return base;
}

}  // namespace

TEST(DailyTaskTest, DecodesStrictlyWithTheDefaultsOfTheOptionalKeys) {
    test::TestWorld world;
    const Date loadedAt = world.loop().now();
    struct Case {
        const char* name;
        Json json;
        bool decodes;
        // These defaults are also what the targets 0 and -3 expect: a target below 1 decodes as 1
        // rather than failing the task.
        std::int64_t targetCount = 1;
        std::int64_t sortOrder = DailyTask::unnumbered;
    };
    Case cases[] = {
        {"only the required keys", taskJson("{}"), true},
        {"target 0", taskJson(R"({"targetCount":0})"), true},
        {"target -3", taskJson(R"({"targetCount":-3})"), true},
        {"target 3, order 7", taskJson(R"({"targetCount":3,"sortOrder":7})"), true, 3, 7},
        {"no title", Json::parse(R"({"recurrence":"daily","activeFrom":1})"), false},
        {"no recurrence", Json::parse(R"({"title":"x","activeFrom":1})"), false},
        {"no activeFrom", Json::parse(R"({"title":"x","recurrence":"once"})"), false},
        {"null title", taskJson(R"({"title":null})"), false},
        {"unknown recurrence", taskJson(R"({"recurrence":"monthly"})"), false},
        {"target as text", taskJson(R"({"targetCount":"2"})"), false},
        {"fractional target", taskJson(R"({"targetCount":2.5})"), false},
        {"weekday 8", taskJson(R"({"weekdays":[2,8]})"), false},
        {"weekdays not an array", taskJson(R"({"weekdays":2})"), false},
        {"malformed id", taskJson(R"({"id":"not-a-uuid"})"), false},
        {"date as text", taskJson(R"({"activeThrough":"tomorrow"})"), false},
        {"not an object", Json::array(), false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool madeId = false;
        auto task = DailyTask::fromJson(c.json, loadedAt, &madeId);
        ASSERT_EQ(task.has_value(), c.decodes);
        if (!task) continue;
        // None of the decoding cases stores an id, so each must report a made one. A malformed id
        // fails the task instead of being replaced.
        EXPECT_TRUE(madeId);
        EXPECT_EQ(task->targetCount, c.targetCount);
        EXPECT_EQ(task->sortOrder, c.sortOrder);
        EXPECT_EQ(task->createdAt, loadedAt);
        EXPECT_TRUE(task->weekdays.empty());
        EXPECT_FALSE(task->activeThrough);
    }
}

TEST(DailyTaskTest, WritesEveryFieldAndLeavesOutTheAbsentDates) {
    test::TestWorld world;
    // The id is in lower case and the weekdays are out of order, so the output below shows both
    // brought to one form.
    auto j = taskJson(R"({"id":"0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0","weekdays":[6,2],"createdAt":699999999.5})");
    // Starts true so that the decoder has to clear it when the id was stored.
    bool madeId = true;
    auto task = DailyTask::fromJson(j, world.loop().now(), &madeId);
    ASSERT_TRUE(task);
    EXPECT_FALSE(madeId);
    EXPECT_EQ(task->weekdays, (std::set<Weekday>{Weekday::mon, Weekday::fri}));
    auto out = task->toJson();
    // The absent sort order is written as the largest 64-bit integer, the unnumbered value, while
    // the absent dates get no key at all.
    EXPECT_EQ(out, Json::parse(std::string(R"({"id":")") + kTaskId +
                               R"(","title":"Read","targetCount":1,"sortOrder":9223372036854775807,)"
                               R"("recurrence":"daily","activeFrom":700000000,"weekdays":[2,6],"createdAt":699999999.5})"));
    // The load time differs here, so equality shows that createdAt came from the JSON. The null
    // pointer shows that a caller may ignore whether an id was made.
    EXPECT_EQ(DailyTask::fromJson(out, Date(), nullptr), task);
}

TEST(DailyTaskTest, OccursOnTheDaysOfItsRecurrenceWithinItsRange) {
    // The zone must have daylight saving time for the 23 and 25 hour days at the end.
    test::TestWorld world(test::defaultStart(), "Europe/Paris");
    auto cal = Calendar::current();
    const Date monday = cal.date(2026, 3, 2);
    DailyTask task;
    task.title = "x";
    task.recurrence = DailyTaskRecurrence::daily;
    task.activeFrom = monday + 23 * 3600 + 59 * 60;  // 23:59 still makes Monday the first day
    task.activeThrough = cal.addingDays(monday, 2);   // 00:00 of Wednesday
    EXPECT_FALSE(task.occurs(monday - 1, cal));
    EXPECT_TRUE(task.occurs(monday, cal));
    // The last second of Wednesday still counts although activeThrough is its midnight: the range
    // is compared by days, both ends included.
    EXPECT_TRUE(task.occurs(cal.addingDays(monday, 2) + 86399, cal));
    EXPECT_FALSE(task.occurs(cal.addingDays(monday, 3), cal));

    // The Monday to Wednesday range stays in force for the weekly and once checks that follow.
    task.recurrence = DailyTaskRecurrence::weekly;
    EXPECT_FALSE(task.occurs(monday, cal));  // no weekday chosen: never
    task.weekdays = {Weekday::tue};
    EXPECT_FALSE(task.occurs(monday, cal));
    EXPECT_TRUE(task.occurs(cal.addingDays(monday, 1) + 3600, cal));

    task.recurrence = DailyTaskRecurrence::once;
    EXPECT_FALSE(task.occurs(monday, cal));  // no scheduled day
    // Scheduled for 02:00 and asked about 00:00 of the same Tuesday, so only the day may matter.
    task.scheduledDate = cal.addingDays(monday, 1) + 7200;
    EXPECT_TRUE(task.occurs(cal.addingDays(monday, 1), cal));
    task.scheduledDate = cal.addingDays(monday, 5);  // outside the range
    EXPECT_FALSE(task.occurs(cal.addingDays(monday, 5), cal));

    // Days of 23 and 25 hours end where the next day starts.
    for (const Date day : {cal.date(2026, 3, 29), cal.date(2026, 10, 25)}) {
        // Taken back from the next midnight, this is 23:59 on either day. Adding 86400 seconds to
        // the start would reach 01:00 of the next day in March, but only 23:00 of the same day in
        // October.
        const Date lastMinute = cal.addingDays(day, 1) - 60;
        // The recurrence is left at its default, which must be once for both checks to hold: a
        // daily task with no end would also occur on the next day.
        DailyTask once;
        once.title = "x";
        once.activeFrom = day;
        once.scheduledDate = lastMinute;
        EXPECT_TRUE(once.occurs(day + 3600, cal));
        EXPECT_FALSE(once.occurs(lastMinute + 60, cal));
        DailyTask daily = once;
        daily.recurrence = DailyTaskRecurrence::daily;
        // Both ends lie at 23:59 of one day, yet the task must cover that day from its midnight
        // and nothing on either side.
        daily.activeFrom = lastMinute;
        daily.activeThrough = lastMinute;
        EXPECT_FALSE(daily.occurs(day - 1, cal));
        EXPECT_TRUE(daily.occurs(day, cal));
        EXPECT_FALSE(daily.occurs(lastMinute + 60, cal));
    }
}

TEST(DailyTaskLogTest, ReadsTheAlternatingCountsAndTheLegacyIds) {
    test::TestWorld world;
    const Date loadedAt = world.loop().now();
    const std::string a = kTaskId, b = kOtherId;
    struct Case {
        const char* name;
        std::string json;
        std::optional<std::map<std::string, std::int64_t>> counts;  // nothing: fails
    };
    // The counts are one flat array of id, count, id, count. Legacy ids stand for a count of 1
    // each and are used only when that array is absent or empty.
    Case cases[] = {
        {"pairs, the repeated id keeps its last count", R"({"progressCounts":[")" + a + R"(",2,")" + b + R"(",1,")" + a + R"(",3]})",
         std::map<std::string, std::int64_t>{{a, 3}, {b, 1}}},
        {"lower-case ids", R"({"progressCounts":[")" + std::string("0b1c2d3e-4f50-6172-8394-a5b6c7d8e9f0") + R"(",1]})",
         std::map<std::string, std::int64_t>{{a, 1}}},
        {"legacy ids alone", R"({"completedTaskIDs":[")" + a + R"(",")" + b + R"("]})",
         std::map<std::string, std::int64_t>{{a, 1}, {b, 1}}},
        {"legacy ids beside an empty map", R"({"progressCounts":[],"completedTaskIDs":[")" + a + R"("]})",
         std::map<std::string, std::int64_t>{{a, 1}}},
        {"legacy ids ignored beside counts", R"({"progressCounts":[")" + b + R"(",2],"completedTaskIDs":[")" + a + R"("]})",
         std::map<std::string, std::int64_t>{{b, 2}}},
        {"nothing", "{}", std::map<std::string, std::int64_t>{}},
        {"an object in place of the array", R"({"progressCounts":{")" + a + R"(":1}})", std::nullopt},
        {"odd length", R"({"progressCounts":[")" + a + R"(",1,")" + b + R"("]})", std::nullopt},
        {"not an id", R"({"progressCounts":["abc",1]})", std::nullopt},
        {"fractional count", R"({"progressCounts":[")" + a + R"(",1.5]})", std::nullopt},
        {"conclusion as a number", R"({"conclusion":3})", std::nullopt},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = DailyTaskLog::fromJson(Json::parse(c.json), loadedAt);
        ASSERT_EQ(log.has_value(), c.counts.has_value());
        if (!log) continue;
        std::map<std::string, std::int64_t> counts;
        // Keys are compared as text, so the lower-case case passes only if the id comes out in
        // upper case.
        for (auto& [id, n] : log->progressCounts) counts[id.toString()] = n;
        EXPECT_EQ(counts, *c.counts);
        EXPECT_EQ(log->updatedAt, loadedAt);
        auto written = log->toJson();
        EXPECT_FALSE(written.contains("completedTaskIDs"));
        // Reading back with another load time shows that updatedAt was written too, and that
        // legacy ids survive as counts.
        EXPECT_EQ(DailyTaskLog::fromJson(written, Date()), log);
    }
}

TEST(DailyTaskLogTest, IsEmptyWithoutAPositiveCountOrAVisibleConclusion) {
    auto id = *Uuid::parse(kTaskId);
    struct Case {
        std::int64_t count;
        const char* conclusion;
        bool empty;
    };
    // A count of 0 or -4 leaves an entry in the map and the log is still empty, so the size of the
    // map cannot decide it. A conclusion of white space counts as none.
    for (auto c : {Case{0, "  \n", true}, Case{-4, "", true}, Case{1, "", false}, Case{0, " ok ", false}}) {
        DailyTaskLog log;
        log.progressCounts[id] = c.count;
        log.conclusion = c.conclusion;
        EXPECT_EQ(log.isEmpty(), c.empty) << c.count << " '" << c.conclusion << "'";
    }
}

// The logs are written straight to text; the JSON is the same as the records' own encoding.
TEST(DailyTaskLogTest, TheWrittenLogsAreTheRecordsJson) {
    // The values are picked to trip a hand-made writer: quotes in a key and in text, a line break,
    // a non-ASCII letter, a negative count and date, the largest integer and a very small
    // fraction.
    std::map<std::string, DailyTaskLog> logs;
    logs["2026-03-01"] = {{{*Uuid::parse(kTaskId), 3}, {*Uuid::parse(kOtherId), -1}}, "Quote \" and\nline é", Date(700000000.125)};
    logs["2026-03-02"] = {{}, "", Date(-5)};
    logs["odd \"key\""] = {{{*Uuid::parse(kOtherId), 9223372036854775807}}, "x", Date(1e-7)};
    auto text = encodeDailyTaskLogs(logs);
    auto parsed = parseJson(text);
    ASSERT_TRUE(parsed) << textOf(text);
    // Parsed values are compared, not text, so the two encoders may space or spell numbers
    // differently as long as they mean the same.
    EXPECT_EQ(*parsed, encodeValue(logs));
    EXPECT_EQ(textOf(encodeDailyTaskLogs({})), "{}");
}

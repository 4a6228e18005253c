#include "progress/tasks/daily_tasks_store.h"

#include "fakes/test_world.h"
#include "model/stored_value.h"
#include "platform/notification_center.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "platform/time_zone_watcher.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

std::string storedTask(const char* title, std::optional<std::int64_t> sortOrder, double createdAt, const char* extra = "") {
    std::string out = std::string(R"({"title":")") + title + R"(","recurrence":"daily","activeFrom":0,"createdAt":)" +
                      std::to_string(createdAt);
    if (sortOrder) out += R"(,"sortOrder":)" + std::to_string(*sortOrder);
    return out + extra + "}";
}

std::vector<std::string> titles(const std::vector<DailyTask>& list) {
    std::vector<std::string> out;
    for (auto& t : list) out.push_back(t.title);
    return out;
}

std::vector<std::int64_t> orders(const std::vector<DailyTask>& list) {
    std::vector<std::int64_t> out;
    for (auto& t : list) out.push_back(t.sortOrder);
    return out;
}

class DailyTasksStoreTest : public ::testing::Test {
protected:
    test::TestWorld world{test::defaultStart(), "Europe/Paris"};
    Preferences& prefs = Preferences::standard();
    Date today = world.loop().now();
    Calendar cal = Calendar::current();

    std::vector<std::uint8_t> storedTasksBytes() const { return *prefs.data(DailyTasksStore::tasksKey); }
    Json storedTasks() const { return *parseJson(*prefs.data(DailyTasksStore::tasksKey)); }
};

}  // namespace

TEST_F(DailyTasksStoreTest, LoadingRenumbersRepeatedOrMissingOrdersByCreationThenTitleAndWritesOnlyThen) {
    struct Case {
        const char* name;
        std::vector<std::string> stored;
        std::vector<std::int64_t> orders;  // in storage order
        bool written;
    };
    Case cases[] = {
        {"5, 5, 9", {storedTask("c", 5, 20), storedTask("b", 5, 10), storedTask("a", 9, 0)}, {1, 0, 2}, true},
        {"equal creation: by title, case aside",
         {storedTask("Banana", 5, 10), storedTask("apple", 5, 10), storedTask("z", 9, 0)}, {1, 0, 2}, true},
        {"3, 7, 8", {storedTask("a", 3, 0), storedTask("b", 8, 0), storedTask("c", 7, 0)}, {3, 8, 7}, false},
        {"none numbered", {storedTask("y", {}, 30), storedTask("x", {}, 30), storedTask("w", {}, 10)}, {2, 1, 0}, true},
        {"unnumbered after the numbered", {storedTask("n", {}, 0), storedTask("m", 4, 50)}, {1, 0}, true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TestWorld w;
        auto& p = Preferences::standard();
        std::string list = "[";
        for (auto& t : c.stored) list += (list.size() > 1 ? "," : "") + t;
        list += "]";
        // Ids given, so that only the renumbering can write.
        auto json = Json::parse(list);
        for (auto& t : json) t["id"] = Uuid::random().toString();
        auto bytes = dumpJsonBytes(json);
        p.set(DailyTasksStore::tasksKey, bytes);
        auto& store = DailyTasksStore::shared();
        EXPECT_EQ(orders(store.tasks.get()), c.orders);
        EXPECT_EQ(*p.data(DailyTasksStore::tasksKey) != bytes, c.written);
        EXPECT_FALSE(p.contains(DailyTasksStore::logsKey));
    }
}

// A damaged record costs only itself: a task without a title, or a day log with a count under a bad id,
// is left out, the others load, the load says so, and the stored value is kept aside whole before the
// first write over it.
TEST_F(DailyTasksStoreTest, DamagedRecordsAreLeftOutTheOthersLoadAndTheStoredValueIsKeptAside) {
    const Uuid goodID = Uuid::random();
    const std::string badTasks = "[" + storedTask("good", 0, 0, (R"(,"id":")" + goodID.toString() + R"(")").c_str()) +
                                 R"(,{"recurrence":"daily","activeFrom":0}])";
    const std::string badLogs = R"({"2026-03-01":{"progressCounts":{"A":1}},"2026-03-02":{"conclusion":"Done"}})";
    prefs.set(DailyTasksStore::tasksKey, bytesOf(badTasks));
    prefs.set(DailyTasksStore::logsKey, bytesOf(badLogs));
    prefs.set(unreadableKey(DailyTasksStore::tasksKey), std::string("an older copy"));
    auto& store = DailyTasksStore::shared();
    ASSERT_EQ(titles(store.tasks.get()), std::vector<std::string>{"good"});
    EXPECT_EQ(store.tasks.get()[0].id, goodID);
    EXPECT_EQ(store.tasksOn(today).size(), 1u);
    ASSERT_EQ(store.logs.get().size(), 1u);
    EXPECT_EQ(store.logs.get().begin()->second.conclusion, "Done");
    EXPECT_EQ(textOf(*prefs.data(DailyTasksStore::tasksKey)), badTasks);  // loading writes nothing
    EXPECT_TRUE(world.logged("1 of the stored daily tasks could not be read and are left out; the stored list is kept aside at the next change"));
    EXPECT_TRUE(world.logged("1 of the stored day logs could not be read and are left out; the stored logs are kept aside at the next change"));

    store.addTask("New", 1, DailyTaskRecurrence::daily, today);
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(DailyTasksStore::tasksKey) + "_2")), badTasks);
    EXPECT_EQ(storedTasks().size(), 2u);
    EXPECT_FALSE(prefs.contains(unreadableKey(DailyTasksStore::logsKey)));  // the logs were not written yet

    store.advanceProgress(store.tasks.get()[0], today);
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(DailyTasksStore::logsKey))), badLogs);
    store.advanceProgress(store.tasks.get()[0], today);  // a second write keeps no second copy
    EXPECT_FALSE(prefs.contains(unreadableKey(DailyTasksStore::logsKey) + "_2"));

}

// A task stored without an id is given one at load and the list is written at once, so that counts
// recorded now still find the task after a relaunch.
TEST_F(DailyTasksStoreTest, AnIdMadeAtLoadIsSavedSoThatItsCountsSurviveARelaunch) {
    prefs.set(DailyTasksStore::tasksKey, bytesOf("[" + storedTask("Stretch", 0, 0) + "]"));
    Uuid id;
    {
        auto& store = DailyTasksStore::shared();
        id = store.tasks.get().at(0).id;
        EXPECT_EQ(storedTasks().at(0).at("id"), id.toString());
        store.advanceProgress(store.tasks.get()[0], today);
    }
    auto& again = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());  // a relaunch
    ASSERT_EQ(again.tasks.get().at(0).id, id);
    EXPECT_TRUE(again.isCompleted(again.tasks.get()[0], today));
}

TEST_F(DailyTasksStoreTest, AddsTasksWithTheirOrderRangeAndSchedule) {
    auto& store = DailyTasksStore::shared();
    const Date wednesday = cal.date(2026, 3, 4, 15);
    store.addTask("   ", 1, DailyTaskRecurrence::daily, today);
    EXPECT_TRUE(store.tasks.get().empty());
    EXPECT_FALSE(prefs.contains(DailyTasksStore::tasksKey));

    store.addTask("  Walk \n", 0, DailyTaskRecurrence::weekly, wednesday);
    store.addTask("Read", 3, DailyTaskRecurrence::daily, wednesday, {Weekday::mon});
    store.addTask("Call", 1, DailyTaskRecurrence::once, wednesday);
    auto& t = store.tasks.get();
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].title, "Walk");
    EXPECT_EQ(t[0].targetCount, 1);
    EXPECT_EQ(t[0].weekdays, std::set<Weekday>{Weekday::wed});
    EXPECT_EQ(t[0].activeFrom, cal.startOfDay(wednesday));
    EXPECT_TRUE(t[1].weekdays.empty());
    EXPECT_EQ(t[2].scheduledDate, cal.startOfDay(wednesday));
    EXPECT_EQ(orders(t), (std::vector<std::int64_t>{0, 1, 2}));
    EXPECT_EQ(storedTasks().size(), 3u);

    // The next order is one past the largest numbered one.
    store.tasks.mutate([](auto& all) { all[1].sortOrder = DailyTask::unnumbered; all[2].sortOrder = 4; });
    store.addTask("Next", 1, DailyTaskRecurrence::daily, wednesday);
    EXPECT_EQ(store.tasks.get().back().sortOrder, 5);
}

TEST_F(DailyTasksStoreTest, UpdatingRestartsTheRangeOnlyWhenTheRecurrenceChanges) {
    auto& store = DailyTasksStore::shared();
    const Date monday = cal.date(2026, 3, 2, 9), thursday = cal.date(2026, 3, 5, 9);
    store.addTask("Run", 1, DailyTaskRecurrence::daily, monday);
    auto task = store.tasks.get()[0];
    store.updateTask(task, "Run far", 2, DailyTaskRecurrence::daily, thursday);
    EXPECT_EQ(store.tasks.get()[0].activeFrom, cal.startOfDay(monday));
    EXPECT_EQ(store.tasks.get()[0].title, "Run far");
    store.updateTask(task, "Run", 1, DailyTaskRecurrence::weekly, thursday);
    auto& updated = store.tasks.get()[0];
    EXPECT_EQ(updated.activeFrom, cal.startOfDay(thursday));
    EXPECT_EQ(updated.weekdays, std::set<Weekday>{Weekday::thu});
    EXPECT_EQ(updated.id, task.id);
    EXPECT_EQ(updated.createdAt, task.createdAt);
    EXPECT_TRUE(store.tasksOn(monday).empty());

    auto before = storedTasksBytes();
    DailyTask stranger = task;
    stranger.id = Uuid::random();
    store.updateTask(stranger, "Other", 1, DailyTaskRecurrence::daily, monday);
    store.updateTask(task, " ", 1, DailyTaskRecurrence::daily, monday);
    EXPECT_EQ(storedTasksBytes(), before);
}

TEST_F(DailyTasksStoreTest, StoppingEndsARecurringTaskTheDayBeforeOrRemovesIt) {
    auto& store = DailyTasksStore::shared();
    const Date monday = cal.date(2026, 3, 2, 9), wednesday = cal.date(2026, 3, 4, 9);
    store.addTask("Daily", 1, DailyTaskRecurrence::daily, monday);
    store.addTask("First day", 1, DailyTaskRecurrence::daily, monday);
    store.addTask("Once", 1, DailyTaskRecurrence::once, monday);
    auto all = store.tasks.get();
    store.stopTask(all[0], wednesday);
    store.stopTask(all[1], monday + 3600);
    store.stopTask(all[2], wednesday);
    ASSERT_EQ(titles(store.tasks.get()), std::vector<std::string>{"Daily"});
    EXPECT_EQ(store.tasks.get()[0].activeThrough, cal.date(2026, 3, 3));
    EXPECT_EQ(titles(store.tasksOn(cal.date(2026, 3, 3, 23))), std::vector<std::string>{"Daily"});
    EXPECT_TRUE(store.tasksOn(wednesday).empty());
}

TEST_F(DailyTasksStoreTest, MovingSharesTheVisibleOrdersAndLeavesHiddenTasksAlone) {
    struct Case {
        int dragged, target;
        std::vector<std::int64_t> orders;  // A, hidden, B, C
    };
    for (auto c : {Case{0, 3, {5, 1, 0, 2}}, Case{3, 0, {2, 1, 5, 0}}, Case{0, 0, {0, 1, 2, 5}}}) {
        test::TestWorld w;
        auto& store = DailyTasksStore::shared();
        const Date day = Calendar::current().date(2026, 3, 2, 9);
        for (auto name : {"A", "hidden", "B", "C"})
            store.addTask(name, 1, DailyTaskRecurrence::daily, std::string(name) == "hidden" ? day + 86400 : day);
        store.tasks.mutate([](auto& all) { all[2].sortOrder = 2; all[3].sortOrder = 5; });
        auto all = store.tasks.get();
        store.moveTask(all[static_cast<std::size_t>(c.dragged)].id, all[static_cast<std::size_t>(c.target)].id, day);
        EXPECT_EQ(orders(store.tasks.get()), c.orders);
    }
}

TEST_F(DailyTasksStoreTest, ProgressCountsTogglesOneStepTasksAndDropsEmptyLogs) {
    auto& store = DailyTasksStore::shared();
    store.addTask("One", 1, DailyTaskRecurrence::daily, today);
    store.addTask("Three", 3, DailyTaskRecurrence::daily, today);
    auto one = store.tasks.get()[0], three = store.tasks.get()[1];
    const auto day = DailyTasksStore::key(today);

    store.advanceProgress(one, today);
    EXPECT_TRUE(store.isCompleted(one, today));
    store.advanceProgress(one, today);
    EXPECT_EQ(store.progress(one, today), 0);
    EXPECT_FALSE(store.logs.get().contains(day));
    EXPECT_EQ(*parseJson(*prefs.data(DailyTasksStore::logsKey)), Json::object());

    for (int i = 0; i < 4; ++i) store.advanceProgress(three, today);
    EXPECT_EQ(store.progress(three, today), 4);
    EXPECT_EQ(store.completedCount(today), 1);
    EXPECT_DOUBLE_EQ(store.completionRatio(today), 3.0 / 4.0);
    store.decrementProgress(three, today);
    EXPECT_EQ(store.progress(three, today), 3);
    auto stored = *parseJson(*prefs.data(DailyTasksStore::logsKey));
    EXPECT_EQ(stored.at(day).at("progressCounts"), Json::array({three.id.toString(), 3}));

    // A negative stored count reads as 0 and the next advance makes it 1.
    store.logs.mutate([&](auto& all) { all[day].progressCounts[one.id] = -2; });
    EXPECT_EQ(store.progress(one, today), 0);
    store.advanceProgress(one, today);
    EXPECT_EQ(store.progress(one, today), 1);
    store.decrementProgress(one, today);
    EXPECT_EQ(store.progress(one, today), 0);
    EXPECT_DOUBLE_EQ(store.completionRatio(today), 0.75);
    EXPECT_DOUBLE_EQ(store.completionRatio(today - 86400), 0.0);  // no task listed yet
}

TEST_F(DailyTasksStoreTest, ConclusionsAreStoredAsTypedAndAnUnchangedOneWritesNothing) {
    auto& store = DailyTasksStore::shared();
    store.setConclusion("", today);
    EXPECT_FALSE(prefs.contains(DailyTasksStore::logsKey));
    store.setConclusion("Good day ", today);
    EXPECT_EQ(store.conclusion(today), "Good day ");
    store.setConclusion("", today);
    EXPECT_TRUE(store.logs.get().empty());
    store.addTask("x", 1, DailyTaskRecurrence::daily, today);
    store.advanceProgress(store.tasks.get()[0], today);
    store.setConclusion("  ", today);
    EXPECT_EQ(store.conclusion(today), "  ");
}

TEST_F(DailyTasksStoreTest, TheLegacyIdsAreWrittenBackAsCountsAtTheNextLogChange) {
    const std::string id = "0B1C2D3E-4F50-6172-8394-A5B6C7D8E9F0";
    prefs.set(DailyTasksStore::logsKey, bytesOf(R"({"2026-01-05":{"completedTaskIDs":[")" + id + R"("],"conclusion":"","updatedAt":1}})"));
    auto& store = DailyTasksStore::shared();
    store.setConclusion("done", today);
    auto stored = *parseJson(*prefs.data(DailyTasksStore::logsKey));
    EXPECT_EQ(stored.at("2026-01-05"), Json::parse(R"({"progressCounts":[")" + id + R"(",1],"conclusion":"","updatedAt":1})"));
}

// The day key is the day in the zone current at the call: a day log follows the system's zone once it
// changes, as the habit counts do.
TEST(DailyTasksStoreKeyTest, TheKeyIsTheDayOfTheZoneCurrentAtEachCall) {
    test::TestWorld world(test::defaultStart(), "America/New_York");
    const Date moment = Calendar::inTimeZone("UTC").date(2026, 3, 2, 3, 0);  // Sunday evening in New York
    EXPECT_EQ(DailyTasksStore::key(Calendar::inTimeZone("UTC").date(2025, 3, 7, 12, 0)), "2025-03-07");
    EXPECT_EQ(DailyTasksStore::key(moment), "2026-03-01");
    auto& store = DailyTasksStore::shared();
    store.addTask("Stretch", 1, DailyTaskRecurrence::daily, moment - 86400);
    store.advanceProgress(store.tasks.get()[0], moment);
    EXPECT_TRUE(store.logs.get().contains("2026-03-01"));
    Calendar::setDefaultTimeZone("Asia/Tokyo");  // the user moved the system's zone
    EXPECT_EQ(DailyTasksStore::key(moment), "2026-03-02");
    EXPECT_EQ(store.progress(store.tasks.get()[0], moment), 0) << "Monday in Tokyo has no count yet";
    store.advanceProgress(store.tasks.get()[0], moment);
    EXPECT_TRUE(store.logs.get().contains("2026-03-02"));
}

// Tasks and their counts are matched to their day by one rule whatever the zone: a task stays on the day it
// was written for. Flying west on Tuesday evening, the once task done that Tuesday is still listed on
// Tuesday, done; Monday does not list it. Flying east, a daily task started on Tuesday does not show on
// Monday. A later launch in the new zone reads the stored tasks the same way.
TEST_F(DailyTasksStoreTest, ATaskKeepsItsDayAndItsCountsWhenTheZoneChanges) {
    const Date tuesdayEvening = cal.date(2026, 3, 3, 20, 0);
    {
        auto& store = DailyTasksStore::shared();
        store.addTask("Pack", 1, DailyTaskRecurrence::once, tuesdayEvening);
        store.addTask("Walk", 1, DailyTaskRecurrence::daily, tuesdayEvening);
        store.advanceProgress(store.tasks.get()[0], tuesdayEvening);
    }
    const auto written = storedTasksBytes();

    // West to Honolulu, then straight on to Tokyo, nineteen hours further east, with a launch in between.
    for (const char* zone : {"Pacific/Honolulu", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        Calendar::setDefaultTimeZone(zone);
        NotificationCenter::defaultCenter().post(TimeZoneWatcher::didChangeNotice);
        const Calendar there = Calendar::current();
        const Date tuesday = there.date(2026, 3, 3, 12), monday = there.date(2026, 3, 2, 12);
        for (bool launched : {false, true}) {
            // A launch in that zone, whose store goes on to the next.
            if (launched) SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
            auto& store = DailyTasksStore::shared();
            ASSERT_EQ(store.tasks.get().size(), 2u);
            EXPECT_EQ(titles(store.tasksOn(tuesday)), (std::vector<std::string>{"Pack", "Walk"})) << launched;
            EXPECT_TRUE(store.isCompleted(store.tasks.get()[0], tuesday)) << launched;
            EXPECT_TRUE(store.tasksOn(monday).empty()) << launched;
            EXPECT_EQ(storedTasksBytes(), written) << "nothing is written";
        }
    }
}

// A task's days name their days in every zone, the edges of the zone rule included: 14 hours ahead of UTC,
// 11 and 12 behind, 13:45 ahead, and zones a whole day apart, whose midnights are the same instants. Each
// task carries the zone it was written in; one stored before tasks carried it is read by the offset
// window, which holds it at least between zones less than a day apart.
TEST_F(DailyTasksStoreTest, ATasksDaysNameTheirDaysAtTheEdgesOfTheZones) {
    const std::pair<const char*, const char*> moves[] = {
        {"Pacific/Kiritimati", "UTC"},          {"Pacific/Kiritimati", "Pacific/Honolulu"},
        {"Pacific/Honolulu", "Pacific/Kiritimati"}, {"Pacific/Pago_Pago", "Pacific/Apia"},
        {"Pacific/Apia", "Pacific/Pago_Pago"},  {"Etc/GMT+12", "Etc/GMT-14"},
        {"Pacific/Chatham", "Pacific/Niue"},    {"Pacific/Niue", "Pacific/Chatham"},
    };
    for (auto [written, read] : moves) {
        SCOPED_TRACE(std::string(written) + " read in " + read);
        Calendar::setDefaultTimeZone(written);
        prefs.remove(DailyTasksStore::tasksKey);
        {
            auto& store = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
            const Date wednesday = Calendar::current().date(2026, 3, 4, 12);
            store.addTask("Once", 1, DailyTaskRecurrence::once, wednesday);
            store.addTask("Daily", 1, DailyTaskRecurrence::daily, wednesday);
            store.stopTask(store.tasks.get()[1], Calendar::current().date(2026, 3, 6, 12));  // through Thursday
        }
        const auto stored = *prefs.data(DailyTasksStore::tasksKey);
        for (bool live : {true, false}) {
            SCOPED_TRACE(live ? "the zone changed while it ran" : "a launch there");
            Calendar::setDefaultTimeZone(read);
            if (live) {
                NotificationCenter::defaultCenter().post(TimeZoneWatcher::didChangeNotice);
            } else {
                prefs.set(DailyTasksStore::tasksKey, stored);
                SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
            }
            auto& store = DailyTasksStore::shared();
            const Calendar there = Calendar::current();
            auto on = [&](int day) { return titles(store.tasksOn(there.date(2026, 3, day, 12))); };
            EXPECT_EQ(on(3), std::vector<std::string>{});
            EXPECT_EQ(on(4), (std::vector<std::string>{"Once", "Daily"}));
            EXPECT_EQ(on(5), std::vector<std::string>{"Daily"});
            EXPECT_EQ(on(6), std::vector<std::string>{});
            if (live) Calendar::setDefaultTimeZone(written);
        }
    }

    // Stored before tasks carried their zone: a Paris midnight read in Honolulu and in Tokyo.
    const double parisWednesday = Calendar::inTimeZone("Europe/Paris").date(2026, 3, 4).sinceReference();
    for (const char* zone : {"Pacific/Honolulu", "Asia/Tokyo", "Pacific/Kiritimati"}) {
        SCOPED_TRACE(zone);
        Calendar::setDefaultTimeZone(zone);
        prefs.set(DailyTasksStore::tasksKey,
                  bytesOf(R"([{"title":"Old","recurrence":"once","activeFrom":)" + std::to_string(parisWednesday) +
                          R"(,"scheduledDate":)" + std::to_string(parisWednesday) + "}]"));
        auto& store = SharedInstances::install<DailyTasksStore>(std::make_unique<DailyTasksStore>());
        EXPECT_EQ(store.tasksOn(Calendar::current().date(2026, 3, 4, 12)).size(), 1u);
        EXPECT_TRUE(store.tasksOn(Calendar::current().date(2026, 3, 3, 12)).empty());
    }
}

// One number no reader takes in one task costs that task alone, as a task without a title does.
TEST_F(DailyTasksStoreTest, ANumberOutOfRangeCostsOnlyItsTask) {
    const std::string tasks = "[" + storedTask("first", 0, 0) + "," + storedTask("huge", std::nullopt, 0, R"(,"sortOrder":1e400)") +
                              "," + storedTask("third", 2, 0) + "]";
    ASSERT_FALSE(parseJson(tasks)) << "the whole list does not parse";
    prefs.set(DailyTasksStore::tasksKey, bytesOf(tasks));
    auto& store = DailyTasksStore::shared();
    EXPECT_EQ(titles(store.tasksOn(today)), (std::vector<std::string>{"first", "third"}));
    EXPECT_TRUE(world.logged("1 of the stored daily tasks could not be read and are left out; the stored list is kept aside at the next change"));
    store.addTask("New", 1, DailyTaskRecurrence::daily, today);
    EXPECT_EQ(textOf(*prefs.data(unreadableKey(DailyTasksStore::tasksKey))), tasks);
}

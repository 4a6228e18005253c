// The emergency pass is one a week, the system's week, and its own record is a held promise: the week counts
// as used when any place that speaks of the pass says so, a date ahead of the clock or a value that cannot be
// read included, and a release holds only where every place of the record names it.

#include "timer_test_support.h"

#include "fakes/scoped_env.h"
#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/kept_record.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <filesystem>
#include <fstream>
#include <functional>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Keys = TimerService::Keys;

namespace {

class EmergencyPassTest : public TimerTest {
public:
    Date now() const { return RunLoop::main().now(); }
    KeptRecord places() const { return KeptRecord(EmergencyPass::key, EmergencyPass::fileName); }
    // The pass spent on a running session, Monday 2 March 2026.
    void spend() {
        useSettings(softBlock());
        timer().start(false);
        timer().useEmergencyPass();
        ASSERT_FALSE(timer().emergencyPassAvailable());
    }
    void removeRecord() {
        prefs().remove(EmergencyPass::key);
        fs::remove(places().copyFile());
        fs::remove(places().stateFile());
    }
    // Every place of the record written with this text (the settings' key, its two files).
    void writeRecord(const Bytes& data, bool everyPlace = true) {
        prefs().set(EmergencyPass::key, data);
        if (!everyPlace) return;
        for (const auto& file : {places().copyFile(), places().stateFile()}) {
            fs::create_directories(file.parent_path());
            std::ofstream(file, std::ios::binary | std::ios::trunc) << textOf(data);
        }
    }
    static Bytes document(std::optional<Date> used) {
        SyncDocument doc;
        doc.rules.emergencyPassUsedAt = used;
        return bytesOf(*doc.encodedText());
    }
};

// Spent, it is written in every place before the session ends; the timer's own key says the same.
TEST_F(EmergencyPassTest, ASpentPassIsKeptInEveryPlace) {
    std::optional<EmergencyPass> atEnd;
    auto watch = TimerService::events().emergencyPassUsed.subscribe([&] {
        atEnd = EmergencyPass::decode(bytesOf(readFile(places().stateFile())));
    });
    spend();
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(atEnd->usedAt, now());
    for (const auto& data : places().readFiles()) EXPECT_EQ(EmergencyPass::decode(data), atEnd);
    EXPECT_EQ(EmergencyPass::decode(*prefs().data(EmergencyPass::key)), atEnd);
}

// After the week's pass was spent and Morvane was closed, each way a user without root could try to get a
// second pass that week: the next launch still counts it as used, and from the next Monday the pass is there
// again. Only every place removed together gives it back (the README says so).
TEST_F(EmergencyPassTest, NoEditOfOnePlaceGivesASecondPassThatWeek) {
    struct Case {
        const char* way;
        std::function<void(EmergencyPassTest&)> edit;
        bool usedThisWeek = true;
    };
    const Case cases[] = {
        {"the timer's date set to 0", [](EmergencyPassTest& t) { t.prefs().set(Keys::emergencyPassUsedAt, 0.0); }},
        {"the timer's date 8 days ago, the shared document saying this week",
         [](EmergencyPassTest& t) {
             t.prefs().set(Keys::emergencyPassUsedAt, (t.now() - 8 * 86400.0).toUnix());
             t.prefs().set(KeptSyncDocument::key, document(t.now() - 60.0));
         }},
        {"the timer's date 3 days ahead", [](EmergencyPassTest& t) { t.prefs().set(Keys::emergencyPassUsedAt, (t.now() + 3 * 86400.0).toUnix()); }},
        {"the timer's date 1e308", [](EmergencyPassTest& t) { t.prefs().set(Keys::emergencyPassUsedAt, 1e308); }},
        {"a text in place of the timer's date", [](EmergencyPassTest& t) { t.prefs().set(Keys::emergencyPassUsedAt, "soon"); }},
        {"the timer's date kept aside as unreadable (1e400)",
         [](EmergencyPassTest& t) {
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().set(unreadableKey(Keys::emergencyPassUsedAt), bytesOf("1e400"));
         }},
        {"the timer's date and the shared document removed",
         [](EmergencyPassTest& t) {
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().remove(KeptSyncDocument::key);
         }},
        {"the record's key removed, the timer's date set to 0",
         [](EmergencyPassTest& t) {
             t.prefs().remove(EmergencyPass::key);
             t.prefs().set(Keys::emergencyPassUsedAt, 0.0);
         }},
        {"the record's copy in the state folder made 1e308",
         [](EmergencyPassTest& t) { std::ofstream(t.places().stateFile(), std::ios::trunc) << R"({"usedAt": 1e308})"; }},
        {"every record removed, the shared document saying this week",
         [](EmergencyPassTest& t) {
             t.removeRecord();
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().set(KeptSyncDocument::key, document(t.now() - 60.0));
         }},
        {"every record removed, the shared document saying last week",
         [](EmergencyPassTest& t) {
             t.removeRecord();
             t.prefs().remove(Keys::emergencyPassUsedAt);
             t.prefs().set(KeptSyncDocument::key, document(t.now() - 7 * 86400.0));
         },
         false},
        {"every record removed",
         [](EmergencyPassTest& t) {
             t.removeRecord();
             t.prefs().remove(Keys::emergencyPassUsedAt);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        spend();
        relaunch(60);
        c.edit(*this);
        EXPECT_EQ(timer().emergencyPassAvailable(), !c.usedThisWeek);
        if (!c.usedThisWeek) continue;
        relaunch(86400 * 3);  // Thursday: what the launch read is what every place says now
        EXPECT_FALSE(timer().emergencyPassAvailable());
        EXPECT_EQ(timer().emergencyPassUsedAt.get(), EmergencyPass::decode(*prefs().data(EmergencyPass::key))->usedAt);
        relaunch(86400 * 4);  // the next Monday
        EXPECT_TRUE(timer().emergencyPassAvailable());
    }
}

// The week is the system's, whatever zone a launch is given. The system in UTC: a pass spent at the start of
// a week is, in a zone behind UTC, still in the week before; one spent before the week's last day began in a
// zone a day ahead is, there, in the week after. A launch given either zone (TZ, as a name, as a zone file
// of the user's own, or as no zone at all) still finds it spent, until the system's next Monday.
TEST_F(EmergencyPassTest, ALaunchGivenAnotherZoneFindsThePassInTheSystemsWeek) {
    const fs::path etc = world.home() / "etc";
    fs::create_directories(etc);
    fs::create_symlink("/usr/share/zoneinfo/Etc/UTC", etc / "localtime");
    const fs::path ownZone = world.home() / "my-zone";
    std::ofstream(ownZone, std::ios::binary) << readFile("/usr/share/zoneinfo/Pacific/Kiritimati");
    const std::string ownTZ = ":" + ownZone.string();
    const Calendar utc = Calendar::inTimeZone("UTC");
    struct Case {
        std::string tz;
        Date spent;
        Date launch;
    };
    const Case cases[] = {
        {"America/New_York", utc.date(2026, 3, 9, 0, 30), utc.date(2026, 3, 9, 6, 0)},
        {"America/New_York", utc.date(2026, 3, 16, 0, 30), utc.date(2026, 3, 20, 12, 0)},
        {"Etc/GMT+12", utc.date(2026, 3, 23, 0, 30), utc.date(2026, 3, 23, 13, 0)},
        {"Pacific/Kiritimati", utc.date(2026, 4, 5, 9, 0), utc.date(2026, 4, 5, 11, 0)},
        {ownTZ, utc.date(2026, 4, 12, 9, 0), utc.date(2026, 4, 12, 23, 59)},
        {"Not/AZone", utc.date(2026, 4, 19, 9, 0), utc.date(2026, 4, 19, 11, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        world.advance(c.spent - now());
        Calendar::followHostTimeZone(etc);
        spend();
        {
            ScopedEnv given({{"TZ", c.tz.c_str()}});
            relaunch(c.launch - now());
            Calendar::followHostTimeZone(etc);  // what a launch does first
            EXPECT_EQ(Calendar::defaultTimeZoneId(), "Etc/UTC");
            EXPECT_FALSE(timer().emergencyPassAvailable());
            const int sinceMonday = (utc.weekday(c.spent) + 5) % 7;
            relaunch(utc.startOfDay(utc.addingDays(c.spent, 7 - sinceMonday)) - now());  // the system's next Monday
            Calendar::followHostTimeZone(etc);
            EXPECT_TRUE(timer().emergencyPassAvailable());
        }
    }
}

// A date ahead of the clock that reaches the running timer (from another device) counts as used.
TEST_F(EmergencyPassTest, ADateAheadOfTheClockCountsAsUsed) {
    timer().emergencyPassUsedAt = now() + 10 * 86400.0;
    EXPECT_FALSE(timer().emergencyPassAvailable());
}

// A release holds only where every place of the record names the same one, begun before the pass was spent
// and not over; it ends at the earliest end a place gives. Losses are named for the launch notice.
TEST_F(EmergencyPassTest, AReleaseHoldsOnlyWhereEveryPlaceNamesIt) {
    const Uuid block = Uuid::random();
    const EmergencyPass::Release release{.block = block, .start = now() - 600.0, .until = now() + 1200.0, .spentAt = now() - 60.0};
    auto pass = [&](std::function<void(EmergencyPass::Release&)> change = {}) {
        EmergencyPass p{.usedAt = now() - 60.0, .release = release};
        if (change) change(*p.release);
        return p.encode();
    };
    struct Case {
        const char* what;
        std::function<void(EmergencyPassTest&)> write;
        std::optional<Date> until;
    };
    const Case cases[] = {
        {"every place", [&](EmergencyPassTest& t) { t.writeRecord(pass()); }, release.until},
        {"the settings' key alone", [&](EmergencyPassTest& t) { t.writeRecord(pass(), false); }, std::nullopt},
        {"every place, one with a later end",
         [&](EmergencyPassTest& t) {
             t.writeRecord(pass());
             t.prefs().set(EmergencyPass::key, pass([](auto& r) { r.until = r.until + 3600.0; }));
         },
         release.until},
        {"every place, one naming another block",
         [&](EmergencyPassTest& t) {
             t.writeRecord(pass());
             t.prefs().set(EmergencyPass::key, pass([](auto& r) { r.block = Uuid::random(); }));
         },
         std::nullopt},
        {"every place, one that cannot be read",
         [&](EmergencyPassTest& t) {
             t.writeRecord(pass());
             std::ofstream(t.places().copyFile(), std::ios::trunc) << "{\"release\": ";
         },
         std::nullopt},
        {"spent before its block began", [&](EmergencyPassTest& t) { t.writeRecord(pass([](auto& r) { r.spentAt = r.start - 1.0; })); },
         std::nullopt},
        {"spent ahead of the clock",
         [&](EmergencyPassTest& t) { t.writeRecord(pass([&](auto& r) { r.spentAt = t.now() + 60.0; })); }, std::nullopt},
        {"longer than a day", [&](EmergencyPassTest& t) { t.writeRecord(pass([](auto& r) { r.until = r.start + 26 * 3600.0; })); },
         std::nullopt},
        {"over", [&](EmergencyPassTest& t) { t.writeRecord(pass([&](auto& r) { r.until = t.now(); })); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        freshStart();
        for (const auto& key : prefs().keys()) prefs().remove(key);
        c.write(*this);
        auto reading = EmergencyPass::read(prefs(), now());
        EXPECT_EQ(reading.release ? std::optional(reading.release->until) : std::nullopt, c.until);
        EXPECT_TRUE(reading.usedAt);  // whatever the release, the week's pass is spent
    }
}

}  // namespace

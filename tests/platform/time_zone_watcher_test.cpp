// Following the system's time zone while running: the zone file's folder watched for the changes that
// timedatectl and dpkg-reconfigure make, and the system's zone, never a TZ of the process, taken again as
// the default when it moved.

#include "platform/time_zone_watcher.h"

#include "fakes/answered_within.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"
#include "platform/calendar.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

// A replaced link (as timedatectl leaves it) and a rewritten /etc/timezone (as dpkg-reconfigure does) are
// each seen, on the main loop.
TEST(TimeZoneWatcherTest, TheZoneFilesChangesAreSeenOnTheMainLoop) {
    test::TestWorld world;
    const fs::path etc = world.home() / "etc";
    fs::create_directories(etc);
    int changes = 0;
    TimeZoneWatcher watcher(etc.string(), [&] { ++changes; });
    ASSERT_TRUE(watcher.isWatching());

    fs::create_symlink("/usr/share/zoneinfo/Asia/Tokyo", etc / ".localtime.new");
    fs::rename(etc / ".localtime.new", etc / "localtime");
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return changes > 0; }, 10));

    const int before = changes;
    std::ofstream(etc / "timezone") << "Asia/Tokyo\n";
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return changes > before; }, 10));

    EXPECT_FALSE(TimeZoneWatcher(world.home() / "missing").isWatching());
}

// The system's zone moved: it becomes the default (calendars and day keys made from then on use it) and the
// notice goes out, once; nothing happens while it stays. A zone the process is given (TZ) is not followed.
TEST(TimeZoneWatcherTest, FollowingTheSystemZoneMakesItTheDefaultAndSaysSo) {
    test::TestWorld world(test::defaultStart(), "America/New_York");
    test::ScopedEnv tz({{"TZ", "Asia/Tokyo"}});
    const fs::path etc = world.home() / "etc";
    fs::create_directories(etc);
    int notices = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(TimeZoneWatcher::didChangeNotice, [&](const Notice&) { ++notices; });
    // 03:00 UTC on Monday the 2nd is still Sunday evening in New York.
    const Date moment = Calendar::inTimeZone("UTC").date(2026, 3, 2, 3, 0);
    EXPECT_EQ(Calendar::current().dayKey(moment), "2026-03-01");

    fs::create_symlink("/usr/share/zoneinfo/Europe/Paris", etc / "localtime");
    TimeZoneWatcher::followSystemZone(etc.string());
    EXPECT_EQ(Calendar::defaultTimeZoneId(), "Europe/Paris");
    EXPECT_EQ(Calendar::current().dayKey(moment), "2026-03-02");
    EXPECT_EQ(notices, 1);
    TimeZoneWatcher::followSystemZone(etc.string());
    EXPECT_EQ(notices, 1);
}

// What names the system's zone: /etc/localtime as a link into the zone database (absolute, relative,
// through a further link, its end missing or not), as a copy of one of its files (known by its content,
// /etc/timezone's zone first among the same), and where it says nothing, /etc/timezone; else UTC. TZ, set
// to another zone, to a file of the user's own or to no zone at all, is never read.
TEST(TimeZoneWatcherTest, TheSystemsZoneIsWhatTheZoneFilesSayNeverTZ) {
    test::TestWorld world;
    const fs::path root = world.home();
    const fs::path zoneinfo = root / "share" / "zoneinfo";
    write(zoneinfo / "Asia" / "Tokyo", "TZif tokyo");
    write(zoneinfo / "Asia" / "Seoul", "TZif seoul");
    write(zoneinfo / "Japan", "TZif tokyo");
    write(zoneinfo / "posix" / "Asia" / "Tokyo", "TZif tokyo");
    write(root / "own-zone", "TZif of the user's own");
    struct Case {
        const char* what;
        std::function<void(const fs::path& etc)> make;
        const char* zone;
    };
    const Case cases[] = {
        {"a link", [](const fs::path& etc) { fs::create_symlink("/usr/share/zoneinfo/Europe/Paris", etc / "localtime"); },
         "Europe/Paris"},
        {"a relative link to the posix tree",
         [](const fs::path& etc) { fs::create_symlink("../usr/share/zoneinfo/posix/America/Chicago", etc / "localtime"); },
         "America/Chicago"},
        {"a link to a link",
         [&](const fs::path& etc) {
             fs::create_symlink(zoneinfo / "Asia" / "Seoul", etc / "zone");
             fs::create_symlink(etc / "zone", etc / "localtime");
         },
         "Asia/Seoul"},
        {"a copy", [&](const fs::path& etc) { fs::copy_file(zoneinfo / "Asia" / "Seoul", etc / "localtime"); }, "Asia/Seoul"},
        {"a copy of two names, timezone naming one",
         [&](const fs::path& etc) {
             fs::copy_file(zoneinfo / "Asia" / "Tokyo", etc / "localtime");
             write(etc / "timezone", "Japan\n");
         },
         "Japan"},
        {"a copy of two names", [&](const fs::path& etc) { fs::copy_file(zoneinfo / "Asia" / "Tokyo", etc / "localtime"); }, "Asia/Tokyo"},
        {"a file of no zone, timezone naming one",
         [](const fs::path& etc) {
             write(etc / "localtime", "TZif nobody knows");
             write(etc / "timezone", "Europe/Lisbon\n");
         },
         "Europe/Lisbon"},
        {"a folder in its place, timezone naming a zone",
         [](const fs::path& etc) {
             fs::create_directories(etc / "localtime");
             write(etc / "timezone", "Africa/Cairo");
         },
         "Africa/Cairo"},
        {"nothing", [](const fs::path&) {}, "UTC"},
        {"timezone naming no zone", [](const fs::path& etc) { write(etc / "timezone", "Mars/Olympus"); }, "UTC"},
    };
    const std::string ownZone = ":" + (root / "own-zone").string();
    const char* given[] = {"Pacific/Kiritimati", "America/New_York", ownZone.c_str(), "Not/AZone", nullptr};
    int n = 0;
    for (const Case& c : cases) {
        const fs::path etc = root / ("etc" + std::to_string(n++));
        fs::create_directories(etc);
        c.make(etc);
        for (const char* tz : given) {
            SCOPED_TRACE(std::string(c.what) + ", TZ " + (tz ? tz : "unset"));
            test::ScopedEnv env({{"TZ", tz}});
            EXPECT_EQ(Calendar::systemTimeZoneId(etc, zoneinfo), c.zone);
            Calendar::followHostTimeZone(etc, zoneinfo);
            EXPECT_EQ(Calendar::defaultTimeZoneId(), c.zone);
        }
    }
    EXPECT_TRUE(world.logged((root / "etc9" / "localtime").string() + " names no zone this system knows: days and weeks turn in UTC"));
}

// The C library opens the zone file TZ names with a plain open the first time local time is asked for (the
// default zone's detection at launch among them): one that is there but is no regular file (a FIFO, which would
// hold the launch for ever, a folder) sets TZ aside, at once; a zone file, a name of the database, a rule
// spelt out ("UTC0") and a name no file has stay as they are.
TEST(TimeZoneVariableTest, AZoneTzNamesThatIsNoFileIsSetAside) {
    test::TestWorld world;
    const fs::path own = world.home() / "zones";
    fs::create_directories(own / "Folder");
    ASSERT_EQ(::mkfifo((own / "Fifo").c_str(), 0600), 0);
    fs::copy_file("/usr/share/zoneinfo/Asia/Seoul", own / "Seoul");
    struct Case {
        const char* tz;
        const char* dir;  // TZDIR
        std::optional<fs::path> setAside;  // the file said unreadable
    } cases[] = {
        {"/usr/share/zoneinfo/Europe/Berlin", nullptr, std::nullopt},
        {"Europe/Berlin", nullptr, std::nullopt},
        {":Europe/Berlin", nullptr, std::nullopt},
        {"UTC0", nullptr, std::nullopt},
        {"", nullptr, std::nullopt},
        {"Seoul", own.c_str(), std::nullopt},
        {"Not/AZone", own.c_str(), std::nullopt},
        {nullptr, own.c_str(), std::nullopt},
        {"Fifo", own.c_str(), own / "Fifo"},
        {":Fifo", own.c_str(), own / "Fifo"},
        {"Folder", own.c_str(), own / "Folder"},
    };
    // And by its path, with or without the colon.
    const std::string fifo = (own / "Fifo").string(), colonFifo = ":" + fifo;
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.push_back({fifo.c_str(), nullptr, own / "Fifo"});
    all.push_back({colonFifo.c_str(), nullptr, own / "Fifo"});
    for (const Case& c : all) {
        SCOPED_TRACE(std::string("TZ ") + (c.tz ? "\"" + std::string(c.tz) + "\"" : "unset") + (c.dir ? ", TZDIR " + std::string(c.dir) : ""));
        test::ScopedEnv env({{"TZ", c.tz}, {"TZDIR", c.dir}});
        const auto said = test::answeredWithin("the zone TZ names", [] { return Calendar::dropZoneVariableThatCannotBeRead(); });
        if (!c.setAside) {
            EXPECT_EQ(said, std::nullopt);
            EXPECT_EQ(std::getenv("TZ") != nullptr, c.tz != nullptr);
            continue;
        }
        ASSERT_TRUE(said);
        EXPECT_TRUE(said->starts_with("the zone file TZ names, " + c.setAside->string() + ", cannot be read (")) << *said;
        EXPECT_EQ(std::getenv("TZ"), nullptr);
    }
}

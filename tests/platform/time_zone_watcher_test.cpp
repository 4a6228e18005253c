// Following the system's time zone while running: the zone file's folder watched for the changes that
// timedatectl and dpkg-reconfigure make, and the host's zone taken again as the default when it moved.

#include "platform/time_zone_watcher.h"

#include "fakes/test_world.h"
#include "platform/calendar.h"
#include "platform/notification_center.h"
#include "platform/run_loop.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

using namespace morvane;
namespace fs = std::filesystem;

namespace {

// Sets TZ for the test's process, as a zone set for the host would read, and puts it back after.
class HostZone {
public:
    HostZone() {
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
    }
    ~HostZone() {
        if (saved_) ::setenv("TZ", saved_->c_str(), 1);
        else ::unsetenv("TZ");
    }
    void set(const char* zone) { ::setenv("TZ", zone, 1); }

private:
    std::optional<std::string> saved_;
};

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

// The host's zone moved: it becomes the default (calendars and day keys made from then on use it) and the
// notice goes out, once; nothing happens while it stays.
TEST(TimeZoneWatcherTest, FollowingTheSystemZoneMakesItTheDefaultAndSaysSo) {
    test::TestWorld world(test::defaultStart(), "America/New_York");
    HostZone host;
    int notices = 0;
    auto observer = NotificationCenter::defaultCenter().addObserver(TimeZoneWatcher::didChangeNotice, [&](const Notice&) { ++notices; });
    // 03:00 UTC on Monday the 2nd is still Sunday evening in New York.
    const Date moment = Calendar::inTimeZone("UTC").date(2026, 3, 2, 3, 0);
    EXPECT_EQ(Calendar::current().dayKey(moment), "2026-03-01");

    host.set("Europe/Paris");
    TimeZoneWatcher::followSystemZone();
    EXPECT_EQ(Calendar::defaultTimeZoneId(), "Europe/Paris");
    EXPECT_EQ(Calendar::current().dayKey(moment), "2026-03-02");
    EXPECT_EQ(notices, 1);
    TimeZoneWatcher::followSystemZone();
    EXPECT_EQ(notices, 1);
}

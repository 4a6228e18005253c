#pragma once

#include <functional>
#include <memory>
#include <string>

namespace morvane {

// Follows a change of the system's time zone while the application runs. The zone lives in /etc/localtime
// (on Debian also named in /etc/timezone); every way of changing it, timedatectl through timedated or
// dpkg-reconfigure tzdata, with or without systemd running, replaces or rewrites one of those two entries,
// so the watcher watches their folder (inotify) rather than asking a service that may not run. On such a
// change it runs `changed` on the main run loop: by default followSystemZone() of that folder, and when that
// finds a new zone, the notice `didChangeNotice` on NotificationCenter::defaultCenter(), so that what shows
// a day or a time can draw itself again. A TZ variable set for the process is never followed
// (Calendar::systemTimeZoneId()).
class TimeZoneWatcher {
public:
    static constexpr const char* didChangeNotice = "SystemTimeZoneDidChange";

    // Starts watching `folder` for its entries "localtime" and "timezone". `changed` runs on the main run
    // loop once per change seen (several writes of one change may each run it).
    explicit TimeZoneWatcher(std::string folder = "/etc", std::function<void()> changed = {});
    ~TimeZoneWatcher();
    TimeZoneWatcher(const TimeZoneWatcher&) = delete;
    TimeZoneWatcher& operator=(const TimeZoneWatcher&) = delete;

    // False when the folder cannot be watched (it does not exist, or the system has no inotify).
    bool isWatching() const;

    // Makes the zone `etc`/localtime gives the default and posts the notice when it changed.
    static void followSystemZone(const std::string& etc = "/etc");

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace morvane

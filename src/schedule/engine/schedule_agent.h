#pragma once

// The launcher that reopens the application for a mission while it is closed. Two forms are kept in step,
// both rewritten on every change of the plan:
//   - a per-user launch agent "com.morvane.schedule" running a generated zsh watchdog script, in the
//     property-list form (loaded with launchctl where there is one);
//   - on Linux, a systemd user timer "com.morvane.schedule.timer" with the agent's triggers, whose service
//     runs `morvane-check --schedule-watchdog` as its condition (platform/quick_check.h: the instance lock
//     alone where Morvane runs, else `morvane --schedule-watchdog`, schedule_watchdog.h) and then
//     `morvane --scheduled-launch`, so that the application runs as the service's process.
// Under the hard routine both fire every 15 s instead of at the missions' starts.
//
// The texts are built on the main thread; the files, launchctl and systemctl work runs one piece at a time
// on the serial queue "com.morvane.schedule-agent", in the order the plan changed.

#include "model/schedule_entry.h"
#include "platform/calendar.h"
#include "platform/serial_queue.h"
#include "platform/systemd_user.h"

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

namespace morvane {

class ScheduleAgent {
public:
    static constexpr const char* label = "com.morvane.schedule";
    static constexpr const char* queueLabel = "com.morvane.schedule-agent";
    static constexpr const char* timerUnit = "com.morvane.schedule.timer";
    static constexpr const char* serviceUnit = "com.morvane.schedule.service";
    static constexpr const char* scriptName = "schedule-watchdog-v5.zsh";
    static constexpr const char* earlierScriptNames[] = {"schedule-watchdog-v3.zsh", "schedule-watchdog-v4.zsh"};
    static constexpr int hardRoutineInterval = 15;  // seconds
    static constexpr const char* noManagerTitle = "Schedules";
    static constexpr const char* noManagerBody =
        "Missions cannot reopen Morvane while it is closed: this session runs no systemd user manager.";

    // Where the texts point.
    struct Locations {
        std::string script;      // the watchdog script's path
        std::string domain;      // the preferences domain the script reads the pass from
        std::string bundle;      // what the script opens
        std::string executable;  // what the service runs
        std::string check;       // the small program that answers its condition (QuickCheck); empty: the executable
        std::vector<std::string> world;  // the environment it runs in, "NAME=value" each (LoginWorld)
    };
    // Every text of one installation.
    struct Files {
        std::string calendarPlist;  // written while the hard routine is off
        std::string intervalPlist;  // written while it is on
        std::string script;
        std::string timer;    // both empty when systemd cannot run the executable from where it is
        std::string service;
        bool hardRoutine = false;
        bool operator==(const Files&) const = default;
    };

    // LaunchAgents/com.morvane.schedule.plist, and "Application Support/Morvane" in the library.
    static std::filesystem::path agentPath();
    static std::filesystem::path scriptPath();
    // This installation's locations: the bundle's identifier ("com.morvane.app" without one), this
    // executable and the world it was launched in.
    static Locations locations();
    // The texts for the missions (schedulable ones, in list order). Paths are escaped for where they
    // stand; ordinary paths keep their exact text.
    static Files files(const std::vector<ScheduleEntry>& missions, bool hardRoutine, const Calendar& calendar,
                       const Locations& where);

    static ScheduleAgent& shared();
    ScheduleAgent();  // the user's own systemd units (SystemdUser::forThisUser())
    explicit ScheduleAgent(SystemdUser systemd);
    virtual ~ScheduleAgent();  // lets the queued work finish

    // Queued: launchctl unload; the script and the plist variant written; launchctl load; then the units
    // written and the user manager told. Without a user manager the user is told once, in a notification.
    virtual void install(Files files);
    // Queued: unload; the plist, the script and the earlier scripts deleted; the units disabled and deleted.
    virtual void remove();

    SerialQueue& queue() { return queue_; }
    const SystemdUser& systemd() const { return systemd_; }

private:
    void installNow(const Files& files);
    void removeNow();

    SystemdUser systemd_;
    std::atomic<bool> toldNoManager_{false};
    SerialQueue queue_{queueLabel};
};

}  // namespace morvane

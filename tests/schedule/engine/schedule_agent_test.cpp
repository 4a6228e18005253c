// The launch agent and the systemd timer: their exact texts, which missions they carry, and the file,
// launchctl and systemctl work on the agent's queue.

#include "schedule_test_support.h"

#include <fstream>
#include <sstream>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

// Checks how missions become the files that reopen the application, and how those files are
// installed and removed. ScheduleAgent::files builds two plists, a script, a timer and a service
// from a list, the hard routine flag, a calendar and a set of locations like this one, whose fixed
// paths let the texts be compared word for word. The engine chooses which missions to pass on and
// calls install or remove, which a fake agent records. The last tests use the real agent instead;
// its work runs on a queue, which must be drained before files or commands are looked at.
const ScheduleAgent::Locations kWhere{
    .script = "/home/ann/.local/share/morvane/Library/Application Support/Morvane/schedule-watchdog-v5.zsh",
    .domain = "com.morvane.app",
    .bundle = "/opt/morvane/bin/morvane",
    .executable = "/opt/morvane/bin/morvane",
    .world = {"HOME=/home/ann", "DISPLAY=:0"}};

// The script leaves early while a pass is running; the pattern <-> matches digits only, so any
// other stored value skips that test. date +%w counts from Sunday as 0, and adding 1 makes Monday
// 2 and Thursday 5. The prefix 10# reads the hour and minute as decimal, so "09" gives 9.
constexpr const char* kScriptHead = R"(#!/bin/zsh
pass_until=$(/usr/bin/defaults read com.morvane.app vx_schedule_passUntil 2>/dev/null || /bin/echo 0)
now_epoch=$(/bin/date +%s)
if [[ "$pass_until" == <-> ]] && (( now_epoch < pass_until )); then exit 0; fi
weekday=$(( $(/bin/date +%w) + 1 ))
hour=$(( 10#$(/bin/date +%H) ))
minute=$(( 10#$(/bin/date +%M) ))
minutes=$(( hour * 60 + minute ))
iso_date=$(/bin/date +%Y-%m-%d)
)";

// Shared by both plists, which differ only in what follows. The script path contains a space but
// is one string of the array, so zsh receives it as one argument.
constexpr const char* kPlistHead = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
    <key>Label</key><string>com.morvane.schedule</string>
    <key>ProgramArguments</key><array><string>/bin/zsh</string><string>/home/ann/.local/share/morvane/Library/Application Support/Morvane/schedule-watchdog-v5.zsh</string></array>
)";

}  // namespace

class ScheduleAgentTextTest : public ScheduleTest {
protected:
    ScheduleEntry dentist() {  // Thursday 5 March, 10:30 to 11:15
        return ScheduleEntry({.label = "Dentist", .startMinutes = 630, .endMinutes = 675,
                              .recurrence = ScheduleRecurrence::once, .scheduledDate = at(5, 0)});
    }
    // The days are given Thursday first, but the texts list Monday first. The start date lies at
    // noon, while the script compares only the date 2026-03-02.
    ScheduleEntry series() {  // Mondays and Thursdays, 9:00 to 10:30, 2 March to 30 June, not 12 March
        return ScheduleEntry({.label = "Lectures", .days = {Weekday::thu, Weekday::mon}, .startMinutes = 540,
                              .endMinutes = 630, .recurrenceStartDate = at(2, 12),
                              .recurrenceEndDate = calendar().date(2026, 6, 30), .excludedDates = {at(12, 0)}});
    }
    ScheduleEntry allDay() {
        return ScheduleEntry({.label = "All day", .startMinutes = 0, .endMinutes = 1440,
                              .recurrence = ScheduleRecurrence::daily});
    }
};

TEST_F(ScheduleAgentTextTest, OneMissionGivesTheFilesWordForWord) {
    // Both plists are filled in whatever the flag says; the flag shows in the timer, and at
    // installation it decides which plist is written.
    auto files = ScheduleAgent::files({mission("Standup", 9, 10, {Weekday::mon, Weekday::thu})}, false, calendar(), kWhere);
    EXPECT_EQ(files.calendarPlist, std::string(kPlistHead) + R"(    <key>StartCalendarInterval</key><array>
    <dict>
        <key>Weekday</key><integer>1</integer>
        <key>Hour</key><integer>9</integer>
        <key>Minute</key><integer>0</integer>
    </dict>
    <dict>
        <key>Weekday</key><integer>4</integer>
        <key>Hour</key><integer>9</integer>
        <key>Minute</key><integer>0</integer>
    </dict>
    </array>
</dict></plist>)");
    // This variant names no mission times: launchd runs the script at load and then every 15
    // seconds, and the script decides whether a mission is on.
    EXPECT_EQ(files.intervalPlist, std::string(kPlistHead) + R"(    <key>StartInterval</key><integer>15</integer>
    <key>RunAtLoad</key><true/>
    <key>ProcessType</key><string>Background</string>
</dict></plist>)");
    // Weekdays are one higher here than in the plist, where launchd counts Sunday as 0: Monday is
    // 2 against 1, Thursday 5 against 4. The end minute is excluded, so nothing is opened at
    // 10:00. open runs only if pgrep finds no running process.
    EXPECT_EQ(files.script, std::string(kScriptHead) +
                                R"(if (( weekday == 2 && minutes >= 540 && minutes < 600 )) || (( weekday == 5 && minutes >= 540 && minutes < 600 )); then
    /usr/bin/pgrep -x "Morvane" >/dev/null 2>&1 || /usr/bin/open -g "/opt/morvane/bin/morvane" --args --scheduled-launch
fi)");
    EXPECT_EQ(files.timer, R"([Unit]
Description=Reopens Morvane for scheduled missions

[Timer]
OnCalendar=Mon *-*-* 09:00:00
OnCalendar=Thu *-*-* 09:00:00
AccuracySec=1s
Unit=com.morvane.schedule.service

[Install]
WantedBy=timers.target
)");
    // systemd runs ExecStart only if ExecCondition succeeds, so a firing outside a mission starts
    // nothing. env -i gives the program just the listed variables, but env itself is started with
    // the manager's environment; UnsetEnvironment takes the loader variables out before that.
    EXPECT_EQ(files.service, R"([Unit]
Description=Morvane, opened for a scheduled mission

[Service]
Type=simple
ExecCondition="/usr/bin/env" "-i" "HOME=/home/ann" "DISPLAY=:0" "/opt/morvane/bin/morvane" "--schedule-watchdog"
ExecStart="/usr/bin/env" "-i" "HOME=/home/ann" "DISPLAY=:0" "/opt/morvane/bin/morvane" "--scheduled-launch"
UnsetEnvironment=LD_PRELOAD LD_LIBRARY_PATH LD_AUDIT LD_BIND_NOW LD_DEBUG LD_DEBUG_OUTPUT LD_PROFILE LD_ORIGIN_PATH GCONV_PATH MALLOC_CHECK_ GLIBC_TUNABLES
)");
    // With the small check program beside the application, the condition is that program's; the start stays.
    auto where = kWhere;
    where.check = "/opt/morvane/bin/morvane-check";
    const std::string service = ScheduleAgent::files({mission("Standup", 9, 10, {Weekday::mon})}, true, calendar(), where).service;
    EXPECT_NE(service.find("ExecCondition=\"/usr/bin/env\" \"-i\" \"HOME=/home/ann\" \"DISPLAY=:0\" \"/opt/morvane/bin/morvane-check\" "
                           "\"--schedule-watchdog\"\n"
                           "ExecStart=\"/usr/bin/env\" \"-i\" \"HOME=/home/ann\" \"DISPLAY=:0\" \"/opt/morvane/bin/morvane\" "
                           "\"--scheduled-launch\"\n"),
              std::string::npos)
        << service;
}

TEST_F(ScheduleAgentTextTest, OneOffSeriesAndDailyMissions) {
    auto files = ScheduleAgent::files({dentist(), series(), allDay()}, false, calendar(), kWhere);
    std::string plist = files.calendarPlist;
    // A launchd calendar entry has no year, so the one-off is due each 5 March; the full date in
    // the script limits it to 2026. The first and last day of the series and its excluded date are
    // likewise tested only in the script.
    EXPECT_NE(plist.find(R"(    <dict>
        <key>Month</key><integer>3</integer>
        <key>Day</key><integer>5</integer>
        <key>Hour</key><integer>10</integer>
        <key>Minute</key><integer>30</integer>
    </dict>
    <dict>
        <key>Weekday</key><integer>1</integer>)"),
              std::string::npos);
    // Seven daily entries, Sunday first, at midnight.
    EXPECT_NE(plist.find(R"(    <dict>
        <key>Weekday</key><integer>0</integer>
        <key>Hour</key><integer>0</integer>
        <key>Minute</key><integer>0</integer>
    </dict>)"),
              std::string::npos);
    std::size_t dicts = 0;
    for (auto pos = plist.find("    <dict>\n"); pos != std::string::npos; pos = plist.find("    <dict>\n", pos + 1))
        ++dicts;
    // One entry for the one-off, two for the weekdays of the series and seven for the daily
    // mission.
    EXPECT_EQ(dicts, 1u + 2u + 7u);

    // With several missions each test of several parts is grouped, so that one open window suffices.
    EXPECT_EQ(files.script, std::string(kScriptHead) +
        R"(if { [[ "$iso_date" == "2026-03-05" ]] && (( minutes >= 630 && minutes < 675 )); } || )"
        R"({ ! [[ "$iso_date" < "2026-03-02" ]] && ! [[ "$iso_date" > "2026-06-30" ]] && [[ "$iso_date" != "2026-03-12" ]] && (( weekday == 2 && minutes >= 540 && minutes < 630 )); } || )"
        R"({ ! [[ "$iso_date" < "2026-03-02" ]] && ! [[ "$iso_date" > "2026-06-30" ]] && [[ "$iso_date" != "2026-03-12" ]] && (( weekday == 5 && minutes >= 540 && minutes < 630 )); } || )"
        R"((( minutes >= 0 && minutes < 1440 )); then
    /usr/bin/pgrep -x "Morvane" >/dev/null 2>&1 || /usr/bin/open -g "/opt/morvane/bin/morvane" --args --scheduled-launch
fi)");
    EXPECT_NE(files.timer.find("OnCalendar=*-03-05 10:30:00\nOnCalendar=Mon *-*-* 09:00:00\nOnCalendar=Thu *-*-* 09:00:00\n"
                               "OnCalendar=Sun *-*-* 00:00:00\nOnCalendar=Mon *-*-* 00:00:00\n"),
              std::string::npos);

    // Under the hard routine the timer fires as soon as it is activated and again 15 seconds after
    // the service has gone inactive, matching the interval plist. Mission times no longer appear
    // in it.
    auto hard = ScheduleAgent::files({dentist()}, true, calendar(), kWhere);
    EXPECT_NE(hard.timer.find("[Timer]\nOnActiveSec=0\nOnUnitInactiveSec=15s\nAccuracySec=1s\n"), std::string::npos);
    EXPECT_EQ(hard.timer.find("OnCalendar"), std::string::npos);
}

// Paths are inserted so that they stay one value: "&" cannot break the plist, "$(…)" cannot run at every
// firing, and systemd reads the program back exactly.
TEST_F(ScheduleAgentTextTest, PathsAreEscapedWhereTheyStand) {
    ScheduleAgent::Locations odd{.script = "/home/R&D/<w>.zsh", .domain = "com.morvane.app",
                                 .bundle = R"(/opt/R&D "q" $(touch x) `id` \n/morvane)",
                                 .executable = "/opt/100% $(x)/morvane"};
    auto files = ScheduleAgent::files({mission("Standup", 9, 10)}, false, calendar(), odd);
    EXPECT_NE(files.calendarPlist.find("<string>/home/R&amp;D/&lt;w&gt;.zsh</string>"), std::string::npos);
    EXPECT_NE(files.intervalPlist.find("<string>/home/R&amp;D/&lt;w&gt;.zsh</string>"), std::string::npos);
    // Within double quotes zsh still acts on quotes, dollar signs, backticks and backslashes, so
    // each gets a backslash. The ampersand has no meaning there and stays as it is, unlike in the
    // plist.
    EXPECT_NE(files.script.find(R"(/usr/bin/open -g "/opt/R&D \"q\" \$(touch x) \`id\` \\n/morvane" --args)"),
              std::string::npos);
    // In a unit file "%" begins a specifier and "$" a variable, so both are doubled to stand for
    // themselves.
    EXPECT_NE(files.service.find(R"(ExecStart="/usr/bin/env" "-i" "/opt/100%% $$(x)/morvane" "--scheduled-launch")"),
              std::string::npos);
    // Any program is one word of the command, handed on by a shell where env would take it for a variable.
    odd.executable = "/opt/it's/a=b/morvane";
    // This "\n" is a real line break, which would end the line in the unit file and is therefore
    // written as \x0a. In the raw string of the bundle path above, the same two characters are a
    // backslash and an n.
    odd.world = {"XAUTHORITY=/tmp/$x\n%h"};
    files = ScheduleAgent::files({mission("Standup", 9, 10)}, false, calendar(), odd);
    // env reads a word containing "=" as a variable to set, so /opt/it's/a=b/morvane cannot follow
    // it directly. The shell receives the path as an argument and replaces itself with that
    // program; the extra "sh" fills $0, so that "$@" begins with the path.
    EXPECT_NE(files.service.find(
                  R"(ExecStart="/usr/bin/env" "-i" "XAUTHORITY=/tmp/$$x\x0a%%h" "/bin/sh" "-c" "exec \"$$@\"" "sh" "/opt/it's/a=b/morvane" "--scheduled-launch")"),
              std::string::npos);
    EXPECT_NE(files.timer, "");
}

TEST_F(ScheduleAgentTextTest, WhichMissionsAreStillToCome) {
    setClock(at(2, 12));
    auto over = ScheduleEntry({.label = "Over", .startMinutes = 540, .endMinutes = 600,
                               .recurrence = ScheduleRecurrence::once, .scheduledDate = at(2, 0)});
    // Copied from a mission that ended at 10:00 and moved to 13:00-14:00, after the noon clock.
    // The new id makes it a mission of its own.
    auto laterToday = over;
    laterToday.id = Uuid::random();
    laterToday.startMinutes = 780;
    laterToday.endMinutes = 840;
    // The end date is today's midnight, already twelve hours past, but it names a last day that is
    // included, so the mission is still to come.
    auto lastDayToday = allDay();
    lastDayToday.recurrenceEndDate = at(2, 0);
    auto endedYesterday = allDay();
    endedYesterday.recurrenceEndDate = at(1, 0);
    auto fromNextWeek = series();
    fromNextWeek.recurrenceStartDate = at(9, 0);
    auto disabled = mission("Disabled", 9, 10);
    disabled.isEnabled = false;
    struct Case {
        const char* what;
        std::vector<ScheduleEntry> list;
        bool enabled, hard;
        std::vector<ScheduleEntry> expect;  // empty: the agent is removed
    };
    const Case cases[] = {
        {"schedule off", {allDay()}, false, false, {}},
        {"one-offs that are over", {over}, true, false, {}},
        {"a one-off later today", {over, laterToday}, true, false, {laterToday}},
        {"a series whose last day is today", {lastDayToday, endedYesterday}, true, false, {lastDayToday}},
        {"a series that starts next week", {disabled, fromNextWeek}, true, true, {fromNextWeek}},
        {"nothing schedulable", {disabled}, true, false, {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake agent keeps its records from case to case, so they are cleared before the
        // counts below are compared.
        agent->installs.clear();
        agent->removals = 0;
        engine().entries = c.list;
        engine().hardRoutineEnabled = c.hard;
        engine().isEnabled = c.enabled;
        engine().syncScheduleAgent();
        if (c.expect.empty()) {
            EXPECT_EQ(agent->removals, 1);
            EXPECT_TRUE(agent->installs.empty());
        } else {
            ASSERT_EQ(agent->installs.size(), 1u);
            // Comparing the complete set of files shows that missions that are over or disabled
            // were left out before the texts were built, and that the hard flag was passed on.
            EXPECT_EQ(agent->installs[0], ScheduleAgent::files(c.expect, c.hard, calendar(), ScheduleAgent::locations()));
        }
    }
    // Monitoring starts with a synchronisation, before the first evaluation.
    agent->removals = 0;
    engine().startMonitoring();
    EXPECT_EQ(agent->removals, 1);
}

class ScheduleAgentWorkTest : public ScheduleTest {
protected:
    // The real agent writing into the test's home, with a user manager in `state`.
    ScheduleAgent& realAgent(const std::string& state) {
        // launchctl cannot be launched here, while systemctl answers. is-system-running prints the
        // chosen state and succeeds only for "running"; other requests succeed and print three
        // variables, as show-environment would.
        runner->setHandler([state](const ProcessRequest& r) {
            if (r.program == "/bin/launchctl") return FakeProcessRunner::notLaunched();
            if (r.arguments.size() > 1 && r.arguments[1] == "is-system-running")
                return FakeProcessRunner::exited(state == "running" ? 0 : 1, state + "\n");
            return FakeProcessRunner::exited(0, "DISPLAY=:0\nXAUTHORITY=/x\nWAYLAND_DISPLAY=w\n");
        });
        // Takes the place of the fake agent and keeps its unit files in a folder of the test's
        // home.
        return SharedInstances::install<ScheduleAgent>(std::make_unique<ScheduleAgent>(
            SystemdUser({.unitFolder = world.home() / "units", .reachesManager = true})));
    }
    // Gives the whole history since the runner was made, with programs cut to their file names. A
    // test interested in later commands must remember the count so far.
    std::vector<std::string> commands() {
        std::vector<std::string> lines;
        for (auto& r : runner->requests()) {
            std::string line = fs::path(r.program).filename().string();
            for (auto& a : r.arguments) line += " " + a;
            lines.push_back(line);
        }
        return lines;
    }
};

TEST_F(ScheduleAgentWorkTest, InstallingAndRemovingOnTheAgentQueue) {
    auto& agent = realAgent("running");
    auto files = ScheduleAgent::files({mission("Standup", 9, 10)}, true, calendar(), ScheduleAgent::locations());
    agent.install(files);
    agent.queue().drain();
    const fs::path plist = world.home() / "Library" / "LaunchAgents" / "com.morvane.schedule.plist";
    const fs::path folder = world.home() / "Library" / "Application Support" / "Morvane";
    EXPECT_EQ(ScheduleAgent::agentPath(), plist);
    EXPECT_EQ(readFile(plist), files.intervalPlist);  // the hard routine's variant
    EXPECT_EQ(readFile(folder / "schedule-watchdog-v5.zsh"), files.script);
    EXPECT_EQ(readFile(world.home() / "units" / "com.morvane.schedule.timer"), files.timer);
    EXPECT_EQ(readFile(world.home() / "units" / "com.morvane.schedule.service"), files.service);
    // The old agent is unloaded before the new one is loaded, even on a first installation. That
    // launchctl cannot be launched does not stop the systemd steps, where daemon-reload comes
    // before enable and restart so that the manager has read the new unit files.
    EXPECT_EQ(commands(), (std::vector<std::string>{
                              "launchctl unload " + plist.string(), "launchctl load " + plist.string(),
                              "systemctl --user is-system-running", "systemctl --user show-environment",
                              "systemctl --user daemon-reload", "systemctl --user enable com.morvane.schedule.timer",
                              "systemctl --user restart com.morvane.schedule.timer"}));

    // The same set of files is installed again with only the flag changed, which switches the
    // written plist from the interval to the calendar variant.
    files.hardRoutine = false;
    agent.install(files);
    agent.queue().drain();
    EXPECT_EQ(readFile(plist), files.calendarPlist);

    // Scripts left under earlier names must go together with the current one, while a file that is
    // not the agent's own stays in the folder.
    for (auto name : {"schedule-watchdog-v3.zsh", "schedule-watchdog-v4.zsh"}) std::ofstream(folder / name) << "old";
    std::ofstream(folder / "notes.txt") << "mine";
    auto before = runner->requests().size();
    agent.remove();
    agent.queue().drain();
    EXPECT_FALSE(fs::exists(plist));
    EXPECT_FALSE(fs::exists(world.home() / "units" / "com.morvane.schedule.timer"));
    std::vector<std::string> left;
    for (auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"notes.txt"});
    auto all = commands();
    // Skips the commands of the two installations. The timer is disabled and stopped before the
    // manager reloads its units.
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(before), all.end()),
              (std::vector<std::string>{"launchctl unload " + plist.string(), "systemctl --user is-system-running",
                                        "systemctl --user disable --now com.morvane.schedule.timer",
                                        "systemctl --user daemon-reload"}));

    // Removing again, with nothing installed, only unloads.
    before = runner->requests().size();
    agent.remove();
    agent.queue().drain();
    // The one new request is the launchctl unload; without a timer file systemctl is not called at
    // all, not even for the manager's state.
    EXPECT_EQ(runner->requests().size(), before + 1);
}

TEST_F(ScheduleAgentWorkTest, WithoutAUserManagerTheUserIsToldOnce) {
    auto& agent = realAgent("offline");
    auto files = ScheduleAgent::files({mission("Standup", 9, 10)}, false, calendar(), ScheduleAgent::locations());
    agent.install(files);
    // Queued before the first installation is known to have finished, so two runs meet the missing
    // user manager and must still lead to a single notification.
    agent.install(files);
    agent.queue().drain();
    world.advance(0);
    ASSERT_EQ(notifier->posted.size(), 1u);
    EXPECT_EQ(notifier->posted[0].title, "Schedules");
    EXPECT_EQ(notifier->posted[0].body,
              "Missions cannot reopen Morvane while it is closed: this session runs no systemd user manager.");
    EXPECT_TRUE(fs::exists(world.home() / "units" / "com.morvane.schedule.timer"));  // ready for a later login
    EXPECT_TRUE(world.logged("no systemd user manager: missions cannot reopen the application while it is closed"));
}

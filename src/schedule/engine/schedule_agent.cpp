#include "schedule/engine/schedule_agent.h"

#include "platform/atomic_file.h"
#include "platform/bundle.h"
#include "platform/launch_agents.h"
#include "platform/logger.h"
#include "platform/login_world.h"
#include "platform/notifier.h"
#include "platform/paths.h"
#include "platform/process_runner.h"
#include "platform/quick_check.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "schedule/engine/schedule_service.h"

#include <cstdio>

namespace morvane {

namespace fs = std::filesystem;

namespace {

const Logger& scheduleAgentLog() {
    static Logger l("com.morvane.app", "Schedule");
    return l;
}

// A value between the script's double quotes: \, ", $ and ` escaped, so that a path can neither end the
// quotes nor run a command at every firing. Ordinary paths keep their exact text.
std::string zshQuotedContent(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
        out += c;
    }
    return out;
}

// One calendar trigger of the agent: a one-off mission's month and day, or a weekday (0 Sunday ... 6
// Saturday); then the start hour and minute.
struct Trigger {
    bool once = false;
    int month = 1, day = 1, weekday = 0, hour = 0, minute = 0;
};

std::vector<Trigger> triggers(const std::vector<ScheduleEntry>& missions, const Calendar& calendar) {
    std::vector<Trigger> out;
    for (auto& m : missions) {
        int hour = m.startMinutes / 60, minute = m.startMinutes % 60;
        switch (m.recurrence) {
            case ScheduleRecurrence::once:
                if (m.scheduledDate) {
                    auto c = calendar.components(calendar.startOfStoredDay(*m.scheduledDate));
                    out.push_back({true, c.month > 0 ? c.month : 1, c.day > 0 ? c.day : 1, 0, hour, minute});
                }
                break;
            case ScheduleRecurrence::daily:
                for (int weekday = 0; weekday < 7; ++weekday) out.push_back({false, 1, 1, weekday, hour, minute});
                break;
            case ScheduleRecurrence::weekly:
                for (auto day : m.days) out.push_back({false, 1, 1, toRaw(day) - 1, hour, minute});
                break;
        }
    }
    return out;
}

std::string plistHead(const std::string& script) {
    return std::string(LaunchAgents::propertyListHeader) +
           "<plist version=\"1.0\"><dict>\n"
           "    <key>Label</key><string>" + std::string(ScheduleAgent::label) + "</string>\n"
           "    <key>ProgramArguments</key><array><string>/bin/zsh</string><string>" +
           LaunchAgents::xmlEscaped(script) + "</string></array>\n";
}

std::string calendarPlist(const std::vector<Trigger>& list, const std::string& script) {
    std::string out = plistHead(script) + "    <key>StartCalendarInterval</key><array>\n";
    auto line = [&](const char* key, int value) {
        out += "        <key>" + std::string(key) + "</key><integer>" + std::to_string(value) + "</integer>\n";
    };
    for (auto& t : list) {
        out += "    <dict>\n";
        if (t.once) {
            line("Month", t.month);
            line("Day", t.day);
        } else {
            line("Weekday", t.weekday);
        }
        line("Hour", t.hour);
        line("Minute", t.minute);
        out += "    </dict>\n";
    }
    return out + "    </array>\n</dict></plist>";
}

std::string intervalPlist(const std::string& script) {
    return plistHead(script) + "    <key>StartInterval</key><integer>" +
           std::to_string(ScheduleAgent::hardRoutineInterval) +
           "</integer>\n"
           "    <key>RunAtLoad</key><true/>\n"
           "    <key>ProcessType</key><string>Background</string>\n"
           "</dict></plist>";
}

// One test per mission (per day for a weekly one), joined with " || ". The shell gives && and || equal
// precedence, so with more than one test each test of several parts is grouped in braces: otherwise
// "a && b || c && d" would read "(a && b || c) && d", and an open window of one mission would still need
// the last test to hold.
std::string conditions(const std::vector<ScheduleEntry>& missions) {
    const DateFormat iso("yyyy-MM-dd", "en_US_POSIX");
    const Calendar calendar = Calendar::current();
    // A stored day as the day it names, also when it is a start of day of another zone.
    auto dayText = [&](Date stored) { return iso.format(calendar.startOfStoredDay(stored)); };
    std::vector<std::vector<std::string>> tests;
    for (auto& m : missions) {
        std::string range = "minutes >= " + std::to_string(m.startMinutes) + " && minutes < " + std::to_string(m.endMinutes);
        if (m.recurrence == ScheduleRecurrence::once) {
            if (m.scheduledDate)
                tests.push_back({"[[ \"$iso_date\" == \"" + dayText(*m.scheduledDate) + "\" ]]", "(( " + range + " ))"});
            continue;
        }
        std::vector<std::string> bounds;
        if (m.recurrenceStartDate) bounds.push_back("! [[ \"$iso_date\" < \"" + dayText(*m.recurrenceStartDate) + "\" ]]");
        if (m.recurrenceEndDate) bounds.push_back("! [[ \"$iso_date\" > \"" + dayText(*m.recurrenceEndDate) + "\" ]]");
        for (auto d : m.excludedDates) bounds.push_back("[[ \"$iso_date\" != \"" + dayText(d) + "\" ]]");
        auto with = [&](std::string last) {
            auto parts = bounds;
            parts.push_back(std::move(last));
            tests.push_back(std::move(parts));
        };
        if (m.recurrence == ScheduleRecurrence::daily) {
            with("(( " + range + " ))");
        } else {
            for (auto day : m.days) with("(( weekday == " + std::to_string(toRaw(day)) + " && " + range + " ))");
        }
    }
    std::string joined;
    for (auto& parts : tests) {
        std::string test;
        for (auto& p : parts) test += (test.empty() ? "" : " && ") + p;
        if (tests.size() > 1 && parts.size() > 1) test = "{ " + test + "; }";
        joined += (joined.empty() ? "" : " || ") + test;
    }
    return joined;
}

std::string script(const std::vector<ScheduleEntry>& missions, const ScheduleAgent::Locations& where) {
    return "#!/bin/zsh\n"
           "pass_until=$(/usr/bin/defaults read " + where.domain +
           " vx_schedule_passUntil 2>/dev/null || /bin/echo 0)\n"
           "now_epoch=$(/bin/date +%s)\n"
           "if [[ \"$pass_until\" == <-> ]] && (( now_epoch < pass_until )); then exit 0; fi\n"
           "weekday=$(( $(/bin/date +%w) + 1 ))\n"
           "hour=$(( 10#$(/bin/date +%H) ))\n"
           "minute=$(( 10#$(/bin/date +%M) ))\n"
           "minutes=$(( hour * 60 + minute ))\n"
           "iso_date=$(/bin/date +%Y-%m-%d)\n"
           "if " + conditions(missions) + "; then\n"
           "    /usr/bin/pgrep -x \"Morvane\" >/dev/null 2>&1 || /usr/bin/open -g \"" + zshQuotedContent(where.bundle) +
           "\" --args --scheduled-launch\n"
           "fi";
}

std::string timerUnitText(const std::vector<Trigger>& list, bool hardRoutine) {
    static constexpr const char* dayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    std::string out = "[Unit]\nDescription=Reopens Morvane for scheduled missions\n\n[Timer]\n";
    if (hardRoutine) {
        out += "OnActiveSec=0\nOnUnitInactiveSec=" + std::to_string(ScheduleAgent::hardRoutineInterval) + "s\n";
    } else {
        char buf[64];
        for (auto& t : list) {
            if (t.once) std::snprintf(buf, sizeof buf, "OnCalendar=*-%02d-%02d %02d:%02d:00\n", t.month, t.day, t.hour, t.minute);
            else std::snprintf(buf, sizeof buf, "OnCalendar=%s *-*-* %02d:%02d:00\n", dayNames[t.weekday], t.hour, t.minute);
            out += buf;
        }
    }
    // The default accuracy of a minute would start a mission's relaunch up to a minute late.
    return out + "AccuracySec=1s\nUnit=" + ScheduleAgent::serviceUnit + "\n\n[Install]\nWantedBy=timers.target\n";
}

std::string serviceUnitText(const std::string& executable, const std::string& check, const std::vector<std::string>& world) {
    // Both run in the world Morvane recorded and in nothing of the manager's environment, where a folder, a
    // display, a platform or a library set afterwards would open a Morvane without the user's plan or one
    // nobody sees. The condition is the small check program where there is one (QuickCheck): under the hard
    // routine it runs every 15 s, mostly while Morvane runs, which the instance lock alone tells.
    return "[Unit]\nDescription=Morvane, opened for a scheduled mission\n\n[Service]\nType=simple\n"
           "ExecCondition=" + systemdCommandInWorld(world, check.empty() ? executable : check, {"--schedule-watchdog"}) + "\n"
           "ExecStart=" + systemdCommandInWorld(world, executable, {"--scheduled-launch"}) + "\n" +
           systemdLoaderCleared();
}

}  // namespace

fs::path ScheduleAgent::agentPath() { return LaunchAgents::agentPath(label); }

fs::path ScheduleAgent::scriptPath() { return Paths::library() / "Application Support" / "Morvane" / scriptName; }

ScheduleAgent::Locations ScheduleAgent::locations() {
    return Locations{.script = scriptPath().string(),
                     .domain = Bundle::main().identifier().value_or("com.morvane.app"),
                     .bundle = Paths::executable().string(),
                     .executable = Paths::executable().string(),
                     .check = QuickCheck::besideApplication(Paths::executable()).value_or(fs::path()).string(),
                     .world = LoginWorld::entries(LoginWorld::ofThisLaunch())};
}

ScheduleAgent::Files ScheduleAgent::files(const std::vector<ScheduleEntry>& missions, bool hardRoutine,
                                          const Calendar& calendar, const Locations& where) {
    auto list = triggers(missions, calendar);
    std::string service = serviceUnitText(where.executable, where.check, where.world);
    return Files{.calendarPlist = calendarPlist(list, where.script),
                 .intervalPlist = intervalPlist(where.script),
                 .script = script(missions, where),
                 .timer = service.empty() ? "" : timerUnitText(list, hardRoutine),
                 .service = std::move(service),
                 .hardRoutine = hardRoutine};
}

ScheduleAgent& ScheduleAgent::shared() { return SharedInstances::get<ScheduleAgent>(); }

ScheduleAgent::ScheduleAgent() : ScheduleAgent(SystemdUser::forThisUser()) {}

ScheduleAgent::ScheduleAgent(SystemdUser systemd) : systemd_(std::move(systemd)) {
    // Made before this agent, so that it outlives the work the agent's queue may still run at teardown.
    ProcessRunner::shared();
}

ScheduleAgent::~ScheduleAgent() { queue_.drain(); }

void ScheduleAgent::install(Files files) {
    queue_.async([this, files = std::move(files)] { installNow(files); });
}

void ScheduleAgent::remove() {
    queue_.async([this] { removeNow(); });
}

void ScheduleAgent::installNow(const Files& files) {
    fs::path agent = agentPath(), script = scriptPath();
    LaunchAgents::unload(agent);
    std::error_code ec;
    fs::create_directories(script.parent_path(), ec);
    if (!writeFileAtomically(script, files.script, 0644)) scheduleAgentLog().error("could not write the watchdog script");
    if (!LaunchAgents::writePropertyList(agent, files.hardRoutine ? files.intervalPlist : files.calendarPlist))
        scheduleAgentLog().error("could not write the schedule agent");
    LaunchAgents::load(agent);

    if (files.service.empty()) {
        scheduleAgentLog().error("systemd cannot run the application from its folder: missions cannot reopen it while it is closed");
        systemd_.remove({timerUnit, serviceUnit}, timerUnit);
        return;
    }
    auto outcome = systemd_.install({{serviceUnit, files.service}, {timerUnit, files.timer}}, timerUnit);
    if (outcome == SystemdUser::Outcome::noManager && !toldNoManager_.exchange(true)) {
        scheduleAgentLog().notice("no systemd user manager: missions cannot reopen the application while it is closed");
        RunLoop::main().post([] {
            Notifier::shared().post({.identifier = "com.morvane.schedule.no-user-manager",
                                     .title = noManagerTitle,
                                     .body = noManagerBody});
        });
    }
}

void ScheduleAgent::removeNow() {
    fs::path agent = agentPath(), folder = scriptPath().parent_path();
    LaunchAgents::unload(agent);
    std::error_code ec;
    fs::remove(agent, ec);
    fs::remove(scriptPath(), ec);
    for (auto name : earlierScriptNames) fs::remove(folder / name, ec);
    systemd_.remove({timerUnit, serviceUnit}, timerUnit);
}

void ScheduleService::syncScheduleAgent() {
    const Date now = RunLoop::main().now();
    const Calendar& cal = calendar();
    const Date today = cal.startOfDay(now);
    std::vector<ScheduleEntry> toCome;
    for (auto& m : activeScheduleEntries()) {
        if (!m.isSchedulable()) continue;
        if (m.recurrence == ScheduleRecurrence::once) {
            auto end = m.occurrenceEnd(cal.startOfStoredDay(*m.scheduledDate), cal);
            if (end && *end > now) toCome.push_back(m);
        } else if (!m.recurrenceEndDate || cal.startOfStoredDay(*m.recurrenceEndDate) >= today) {
            toCome.push_back(m);
        }
    }
    // A hard block that runs to its end keeps the agent that reopens the application every 15 s, whatever
    // the plan and the switches say meanwhile.
    const bool held = holdsHard(now);
    auto& agent = ScheduleAgent::shared();
    if ((isEnabled.get() && !toCome.empty()) || held)
        agent.install(ScheduleAgent::files(toCome, hardRoutineEnabled.get() || held, cal, ScheduleAgent::locations()));
    else
        agent.remove();
}

}  // namespace morvane

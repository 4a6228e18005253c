// The watchdogs as their launchers run them: the zsh script under zsh with stand-ins for the system tools,
// the systemd units through systemd's own checks, and `morvane --schedule-watchdog` as a real process.

#include "schedule_test_support.h"

#include "fakes/child_process.h"

#include "platform/instance_lock.h"
#include "platform/kept_record.h"
#include "platform/process_runner.h"
#include "schedule/engine/schedule_watchdog.h"
#include "session/emergency_pass.h"

#include <sys/stat.h>

#include <fstream>
#include <regex>
#include <sstream>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;
using Keys = ScheduleService::Keys;

namespace {

// The search goes on behind the text just put in, so a replacement that itself holds `from` is not
// replaced again. `from` must not be empty: find would match at each position and the loop would
// not end.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

}  // namespace

// Runs the generated script under zsh with the system tools it calls replaced by shell functions that
// answer from the environment (and record what `open` was given).
class WatchdogScriptTest : public ScheduleTest {
protected:
    void SetUp() override {
        // A skip raised in SetUp keeps the test body from running, so no body needs its own check
        // for zsh.
        if (!fs::exists("/usr/bin/zsh")) GTEST_SKIP() << "zsh is not installed";
    }

    // The script receives these values as they stand and nothing ties them together, so a case
    // must give the weekday that belongs to its date. Hour and minute are text to keep the leading
    // zero that `date` prints.
    struct Clock {
        const char* date;  // yyyy-MM-dd
        int weekday;       // date +%w: 0 Sunday
        const char* hour;
        const char* minute;
    };
    // Runs the script of `missions` at that clock; the arguments `open` received, or "" when it did not run.
    std::string run(const std::vector<ScheduleEntry>& missions, Clock clock, const std::string& pass = "",
                    bool running = false, const std::string& bundle = "/opt/morvane/bin/morvane") {
        auto where = ScheduleAgent::Locations{.script = "", .domain = "com.morvane.app", .bundle = bundle};
        std::string text = ScheduleAgent::files(missions, false, calendar(), where).script;
        // The tools are called by full path, so the text itself is rewritten: /usr/bin/pgrep
        // becomes fake_pgrep, the name of a function in the stubs.
        for (auto tool : {"/usr/bin/defaults", "/bin/date", "/usr/bin/pgrep", "/usr/bin/open"})
            text = replaceAll(text, tool, "fake_" + fs::path(tool).filename().string());
        const std::string stubs = R"(
fake_defaults() { [[ "$1 $2 $3" == "read com.morvane.app vx_schedule_passUntil" && -n "$FAKE_PASS" ]] || return 1; print -r -- "$FAKE_PASS"; }
fake_date() { case "$1" in +%s) print 1772442000;; +%w) print $FAKE_W;; +%H) print $FAKE_H;; +%M) print $FAKE_M;; +%Y-%m-%d) print $FAKE_DATE;; esac; }
fake_pgrep() { [[ "$1 $2" == "-x Morvane" ]] || return 2; return ${FAKE_RUNNING:-1}; }
fake_open() { print -rl -- "$@" > "$OPEN_LOG"; }
)";
        // Put in at the first line break, the functions are defined before the script's commands
        // run while its first line stays first. The stub text begins and ends with a line break,
        // so it joins neither neighbour.
        text.insert(text.find('\n'), stubs);
        fs::path script = world.home() / "watchdog.zsh", log = world.home() / "open.log";
        std::ofstream(script) << text;
        // One test runs several scripts in the same home; a log left by the run before would read
        // as an opening by this one.
        fs::remove(log);
        ProcessRequest r;
        r.program = "/usr/bin/zsh";
        r.arguments = {script.string()};
        r.deadline = 10;
        // The answers travel as environment variables, so a value needs no quoting inside the
        // script. FAKE_RUNNING is an exit status, which is why a running application is "0".
        r.environment = {{"FAKE_PASS", pass},        {"FAKE_W", std::to_string(clock.weekday)},
                         {"FAKE_H", clock.hour},     {"FAKE_M", clock.minute},
                         {"FAKE_DATE", clock.date},  {"FAKE_RUNNING", running ? "0" : "1"},
                         {"OPEN_LOG", log.string()}};
        auto result = SystemProcessRunner().run(r);
        EXPECT_TRUE(result.succeeded()) << result.errorOutput;
        // A shell can complain about an expression and still exit with 0, so the error stream has
        // to be empty as well.
        EXPECT_EQ(result.errorOutput, "");
        return fs::exists(log) ? readFile(log) : "";
    }
};

TEST_F(WatchdogScriptTest, OpensTheApplicationOnlyWhenAWindowIsOpenAndItIsNotRunning) {
    // One argument to a line, in the order given to `open`; comparing the whole text also catches
    // an extra or a missing argument.
    const std::string opened = "-g\n/opt/morvane/bin/morvane\n--args\n--scheduled-launch\n";
    auto monday = mission("Standup", 9, 10, {Weekday::mon});
    // Minutes count from midnight: 540 is 09:00 and 600 is 10:00. The series starts on Monday the
    // 2nd and leaves out Monday the 9th, so the 16th is its next ordinary day.
    auto lectures = ScheduleEntry({.label = "Lectures", .days = {Weekday::mon}, .startMinutes = 540, .endMinutes = 600,
                                   .recurrenceStartDate = at(2, 0), .excludedDates = {at(9, 0)}});
    auto dentist = ScheduleEntry({.label = "Dentist", .startMinutes = 540, .endMinutes = 600,
                                  .recurrence = ScheduleRecurrence::once, .scheduledDate = at(2, 0)});
    // From 14:00 to 15:00 on the 3rd, so it is closed at the clock of its case; the script must
    // open for the one mission of the two that matches.
    auto other = ScheduleEntry({.label = "Other", .startMinutes = 840, .endMinutes = 900,
                                .recurrence = ScheduleRecurrence::once, .scheduledDate = at(3, 0)});
    const Clock inWindow{"2026-03-02", 1, "09", "08"};  // "09" and "08" read as decimal
    struct Case {
        const char* what;
        std::vector<ScheduleEntry> missions;
        Clock clock;
        std::string pass;
        bool running;
        bool opens;
    };
    const Case cases[] = {
        {"inside the window", {monday}, inWindow, "", false, true},
        {"at its end", {monday}, {"2026-03-02", 1, "10", "00"}, "", false, false},
        {"another weekday", {monday}, {"2026-03-03", 2, "09", "30"}, "", false, false},
        {"already running", {monday}, inWindow, "", true, false},
        {"a pass ahead", {monday}, inWindow, "1772445600", false, false},
        {"a pass that is over", {monday}, inWindow, "1772438400", false, true},
        {"a pass value with a fraction", {monday}, inWindow, "1772445600.5", false, true},
        {"before the series' first day", {lectures}, {"2026-02-23", 1, "09", "30"}, "", false, false},
        {"an excluded day", {lectures}, {"2026-03-09", 1, "09", "30"}, "", false, false},
        {"an ordinary day of the series", {lectures}, {"2026-03-16", 1, "09", "30"}, "", false, true},
        {"the first of two one-offs", {dentist, other}, inWindow, "", false, true},
        {"a one-off a year later", {dentist}, {"2027-03-02", 2, "09", "30"}, "", false, false},
    };
    for (auto& c : cases) EXPECT_EQ(run(c.missions, c.clock, c.pass, c.running), c.opens ? opened : "") << c.what;
}

TEST_F(WatchdogScriptTest, AnOddBundlePathIsOpenedAsItIsAndRunsNothing) {
    // Quotes, a command substitution, backticks, a backslash and a percent sign all mean something
    // to a shell or to a formatted print; the name must come through as plain text.
    std::string odd = (world.home() / "R&D \"q\" $(touch pwned) `touch ticked` \\ 100%" / "Morvane").string();
    EXPECT_EQ(run({mission("Standup", 9, 10)}, {"2026-03-02", 1, "09", "30"}, "", false, odd),
              "-g\n" + odd + "\n--args\n--scheduled-launch\n");
    // The touched names are relative, so a command that ran would leave its file in the working
    // directory of the script; the home and the test's own directory are both looked at.
    EXPECT_FALSE(fs::exists(world.home() / "pwned"));
    EXPECT_FALSE(fs::exists(world.home() / "ticked"));
    EXPECT_FALSE(fs::exists("pwned"));
}

// systemd warns of a bad trigger and carries on, so any word from it fails the test.
TEST_F(ScheduleTest, SystemdAcceptsTheUnitsAsWritten) {
    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
    fs::path runtime = world.home() / "runtime", config = world.home() / "config";
    fs::create_directories(runtime);
    // The XDG rules want a runtime folder that its owner alone can enter.
    fs::permissions(runtime, fs::perms::owner_all);
    // Both folders lie in the test's home, so the user's own units and settings stay out of the
    // result.
    auto systemd = [&](std::vector<std::string> arguments) {
        ProcessRequest r;
        r.program = analyze;
        r.arguments = std::move(arguments);
        r.environment = {{"XDG_RUNTIME_DIR", runtime.string()}, {"XDG_CONFIG_HOME", config.string()}};
        return SystemProcessRunner().run(r);
    };
    // `verify` also checks that the command of a service exists, so the unit has to name the
    // executable that was built.
    auto where = ScheduleAgent::locations();
    where.executable = MORVANE_EXECUTABLE;
    // One mission of each kind: this one on the 5th from 10:30 to 11:15, then a whole day from 0
    // to 1440, then two weekdays ending at midnight.
    auto once = ScheduleEntry({.label = "Dentist", .startMinutes = 630, .endMinutes = 675,
                               .recurrence = ScheduleRecurrence::once, .scheduledDate = at(5, 0)});
    auto daily = ScheduleEntry({.startMinutes = 0, .endMinutes = 1440, .recurrence = ScheduleRecurrence::daily});
    std::vector<ScheduleEntry> plan{once, daily, mission("Late", 23, 24, {Weekday::sat, Weekday::sun})};
    for (bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard routine" : "calendar");
        auto files = ScheduleAgent::files(plan, hard, calendar(), where);
        // This is where systemd looks for user units under the XDG_CONFIG_HOME set above, so the
        // two units can find each other.
        SystemdUser units({.unitFolder = config / "systemd" / "user", .reachesManager = false});
        units.writeUnit({ScheduleAgent::timerUnit, files.timer});
        units.writeUnit({ScheduleAgent::serviceUnit, files.service});
        auto verify = systemd({"--user", "verify", units.unitPath(ScheduleAgent::timerUnit).string(),
                               units.unitPath(ScheduleAgent::serviceUnit).string()});
        EXPECT_TRUE(verify.succeeded());
        EXPECT_EQ(verify.output + verify.errorOutput, "");

        std::regex onCalendar("OnCalendar=([^\n]*)\n");
        int triggers = 0;
        for (std::sregex_iterator it(files.timer.begin(), files.timer.end(), onCalendar), end; it != end; ++it) {
            std::string value = (*it)[1];
            auto parsed = systemd({"calendar", value});
            EXPECT_TRUE(parsed.succeeded()) << value << parsed.errorOutput;
            // A value systemd would rewrite fails even when it is valid: what the timer says must
            // already be the normal form, which shows that systemd reads it as it was meant.
            EXPECT_NE(parsed.output.find("Normalized form: " + value + "\n"), std::string::npos) << parsed.output;
            ++triggers;
        }
        // The calendar gives one trigger for the one-off, seven for the daily mission and two for
        // Saturday and Sunday, ten in all. The hard routine writes none.
        EXPECT_EQ(triggers, hard ? 0 : 1 + 7 + 2);
    }
}

class WatchdogProcessTest : public ScheduleTest {
protected:
    // The real executable, in the test's home, as the schedule's service runs it.
    int runWatchdog() {
        ProcessRequest r;
        r.program = MORVANE_EXECUTABLE;
        r.arguments = {"--schedule-watchdog"};
        // Empty display variables keep the process from reaching the desktop of whoever runs the
        // tests.
        r.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
        r.deadline = 20;
        auto result = SystemProcessRunner().run(r);
        // The exit status means something just when the process started, finished in time and was
        // not killed by a signal, so these are checked before it is returned.
        EXPECT_TRUE(result.launched && !result.timedOut && result.signal == 0) << result.errorOutput;
        return result.exitStatus;
    }
    // The application's preferences file, written as the application writes it.
    void store(const std::function<void(Preferences&)>& fill) {
        // Another process reads this file, so the change has to be on disk before the watchdog
        // starts. Keys written by earlier calls stay, which lets the test change one setting at a
        // time.
        auto file = Preferences::atFile("com.morvane.app", world.home() / "Preferences" / "com.morvane.app.json");
        fill(*file);
        file->synchronize();
    }
};

// Exit status 0 means the watchdog opens the application, 1 that it leaves things alone. The steps
// share one preferences file and build on each other, so their order matters.
TEST_F(WatchdogProcessTest, OpensOnlyForARunningMissionAndNoRunningInstance) {
    // A soft mission with empty lists: the Morvane this test starts holds a real block, and one that keeps a
    // lane would quit this user's programs, other tests' browsers among them.
    auto allDay = ScheduleEntry({.startMinutes = 0,
                                 .endMinutes = 1440,
                                 .recurrence = ScheduleRecurrence::daily,
                                 .protectionMode = ScheduleProtectionMode::soft});
    // The child process lives on the real clock, not on the test's virtual one. Hence the mission
    // that covers the whole day: it is open at whatever hour the test runs.
    const double realNow = static_cast<double>(std::time(nullptr));
    auto plan = [&](Preferences& p) {
        p.set(Keys::enabled, true);
        p.set(Keys::entries, dumpJsonBytes(encodeValue(std::vector{allDay})));
    };
    store(plan);
    EXPECT_EQ(runWatchdog(), 0);
    fs::path file = world.home() / "Preferences" / "com.morvane.app.json";
    auto before = readFile(file);

    {
        // A lock held by a program that is not Morvane (this test) is no running Morvane.
        auto lock = InstanceLock::acquire(world.home() / "Preferences" / "instance.lock");
        ASSERT_TRUE(lock);
        EXPECT_EQ(runWatchdog(), 0);
    }
    // The braces above ended the lock's life; the same answer comes without it.
    EXPECT_EQ(runWatchdog(), 0);
    EXPECT_EQ(readFile(file), before);  // the watchdog only reads

    // The pass's end alone, without its own record saying a pass released the block, holds nothing.
    store([&](Preferences& p) { p.set(Keys::passUntil, realNow + 3600); });
    EXPECT_EQ(runWatchdog(), 0);
    store([&](Preferences& p) { p.remove(Keys::passUntil); });
    store([&](Preferences& p) { p.set(Keys::plannerMode, "simple"); });
    EXPECT_EQ(runWatchdog(), 1);  // the simple planner has nothing
    // The planner goes back to the calendar in the same step, so the switched-off schedule is the
    // sole reason for the next 1.
    store([&](Preferences& p) {
        p.set(Keys::plannerMode, "calendar");
        p.set(Keys::enabled, false);
    });
    EXPECT_EQ(runWatchdog(), 1);

    // Morvane itself holding its lock is a running instance; stopped, it is let go on instead.
    store([&](Preferences& p) { p.set(Keys::enabled, true); });
    Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}});
    const fs::path lock = world.home() / "Preferences" / "instance.lock";
    // The wait also ends when the application dies, so a failed launch shows at once; the check
    // after it tells the two apart and prints the outcome.
    ASSERT_TRUE(waitFor([&] { return InstanceLock::holder(lock) == app.pid() || app.ended(); }))
        << "waited for Morvane to hold its lock";
    ASSERT_TRUE(app.running()) << app.outcome();
    EXPECT_EQ(runWatchdog(), 1);
    ::kill(app.pid(), SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return MorvaneProcess::isHeldStill(app.pid()); })) << "waited for Morvane to stop";
    // The status is still 1, as for a working instance; the difference is that the stopped process
    // runs again afterwards.
    EXPECT_EQ(runWatchdog(), 1);
    EXPECT_FALSE(MorvaneProcess::isHeldStill(app.pid()));
    ::kill(app.pid(), SIGTERM);
    // A stopped process would not act on the signal until it was continued, so this also relies on
    // the watchdog's step. "exit 0" means it closed by itself and was not cut off.
    EXPECT_EQ(app.outcome(), "exit 0");
}

// The same decision inside the test process, on the virtual clock, where each reason for not
// launching has its own verdict.
TEST_F(ScheduleTest, TheWatchdogsVerdicts) {
    setClock(at(2, 9, 30));
    plan({mission("Standup", 9, 10)});
    using V = ScheduleWatchdog::Verdict;
    EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), V::launch);
    EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), true), V::instanceRunning);
    // At 10:00 sharp the 9 to 10 window is already over.
    EXPECT_EQ(ScheduleWatchdog::decide(prefs(), at(2, 10), calendar(), false), V::noOccurrence);
    // A pass holds where its own record, in every place, says it released the block; never from the key alone.
    prefs().set(Keys::passUntil, (now() + 60).toUnix());
    EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), V::launch);
    // The stored end of the pass is unchanged since the check above; the record with its release
    // is what turns the verdict from launch to passHolds.
    KeptRecord(EmergencyPass::key, EmergencyPass::fileName)
        .keep(prefs(), EmergencyPass{.usedAt = now(), .release = EmergencyPass::Release{.block = Uuid::random(), .start = at(2, 9),
                                                                                        .until = at(2, 10), .spentAt = now()}}
                           .encode());
    EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), V::passHolds);
    // The pass record is still there, so this also fixes the order: a schedule that is off is
    // reported before a pass.
    prefs().set(Keys::enabled, false);
    EXPECT_EQ(ScheduleWatchdog::decide(prefs(), now(), calendar(), false), V::scheduleOff);
}

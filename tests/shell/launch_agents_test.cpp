#include "shell/launch_agents.h"

#include "fakes/answered_within.h"
#include "fakes/child_process.h"
#include "fakes/fake_process_runner.h"
#include "fakes/scoped_env.h"
#include "fakes/stand_in_systemd_manager.h"
#include "fakes/test_world.h"
#include "platform/instance_lock.h"
#include "platform/launch_agents.h"
#include "platform/login_world.h"
#include "platform/paths.h"
#include "platform/systemd_manager_bus.h"
#include "shell/app_delegate.h"
#include "platform/process_runner.h"
#include "schedule/engine/schedule_agent.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

std::string read(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The paths of the escaping table: each character that means something to XML, to the shell, to systemd or
// to desktop entries.
const std::vector<std::string> oddFolders = {"Morvane Apps", "Mor\"vane", "R&D", "a<b>", "$(touch pwned)",
                                             "`touch pwned`", "it's", "100%", "a=b"};

// The world the units start Morvane in.
const LoginWorld::Environment kWorld = {{"HOME", "/home/ann"}, {"XDG_CONFIG_HOME", "/home/ann/.config"}, {"DISPLAY", ":0"}};

}  // namespace

TEST(AgentTextsTest, GuardianAndLoginPropertyListsAreWrittenExactly) {
    EXPECT_EQ(AgentTexts::guardianPlist("/opt/Morvane/morvane"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict>\n"
              "    <key>Label</key><string>com.morvane.guardian</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/bin/sh</string>\n"
              "        <string>-c</string>\n"
              "        <string>pgrep -u \"$(id -u)\" -x \"Morvane\" > /dev/null 2>&amp;1 || open -g \"$1\"</string>\n"
              "        <string>sh</string>\n"
              "        <string>/opt/Morvane/morvane</string>\n"
              "    </array>\n"
              "    <key>StartInterval</key><integer>15</integer>\n"
              "    <key>ProcessType</key><string>Background</string>\n"
              "</dict></plist>");
    EXPECT_EQ(AgentTexts::loginPlist("/opt/Morvane/morvane"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict>\n"
              "    <key>Label</key><string>com.morvane.launch</string>\n"
              "    <key>ProgramArguments</key>\n"
              "    <array>\n"
              "        <string>/usr/bin/open</string>\n"
              "        <string>/opt/Morvane/morvane</string>\n"
              "    </array>\n"
              "    <key>RunAtLoad</key><true/>\n"
              "    <key>KeepAlive</key><false/>\n"
              "</dict></plist>");
}

TEST(AgentTextsTest, GuardianUnitsAndAutostartEntryAreWrittenExactly) {
    auto units = AgentTexts::guardianUnits("/opt/Morvane/morvane", kWorld);
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].name, "com.morvane.guardian.service");
    EXPECT_EQ(units[0].text,
              "[Unit]\n"
              "Description=Morvane guardian: starts Morvane again while it is locked\n"
              "\n"
              "[Service]\n"
              "Type=oneshot\n"
              "ExecStart=\"/usr/bin/env\" \"-i\" \"HOME=/home/ann\" \"XDG_CONFIG_HOME=/home/ann/.config\" \"DISPLAY=:0\" "
              "\"/opt/Morvane/morvane\" \"--guardian\"\n"
              "UnsetEnvironment=LD_PRELOAD LD_LIBRARY_PATH LD_AUDIT LD_BIND_NOW LD_DEBUG LD_DEBUG_OUTPUT LD_PROFILE "
              "LD_ORIGIN_PATH GCONV_PATH MALLOC_CHECK_ GLIBC_TUNABLES\n"
              "KillMode=process\n"
              "TimeoutStartSec=20s\n"
              "TimeoutStopSec=5s\n");
    EXPECT_EQ(units[1].name, "com.morvane.guardian.timer");
    EXPECT_EQ(units[1].text,
              "[Unit]\n"
              "Description=Morvane guardian: every 5 s while Morvane is locked\n"
              "\n"
              "[Timer]\n"
              "OnActiveSec=5s\n"
              "OnUnitInactiveSec=5s\n"
              "AccuracySec=1s\n"
              "\n"
              "[Install]\n"
              "WantedBy=timers.target\n");
    // Every word is quoted and escaped; a path env would take for an assignment reaches a shell as "$1".
    EXPECT_NE(AgentTexts::guardianUnits("/opt/Mor\"vane/morvane", {{"XAUTHORITY", "/tmp/$x\n%h"}})[0].text.find(
                  R"(ExecStart="/usr/bin/env" "-i" "XAUTHORITY=/tmp/$$x\x0a%%h" "/opt/Mor\"vane/morvane" "--guardian")" "\n"),
              std::string::npos);
    EXPECT_NE(AgentTexts::guardianUnits("/opt/a=b/morvane", {})[0].text.find(
                  R"(ExecStart="/usr/bin/env" "-i" "/bin/sh" "-c" "exec \"$$@\"" "sh" "/opt/a=b/morvane" "--guardian")" "\n"),
              std::string::npos);
    // With the small check program beside the application, the unit runs that instead.
    EXPECT_NE(AgentTexts::guardianUnits("/opt/Morvane/morvane", {}, "/opt/Morvane/morvane-check")[0].text.find(
                  "ExecStart=\"/usr/bin/env\" \"-i\" \"/opt/Morvane/morvane-check\" \"--guardian\"\n"),
              std::string::npos);
    EXPECT_EQ(AgentTexts::autostartEntry("/opt/Morvane Apps/morvane"),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Morvane\n"
              "Comment=Opens Morvane when you log in\n"
              "Exec=\"/opt/Morvane Apps/morvane\"\n"
              "Icon=morvane\n"
              "Terminal=false\n"
              "X-GNOME-Autostart-enabled=true\n");
}

// Each odd path stays one value in the property lists: its characters come back from the entities alone.
TEST(AgentTextsTest, PathsStayOneValueInThePropertyLists) {
    auto unescape = [](std::string s) {
        for (auto [entity, c] : std::vector<std::pair<std::string, std::string>>{
                 {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}}) {
            for (auto at = s.find(entity); at != std::string::npos; at = s.find(entity, at + 1))
                s.replace(at, entity.size(), c);
        }
        return s;
    };
    for (auto& folder : oddFolders) {
        SCOPED_TRACE(folder);
        std::string path = "/opt/" + folder + "/morvane";
        for (auto text : {AgentTexts::guardianPlist(path), AgentTexts::loginPlist(path)}) {
            auto end = text.find("</string>\n    </array>");
            auto start = text.rfind("<string>", end) + 8;
            std::string value = text.substr(start, end - start);
            EXPECT_EQ(value.find_first_of("<>\"'"), std::string::npos) << value;
            EXPECT_EQ(unescape(value), path);
        }
    }
}

class GuardianFilesTest : public WorldTest {
protected:
    // A program at an odd path that leaves a mark when it runs.
    fs::path oddProgram(const std::string& folder) {
        fs::path dir = world.home() / folder;
        fs::create_directories(dir);
        fs::path program = dir / "mvprobe";
        std::ofstream(program) << "#!/bin/sh\necho started > \"" << (world.home() / "started").string() << "\"\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    }
    fs::path lock() const { return world.home() / "Preferences" / "instance.lock"; }
    bool started() { return waitFor([&] { return fs::exists(world.home() / "started"); }); }
};

// The guardian's check starts the program when no Morvane holds the instance lock (none, or a program that is
// not Morvane: flock(1) around sleep), whatever its path, and no character of the path is run as a command;
// while Morvane holds it (this test's own process here, as Morvane runs Morvane's program), nothing starts.
TEST_F(GuardianFilesTest, TheCheckStartsTheProgramWhenNoMorvaneHoldsTheLock) {
    for (auto& folder : oddFolders) {
        SCOPED_TRACE(folder);
        fs::remove(world.home() / "started");
        auto program = oddProgram(folder);
        EXPECT_EQ(GuardianAgent::check(lock(), program), 0);
        EXPECT_TRUE(started()) << "waited for the program to be started";
        EXPECT_FALSE(fs::exists("pwned"));
        EXPECT_FALSE(fs::exists(world.home() / "pwned"));
    }
    auto program = oddProgram("plain");
    fs::create_directories(lock().parent_path());
    if (fs::exists("/usr/bin/flock")) {
        fs::remove(world.home() / "started");
        Child holder({"/usr/bin/flock", lock().string(), "/bin/sleep", "60"});
        ASSERT_TRUE(waitFor([&] { return InstanceLock::holder(lock()).has_value(); })) << "waited for flock's lock";
        GuardianAgent::check(lock(), program);
        EXPECT_TRUE(started()) << "a lock held by flock is no Morvane";
    }
    fs::remove(world.home() / "started");
    auto ours = InstanceLock::acquire(lock());
    ASSERT_TRUE(ours);
    GuardianAgent::check(lock(), program);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what would have started has had its moment
    EXPECT_FALSE(fs::exists(world.home() / "started"));
}

// The relaunch loop of a world another Morvane holds: a Morvane of other folders (XDG_CONFIG_HOME=~/alt7)
// recorded its world while it held the real home's promise, and the real home's Morvane is gone. A start
// from the guardian would start itself again in that world and only hand over to that Morvane (it used to
// bring it forward, taking the focus, every 5 to 10 s): the guardian starts none beside it, however often it
// looks, and says so once. Once that Morvane is gone it starts one, in the background. A start that ends at
// once is said once and not made again at the next look.
TEST_F(GuardianFilesTest, AWorldAnotherMorvaneHoldsIsNotStartedIntoAgainAndAgain) {
    const fs::path home = world.home() / "user";
    fs::create_directories(home);
    test::ScopedEnv env({{"MORVANE_HOME", nullptr}, {"HOME", home.c_str()}, {"XDG_CONFIG_HOME", nullptr}, {"XDG_DATA_HOME", nullptr},
                         {"XDG_STATE_HOME", nullptr}});
    Paths::setRealHomeForTesting(home);
    struct Restore {
        ~Restore() { Paths::setRealHomeForTesting({}); }
    } restore;
    const fs::path starts = world.home() / "starts";
    auto probe = [&](int status) {
        const fs::path program = world.home() / ("probe" + std::to_string(status));
        std::ofstream(program) << "#!/bin/sh\necho \"$@\" >> \"" << starts.string() << "\"\nexit " << status << "\n";
        fs::permissions(program, fs::perms::owner_all);
        return program;
    };
    auto startsMade = [&] { return std::ranges::count(read(starts), '\n'); };
    const fs::path lock = home / ".config" / "morvane" / "instance.lock";

    auto recorded = LoginWorld::from(LoginWorld::processEntries());
    std::erase_if(recorded, [](const auto& p) { return p.first == "XDG_CONFIG_HOME"; });
    recorded.emplace_back("XDG_CONFIG_HOME", (home / "alt7").string());
    ASSERT_TRUE(LoginWorld::writeRecord(LoginWorld::from(LoginWorld::entries(recorded))));
    // This test's process stands for the Morvane of those folders (it runs Morvane's program, as Morvane does).
    fs::create_directories(home / "alt7" / "morvane");
    auto other = InstanceLock::acquire(home / "alt7" / "morvane" / "instance.lock");
    ASSERT_TRUE(other);
    for (int look = 0; look < 3; ++look) EXPECT_EQ(GuardianAgent::check(lock, probe(0)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // what would have started has had its moment
    EXPECT_EQ(startsMade(), 0) << read(starts);
    EXPECT_EQ(std::ranges::count_if(world.logs(), [](const LogEntry& e) {
                  return e.message.find("runs in the world its promise is recorded in") != std::string::npos;
              }),
              1);

    other.reset();
    EXPECT_EQ(GuardianAgent::check(lock, probe(0)), 0);
    ASSERT_TRUE(waitFor([&] { return startsMade() == 1; }));
    EXPECT_EQ(read(starts), std::string(GuardianAgent::relaunchArgument) + "\n") << "started in the background, nothing else asked";

    fs::remove(starts);
    EXPECT_EQ(GuardianAgent::check(lock, probe(1)), 0);
    const auto first = startsMade();
    EXPECT_GE(first, 1);
    for (int look = 0; look < 3; ++look) GuardianAgent::check(lock, probe(1));
    EXPECT_EQ(startsMade(), first) << "not made again at the next looks";
    EXPECT_EQ(std::ranges::count_if(world.logs(), [](const LogEntry& e) {
                  return e.message.find("could not start with the settings in") != std::string::npos;
              }),
              1);
}

// A launch the guardian makes, like a scheduled one, is in the background: no window, no "show".
TEST(GuardianLaunchTest, TheGuardiansLaunchIsInTheBackground) {
    EXPECT_TRUE(AppDelegate::launchesInBackground({GuardianAgent::relaunchArgument}));
    EXPECT_TRUE(AppDelegate::launchesInBackground({AppDelegate::scheduledLaunchArgument}));
    EXPECT_FALSE(AppDelegate::launchesInBackground({}));
    EXPECT_FALSE(AppDelegate::launchesInBackground({"--open-url", "morvane://x"}));
}

// A copy of Morvane run once from a folder of the user's must not leave the units naming a file the user can
// swap for one that starts nothing: an installed build the units name already is kept; the running program
// is named otherwise. The unit's program is read back from whatever form of the unit was written.
TEST_F(GuardianFilesTest, TheUnitsKeepAnInstalledMorvaneOverACopyOfItsOwn) {
    for (auto& folder : oddFolders) {
        fs::path program = world.home() / folder / "morvane";
        EXPECT_EQ(GuardianAgent::namedProgram(AgentTexts::guardianUnits(program, kWorld)[0].text), program) << folder;
        // The small check program hands on to the application beside it.
        EXPECT_EQ(GuardianAgent::namedProgram(AgentTexts::guardianUnits(program, kWorld, program.parent_path() / "morvane-check")[0].text),
                  program)
            << folder;
    }
    EXPECT_EQ(GuardianAgent::namedProgram("[Service]\nExecStart=\n"), std::nullopt);
    // The forms earlier versions wrote.
    EXPECT_EQ(GuardianAgent::namedProgram("[Service]\nExecStart=\"/opt/M/morvane\" \"--guardian\"\n"), "/opt/M/morvane");
    EXPECT_EQ(GuardianAgent::namedProgram(R"([Service]
ExecStart="/bin/sh" "-c" "exec \"$$1\" --guardian" "sh" "/opt/M\"q/morvane")"),
              "/opt/M\"q/morvane");
    EXPECT_EQ(GuardianAgent::namedProgram("[Service]\nExecStart=\"morvane\" \"--guardian\"\n"), std::nullopt);

    const fs::path self = fs::read_symlink("/proc/self/exe");
    ASSERT_TRUE(MorvaneProcess::buildID(self)) << "the test program carries a build id";
    auto place = [&](const std::string& folder, const fs::path& target) {
        fs::create_directories(world.home() / folder);
        fs::path at = world.home() / folder / "morvane";
        fs::create_symlink(target, at);
        return at;
    };
    const fs::path installed = place("installed", self), copy = place("copy", self), other = place("copy2", self),
                   otherBuild = place("installed-other", "/bin/true"), gone = world.home() / "installed" / "gone";
    // Only what lies under installed… is beyond the user's reach here (the test runs as root).
    auto replaceable = [](const fs::path& p) { return p.parent_path().filename().string().rfind("installed", 0) != 0; };
    struct Case {
        fs::path running;
        std::optional<fs::path> named;
        fs::path expected;
    };
    for (const auto& c : std::vector<Case>{
             {copy, installed, installed},       // the copy run once keeps the installed program named
             {installed, copy, installed},       // the installed program names itself
             {copy, otherBuild, copy},           // an installed program of another build is not Morvane's
             {copy, gone, copy},                 // nor one that is not there
             {copy, other, copy},                // another copy of the user's is no better than this one
             {copy, std::nullopt, copy},
         }) {
        SCOPED_TRACE(c.running.string() + " over " + (c.named ? c.named->string() : "none"));
        EXPECT_EQ(GuardianAgent::programFor(c.running, c.named, replaceable), c.expected);
    }
    if (::geteuid() == 0) EXPECT_TRUE(GuardianAgent::userCanReplace("/usr/bin/true"));
    else EXPECT_FALSE(GuardianAgent::userCanReplace("/usr/bin/true"));
    EXPECT_TRUE(GuardianAgent::userCanReplace(copy));
}

// systemd reads the units back, whatever the path; the autostart entry starts the program through a real
// desktop-entry reader.
TEST_F(GuardianFilesTest, SystemdAndTheDesktopReadTheFilesBack) {
    const fs::path analyze = "/usr/bin/systemd-analyze", gio = "/usr/bin/gio";
    if (!fs::exists(analyze) && !fs::exists(gio)) GTEST_SKIP() << "neither systemd-analyze nor gio is installed";
    fs::path runtime = world.home() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    for (auto& folder : oddFolders) {
        SCOPED_TRACE(folder);
        auto program = oddProgram(folder);
        if (fs::exists(analyze)) {
            SystemdUser systemd({.unitFolder = world.home() / "units", .reachesManager = false});
            std::vector<std::string> arguments = {"--user", "verify"};
            // Values of the world that mean something to systemd stay one word.
            const LoginWorld::Environment odd = {{"HOME", world.home().string()}, {"XAUTHORITY", "/tmp/" + folder + "\n%h $HOME"}};
            for (auto& unit : AgentTexts::guardianUnits(program, odd)) {
                systemd.writeUnit(unit);
                arguments.push_back(systemd.unitPath(unit.name).string());
            }
            ProcessRequest verify;
            verify.program = analyze;
            verify.arguments = arguments;
            verify.environment = {{"XDG_RUNTIME_DIR", runtime.string()},
                                  {"XDG_CONFIG_HOME", (world.home() / "config").string()}};
            auto result = SystemProcessRunner().run(verify);
            EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
            EXPECT_EQ(result.output + result.errorOutput, "");
        }
        // GLib looks for the program before it reads "%%" back as "%", so it cannot start one in such a
        // folder; the entry itself is right.
        if (fs::exists(gio) && folder.find('%') == std::string::npos) {
            fs::remove(world.home() / "started");
            fs::path entry = world.home() / "autostart.desktop";
            std::ofstream(entry) << AgentTexts::autostartEntry(program);
            ProcessRequest launch;
            launch.program = gio;
            launch.arguments = {"launch", entry.string()};
            launch.deadline = 10;
            EXPECT_TRUE(SystemProcessRunner().run(launch).succeeded());
            EXPECT_TRUE(waitFor([&] { return fs::exists(world.home() / "started"); }));
        }
        EXPECT_FALSE(fs::exists(world.home() / "pwned"));
    }
}

class GuardianAgentTest : public WorldTest {
protected:
    GuardianAgentTest() : runner(FakeProcessRunner::install()) {}

    // A user manager, running or not, that keeps whether the guardian's timer is enabled and active.
    void managerRuns(bool runs) {
        runner.setHandler([this, runs](const ProcessRequest& r) {
            const std::string verb = r.arguments.size() > 1 ? r.arguments[1] : "";
            if (verb == "is-system-running")
                return FakeProcessRunner::exited(runs ? 0 : 1, runs ? "running\n" : "offline\n");
            if (verb == "is-enabled")
                return FakeProcessRunner::exited(enabled ? 0 : 1, enabled ? "enabled\n" : "disabled\n");
            if (verb == "is-active") return FakeProcessRunner::exited(active ? 0 : 3, active ? "active\n" : "inactive\n");
            if (verb == "show") {
                // One block per unit asked for, after "-p <properties>".
                std::string out;
                for (std::size_t i = 4; i < r.arguments.size(); ++i) {
                    const std::string& name = r.arguments[i];
                    const bool isTimer = name == GuardianAgent::timerUnit;
                    out += "Id=" + name + "\nLoadState=loaded\nActiveState=" +
                           (isTimer && active ? "active" : "inactive") + "\nUnitFileState=" +
                           (isTimer ? (enabled ? "enabled" : "disabled") : "static") + "\nFragmentPath=" +
                           unit(name.c_str()).string() + "\nDropInPaths=" + dropIns +
                           "\nNeedDaemonReload=" + (needsReload ? "yes" : "no") + "\n\n";
                }
                return FakeProcessRunner::exited(0, out);
            }
            if (verb == "enable") enabled = true;
            if (verb == "restart") active = true;
            if (verb == "disable") enabled = active = false;
            return FakeProcessRunner::exited(0);
        });
    }
    GuardianAgent agent() {
        return GuardianAgent("/opt/Morvane/morvane", SystemdUser({.unitFolder = world.home() / "units"}));
    }
    // "launchctl load", "systemctl enable com.morvane.guardian.timer" ... in the order they ran, from the
    // `from`th run on; what only asks the manager is left out.
    std::vector<std::string> calls(std::size_t from = 0) {
        std::vector<std::string> out;
        auto requests = runner.requests();
        for (std::size_t i = from; i < requests.size(); ++i) {
            auto& r = requests[i];
            std::string name = fs::path(r.program).filename().string();
            if (name == "launchctl") {
                out.push_back("launchctl " + r.arguments.at(0));
                continue;
            }
            const std::string verb = r.arguments.size() > 1 ? r.arguments[1] : "";
            if (verb.starts_with("is-") || verb.ends_with("-environment") || verb == "show") continue;
            out.push_back("systemctl " + verb + (r.arguments.size() > 2 ? " " + r.arguments.back() : ""));
        }
        return out;
    }
    fs::path unit(const char* name) const { return world.home() / "units" / name; }

    FakeProcessRunner& runner;
    bool enabled = false, active = false;  // the manager's state of the timer, changed on the agent's queue
    bool needsReload = false;              // the manager has not read the unit files as they are now
    std::string dropIns;                   // the drop-ins it read beside the units
};

// Requests run on the agent's queue in the order they were made; a removal with nothing installed does
// nothing at all.
TEST_F(GuardianAgentTest, InstallAndRemoveRunInOrderOnTheQueue) {
    managerRuns(true);
    auto guardian = agent();
    EXPECT_EQ(guardian.isRunning.get(), std::nullopt) << "nothing looked yet";
    guardian.remove();
    guardian.waitUntilIdle();
    EXPECT_TRUE(runner.requests().empty());

    guardian.install();
    guardian.remove();
    guardian.install();
    guardian.waitUntilIdle();
    world.loop().runPending();
    EXPECT_EQ(guardian.isRunning.get(), true) << "the manager runs its timer";
    const std::string timer = "com.morvane.guardian.timer";
    EXPECT_EQ(calls(), (std::vector<std::string>{
                           "launchctl load", "systemctl daemon-reload", "systemctl enable " + timer,
                           "systemctl restart " + timer,                                        // install
                           "launchctl unload", "systemctl disable " + timer, "systemctl daemon-reload",  // remove
                           "launchctl load", "systemctl daemon-reload", "systemctl enable " + timer,
                           "systemctl restart " + timer}));
    EXPECT_TRUE(guardian.exists());
    EXPECT_EQ(read(GuardianAgent::plistPath()), AgentTexts::guardianPlist("/opt/Morvane/morvane"));
    EXPECT_TRUE(fs::exists(unit(GuardianAgent::serviceUnit)));

    guardian.remove();
    guardian.waitUntilIdle();
    EXPECT_FALSE(guardian.exists());
    EXPECT_FALSE(fs::exists(unit(GuardianAgent::timerUnit)));
    EXPECT_EQ(guardian.isRunning.get(), false);
}

// The units are what acts, so an installation checks them: a unit deleted or damaged is written again, a
// timer the manager has lost is enabled and started again, and what is intact is only asked about.
TEST_F(GuardianAgentTest, InstallingMendsWhatTheUnitsLack) {
    managerRuns(true);
    auto guardian = agent();
    guardian.install();
    guardian.waitUntilIdle();
    const std::string service = read(unit(GuardianAgent::serviceUnit)), timer = read(unit(GuardianAgent::timerUnit));
    const std::string reload = "systemctl daemon-reload", enable = "systemctl enable com.morvane.guardian.timer",
                      restart = "systemctl restart com.morvane.guardian.timer";
    struct Case {
        const char* what;
        std::function<void()> harm;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"intact", [] {}, {"launchctl load"}},
        {"service damaged",
         [&] { std::ofstream(unit(GuardianAgent::serviceUnit)) << "[Service]\nExecStart=/bin/true\n"; },
         {"launchctl load", reload, restart}},
        {"timer deleted", [&] { fs::remove(unit(GuardianAgent::timerUnit)); }, {"launchctl load", reload, restart}},
        {"service emptied", [&] { std::ofstream{unit(GuardianAgent::serviceUnit)}; },
         {"launchctl load", reload, restart}},
        {"disabled", [&] { enabled = active = false; }, {"launchctl load", enable, restart}},
        {"stopped", [&] { active = false; }, {"launchctl load", restart}},
        {"a drop-in beside it",
         [&] {
             fs::create_directories(unit("com.morvane.guardian.service.d"));
             std::ofstream(unit("com.morvane.guardian.service.d") / "override.conf") << "[Service]\nExecStart=\nExecStart=/bin/true\n";
         },
         {"launchctl load", reload, restart}},
        {"masked in the control folder read first",
         [&] {
             fs::create_directories(world.home() / "user.control");
             fs::create_symlink("/dev/null", world.home() / "user.control" / GuardianAgent::timerUnit);
         },
         {"launchctl load", reload, restart}},
        {"changed on disk and not read again", [&] { needsReload = true; }, {"launchctl load", reload, restart}},
        // Nothing of the guardian's own to mend: it is not read again every few seconds for nothing.
        {"a drop-in for all of the user's services",
         [&] { dropIns = (world.home() / "service.d" / "all.conf").string(); },
         {"launchctl load"}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.harm();
        const auto before = runner.requests().size();
        guardian.install();
        guardian.waitUntilIdle();
        EXPECT_EQ(calls(before), c.calls);
        EXPECT_EQ(read(unit(GuardianAgent::serviceUnit)), service);
        EXPECT_EQ(read(unit(GuardianAgent::timerUnit)), timer);
        EXPECT_TRUE(enabled && active);
        EXPECT_FALSE(fs::exists(unit("com.morvane.guardian.service.d")));
        EXPECT_FALSE(fs::exists(fs::symlink_status(world.home() / "user.control" / GuardianAgent::timerUnit)));
        needsReload = false;
        dropIns.clear();
    }
}

// What the application asks every few seconds while locked: the same mending, without the property list,
// and one at a time. A guardian that could not be started again is said, once.
TEST_F(GuardianAgentTest, KeepingMendsWithoutThePropertyList) {
    managerRuns(true);
    auto guardian = agent();
    guardian.install();
    guardian.waitUntilIdle();
    world.loop().runPending();
    active = false;  // `systemctl --user stop com.morvane.guardian.timer`
    const auto before = runner.requests().size();
    guardian.keep();
    guardian.waitUntilIdle();
    EXPECT_EQ(calls(before), std::vector<std::string>{"systemctl restart com.morvane.guardian.timer"});
    world.loop().runPending();
    EXPECT_EQ(guardian.isRunning.get(), true);

    managerRuns(false);  // the user's service manager killed
    guardian.keep();
    guardian.waitUntilIdle();
    world.loop().runPending();
    EXPECT_EQ(guardian.isRunning.get(), false);
    EXPECT_TRUE(world.logged("the guardian stopped running and could not be started again"));
}

// Whatever of the guardian is left is found and removed, also without its property list: units left
// enabled would start Morvane every 15 s for good. So is the timer's link left without its unit files.
TEST_F(GuardianAgentTest, UnitsLeftWithoutThePropertyListAreRemoved) {
    managerRuns(true);
    auto guardian = agent();
    guardian.install();
    guardian.waitUntilIdle();
    fs::remove(GuardianAgent::plistPath());
    EXPECT_TRUE(guardian.exists());
    guardian.remove();
    guardian.waitUntilIdle();
    EXPECT_FALSE(enabled || active);
    EXPECT_FALSE(fs::exists(unit(GuardianAgent::serviceUnit)) || fs::exists(unit(GuardianAgent::timerUnit)));
    EXPECT_FALSE(guardian.exists());

    const fs::path link = world.home() / "units" / "timers.target.wants" / GuardianAgent::timerUnit;
    fs::create_directories(link.parent_path());
    fs::create_symlink(unit(GuardianAgent::timerUnit), link);
    EXPECT_TRUE(guardian.exists());
    const auto before = runner.requests().size();
    guardian.remove();
    guardian.waitUntilIdle();
    EXPECT_EQ(calls(before), (std::vector<std::string>{"systemctl disable com.morvane.guardian.timer",
                                                       "systemctl daemon-reload"}));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(link)));
    EXPECT_FALSE(guardian.exists());
}

TEST_F(GuardianAgentTest, WithoutAUserManagerTheGuardianIsReportedUnavailable) {
    managerRuns(false);
    auto guardian = agent();
    guardian.install();
    guardian.waitUntilIdle();
    EXPECT_TRUE(world.logged("the guardian is unavailable: no systemd user manager runs"));
    EXPECT_EQ(calls(), std::vector<std::string>{"launchctl load"});
    EXPECT_TRUE(guardian.exists());
    world.loop().runPending();
    EXPECT_EQ(guardian.isRunning.get(), false) << "the page promises no relaunch";
}

// While locked the application checks its guardian every 5 s: over the manager's bus, with no process started
// for it (a stand-in manager on a private bus, with_private_bus.sh). What the manager says is what counts: a
// timer it stopped is started again over the bus, and a manager gone is a guardian that does not run.
class GuardianOverTheBusTest : public WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("MORVANE_TEST_PRIVATE_BUS")) GTEST_SKIP() << "runs under with_private_bus.sh";
        manager = std::make_unique<test::StandInSystemdManager>();
        ASSERT_TRUE(manager->ready());
        // systemctl finds no manager: an answer that says otherwise came over the bus.
        runner.setHandler([](const ProcessRequest& r) {
            return r.arguments.size() > 1 && r.arguments[1] == "is-system-running" ? FakeProcessRunner::exited(1, "offline\n")
                                                                                    : FakeProcessRunner::exited(1);
        });
    }
    std::size_t systemctlRuns() {
        auto requests = runner.requests();
        return static_cast<std::size_t>(std::ranges::count_if(requests, [](const ProcessRequest& r) { return r.program.ends_with("systemctl"); }));
    }
    FakeProcessRunner& runner = FakeProcessRunner::install();
    std::unique_ptr<test::StandInSystemdManager> manager;
};

TEST_F(GuardianOverTheBusTest, KeepingAsksTheManagerOverItsBusAndStartsNoProcess) {
    auto bus = std::make_shared<SystemdManagerBus>(
        std::vector<SystemdManagerBus::Place>{{test::StandInSystemdManager::busAddress(), true}},
        [](pid_t, SystemdManagerBus::Peer) { return true; }, 5);
    GuardianAgent guardian("/opt/Morvane/morvane", SystemdUser({.unitFolder = world.home() / "units", .bus = bus}));
    guardian.install();
    guardian.waitUntilIdle();
    world.loop().runPending();
    EXPECT_EQ(guardian.isRunning.get(), true);
    EXPECT_EQ(manager->unit(GuardianAgent::timerUnit).activeState, "active");
    const auto runs = runner.requests().size();
    for (int i = 0; i < 3; ++i) {
        guardian.keep();
        guardian.waitUntilIdle();
    }
    world.loop().runPending();
    EXPECT_EQ(runner.requests().size(), runs) << "no process for a check";
    EXPECT_EQ(systemctlRuns(), 0u);

    manager->setUnit(GuardianAgent::timerUnit, {.activeState = "inactive", .unitFileState = "enabled"});  // stopped
    guardian.keep();
    guardian.waitUntilIdle();
    world.loop().runPending();
    EXPECT_EQ(manager->unit(GuardianAgent::timerUnit).activeState, "active");
    EXPECT_EQ(guardian.isRunning.get(), true);

    manager->leave();  // the user's manager gone: systemctl finds none either
    guardian.keep();
    guardian.waitUntilIdle();
    world.loop().runPending();
    EXPECT_EQ(guardian.isRunning.get(), false);
    EXPECT_TRUE(world.logged("the guardian stopped running and could not be started again"));
    EXPECT_TRUE(world.logged("the user's service manager cannot be reached over its socket or the user bus: systemctl is asked instead"));
}

TEST_F(GuardianAgentTest, LoginItemIsAPropertyListAndAnAutostartEntry) {
    LaunchAtLogin::disable();  // nothing installed: unload all the same, then nothing to delete
    EXPECT_EQ(calls(), std::vector<std::string>{"launchctl unload"});
    EXPECT_FALSE(LaunchAtLogin::isEnabled());

    LaunchAtLogin::enable("/opt/Morvane Apps/morvane");
    EXPECT_TRUE(LaunchAtLogin::isEnabled());
    EXPECT_EQ(read(LaunchAtLogin::plistPath()), AgentTexts::loginPlist("/opt/Morvane Apps/morvane"));
    EXPECT_EQ(read(world.home() / "autostart" / "morvane.desktop"),
              AgentTexts::autostartEntry("/opt/Morvane Apps/morvane"));
    LaunchAtLogin::disable();
    EXPECT_FALSE(LaunchAtLogin::isEnabled());
    EXPECT_FALSE(fs::exists(LaunchAtLogin::autostartPath()));
    EXPECT_EQ(calls(), (std::vector<std::string>{"launchctl unload", "launchctl load", "launchctl unload"}));
}

// The switch reads what the desktop runs at login: the autostart entry, not the property list beside it.
TEST_F(GuardianAgentTest, LaunchAtLoginReadsTheAutostartEntry) {
    struct Case {
        const char* what;
        bool plist;
        std::optional<std::string> entry;
        bool enabled;
    };
    const std::string entry = AgentTexts::autostartEntry("/usr/bin/morvane");
    const Case cases[] = {
        {"nothing", false, std::nullopt, false},
        {"only the property list", true, std::nullopt, false},
        {"the entry alone", false, entry, true},
        {"hidden (deleted)", true, entry + "Hidden = true\n", false},
        {"switched off in the startup settings", true,
         "[Desktop Entry]\nType=Application\nExec=morvane\nX-GNOME-Autostart-enabled=false\n", false},
        {"the keys of another group", true, entry + "\n[Desktop Action quit]\nHidden=true\n", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LaunchAtLogin::disable();
        if (c.plist) LaunchAgents::writePropertyList(LaunchAtLogin::plistPath(), AgentTexts::loginPlist("/usr/bin/morvane"));
        if (c.entry) {
            fs::create_directories(LaunchAtLogin::autostartPath().parent_path());
            std::ofstream(LaunchAtLogin::autostartPath()) << *c.entry;
        }
        EXPECT_EQ(LaunchAtLogin::isEnabled(), c.enabled);
    }

    // What the desktop cannot read as an entry (a FIFO, which a plain open would wait on for ever, a device
    // through a link, which never ends, a folder) starts nothing at login: off, said at once and in the log,
    // and switching it on puts the entry in its place.
    for (const auto& place : test::noFilePlaces()) {
        SCOPED_TRACE(place.what);
        LaunchAtLogin::disable();
        place.make(LaunchAtLogin::autostartPath());
        EXPECT_FALSE(answeredWithin("the login item", [] { return LaunchAtLogin::isEnabled(); }));
        EXPECT_TRUE(world.logged("the login item " + LaunchAtLogin::autostartPath().string() + " cannot be read (" +
                                 place.problem + "); it counts as off"));
        LaunchAtLogin::enable("/usr/bin/morvane");
        EXPECT_TRUE(answeredWithin("the login item", [] { return LaunchAtLogin::isEnabled(); }));
        EXPECT_EQ(read(LaunchAtLogin::autostartPath()), entry);
    }
}

// Beside a real systemd user manager (tests/app/with_user_manager.sh): whatever is set in the manager's
// environment afterwards, the guardian's and the schedule's units start their program with the world they
// were written with and with nothing else. The program here writes down its environment and arguments.
TEST(UnitsWorldWithManagerTest, TheUnitsStartTheirProgramInTheRecordedWorldAlone) {
    if (!std::getenv("MORVANE_TEST_USER_MANAGER")) GTEST_SKIP() << "runs beside a user manager of its own (with_user_manager.sh)";
    const fs::path home = std::getenv("HOME"), marks = home / "marks", probe = home / "probe";
    fs::create_directories(marks);
    // Written aside and renamed into place: a timer that fires again while the test reads must not show it a
    // file truncated for rewriting.
    writeFile(probe, "#!/bin/sh\nenv > \"" + marks.string() + "/.$1.$$\" && mv -f \"" + marks.string() + "/.$1.$$\" \"" +
                         marks.string() + "/$1\"\n");
    fs::permissions(probe, fs::perms::owner_all);
    auto systemctl = [](std::vector<std::string> arguments) {
        ProcessRequest r;
        r.program = "/usr/bin/systemctl";
        r.arguments = {"--user"};
        r.arguments.insert(r.arguments.end(), arguments.begin(), arguments.end());
        r.deadline = 30;
        return SystemProcessRunner().run(r).succeeded();
    };
    // What the user sets in the manager's environment before Morvane is killed.
    const std::vector<std::pair<std::string, std::string>> manager = {
        {"XDG_CONFIG_HOME", (home / "alt2").string()}, {"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "offscreen"},
        {"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_SESSION_TYPE", "wayland"}, {"HOME", "/tmp/elsewhere"},
        {"XDG_DATA_HOME", "/tmp/data"}, {"XDG_STATE_HOME", "/tmp/state"}, {"XAUTHORITY", "/tmp/xauth"},
        {"MORVANE_HOME", "/tmp/mh"}, {"MORVANE_RESOURCES", "/tmp/r"}, {"LD_LIBRARY_PATH", "/tmp/lib"}, {"LD_PRELOAD", "/tmp/none.so"},
        {"TZ", "Pacific/Kiritimati"}, {"FAKETIME", "+1y"}, {"QT_PLUGIN_PATH", "/tmp/plugins"},
        {"QT_QPA_PLATFORM_PLUGIN_PATH", "/tmp/plugins"}, {"QT_SCALE_FACTOR", "0.01"}, {"PATH", "/tmp/bin"}};
    std::vector<std::string> set = {"set-environment"}, unset = {"unset-environment"};
    for (auto& [name, value] : manager) {
        set.push_back(name + "=" + value);
        unset.push_back(name);
    }
    ASSERT_TRUE(systemctl(set));
    struct Undone {
        std::function<void()> undo;
        ~Undone() { undo(); }
    } undone{[&] {
        systemctl(unset);
        systemctl({"disable", "--now", GuardianAgent::timerUnit, ScheduleAgent::timerUnit});
    }};
    // The world Morvane recorded: its own folders, display and platform, one value with what systemd reads.
    const LoginWorld::Environment world = {{"HOME", home.string()}, {"PATH", "/usr/bin:/bin"},
                                           {"XDG_RUNTIME_DIR", std::getenv("XDG_RUNTIME_DIR")},
                                           {"DISPLAY", ":5"}, {"XAUTHORITY", (home / "x $HOME %h\\").string()},
                                           {"QT_QPA_PLATFORM", "xcb"}};
    const SystemdUser units({.unitFolder = home / ".config" / "systemd" / "user"});
    ASSERT_EQ(units.install(AgentTexts::guardianUnits(probe, world), GuardianAgent::timerUnit), SystemdUser::Outcome::applied);
    ScheduleAgent::Locations where{.executable = probe.string(), .world = LoginWorld::entries(world)};
    auto files = ScheduleAgent::files({}, true, Calendar::current(), where);
    ASSERT_EQ(units.install({{ScheduleAgent::serviceUnit, files.service}, {ScheduleAgent::timerUnit, files.timer}},
                            ScheduleAgent::timerUnit),
              SystemdUser::Outcome::applied);
    std::vector<std::string> expected = LoginWorld::entries(world);
    std::ranges::sort(expected);
    for (const char* started : {"--guardian", "--schedule-watchdog", "--scheduled-launch"}) {
        SCOPED_TRACE(started);
        ASSERT_TRUE(waitFor([&] { return fs::exists(marks / started); })) << "waited for the unit to run the program";
        std::vector<std::string> got;
        std::istringstream lines(readFile(marks / started));
        for (std::string line; std::getline(lines, line);) {
            const std::string name = line.substr(0, line.find('='));
            if (name != "PWD" && name != "SHLVL" && name != "_") got.push_back(line);  // the shell's own
        }
        std::ranges::sort(got);
        EXPECT_EQ(got, expected);
    }
}

// Beside a real systemd user manager (tests/app/with_user_manager.sh): the manager is found at its own socket and
// on the user bus, heard there as the manager (the kernel names a process running the system's systemd), and
// told of units, asked about them and rid of them with no systemctl started.
TEST(UnitsWorldWithManagerTest, TheManagerIsAskedOverItsSocketAndTheUserBusWithoutSystemctl) {
    if (!std::getenv("MORVANE_TEST_USER_MANAGER")) GTEST_SKIP() << "runs beside a user manager of its own (with_user_manager.sh)";
    auto& runner = FakeProcessRunner::install();  // records whatever would have been started
    const fs::path home = std::getenv("HOME");
    const std::vector<SystemdUnitFile> units = {
        {"morvane-probe.service", "[Service]\nType=oneshot\nExecStart=/bin/true\n"},
        {"morvane-probe.timer", "[Timer]\nOnActiveSec=1h\n\n[Install]\nWantedBy=timers.target\n"}};
    const auto places = SystemdManagerBus::placesOfThisUser();
    ASSERT_EQ(places.size(), 2u);
    for (const auto& place : places) {
        SCOPED_TRACE(place.address);
        auto bus = std::make_shared<SystemdManagerBus>(std::vector{place});
        // The bus starts with its first caller, and the manager joins it a moment later.
        ASSERT_TRUE(waitFor([&] { return bus->systemState().has_value(); })) << "the manager answers there";
        const SystemdUser user({.unitFolder = home / ".config" / "systemd" / "user", .bus = bus});
        EXPECT_EQ(user.install(units, "morvane-probe.timer"), SystemdUser::Outcome::applied);
        EXPECT_TRUE(user.isActive("morvane-probe.timer"));
        EXPECT_TRUE(user.isEnabled("morvane-probe.timer"));
        EXPECT_EQ(user.ensure(units, "morvane-probe.timer", false), SystemdUser::Outcome::applied);
        // What the manager sends of its own accord (every unit's changes, at its socket) does not pile up.
        for (int i = 0; i < 5; ++i) EXPECT_TRUE(user.restart("morvane-probe.service"));
        user.isManagerRunning();
        EXPECT_EQ(bus->queuedMessages(), 0u);
        EXPECT_EQ(user.remove({"morvane-probe.timer", "morvane-probe.service"}, "morvane-probe.timer"),
                  SystemdUser::Outcome::applied);
        EXPECT_FALSE(user.isActive("morvane-probe.timer"));
        EXPECT_EQ(bus->connectionsMade(), 1);
    }
    EXPECT_TRUE(runner.requests().empty()) << "not one systemctl";
}

// Launch agents, systemd user units, atomic files and the instance lock: the pieces that let the application
// be started while it is closed.

#include "platform/atomic_file.h"
#include "platform/instance_lock.h"
#include "platform/launch_agents.h"
#include "platform/process_runner.h"
#include "platform/shared_instances.h"
#include "platform/systemd_user.h"

#include "fakes/fake_process_runner.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>

using namespace morvane;
using test::FakeProcessRunner;
namespace fs = std::filesystem;
using test::readFile;

namespace {

unsigned permissions(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 07777;
}

// "systemctl --user enable x" as one line, for comparing recorded runs.
std::vector<std::string> commandLines(const std::vector<ProcessRequest>& requests) {
    std::vector<std::string> lines;
    for (auto& r : requests) {
        std::string line = fs::path(r.program).filename().string();
        for (auto& a : r.arguments) line += " " + a;
        lines.push_back(line);
    }
    return lines;
}

}  // namespace

class AgentFilesTest : public test::WorldTest {};

TEST_F(AgentFilesTest, AtomicWritesReplaceWholeFilesAndLinks) {
    fs::path folder = world.home() / "folder";
    fs::path target = folder / "agent.plist";
    fs::create_directories(folder);
    ASSERT_TRUE(writeFileAtomically(target, "first", 0644));
    EXPECT_EQ(readFile(target), "first");
    EXPECT_EQ(permissions(target), 0644u);

    // A link planted where the file goes is replaced; what it pointed at is left alone.
    fs::path elsewhere = world.home() / "elsewhere";
    std::ofstream(elsewhere) << "keep";
    fs::remove(target);
    fs::create_symlink(elsewhere, target);
    ASSERT_TRUE(writeFileAtomically(target, "second", 0600));
    EXPECT_FALSE(fs::is_symlink(target));
    EXPECT_EQ(readFile(target), "second");
    EXPECT_EQ(permissions(target), 0600u);
    EXPECT_EQ(readFile(elsewhere), "keep");

    // What else stands where the file goes gives way: a FIFO (never opened), a folder of the user's (kept
    // beside it, with what it holds, and said). A missing folder is not made, and a failed write leaves no
    // temporary file behind.
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(writeFileAtomically(folder / "fifo", "x", 0600));
    EXPECT_EQ(readFile(folder / "fifo"), "x");
    fs::create_directories(folder / "busy" / "inside");
    ASSERT_TRUE(writeFileAtomically(folder / "busy", "x", 0600));
    EXPECT_EQ(readFile(folder / "busy"), "x");
    EXPECT_TRUE(fs::is_directory(folder / "busy.moved-aside" / "inside"));
    EXPECT_TRUE(world.logged("a folder stood in the place of " + (folder / "busy").string() + "; it is moved to " +
                             (folder / "busy.moved-aside").string()));
    EXPECT_FALSE(writeFileAtomically(folder / "missing" / "x", "x"));
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"agent.plist", "busy", "busy.moved-aside", "fifo"}));
}

// A writer killed between making its temporary file and renaming it into place leaves the file beside the
// target: the next write of the same target removes it. The temporary file of a write under way (its
// writer holds it locked), another target's, and files of other names are left.
TEST_F(AgentFilesTest, AtomicWritesRemoveWhatKilledWritesLeft) {
    const fs::path folder = world.home() / "state";
    fs::create_directories(folder);
    for (const char* name : {".record.Ab12Cd", ".record.zz9Q0x", ".record.tmp", ".other.Ab12Cd", "record.Ab12Cd"})
        std::ofstream(folder / name) << std::string(1 << 20, 'x');
    int writing = ::open((folder / ".record.Live01").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);
    ASSERT_TRUE(writeFileAtomically(folder / "record", "whole", 0600));
    ::close(writing);
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{".other.Ab12Cd", ".record.Live01", ".record.tmp", "record", "record.Ab12Cd"}));
}

TEST_F(AgentFilesTest, XmlEscapingKeepsInsertedTextOneValue) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"/home/ann/.local/share/morvane/Library/Application Support/Morvane/w.zsh",
         "/home/ann/.local/share/morvane/Library/Application Support/Morvane/w.zsh"},
        {"/tmp/R&D <new>/\"q\" 'a'", "/tmp/R&amp;D &lt;new&gt;/&quot;q&quot; &apos;a&apos;"},
        {"/tmp/caf\xc3\xa9", "/tmp/caf\xc3\xa9"},
        {"&amp;", "&amp;amp;"},
    };
    for (auto& c : cases) EXPECT_EQ(LaunchAgents::xmlEscaped(c.in), c.out) << c.in;
    fs::path plist = LaunchAgents::agentPath("com.morvane.schedule");
    EXPECT_EQ(plist, world.home() / "Library" / "LaunchAgents" / "com.morvane.schedule.plist");
    ASSERT_TRUE(LaunchAgents::writePropertyList(plist, "<plist/>"));  // the folder is made
    EXPECT_EQ(readFile(plist), "<plist/>");
    EXPECT_EQ(permissions(plist), 0644u);
}

TEST_F(AgentFilesTest, LaunchctlRunsThroughTheProcessRunnerAndItsAbsenceIsAFailedRun) {
    auto& runner = FakeProcessRunner::install();
    fs::path plist = LaunchAgents::agentPath("com.morvane.schedule");
    EXPECT_TRUE(LaunchAgents::load(plist));
    runner.setHandler([](const ProcessRequest&) { return FakeProcessRunner::notLaunched(); });
    EXPECT_FALSE(LaunchAgents::unload(plist));
    auto runs = runner.requests();
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].program, "/bin/launchctl");
    EXPECT_EQ(runs[0].arguments, (std::vector<std::string>{"load", plist.string()}));
    EXPECT_EQ(runs[1].arguments, (std::vector<std::string>{"unload", plist.string()}));

    // With the real runner on a system without launchctl nothing is thrown.
    if (!fs::exists(LaunchAgents::launchctlPath)) {
        SharedInstances::install<ProcessRunner>(std::make_unique<SystemProcessRunner>());
        EXPECT_FALSE(LaunchAgents::unload(plist));
    }
}

TEST(SystemdQuotingTest, ArgumentsProgramsAndTextsKeepTheirExactValue) {
    struct Case {
        const char* in;
        const char* argument;
        std::optional<std::string> program;
        const char* text;
    };
    const Case cases[] = {
        {"/usr/bin/morvane", R"("/usr/bin/morvane")", R"("/usr/bin/morvane")", "/usr/bin/morvane"},
        {"/opt/My Apps/morvane", R"("/opt/My Apps/morvane")", R"("/opt/My Apps/morvane")", "/opt/My Apps/morvane"},
        {R"(/tmp/a"b\c)", R"("/tmp/a\"b\\c")", std::nullopt, R"(/tmp/a"b\c)"},
        {"/tmp/$(touch x)/${HOME}", R"("/tmp/$$(touch x)/$${HOME}")", R"("/tmp/$(touch x)/${HOME}")",
         "/tmp/$(touch x)/${HOME}"},
        {"/tmp/100%/%h", R"("/tmp/100%%/%%h")", R"("/tmp/100%%/%%h")", "/tmp/100%%/%%h"},
        {"/tmp/line\nbreak\t", R"("/tmp/line\x0abreak\x09")", std::nullopt, "/tmp/line break "},
        {"'single' & `tick`", R"("'single' & `tick`")", std::nullopt, "'single' & `tick`"},
    };
    for (auto& c : cases) {
        EXPECT_EQ(systemdQuoted(c.in), c.argument) << c.in;
        EXPECT_EQ(systemdQuotedProgram(c.in), c.program) << c.in;
        EXPECT_EQ(systemdEscapedText(c.in), c.text) << c.in;
    }
}

// systemd itself reads the quoted words back: it only finds the program, and the script only sees its
// arguments, when the quoting is exact.
TEST_F(AgentFilesTest, SystemdReadsQuotedWordsBackExactly) {
    const fs::path analyze = "/usr/bin/systemd-analyze";
    if (!fs::exists(analyze)) GTEST_SKIP() << "systemd-analyze is not installed";
    fs::path odd = world.home() / "R&D (lab) $(touch pwned) 100%";
    fs::create_directories(odd);
    fs::path program = odd / "tool";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    fs::path runtime = world.home() / "runtime";
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);

    SystemdUser systemd({.unitFolder = world.home() / "units", .reachesManager = false});
    std::string exec = *systemdQuotedProgram(program.string()) + " --flag " + systemdQuoted("$HOME %u \"q\"");
    systemd.writeUnit({"odd.service", "[Unit]\nDescription=" + systemdEscapedText("R&D 100%") +
                                          "\n\n[Service]\nType=oneshot\nExecStart=" + exec + "\n"});
    ProcessRequest verify;
    verify.program = analyze;
    verify.arguments = {"--user", "verify", systemd.unitPath("odd.service").string()};
    verify.environment = {{"XDG_RUNTIME_DIR", runtime.string()},
                          {"XDG_CONFIG_HOME", (world.home() / "config").string()}};
    auto result = SystemProcessRunner().run(verify);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output + result.errorOutput, "");
    EXPECT_FALSE(fs::exists(world.home() / "pwned"));
}

class SystemdUserTest : public test::WorldTest {
protected:
    SystemdUserTest() : runner(FakeProcessRunner::install()) {}

    // A manager in `state` whose environment lists `environment`.
    static FakeProcessRunner::Handler manager(std::string state,
                                              std::string environment = "HOME=/home/ann\nLANG=C\n") {
        return [state, environment](const ProcessRequest& r) {
            if (r.arguments.size() > 1 && r.arguments[1] == "is-system-running")
                return FakeProcessRunner::exited(state == "running" ? 0 : 1, state + "\n");
            if (r.arguments.size() > 1 && r.arguments[1] == "show-environment")
                return FakeProcessRunner::exited(0, environment);
            return FakeProcessRunner::exited(0);
        };
    }
    SystemdUser systemd(bool reachesManager = true) {
        return SystemdUser({.unitFolder = world.home() / "units", .reachesManager = reachesManager});
    }
    const std::vector<SystemdUnitFile> units{{"a.timer", "[Timer]\n"}, {"a.service", "[Service]\n"}};
    FakeProcessRunner& runner;
};

TEST_F(SystemdUserTest, InstallingWritesTheUnitsAndTellsTheManager) {
    test::ScopedEnv env{{"DISPLAY", ":1"}, {"WAYLAND_DISPLAY", nullptr}, {"XAUTHORITY", "/run/user/1/xauth"}};
    runner.setHandler(manager("degraded", "DISPLAY=:0\nHOME=/home/ann\n"));
    EXPECT_EQ(systemd().install(units, "a.timer"), SystemdUser::Outcome::applied);
    EXPECT_EQ(readFile(world.home() / "units" / "a.timer"), "[Timer]\n");
    EXPECT_EQ(permissions(world.home() / "units" / "a.service"), 0644u);
    EXPECT_EQ(commandLines(runner.requests()),
              (std::vector<std::string>{"systemctl --user is-system-running", "systemctl --user show-environment",
                                        "systemctl --user import-environment XAUTHORITY",
                                        "systemctl --user daemon-reload", "systemctl --user enable a.timer",
                                        "systemctl --user restart a.timer"}));
    EXPECT_EQ(runner.requests()[0].program, "/usr/bin/systemctl");
}

TEST_F(SystemdUserTest, WithoutAManagerOrOutsideItsFolderOnlyTheFilesAreWritten) {
    struct Case {
        const char* what;
        bool reaches;
        FakeProcessRunner::Handler handler;
        SystemdUser::Outcome outcome;
        std::size_t runs;
    };
    const Case cases[] = {
        {"offline", true, manager("offline"), SystemdUser::Outcome::noManager, 1},
        {"no systemctl", true, [](auto&) { return FakeProcessRunner::notLaunched(); }, SystemdUser::Outcome::noManager, 1},
        {"private home", false, manager("running"), SystemdUser::Outcome::filesOnly, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& fresh = FakeProcessRunner::install();
        fresh.setHandler(c.handler);
        fs::remove_all(world.home() / "units");
        EXPECT_EQ(systemd(c.reaches).install(units, "a.timer"), c.outcome);
        EXPECT_TRUE(fs::exists(world.home() / "units" / "a.timer"));
        EXPECT_EQ(fresh.requests().size(), c.runs);
    }
}

TEST_F(SystemdUserTest, RemovingDisablesDeletesAndReloadsOnlyWhatIsInstalled) {
    runner.setHandler(manager("running"));
    EXPECT_EQ(systemd().remove({"a.timer", "a.service"}, "a.timer"), SystemdUser::Outcome::nothingInstalled);
    EXPECT_TRUE(runner.requests().empty());

    systemd().writeUnit(units[1]);
    EXPECT_EQ(systemd().remove({"a.timer", "a.service"}, "a.timer"), SystemdUser::Outcome::applied);
    EXPECT_FALSE(fs::exists(world.home() / "units" / "a.service"));
    EXPECT_EQ(commandLines(runner.requests()),
              (std::vector<std::string>{"systemctl --user is-system-running", "systemctl --user disable --now a.timer",
                                        "systemctl --user daemon-reload"}));
}

// A folder the user put where a unit should be is a unit that differs, never a read that ends Morvane. Nor
// does the check of every few seconds make the manager read its units again for it (nothing better is there to
// read, and a reload costs the manager a good part of a second), nor restart the timer.
// What stands in a unit's place gives way as the unit is written (a folder is kept beside it), and is never
// waited on as the units are looked at (a FIFO). A unit that cannot be placed at all (a file in its folder's
// place) is no crash, and nothing is restarted for it.
TEST_F(SystemdUserTest, WhatStandsInAUnitsPlaceGivesWayAndAUnitThatCannotBePlacedIsNoCrash) {
    runner.setHandler(manager("running"));
    const fs::path folder = world.home() / "units";
    fs::create_directories(folder / "a.timer" / "inside");
    ASSERT_EQ(::mkfifo((folder / "a.service").c_str(), 0600), 0);
    EXPECT_EQ(systemd().ensure(units, "a.timer", false), SystemdUser::Outcome::applied);
    EXPECT_TRUE(systemd().areInPlace(units));
    EXPECT_TRUE(fs::is_directory(folder / "a.timer.moved-aside" / "inside"));

    fs::remove_all(folder);
    std::ofstream(folder) << "";
    EXPECT_NO_THROW(systemd().install(units, "a.timer"));
    const auto before = runner.requests().size();
    EXPECT_EQ(systemd().ensure(units, "a.timer", false), SystemdUser::Outcome::applied);
    auto lines = commandLines(runner.requests());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
              std::vector<std::string>{"systemctl --user is-system-running"});
}

// Units are mended every few seconds while a promise is held: one that cannot be written is said once, and
// again only after a write of it has worked meanwhile.
TEST_F(SystemdUserTest, AUnitThatCannotBeWrittenIsSaidOnceUntilItIsWrittenAgain) {
    auto said = [&] {
        return std::ranges::count_if(world.logs(), [](const auto& e) { return e.message == "could not write the unit a.service"; });
    };
    const fs::path folder = world.home() / "units";
    std::ofstream(folder) << "";  // a file in the units' folder's place, which stops root too
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(systemd().writeUnit(units[1]));
    EXPECT_EQ(said(), 1);
    fs::remove(folder);
    EXPECT_TRUE(systemd().writeUnit(units[1]));
    fs::remove_all(folder);
    std::ofstream(folder) << "";
    EXPECT_FALSE(systemd().writeUnit(units[1]));
    EXPECT_EQ(said(), 2);
}

TEST(InstanceLockTest, OneHolderAtATime) {
    test::TestWorld world;
    fs::path file = world.home() / "Preferences" / "instance.lock";
    EXPECT_FALSE(InstanceLock::isHeld(file));
    EXPECT_FALSE(fs::exists(file));  // asking creates nothing
    {
        auto lock = InstanceLock::acquire(file);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(InstanceLock::isHeld(file));
        EXPECT_FALSE(InstanceLock::acquire(file));
        EXPECT_TRUE(InstanceLock::isHeld(file));  // asking did not take it away
    }
    EXPECT_FALSE(InstanceLock::isHeld(file));
    EXPECT_TRUE(InstanceLock::acquire(file));
}

// A lock file that cannot be written is locked all the same. A folder its owner closed to themself is
// opened again; in one of another user's (root here, as nobody) a lock file that is missing and cannot be
// made there nor in its stand-in place is refused, and the error says why.
TEST(InstanceLockTest, AFileThatCannotBeWrittenIsLockedAllTheSame) {
    test::TestWorld world;
    fs::path folder = world.home() / "Preferences", file = folder / "instance.lock";
    ASSERT_TRUE(InstanceLock::acquire(file));
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(folder, readOnly);
    fs::permissions(world.home(), readOnly | fs::perms::owner_write);
    // Root may write anything: its file-system user and group are someone else's for the checks of this
    // thread.
    const bool root = ::geteuid() == 0;
    if (root) {
        ::setfsgid(65534);
        ::setfsuid(65534);
    }
    std::error_code error;
    auto held = InstanceLock::acquire(file, &error);
    auto second = InstanceLock::acquire(file, &error);
    std::error_code missingError;
    auto missing = InstanceLock::acquire(folder / "other.lock", &missingError);
    if (root) {
        ::setfsuid(0);
        ::setfsgid(0);
    }
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    fs::permissions(folder, fs::perms::owner_all);

    EXPECT_TRUE(held);
    EXPECT_TRUE(InstanceLock::isHeld(file));
    EXPECT_FALSE(second);
    EXPECT_EQ(error, std::errc::operation_would_block);
    if (root) {
        EXPECT_FALSE(missing);
        EXPECT_EQ(missingError, std::errc::permission_denied);
    } else {
        EXPECT_TRUE(missing) << missingError.message();
        EXPECT_EQ(st.st_mode & 0700, 0700u);
    }
}

namespace {

// The lock's place as the instance lock sees it: a plain file of this user's with one name.
bool isPlainLockFile(const fs::path& file) {
    struct stat st {};
    return ::lstat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_nlink == 1;
}

std::vector<fs::path> setAside(const fs::path& file) {
    std::vector<fs::path> out;
    for (auto& entry : fs::directory_iterator(file.parent_path()))
        if (entry.path().filename().string().starts_with(file.filename().string() + ".set-aside-")) out.push_back(entry.path());
    return out;
}

}  // namespace

// Whatever stands at the lock's place that is not a lock file, or that this user cannot open, is taken for a
// lock another program holds, as after kill -9 of the application: set aside, a fresh file made and locked.
// A link (symbolic or hard) to the lock of the user's real home never lets a launch of other folders hold
// that one: the real home's lock stays where it is, held by its own holder, and is not touched.
TEST(InstanceLockTest, WhatIsNotALockFileAtItsPlaceIsSetAsideAndAFreshOneTaken) {
    test::TestWorld world;
    const fs::path realLock = world.home() / "real" / "instance.lock";
    const struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        bool heldReal;  // the real home's lock is held meanwhile
        std::size_t aside = 1;
    } cases[] = {
        // The application's own empty file, replaced (root opens it: the lock all the same).
        {"a file its owner cannot open (chmod 000)", [](const fs::path& f) { std::ofstream(f) << ""; ::chmod(f.c_str(), 0); }, false, 0},
        {"a folder in its place", [](const fs::path& f) { fs::create_directories(f / "inside"); }, false},
        {"a fifo", [](const fs::path& f) { ::mkfifo(f.c_str(), 0600); }, false},
        {"a link to /dev/zero", [](const fs::path& f) { fs::create_symlink("/dev/zero", f); }, false},
        {"a link to a missing file", [](const fs::path& f) { fs::create_symlink(f.parent_path() / "nowhere", f); }, false},
        {"a link to the real home's lock, not held", [&](const fs::path& f) { fs::create_symlink(realLock, f); }, false},
        {"a link to the real home's lock, held", [&](const fs::path& f) { fs::create_symlink(realLock, f); }, true},
        {"a hard link to the real home's lock, not held", [&](const fs::path& f) { fs::create_hard_link(realLock, f); }, false},
        {"a hard link to the real home's lock, held", [&](const fs::path& f) { fs::create_hard_link(realLock, f); }, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = world.home() / ("alt" + std::to_string(++n)) / "instance.lock";
        fs::remove_all(realLock.parent_path());
        auto real = InstanceLock::acquire(realLock);  // the real home's Morvane ...
        ASSERT_TRUE(real);
        if (!c.heldReal) real.reset();  // ... killed, or running
        struct stat before {};
        ASSERT_EQ(::stat(realLock.c_str(), &before), 0);
        fs::create_directories(file.parent_path());
        c.make(file);

        std::error_code error;
        auto lock = InstanceLock::acquire(file, &error);
        ASSERT_TRUE(lock) << error.message();
        EXPECT_TRUE(isPlainLockFile(file));
        EXPECT_TRUE(InstanceLock::isHeld(file));
        EXPECT_EQ(InstanceLock::runningInstance(file), ::getpid());
        EXPECT_FALSE(InstanceLock::acquire(file, &error));  // the fresh one keeps a second copy out
        EXPECT_EQ(error, std::errc::operation_would_block);
        EXPECT_EQ(setAside(file).size(), c.aside);  // nothing of the user's is lost
        // The real home's lock: its own file at its place, and held only by its own holder.
        struct stat after {};
        ASSERT_EQ(::stat(realLock.c_str(), &after), 0);
        EXPECT_EQ(std::pair(after.st_dev, after.st_ino), std::pair(before.st_dev, before.st_ino));
        EXPECT_EQ(InstanceLock::isHeld(realLock), c.heldReal);
        lock.reset();
        real.reset();
        // Relaunched, it takes its own lock again, without setting more aside.
        EXPECT_TRUE(InstanceLock::acquire(file));
        EXPECT_EQ(setAside(file).size(), c.aside);
    }
}

// A lock whose folder cannot hold it: opened to its owner again when they closed it, else kept in the
// stand-in place in the runtime folder, which every look at the lock sees too. A lock taken there keeps a
// launch out once the folder can hold it again.
TEST(InstanceLockTest, AFolderThatCannotHoldTheLockDoesNotStopIt) {
    test::TestWorld world;
    const fs::path folder = world.home() / "Preferences", file = folder / "instance.lock";
    for (mode_t mode : {0500, 0000, 0300}) {
        SCOPED_TRACE(mode);
        fs::create_directories(folder);
        std::ofstream(file) << "";
        ::chmod(file.c_str(), 0);
        ::chmod(folder.c_str(), mode);
        auto lock = InstanceLock::acquire(file);
        EXPECT_TRUE(lock);
        EXPECT_TRUE(isPlainLockFile(file));
        EXPECT_EQ(InstanceLock::runningInstance(file), ::getpid());
        lock.reset();
        fs::remove_all(folder);
    }

    for (const char* how : {"a file", "a link to /proc"}) {
        SCOPED_TRACE(how);
        fs::remove_all(folder);
        if (how[2] == 'f') std::ofstream(folder) << "not a folder";
        else fs::create_directory_symlink("/proc", folder);
        std::error_code error;
        auto lock = InstanceLock::acquire(file, &error);
        ASSERT_TRUE(lock) << error.message();
        EXPECT_EQ(InstanceLock::runningInstance(file), ::getpid());
        EXPECT_EQ(InstanceLock::holder(file), ::getpid());
        EXPECT_TRUE(InstanceLock::isHeld(file));
        EXPECT_FALSE(InstanceLock::acquire(file, &error));
        EXPECT_EQ(error, std::errc::operation_would_block);
        // Mended while the stand-in is held: a launch is kept out all the same.
        fs::remove(folder);
        fs::create_directories(folder);
        EXPECT_FALSE(InstanceLock::acquire(file, &error));
        EXPECT_EQ(error, std::errc::operation_would_block);
        lock.reset();
        EXPECT_FALSE(InstanceLock::runningInstance(file));
        EXPECT_TRUE(InstanceLock::acquire(file));
        EXPECT_TRUE(isPlainLockFile(file));
        fs::remove_all(folder);
    }
}

// The running instance makes sure of its lock: moved to another place, or given a second name there, the
// file it held is let go of (so that no other place is held in its name) and a fresh one taken at its place.
TEST(InstanceLockTest, AHolderKeepsItsLockInPlace) {
    test::TestWorld world;
    const fs::path alt = world.home() / "alt" / "instance.lock", real = world.home() / "real" / "instance.lock";
    fs::create_directories(real.parent_path());
    for (const char* how : {"moved to the real home's place", "hard-linked there, then its own name removed", "removed"}) {
        SCOPED_TRACE(how);
        fs::remove(real);
        auto lock = InstanceLock::acquire(alt);
        ASSERT_TRUE(lock);
        EXPECT_TRUE(lock->keepInPlace());  // nothing changed
        if (how[0] == 'm') fs::rename(alt, real);
        else if (how[0] == 'h') {
            fs::create_hard_link(alt, real);
            EXPECT_TRUE(lock->keepInPlace());  // a second name is not the lock: it gives way at once
            EXPECT_FALSE(InstanceLock::isHeld(real));
            fs::remove(real);
            fs::rename(alt, real);  // its own name moved after it
        } else fs::remove(alt);
        EXPECT_TRUE(lock->keepInPlace());
        EXPECT_TRUE(isPlainLockFile(alt));
        EXPECT_TRUE(InstanceLock::isHeld(alt));
        EXPECT_FALSE(InstanceLock::isHeld(real));
        EXPECT_FALSE(InstanceLock::runningInstance(real));
        lock.reset();
        EXPECT_FALSE(InstanceLock::isHeld(alt));
    }
}

// What a held promise stands on below the application: the instance lock's holder known by what it runs
// (a lock held by another program, a namesake or a stopped instance), and a record kept in several places.

#include "platform/instance_lock.h"
#include "platform/kept_record.h"
#include "platform/login_world.h"
#include "platform/paths.h"
#include "platform/preferences.h"
#include "platform/process_keeper.h"
#include "platform/single_instance.h"

#include "fakes/child_process.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

using namespace morvane;
using namespace morvane::test;
namespace fs = std::filesystem;

namespace {

ino_t inodeOf(const fs::path& file) {
    struct stat st {};
    return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A child of the test's, killed and reaped as the test ends.
struct Killed {
    pid_t pid;
    ~Killed() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

class InstanceHolderTest : public WorldTest {
protected:
    fs::path lock() const { return world.home() / "Preferences" / "instance.lock"; }
    // Waits until some process holds the lock on the file, as the kernel's table of locks shows it.
    void waitUntilHeld() {
        ASSERT_TRUE(waitFor([&] { return InstanceLock::holder(lock()).has_value(); })) << "waited for the holder's lock";
    }
};

}  // namespace

// The ways a program that is not Morvane can hold the lock without a program of the user's own: flock(1)
// around any command, and a namesake holding it itself (a copy of sleep named morvane, a link of that name).
// None is obeyed: a fresh file takes the old one's place, the old holder keeps a lock nobody asks about.
TEST_F(InstanceHolderTest, ALockHeldByAnotherProgramIsTakenOver) {
    for (const char* program : {"/usr/bin/flock", "/bin/bash"})
        if (!fs::exists(program)) GTEST_SKIP() << program << " is not installed";
    const fs::path decoys = world.home() / "decoy";
    fs::create_directories(decoys);
    fs::copy_file("/bin/sleep", decoys / "morvane");
    fs::create_symlink("/bin/sleep", decoys / "link");
    auto holdItself = [&](const fs::path& namesake) {
        return std::vector<std::string>{"/bin/bash", "-c", "exec 9>>\"$0\"; flock 9; exec \"$1\" 60", lock().string(),
                                        namesake.string()};
    };
    struct Case {
        const char* way;
        std::vector<std::string> holder;
    };
    const Case cases[] = {
        {"flock instance.lock sleep", {"/usr/bin/flock", lock().string(), "/bin/sleep", "60"}},
        {"a copy of sleep named morvane", holdItself(decoys / "morvane")},
        {"a link to sleep named morvane", holdItself(decoys / "link")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        fs::create_directories(lock().parent_path());
        Child holder(c.holder);
        waitUntilHeld();
        const ino_t held = inodeOf(lock());
        EXPECT_FALSE(InstanceLock::runningInstance(lock())) << "a program that is not Morvane";
        {
            auto taken = InstanceLock::acquire(lock());
            ASSERT_TRUE(taken);
            EXPECT_NE(inodeOf(lock()), held) << "a fresh file in its place";
            EXPECT_EQ(InstanceLock::runningInstance(lock()), ::getpid());
            EXPECT_FALSE(InstanceLock::acquire(lock())) << "a second copy of Morvane is still kept out";
            EXPECT_TRUE(holder.running());
        }
        EXPECT_FALSE(InstanceLock::isHeld(lock()));
        fs::remove(lock());
    }
}

// A Morvane that holds its lock is obeyed, and, stopped or frozen, it is let go on: a later launch (which
// asks it over the socket), the guardian and the watchdog find it running again. The child here runs this
// very program, as a stopped Morvane runs Morvane's.
TEST_F(InstanceHolderTest, AStoppedInstanceIsLetGoOn) {
    fs::create_directories(lock().parent_path());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        int fd = ::open(lock().c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
        char c = 1;
        if (::write(ready[1], &c, 1) != 1) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    const Killed ended{child};

    EXPECT_EQ(InstanceLock::runningInstance(lock()), child);
    EXPECT_FALSE(InstanceLock::acquire(lock())) << "the running Morvane is obeyed";
    ::kill(child, SIGSTOP);
    ASSERT_TRUE(waitFor([&] { return stateOf(child) == 'T'; })) << "waited for the child to stop";
    EXPECT_TRUE(MorvaneProcess::isHeldStill(child));
    auto later = SingleInstance::claim(lock(), world.home() / "run", "background", 0.3);
    EXPECT_EQ(later.outcome, SingleInstance::Outcome::noAnswer) << "it does not listen, but it runs again";
    EXPECT_FALSE(MorvaneProcess::isHeldStill(child));
    EXPECT_NE(stateOf(child), 'T');
}

// Morvane is known by its program: this one (the same file), a copy of it (the same build id); a program
// that only shares its name is not.
TEST_F(InstanceHolderTest, ItsProgramIsKnownByWhatItIs) {
    auto ours = MorvaneProcess::buildID("/proc/self/exe");
    ASSERT_TRUE(ours) << "the build has no build id";
    const fs::path copy = world.home() / "copy";
    fs::copy_file("/proc/self/exe", copy);
    EXPECT_EQ(MorvaneProcess::buildID(copy), ours);
    EXPECT_NE(MorvaneProcess::buildID("/bin/sleep"), ours);
    std::ofstream(world.home() / "text") << "#!/bin/sh\n";
    EXPECT_EQ(MorvaneProcess::buildID(world.home() / "text"), std::nullopt);
    EXPECT_TRUE(MorvaneProcess::isMorvane(::getpid()));
    Child sleeper({"/bin/sleep", "30"});
    const fs::path sleep = fs::canonical("/bin/sleep");
    ASSERT_TRUE(waitFor([&] {
        std::error_code ec;
        return fs::read_symlink("/proc/" + std::to_string(sleeper.pid()) + "/exe", ec) == sleep;
    })) << "waited for the child to run sleep";
    EXPECT_FALSE(MorvaneProcess::isMorvane(sleeper.pid()));
    EXPECT_FALSE(MorvaneProcess::isMorvane(0));
    EXPECT_EQ(ProcessKeeper::run(sleeper.pid()), 1) << "a keeper acts on no other program";
}

// A program stopped again and again (`watch -n 0.1 kill -STOP`) is let go on by its keeper each time, far
// sooner than the guardian's next look 5 s later; the keeper ends with it.
TEST_F(InstanceHolderTest, AKeeperLetsAProgramStoppedAgainAndAgainGoOn) {
    // The program: a child that starts its keeper, tells the keeper's pid, and writes a byte each time it is
    // let go on.
    static int continued[2];
    ASSERT_EQ(::pipe(continued), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(continued[0]);
        const pid_t keeper = ::fork();
        if (keeper == 0) ::_exit(ProcessKeeper::run(::getppid()));
        struct sigaction sa {};
        sa.sa_handler = [](int) {
            char c = 1;
            if (::write(continued[1], &c, 1) != 1) ::_exit(2);
        };
        ::sigaction(SIGCONT, &sa, nullptr);
        if (::write(continued[1], &keeper, sizeof keeper) != sizeof keeper) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(continued[1]);
    pid_t keeper = 0;
    {
        const Killed ended{program};
        ASSERT_EQ(::read(continued[0], &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
        // Each stop is ended well within the guardian's interval (its look every 5 s is the next otherwise).
        auto letGoOnWithin = [&](int milliseconds) {
            struct pollfd p {continued[0], POLLIN, 0};
            char c = 0;
            return ::poll(&p, 1, milliseconds) == 1 && ::read(continued[0], &c, 1) == 1;
        };
        for (int i = 0; i < 20; ++i) {
            ::kill(program, SIGSTOP);
            ASSERT_TRUE(letGoOnWithin(2500)) << "stop " << i;
        }
    }
    ::close(continued[0]);
    EXPECT_TRUE(waitFor([&] { return processEnded(keeper); })) << "the keeper ends with its program";
}

// Where the guardian cannot run, the keeper starts the program again once it is gone, however it ended (here
// SIGKILL): it outlives it and becomes `program --guardian`. A keeper asked to relaunch is started again with
// the argument that says so, in the world the application was launched in, and left running when its object
// ends.
TEST_F(InstanceHolderTest, AKeeperThatRelaunchesRunsTheGuardianCheckOnceTheProgramIsGone) {
    const fs::path probe = world.home() / "probe", mark = world.home() / "ran";
    writeFile(probe, "#!/bin/sh\necho \"$*\" >> \"" + mark.string() + "\"\nenv > \"" + mark.string() + ".env\"\nexec sleep 30\n");
    fs::permissions(probe, fs::perms::owner_all);
    int told[2];
    ASSERT_EQ(::pipe(told), 0);
    const pid_t program = ::fork();
    if (program == 0) {
        ::close(told[0]);
        const pid_t keeper = ::fork();
        if (keeper == 0) ::_exit(ProcessKeeper::run(::getppid(), true, probe));
        if (::write(told[1], &keeper, sizeof keeper) != sizeof keeper) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(told[1]);
    pid_t keeper = 0;
    ASSERT_EQ(::read(told[0], &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
    ::close(told[0]);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(fs::exists(mark)) << "nothing is started while the program runs";
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    EXPECT_TRUE(waitFor([&] { return readFile(mark) == "--guardian\n"; })) << readFile(mark);
    ::kill(keeper, SIGKILL);  // the probe it became
    // A keeper that comes up after its program is gone (it was still starting) starts it at once.
    fs::remove(mark);
    Child late({"/bin/true"});
    EXPECT_EQ(late.outcome(), "exit 0");
    const pid_t lateKeeper = ::fork();
    if (lateKeeper == 0) ::_exit(ProcessKeeper::run(late.pid(), true, probe));
    EXPECT_TRUE(waitFor([&] { return readFile(mark) == "--guardian\n"; })) << readFile(mark);
    ::kill(lateKeeper, SIGKILL);
    ::waitpid(lateKeeper, nullptr, 0);

    fs::remove(mark);
    {
        ProcessKeeper own(probe);
        own.setWanted(true);
        const std::string self = std::to_string(::getpid());
        EXPECT_TRUE(waitFor([&] { return readFile(mark) == "--keep-going " + self + "\n"; })) << readFile(mark);
        own.setRelaunches(true);
        EXPECT_TRUE(waitFor([&] { return readFile(mark).ends_with("--keep-going " + self + " --relaunch\n"); })) << readFile(mark);
        keeper = own.pid().value_or(0);
        ASSERT_GT(keeper, 0);
        // Its environment is the launch's world alone.
        EXPECT_TRUE(waitFor([&] { return fs::exists(mark.string() + ".env"); }));
        std::istringstream env(readFile(mark.string() + ".env"));
        for (std::string line; std::getline(env, line);) {
            const std::string name = line.substr(0, line.find('='));
            if (name == "PWD" || name == "SHLVL" || name == "_") continue;  // the shell's own
            EXPECT_TRUE(LoginWorld::value(LoginWorld::ofThisLaunch(), name).has_value()) << line;
        }
    }
    EXPECT_EQ(::kill(keeper, 0), 0) << "a keeper that relaunches outlives its object";
    ::kill(keeper, SIGKILL);
    ::waitpid(keeper, nullptr, 0);
}

// A keeper is replaced as it comes to start the program again, or no longer: the one in place watches on until
// its successor does, so that a stop that comes while the successor starts (a program to load, seconds on a busy
// machine) is met all the same. Replaced again before then, the one that watches stays.
TEST_F(InstanceHolderTest, AReplacedKeeperWatchesUntilItsSuccessorDoes) {
    // The keepers are this test program, run as the stand-in below; this process is the program they keep.
    const fs::path standIn = world.home() / "keeper";
    writeFile(standIn, "#!/bin/sh\nMORVANE_KEEPER_STAND_IN=\"$*\" exec \"" + Paths::executable().string() +
                           "\" --gtest_filter=KeeperStandIn.Keeps >/dev/null\n");
    fs::permissions(standIn, fs::perms::owner_all);
    const auto watches = [](pid_t keeper) {
        return keeper > 0 && readFile("/proc/" + std::to_string(keeper) + "/comm") == std::string(ProcessKeeper::processName) + "\n";
    };
    const auto gone = [](pid_t keeper) { return !fs::exists("/proc/" + std::to_string(keeper)); };  // ended and reaped
    ProcessKeeper keeper(standIn);
    keeper.setWanted(true);
    const pid_t first = keeper.pid().value_or(0);
    ASSERT_TRUE(waitFor([&] { return watches(first); })) << "waited for the keeper to watch";

    keeper.setRelaunches(true);
    const pid_t second = keeper.pid().value_or(0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(watches(first)) << "the keeper was ended before its successor watched";
    keeper.setRelaunches(false);
    const pid_t third = keeper.pid().value_or(0);
    EXPECT_TRUE(watches(first)) << "the keeper that watches was ended for a successor still starting";
    EXPECT_TRUE(gone(second)) << "a successor still starting stayed beside the next";
    ASSERT_TRUE(waitFor([&] { return watches(third); })) << "waited for the successor to watch";
    EXPECT_TRUE(watches(first));
    world.advance(ProcessKeeper::lookAfterInterval);
    EXPECT_TRUE(gone(first)) << "the keeper stayed once its successor watched";
    EXPECT_TRUE(watches(third));
}

// Not a test on its own: the keeper of the test above.
TEST(KeeperStandIn, Keeps) {
    const char* words = std::getenv("MORVANE_KEEPER_STAND_IN");
    if (!words) GTEST_SKIP() << "runs only as the keeper of InstanceHolderTest";
    std::istringstream in(words);
    std::string argument, relaunch;
    pid_t application = 0;
    in >> argument >> application >> relaunch;
    if (argument != ProcessKeeper::argument) std::_Exit(0);  // the check a keeper that relaunches becomes
    std::_Exit(ProcessKeeper::run(application, relaunch == ProcessKeeper::relaunchArgument, "/bin/true"));
}

// A keeper that starts the program again shares its process group but not its end: what is sent to the group
// (a terminal's Ctrl+C or hang-up) ends the program alone, and the kernel lets the keeper go on as the program
// ends, so that one found stopped then (`kill -STOP` of the keeper, then `kill -9` of the program) starts it
// again as a running one does.
TEST_F(InstanceHolderTest, AKeeperStoppedOrSentTheProgramsGroupsSignalsStillStartsItAgain) {
    const fs::path probe = world.home() / "probe", mark = world.home() / "ran";
    writeFile(probe, "#!/bin/sh\necho \"$*\" >> \"" + mark.string() + "\"\nexec sleep 30\n");
    fs::permissions(probe, fs::perms::owner_all);
    struct Way {
        const char* name;
        bool stopKeeper;
        int toGroup;  // a signal sent to the program's group (0: SIGKILL to the program alone)
    };
    for (const Way way : {Way{"keeper stopped, program killed", true, 0}, Way{"Ctrl+C", false, SIGINT},
                          Way{"the terminal hung up", false, SIGHUP}}) {
        SCOPED_TRACE(way.name);
        fs::remove(mark);
        int told[2];
        ASSERT_EQ(::pipe(told), 0);
        const pid_t program = ::fork();
        if (program == 0) {
            ::close(told[0]);
            ::setpgid(0, 0);  // a job of a terminal's own
            const pid_t keeper = ::fork();
            if (keeper == 0) ::_exit(ProcessKeeper::run(::getppid(), true, probe));
            if (::write(told[1], &keeper, sizeof keeper) != sizeof keeper) ::_exit(1);
            for (;;) ::pause();
        }
        ::close(told[1]);
        // The program until it is ended here (and reaped), whatever ends the row.
        struct Program {
            pid_t pid;
            bool reaped = false;
            void end(pid_t target, int sig) {
                ::kill(target, sig);
                ::waitpid(pid, nullptr, 0);
                reaped = true;
            }
            ~Program() {
                if (!reaped) end(pid, SIGKILL);
            }
        } running{program};
        pid_t keeper = 0;
        ASSERT_EQ(::read(told[0], &keeper, sizeof keeper), static_cast<ssize_t>(sizeof keeper));
        ::close(told[0]);
        const Killed ended{keeper};  // the probe it becomes
        ASSERT_TRUE(waitFor([&] { return readFile("/proc/" + std::to_string(keeper) + "/comm") == std::string(ProcessKeeper::processName) + "\n"; }))
            << "waited for the keeper to watch";
        if (way.stopKeeper) {
            ::kill(keeper, SIGSTOP);
            ASSERT_TRUE(waitFor([&] { return stateOf(keeper) == 'T'; }));
        }
        if (way.toGroup) running.end(-program, way.toGroup);
        else running.end(program, SIGKILL);
        EXPECT_TRUE(waitFor([&] { return readFile(mark) == "--guardian\n"; })) << readFile(mark);
    }
}

// --- A record kept in several places ------------------------------------------------------------------

class KeptRecordTest : public WorldTest {
protected:
    Preferences& prefs() { return Preferences::standard(); }
    KeptRecord record{"vx_test_record_v1", "running-test.json"};
};

// Written in every place this process writes, read back from every place a launch reads (the real home's
// state folder too, when this process writes another), removed from every place it writes.
TEST_F(KeptRecordTest, ItIsWrittenEverywhereAndReadFromEveryHome) {
    EXPECT_EQ(record.copyFile(), world.home() / "Library" / "Application Support" / "Morvane" / "running-test.json");
    EXPECT_EQ(record.stateFile(), world.home() / "State" / "running-test.json");
    EXPECT_EQ(record.filesToRead(), (std::vector<fs::path>{record.copyFile(), record.stateFile(),
                                                           world.home() / "real-home" / ".local" / "state" / "morvane" /
                                                               "running-test.json"}));
    EXPECT_TRUE(record.keep(prefs(), bytesOf("{\"a\":1}")));
    EXPECT_EQ(prefs().data("vx_test_record_v1"), bytesOf("{\"a\":1}"));
    EXPECT_EQ(readFile(record.copyFile()), "{\"a\":1}");
    EXPECT_EQ(readFile(record.stateFile()), "{\"a\":1}");

    // Another home's record is found from this one: the real home's state folder.
    fs::create_directories(Paths::realHomeState());
    std::ofstream(Paths::realHomeState() / "running-test.json") << "{\"b\":2}";
    EXPECT_EQ(record.readFiles(), (std::vector<Bytes>{bytesOf("{\"a\":1}"), bytesOf("{\"a\":1}"), bytesOf("{\"b\":2}")}));

    record.remove(prefs());
    EXPECT_FALSE(prefs().contains("vx_test_record_v1"));
    EXPECT_FALSE(fs::exists(record.copyFile()));
    EXPECT_FALSE(fs::exists(record.stateFile()));
    EXPECT_TRUE(fs::exists(Paths::realHomeState() / "running-test.json")) << "never written from here, never removed";
}

// A place that cannot be written now (a full disk; here a file where its folder should be) is written again
// once it can be, within seconds; a record written anew or removed meanwhile takes the retry's place.
TEST_F(KeptRecordTest, APlaceThatCouldNotBeWrittenIsWrittenWhenItCan) {
    const fs::path blocked = record.copyFile().parent_path();
    fs::create_directories(blocked.parent_path());
    std::ofstream(blocked) << "in the way";
    EXPECT_FALSE(record.keep(prefs(), bytesOf("one")));
    EXPECT_TRUE(record.pending());
    EXPECT_EQ(readFile(record.stateFile()), "one") << "the other places are written all the same";
    world.advance(KeptRecord::retryInterval * 2);
    EXPECT_TRUE(record.pending());
    fs::remove(blocked);  // room again
    world.advance(KeptRecord::retryInterval);
    EXPECT_FALSE(record.pending());
    EXPECT_EQ(readFile(record.copyFile()), "one");

    EXPECT_TRUE(record.keep(prefs(), bytesOf("two")));  // nothing in the way now: written at once
    EXPECT_EQ(readFile(record.copyFile()), "two");
}

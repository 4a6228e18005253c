#include "model/pomodoro_settings.h"
#include "model/schedule_entry.h"
#include "platform/bytes.h"
#include "platform/instance_lock.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/private_folder.h"
#include "platform/process_keeper.h"
#include "platform/process_runner.h"
#include "platform/single_instance.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include "fakes/child_process.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <ctime>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {

// Whether `signal` is in the process's mask `field` of its status ("SigCgt:", "ShdPnd:" ...).
bool inSignalMask(pid_t pid, const std::string& field, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(field.size()), nullptr, 16);
        return (mask >> (signal - 1)) & 1;
    }
    return false;
}

// Whether the process catches `signal` yet (its handler is installed).
bool catches(pid_t pid, int signal) { return inSignalMask(pid, "SigCgt:", signal); }

// The application without a display, in the world's temporary home (which children inherit) or in `home`.
std::vector<std::pair<std::string, std::string>> headless(const std::filesystem::path& home = {}) {
    std::vector<std::pair<std::string, std::string>> environment = {
        {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
    if (!home.empty()) environment.emplace_back("MORVANE_HOME", home.string());
    return environment;
}

std::filesystem::path preferencesFile(const std::filesystem::path& home) {
    return home / "Preferences" / "com.morvane.app.json";
}

// The socket a later launch asks the instance of `home` over.
std::filesystem::path instanceSocket(const std::filesystem::path& home) {
    return SingleInstance::socketFor(home / "Preferences" / "instance.lock", home / "run");
}

ProcessResult runApp(std::vector<std::string> arguments) {
    ProcessRequest r;
    r.program = MORVANE_EXECUTABLE;
    r.arguments = std::move(arguments);
    r.deadline = double(peerDeadline.count());
    r.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    return SystemProcessRunner().run(r);
}

// The children of a process (Morvane's are its keeper and the helpers it runs), from the kernel's table.
std::vector<pid_t> childrenOf(pid_t parent) {
    std::vector<pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // Read through the stream, which takes a process that ends meanwhile as an empty file (an iterator
        // over its buffer would throw).
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close != std::string::npos && std::atol(text.c_str() + close + 4) == parent) children.push_back(std::stoi(name));
    }
    return children;
}

// Ends the keeper of a Morvane that holds a promise where no guardian runs, once it runs: it would start
// Morvane again when the test ends it, outside the test's process group.
void endKeeperOf(pid_t application) {
    const auto keeper = [application]() -> pid_t {
        for (const pid_t child : childrenOf(application)) {
            std::ifstream cmdline("/proc/" + std::to_string(child) + "/cmdline", std::ios::binary);
            std::ostringstream read;
            read << cmdline.rdbuf();
            if (read.str().find(std::string(ProcessKeeper::argument) + '\0') != std::string::npos) return child;
        }
        return 0;
    };
    pid_t found = 0;
    if (waitFor([&] { return (found = keeper()) > 0; })) ::kill(found, SIGKILL);
}

}  // namespace

class AppTest : public WorldTest {
protected:
    void SetUp() override { ASSERT_FALSE(world.home().empty()) << "no temporary home"; }
};

TEST_F(AppTest, PrintsItsVersion) {
    auto result = runApp({"--version"});
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output.rfind("Morvane 1.0.0", 0), 0u) << result.output;
}

// Started for a scheduled mission without a display, it keeps running until SIGTERM and then exits cleanly;
// what it keeps goes to the temporary home. SIGINT and SIGHUP (a closed terminal) end it the same way,
// its socket removed. (How long starting takes depends on the machine's load, so the test waits for the
// preferences rather than for a fixed time.)
TEST_F(AppTest, RunsUntilTerminated) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        auto home = world.home() / std::to_string(signal);
        Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, headless(home));
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(preferencesFile(home)) || app.ended(); }));
        ASSERT_TRUE(app.running()) << app.outcome();
        ::kill(app.pid(), signal);
        EXPECT_EQ(app.outcome(), "exit 0");
        EXPECT_FALSE(std::filesystem::exists(instanceSocket(home)));
    }
}

// The running application holds secrets: it is not dumpable, so no core dump is written of it and no other
// process of the user can attach to it or read its memory. Seen from here: the kernel gives the files of
// /proc/<pid> of a process that is not dumpable to root, whoever it runs as, while a dumpable process of
// the same user (the shell below) keeps its own. The test runs both as another user when it is root.
TEST_F(AppTest, TheRunningApplicationCannotBeReadByOtherProcessesOfTheUser) {
    const uid_t user = ::getuid() == 0 ? 65534 : ::getuid();
    // A home the user can reach: the world's own is private to this test's user.
    std::string pattern = (std::filesystem::temp_directory_path() / "morvane-as-user-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::filesystem::path home = pattern;
    struct Removed {
        std::filesystem::path path;
        ~Removed() { std::filesystem::remove_all(path); }
    } removed{home};
    if (::chown(home.c_str(), user, user) != 0) GTEST_SKIP() << "the home cannot be given to the user";
    Child app({MORVANE_EXECUTABLE}, {}, ::getuid() == 0 ? user : 0, headless(home));
    ASSERT_TRUE(waitFor([&] { return catches(app.pid(), SIGTERM) || app.ended(); }));
    Child shell({"/bin/sh", "-c", "sleep 30"}, {}, ::getuid() == 0 ? user : 0, {});
    auto owner = [](pid_t pid) {
        struct stat st {};
        return ::stat(("/proc/" + std::to_string(pid) + "/environ").c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
    };
    ASSERT_TRUE(waitFor([&] { return owner(shell.pid()) == user; }));
    EXPECT_EQ(owner(app.pid()), 0u);
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.outcome(), "exit 0");
}

// A termination that comes as soon as the process can hear it, long before it has finished starting,
// ends it as cleanly as a later one.
TEST_F(AppTest, TerminatedWhileStartingExitsCleanly) {
    Child app({MORVANE_EXECUTABLE}, {}, 0, headless());
    ASSERT_TRUE(waitFor([&] { return catches(app.pid(), SIGTERM) || app.ended(); }));
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.outcome(), "exit 0");
}

// SIGTERM at random moments of starting, over as long as starting takes here, ends the application every
// time: with exit 0 and its socket removed once it catches the signal, by the signal itself before (when
// nothing has started yet). Fifty tries, five at a time, each in a home of its own.
TEST_F(AppTest, TerminatedAtRandomMomentsOfStartingEndsEveryTime) {
    using Clock = std::chrono::steady_clock;
    namespace fs = std::filesystem;
    // How long starting takes: until the preferences are written, and the launch's tail after that.
    auto began = Clock::now();
    {
        Child app({MORVANE_EXECUTABLE}, {}, 0, headless());
        ASSERT_TRUE(waitFor([&] { return fs::exists(preferencesFile(world.home())) || app.ended(); }));
        ASSERT_TRUE(app.running()) << app.outcome();
        ::kill(app.pid(), SIGTERM);
        ASSERT_EQ(app.outcome(), "exit 0");
    }
    const auto span = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began) +
                      std::chrono::milliseconds(300);
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed) + ", starting takes " + std::to_string(span.count() / 1000) + " ms");
    std::mt19937 random(seed);
    std::uniform_int_distribution<long long> moment(0, span.count());

    struct Try {
        fs::path home;
        std::unique_ptr<Child> app;
        Clock::time_point at;
        bool caught = false;
    };
    constexpr int kTries = 50, kTogether = 5;
    for (int first = 0; first < kTries; first += kTogether) {
        std::vector<Try> tries(kTogether);
        for (int i = 0; i < kTogether; ++i) {
            tries[i].home = world.home() / ("try-" + std::to_string(first + i));
            fs::create_directories(tries[i].home);
            tries[i].app = std::make_unique<Child>(std::vector<std::string>{MORVANE_EXECUTABLE}, "", 0,
                                                   headless(tries[i].home));
            tries[i].at = Clock::now() + std::chrono::microseconds(moment(random));
        }
        std::vector<Try*> inOrder;
        for (auto& t : tries) inOrder.push_back(&t);
        std::ranges::sort(inOrder, {}, &Try::at);
        for (Try* t : inOrder) {
            std::this_thread::sleep_until(t->at);  // the moment is the point here, not a state to wait for
            t->caught = catches(t->app->pid(), SIGTERM);
            ::kill(t->app->pid(), SIGTERM);
        }
        for (int i = 0; i < kTogether; ++i) {
            SCOPED_TRACE("try " + std::to_string(first + i));
            auto outcome = tries[i].app->outcome();
            if (tries[i].caught || outcome != "signal 15") {
                EXPECT_EQ(outcome, "exit 0");
                EXPECT_FALSE(fs::exists(instanceSocket(tries[i].home)));
            }
        }
    }
}

// While a scheduled block shows its floating progress bar (a window of its own) beside the main window, the
// first SIGTERM ends the application cleanly: no window may keep it running.
TEST_F(AppTest, TerminatedDuringAScheduledBlockWithItsBarShown) {
    {
        auto preferences = Preferences::atFile("com.morvane.app", preferencesFile(world.home()));
        // All day, every day, blocking nothing: the process acts on this machine.
        auto allDay = ScheduleEntry({.label = "Deep work", .startMinutes = 0, .endMinutes = 1440,
                                     .recurrence = ScheduleRecurrence::daily,
                                     .protectionMode = ScheduleProtectionMode::soft, .showFloatingProgress = true});
        preferences->set(ScheduleService::Keys::enabled, true);
        preferences->set(ScheduleService::Keys::entries, dumpJsonBytes(encodeValue(std::vector{allDay})));
        preferences->synchronize();
    }
    Child app({MORVANE_EXECUTABLE}, {}, 0, headless());
    // The block saves its state once it has started and shown its bar.
    auto blockRuns = [&] {
        auto saved = Preferences::atFile("com.morvane.app", preferencesFile(world.home()));
        return saved->boolean(TimerService::Keys::scheduledActive).value_or(false);
    };
    ASSERT_TRUE(waitFor([&] { return blockRuns() || app.ended(); }));
    ASSERT_TRUE(app.running()) << app.outcome();
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.outcome(), "exit 0");
}

// A second launch hands over to the running instance and exits; so does a scheduled relaunch.
TEST_F(AppTest, ASecondLaunchHandsOverToTheFirst) {
    Child first({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, headless());
    auto socket = instanceSocket(world.home());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket) || first.ended(); }));
    for (auto arguments : {std::vector<std::string>{}, std::vector<std::string>{"--scheduled-launch"}}) {
        auto second = runApp(arguments);
        EXPECT_TRUE(second.succeeded()) << second.errorOutput;
    }
    EXPECT_TRUE(first.running());
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.outcome(), "exit 0");
    EXPECT_FALSE(std::filesystem::exists(socket));
}

// The instance lock alone keeps a second copy out. Without a socket folder of its own (a file stands where
// it should be), the first launch runs all the same and a second launch is refused rather than started
// beside it on the same preferences.
TEST_F(AppTest, ASecondCopyIsRefusedWhenTheInstanceHasNoSocket) {
    std::ofstream(world.home() / "run") << "not a folder";
    Child first({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, headless());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(preferencesFile(world.home())) || first.ended(); }));
    ASSERT_TRUE(first.running()) << first.outcome();
    auto second = runApp({});
    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.exitStatus, 1);
    EXPECT_NE(second.errorOutput.find("Morvane is already running but does not answer."), std::string::npos)
        << second.errorOutput;
    EXPECT_TRUE(first.running());
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.outcome(), "exit 0");
}

// Without the instance lock nothing would keep a second copy off the same preferences: the launch says why
// and does not start. A file where the preferences folder should be leaves the lock to its stand-in place in
// the runtime folder; only with a file there too is there no lock to be had.
TEST_F(AppTest, DoesNotStartWithoutTheInstanceLock) {
    std::ofstream(world.home() / "Preferences") << "not a folder";
    {
        Child first({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, headless());
        const auto lock = world.home() / "Preferences" / "instance.lock";
        ASSERT_TRUE(waitFor([&] { return InstanceLock::holder(lock) == first.pid() || first.ended(); }))
            << "waited for the first launch to hold the lock's stand-in";
        ASSERT_TRUE(first.running()) << first.outcome();
        auto second = runApp({"--scheduled-launch"});
        EXPECT_EQ(second.exitStatus, 0) << second.errorOutput;
        EXPECT_TRUE(first.running());
        ::kill(first.pid(), SIGTERM);
        EXPECT_EQ(first.outcome(), "exit 0");
    }
    std::filesystem::remove_all(world.home() / "run");
    std::ofstream(world.home() / "run") << "not a folder";
    auto result = runApp({});
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 1);
    const std::string said = "Morvane cannot start: it could not make sure that it runs only once (cannot lock " +
                             (world.home() / "Preferences" / "instance.lock").string();
    EXPECT_NE(result.errorOutput.find(said), std::string::npos) << result.errorOutput;
}

// A local commitment keeps the parts it was started with, whatever a later launch is given, in the user's own
// folders (no MORVANE_HOME): with MORVANE_OSASCRIPT naming a tool that reads nothing and MORVANE_RESOURCES an
// emptied copy, the browsers' link is made all the same; and a copy of the program run from the home folder
// points the browsers at the host program the commitment was started with, not at a missing one beside
// itself.
TEST_F(AppTest, ALocalCommitmentKeepsItsBrowserLinkWhateverTheLaunchIsGiven) {
    namespace fs = std::filesystem;
    // The commitment's records under the passwd home go to a folder of the test's own (with_private_home.sh).
    if (::getuid() != 0) GTEST_SKIP() << "a private passwd home (a mount namespace of the test's own) needs root";
    const fs::path passwdHome = world.home() / "passwd-home";
    fs::create_directories(passwdHome);
    const std::string privateHome = std::string(MORVANE_SOURCE_DIR) + "/tests/app/with_private_home.sh";
    const fs::path user = world.home() / "user", config = user / ".config", runtime = user / "run";
    const fs::path host = fs::canonical(fs::path(MORVANE_EXECUTABLE).parent_path() / "morvane-browser-host");
    const fs::path catalogue = fs::canonical(fs::path(MORVANE_EXECUTABLE).parent_path().parent_path() / "resources" / "adult-domains.txt");
    const fs::path emptied = user / "emptied";
    for (auto& folder : {config / "morvane", config / "chromium", runtime, emptied}) fs::create_directories(folder);
    ::chmod(runtime.c_str(), 0700);
    std::ofstream(emptied / "adult-domains.txt") << "";
    // A commitment started ten days ago for thirty, with the build's catalogue and host program, by their content.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200;
    auto digest = [](const fs::path& file) { return hexString(sha256(bytesOf(readFile(file)))); };
    Json record = {{"activatedAt", now - 10 * 86400}, {"unlockDate", now + 20 * 86400}, {"commitmentDays", 30},
                   {"customDomains", Json::array()}, {"lastObservedDate", now - 60}, {"browserHost", host.string()},
                   {"browserHostDigest", digest(host)}, {"catalogDigest", digest(catalogue)}};
    std::ofstream(config / "morvane" / "com.morvane.app.json")
        << Preferences::encodeFile({{"vx_veskPorn_configuration_v1", bytesOf(dumpJson(record))}, {"vx_veskPorn_localCommitment", true}});
    ScopedEnv env{{"MORVANE_HOME", nullptr},           {"HOME", user.c_str()},       {"XDG_CONFIG_HOME", config.c_str()},
                  {"XDG_DATA_HOME", nullptr},          {"XDG_RUNTIME_DIR", runtime.c_str()}, {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                  {"MORVANE_OSASCRIPT", nullptr},      {"MORVANE_RESOURCES", nullptr}};
    const fs::path manifest = config / "chromium" / "NativeMessagingHosts" / "com.morvane.browser_host.json";
    // The login session's folder, where the system made one, comes before XDG_RUNTIME_DIR.
    const fs::path login = loginRuntimeFolder();
    const fs::path socket = (login.empty() ? runtime : login) / "morvane" / "browser-link.sock";
    auto launch = [&](const fs::path& program, std::vector<std::pair<std::string, std::string>> variables) {
        fs::remove(manifest);
        for (auto& v : headless()) variables.push_back(v);
        Child app({privateHome, passwdHome.string(), program.string(), "--scheduled-launch"}, {}, 0, variables);
        EXPECT_TRUE(waitFor([&] { return (fs::exists(manifest) && fs::exists(socket)) || app.ended(); }))
            << "waited for the application to make the browsers' link";
        EXPECT_TRUE(app.running()) << app.outcome();
        EXPECT_TRUE(fs::exists(socket)) << "the link is made";
        auto written = parseJson(readFile(manifest));
        EXPECT_TRUE(written && written->value("path", "") == host.string()) << readFile(manifest);
        endKeeperOf(app.pid());
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.outcome(), "exit 0");
    };
    {
        SCOPED_TRACE("the two variables set");
        launch(MORVANE_EXECUTABLE, {{"MORVANE_OSASCRIPT", "/bin/true"}, {"MORVANE_RESOURCES", emptied.string()}});
    }
    {
        SCOPED_TRACE("a copy of the program");
        fs::create_directories(user / "bin");
        fs::copy_file(MORVANE_EXECUTABLE, user / "bin" / "morvane");
        launch(user / "bin" / "morvane", {});
    }
}
// A launch whose display cannot be reached (a DISPLAY naming no server, the X platform asked for there, a
// Wayland name where no compositor answers and no DISPLAY) runs on offscreen instead of ending at its start.
// A local commitment it holds is judged with every tab counted as shown, and the log says what it cannot see.
TEST_F(AppTest, AnUnreachableDisplayRunsOffscreenAndSaysWhatItCannotSee) {
    namespace fs = std::filesystem;
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200;
    const Json record = {{"activatedAt", now - 10 * 86400}, {"unlockDate", now + 20 * 86400}, {"commitmentDays", 30},
                         {"customDomains", Json::array()}, {"lastObservedDate", now - 60}};
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> environment;
        const char* unseen;  // why the windows cannot be seen, as the log says it
        bool saysOffscreen;
    } cases[] = {
        {"a display no server answers", {{"DISPLAY", ":77"}}, "the X display \":77\" cannot be reached", true},
        {"the X platform asked for there", {{"DISPLAY", ":77"}, {"QT_QPA_PLATFORM", "xcb"}},
         "the X display \":77\" cannot be reached", true},
        {"a Wayland name alone", {{"WAYLAND_DISPLAY", "wayland-9"}}, "no X display is set", true},
        {"a Wayland session type alone", {{"XDG_SESSION_TYPE", "wayland"}}, "no X display is set", false},
    };
    int n = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path home = world.home() / std::to_string(++n);
        fs::create_directories(home / "Preferences");
        std::ofstream(preferencesFile(home)) << Preferences::encodeFile(
            {{"vx_veskPorn_configuration_v1", bytesOf(dumpJson(record))}, {"vx_veskPorn_localCommitment", true}});
        auto environment = headless(home);
        for (auto& v : c.environment) environment.push_back(v);
        environment.emplace_back("XDG_RUNTIME_DIR", (home / "run").string());
        const fs::path said = home / "stderr.txt";
        Child app({"/bin/sh", "-c", "exec \"$0\" --scheduled-launch 2>\"$1\"", MORVANE_EXECUTABLE, said.string()}, {}, 0,
                  environment);
        const std::string unseen = std::string("the local commitment is not fully enforced: Morvane cannot see this "
                                               "screen's windows, as ") + c.unseen + ": every browser tab counts as shown";
        ASSERT_TRUE(waitFor([&] { return readFile(said).find(unseen) != std::string::npos || app.ended(); }))
            << readFile(said);
        ASSERT_TRUE(app.running()) << app.outcome() << "\n" << readFile(said);
        const std::string log = readFile(said);
        EXPECT_EQ(log.find("Morvane shows no window") != std::string::npos, c.saysOffscreen) << log;
        // The commitment it holds has a keeper that would start it again, in the user's real world: ended first.
        endKeeperOf(app.pid());
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.outcome(), "exit 0") << readFile(said);
    }
}

// --- Held promises: the instance lock, the guardian, another home ---------------------------------------

namespace {

// The process holding the lock on `file` runs Morvane's program (the executable under test).
bool heldByMorvane(const std::filesystem::path& file, pid_t other = 0) {
    auto holder = InstanceLock::holder(file);
    if (!holder || *holder == other) return false;
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/" + std::to_string(*holder) + "/exe", ec) ==
           std::filesystem::path(MORVANE_EXECUTABLE);
}

char stateOf(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(in, text);  // a process gone meanwhile reads as nothing
    auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : '\0';
}

}  // namespace

// A lock on Morvane's instance file held by a program that is not Morvane (flock around sleep, a copy of sleep
// named morvane holding it itself) stops no launch: Morvane starts, and a later launch reaches it.
TEST_F(AppTest, ALockHeldByAnotherProgramDoesNotStopIt) {
    if (!std::filesystem::exists("/usr/bin/flock")) GTEST_SKIP() << "flock is not installed";
    const auto lock = world.home() / "Preferences" / "instance.lock";
    std::filesystem::create_directories(lock.parent_path());
    std::filesystem::create_directories(world.home() / "decoy");
    std::filesystem::copy_file("/bin/sleep", world.home() / "decoy" / "morvane");
    const std::vector<std::vector<std::string>> holders = {
        {"/usr/bin/flock", lock.string(), "/bin/sleep", "120"},
        {"/bin/bash", "-c", "exec 9>>\"$0\"; flock 9; exec \"$1\" 120", lock.string(), (world.home() / "decoy" / "morvane").string()},
    };
    for (const auto& argv : holders) {
        SCOPED_TRACE(argv[0]);
        Child holder(argv);
        // (Held, whoever took it: the process that took the second one has ended, and where the test runs in a
        // process namespace of its own the kernel names no holder for it.)
        ASSERT_TRUE(waitFor([&] { return InstanceLock::isHeld(lock); })) << "waited for the holder's lock";
        Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, headless());
        ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock) || app.ended(); })) << "waited for Morvane to take the lock";
        ASSERT_TRUE(app.running()) << app.outcome();
        auto second = runApp({"--scheduled-launch"});
        EXPECT_TRUE(second.succeeded()) << second.errorOutput;
        EXPECT_TRUE(holder.running());
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.outcome(), "exit 0");
    }
}

// A copy of Morvane's program (the same build) holding the lock is Morvane: a later launch hands over to it.
TEST_F(AppTest, ACopyOfMorvaneHoldingTheLockIsObeyed) {
    const auto copy = world.home() / "bin" / "morvane";
    std::filesystem::create_directories(copy.parent_path());
    std::filesystem::copy_file(MORVANE_EXECUTABLE, copy);
    Child first({copy.string(), "--scheduled-launch"}, {}, 0, headless());
    const auto socket = instanceSocket(world.home());
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(socket) || first.ended(); })) << "waited for the copy to listen";
    auto second = runApp({"--scheduled-launch"});
    EXPECT_TRUE(second.succeeded()) << second.errorOutput;
    EXPECT_EQ(InstanceLock::holder(world.home() / "Preferences" / "instance.lock"), first.pid());
    ::kill(first.pid(), SIGTERM);
    EXPECT_EQ(first.outcome(), "exit 0");
}

// Beside a real systemd user manager (tests/app/with_user_manager.sh, in a private mount namespace whose
// passwd home is a temporary folder): Morvane in the user's own folders, as the user runs it.
class AppGuardianTest : public WorldTest {
protected:
    void SetUp() override {
        if (!std::getenv("MORVANE_TEST_USER_MANAGER")) GTEST_SKIP() << "runs beside a user manager of its own (with_user_manager.sh)";
        home = std::getenv("HOME");
        clear();
    }
    // Each test starts and ends with no guardian and no Morvane, and nothing of the last one's in the home.
    void TearDown() override {
        if (!home.empty()) clear();
    }
    // A check of the guardian's that was under way when its timer stopped still starts Morvane, and a running
    // Morvane starts its guardian again: both are stopped until neither comes back, the Morvanes the checks
    // started in scopes of their own ended with their scopes.
    void clear() {
        // A check under way, a keeper that starts Morvane again, or a running Morvane that starts its guardian
        // again may each bring one back: the guardian's units are stopped, the Morvanes its checks started ended
        // with their scopes, each Morvane that holds the lock ended with its keeper first, until all has stayed
        // quiet for a while.
        auto quietSince = std::chrono::steady_clock::now();
        const bool cleared = waitFor([&] {
            // Stopped on its own too: where its folder is gone, disabling it fails and `--now` stops nothing.
            systemctl({"disable", "--now", "com.morvane.guardian.timer"});
            systemctl({"stop", "com.morvane.guardian.timer", "com.morvane.guardian.service"});
            systemctl({"kill", "--signal=SIGKILL", "run-*.scope"});
            if (auto holder = InstanceLock::holder(lock()); holder && *holder > 0) {
                for (const pid_t child : childrenOf(*holder)) ::kill(child, SIGKILL);
                ::kill(*holder, SIGKILL);
            }
            const auto stopped = [](const char* unit) {
                const std::string state = systemctl({"is-active", unit});
                return state != "active" && state != "activating";
            };
            const bool quiet = stopped("com.morvane.guardian.timer") && stopped("com.morvane.guardian.service") &&
                               systemctl({"list-units", "--plain", "--no-legend", "run-*.scope"}).empty() &&
                               !InstanceLock::holder(lock());
            if (!quiet) quietSince = std::chrono::steady_clock::now();
            return quiet && std::chrono::steady_clock::now() - quietSince >= std::chrono::seconds(3);
        });
        EXPECT_TRUE(cleared) << "the last test's Morvane or guardian kept coming back";
        std::filesystem::remove_all(home / ".config" / "systemd" / "user");  // a file in its place too
        // Everything of the last test's in the home (a temporary folder), its other folders too.
        for (const auto& entry : std::filesystem::directory_iterator(home)) std::filesystem::remove_all(entry.path());
    }
    std::filesystem::path preferences() const { return home / ".config" / "morvane" / "com.morvane.app.json"; }
    std::filesystem::path lock() const { return home / ".config" / "morvane" / "instance.lock"; }
    std::vector<std::pair<std::string, std::string>> inRealHome() const {
        return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}, {"MORVANE_HOME", ""}};
    }
    static std::string systemctl(std::vector<std::string> arguments) {
        ProcessRequest r;
        r.program = "/usr/bin/systemctl";
        r.arguments = {"--user"};
        r.arguments.insert(r.arguments.end(), arguments.begin(), arguments.end());
        r.deadline = 30;
        auto result = SystemProcessRunner().run(r);
        return result.output.substr(0, result.output.find('\n'));
    }
    bool guardianActive() { return systemctl({"is-active", "com.morvane.guardian.timer"}) == "active"; }
    // A hardcore session running in the real home's settings.
    void holdHardcoreSession() {
        auto prefs = Preferences::atFile("com.morvane.app", preferences());
        PomodoroSettings s;
        s.isHardcore = true;
        s.isSoftBlocklistEnabled = true;
        prefs->set(PomodoroSettings::key, dumpJsonBytes(s.toJson()));
        const double now = static_cast<double>(std::time(nullptr));
        prefs->set(TimerService::Keys::timeRemaining, 1500);
        prefs->set(TimerService::Keys::sessionType, "focus");
        prefs->set(TimerService::Keys::isRunning, true);
        prefs->set(TimerService::Keys::isSessionActive, true);
        prefs->set(TimerService::Keys::savedAt, now);
        prefs->synchronize();
    }
    // The Morvane that holds the real home's lock, and 0 when none does.
    pid_t holderPid() { return heldByMorvane(lock()) ? InstanceLock::holder(lock()).value_or(0) : 0; }
    // What a process was started with, "NAME=value" each (root reads it of a process that is not dumpable).
    static std::vector<std::string> environmentOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
        std::vector<std::string> out;
        for (std::string entry; std::getline(in, entry, '\0');) out.push_back(entry);
        return out;
    }
    static bool has(const std::vector<std::string>& environment, const std::string& prefix) {
        return std::ranges::any_of(environment, [&](const std::string& e) { return e.starts_with(prefix); });
    }

    std::filesystem::path home;
};

// A hardcore session runs; each way of stopping Morvane or its guardian found without root is tried in turn,
// and Morvane runs again every time, its session's record kept: killed, its guardian's timer stopped, the
// guardian's unit removed, a drop-in that empties the guardian's command, Morvane stopped, and a namesake
// holding the lock while Morvane is killed.
TEST_F(AppGuardianTest, MorvaneComesBackHoweverItIsStopped) {
    holdHardcoreSession();
    Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, inRealHome());
    ASSERT_TRUE(waitFor([&] { return guardianActive() || app.ended(); })) << "waited for the guardian to be installed";
    ASSERT_TRUE(app.running()) << app.outcome();
    const auto record = home / ".local" / "state" / "morvane" / TimerService::HeldSession::fileName;
    EXPECT_TRUE(std::filesystem::exists(record));
    const auto units = home / ".config" / "systemd" / "user";

    auto running = [&]() -> pid_t { return heldByMorvane(lock()) ? InstanceLock::holder(lock()).value_or(0) : 0; };
    // Only ever a Morvane that holds its lock: never a pid of 0, which would reach the whole process group.
    auto signal = [&](int sig) -> pid_t {
        const pid_t pid = running();
        if (pid > 0) ::kill(pid, sig);
        return pid;
    };
    auto killedAndBack = [&](const char* why) {
        const pid_t old = signal(SIGKILL);
        if (old <= 0) return false;
        const auto killed = std::chrono::steady_clock::now();
        if (!waitFor([&] { return heldByMorvane(lock(), old); })) return false;
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
        std::printf("Morvane ran again %.1f s after %s\n", took, why);
        return true;
    };

    ASSERT_TRUE(killedAndBack("kill -9")) << "waited for the guardian to start Morvane again";
    systemctl({"stop", "com.morvane.guardian.timer"});
    EXPECT_TRUE(waitFor([&] { return guardianActive(); })) << "waited for Morvane to start its guardian again";
    ASSERT_TRUE(killedAndBack("the guardian's timer stopped and started again by Morvane"));

    std::filesystem::remove(units / "com.morvane.guardian.timer");
    systemctl({"daemon-reload"});
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(units / "com.morvane.guardian.timer") && guardianActive(); }))
        << "waited for Morvane to write its guardian again";

    std::filesystem::create_directories(units / "com.morvane.guardian.service.d");
    std::ofstream(units / "com.morvane.guardian.service.d" / "override.conf") << "[Service]\nExecStart=\nExecStart=/bin/true\n";
    systemctl({"daemon-reload"});
    EXPECT_TRUE(waitFor([&] {
        return !std::filesystem::exists(units / "com.morvane.guardian.service.d") &&
               systemctl({"show", "-p", "DropInPaths", "--value", "com.morvane.guardian.service"}).empty() && guardianActive();
    })) << "waited for Morvane to remove the drop-in and the manager to read the guardian again";
    ASSERT_TRUE(killedAndBack("a drop-in emptying the guardian's command, removed by Morvane"));

    const pid_t stopped = signal(SIGSTOP);
    ASSERT_GT(stopped, 0);
    // Let go on: the stop was taken (not still waiting to be, as it may for a moment after it is sent), and it no
    // longer holds Morvane.
    const auto wentOn = [&] {
        return !inSignalMask(stopped, "ShdPnd:", SIGSTOP) && !inSignalMask(stopped, "SigPnd:", SIGSTOP) && stateOf(stopped) != 'T';
    };
    EXPECT_TRUE(waitFor(wentOn)) << "waited for Morvane to be let go on";
    // Its keeper, once it watches (it names itself then): a Morvane the guardian has just started again may
    // still be starting, and its keeper with it, for seconds on a busy machine; Morvane has other children
    // meanwhile (the block page server's helper).
    const auto keeperWatches = [&] {
        return std::ranges::any_of(childrenOf(stopped), [](pid_t child) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            return std::getline(comm, name) && name == ProcessKeeper::processName;
        });
    };
    ASSERT_TRUE(waitFor(keeperWatches)) << "waited for Morvane's keeper";
    // Stopped again and again (`watch -n 0.1 kill -STOP`): its keeper lets it go on each time, long before the
    // guardian's next look (every 5 s), so that ten stops in a row never hold it for one look's interval.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(signal(SIGSTOP), stopped);
        EXPECT_TRUE(waitFor(wentOn, std::chrono::milliseconds(2500))) << "stop " << i;
    }
    // Every Morvane process stopped over and over (`pkill -STOP morvane`): Morvane, its keeper and the
    // guardian's own check, caught in its moment. Once that ends, the manager ends the check held still and
    // the next one lets Morvane go on. Only this test's processes are stopped: Morvane, its children and the
    // process of this manager's guardian service.
    const auto stopEveryMorvane = [&] {
        ::kill(stopped, SIGSTOP);
        for (const pid_t child : childrenOf(stopped)) ::kill(child, SIGSTOP);
        const pid_t check = std::atoi(systemctl({"show", "-p", "MainPID", "--value", "com.morvane.guardian.service"}).c_str());
        if (check > 0) ::kill(check, SIGSTOP);
    };
    bool checkHeld = false;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(12);
    while (std::chrono::steady_clock::now() < until) {
        stopEveryMorvane();
        checkHeld = checkHeld || systemctl({"is-active", "com.morvane.guardian.service"}) == "activating";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(checkHeld) << "the guardian's check was never caught";
    EXPECT_TRUE(waitFor(wentOn)) << "waited for the guardian to let Morvane go on";

    std::filesystem::create_directories(home / "decoy");
    std::filesystem::copy_file("/bin/sleep", home / "decoy" / "morvane");
    const pid_t before = signal(SIGKILL);
    ASSERT_GT(before, 0);
    Child decoy({"/bin/bash", "-c", "exec 9>>\"$0\"; flock 9; exec \"$1\" 300", lock().string(), (home / "decoy" / "morvane").string()});
    ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock(), before); })) << "waited for Morvane beside the namesake";
    EXPECT_TRUE(decoy.running());
    EXPECT_TRUE(std::filesystem::exists(record)) << "the session is kept as it runs";
    signal(SIGKILL);
}

// A hardcore session runs, and Morvane is killed with something that is not its lock put at the lock's place
// each time: a folder, a fifo, a link to /dev/zero, a file Morvane cannot open. The guardian does not take any
// for a running Morvane, and the Morvane it starts sets it aside and takes a fresh lock. A launch under other
// folders whose lock is a link to the real one (`XDG_CONFIG_HOME=~/alt morvane` with
// ~/alt/morvane/instance.lock linked to it) holds a lock of its own: the guardian starts the real home's
// Morvane beside it, and that one holds the browsers' socket, which the other leaves alone.
TEST_F(AppGuardianTest, ALockMorvaneCannotOpenOrOneReachedThroughALinkIsNotObeyed) {
    {
        auto prefs = Preferences::atFile("com.morvane.app", preferences());
        PomodoroSettings s;
        s.isHardcore = true;
        s.isSoftBlocklistEnabled = true;
        prefs->set(PomodoroSettings::key, dumpJsonBytes(s.toJson()));
        prefs->set(TimerService::Keys::timeRemaining, 1500);
        prefs->set(TimerService::Keys::sessionType, "focus");
        prefs->set(TimerService::Keys::isRunning, true);
        prefs->set(TimerService::Keys::isSessionActive, true);
        prefs->set(TimerService::Keys::savedAt, static_cast<double>(std::time(nullptr)));
        prefs->synchronize();
    }
    Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, inRealHome());
    ASSERT_TRUE(waitFor([&] { return guardianActive() || app.ended(); })) << "waited for the guardian to be installed";
    ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock()) || app.ended(); })) << "waited for Morvane to take the lock";
    auto isPlainFile = [](const std::filesystem::path& f) {
        struct stat st {};
        return ::lstat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1;
    };
    const auto alt = home / "alt" / "morvane";
    std::filesystem::create_directories(alt);
    std::ofstream(alt / "other-lock") << "";
    const struct Case {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
    } cases[] = {
        {"a folder", [](const std::filesystem::path& f) { std::filesystem::create_directories(f / "inside"); }},
        {"a fifo", [](const std::filesystem::path& f) { ::mkfifo(f.c_str(), 0600); }},
        {"a link to /dev/zero", [](const std::filesystem::path& f) { std::filesystem::create_symlink("/dev/zero", f); }},
        {"a link to another file", [&](const std::filesystem::path& f) { std::filesystem::create_symlink(alt / "other-lock", f); }},
        {"a file with no permissions", [](const std::filesystem::path& f) { std::ofstream(f) << ""; ::chmod(f.c_str(), 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto holder = InstanceLock::holder(lock());
        ASSERT_TRUE(holder && *holder > 0);
        ::kill(*holder, SIGKILL);
        std::filesystem::remove_all(lock());
        c.make(lock());
        ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock(), *holder) && isPlainFile(lock()); }))
            << "waited for the guardian to start Morvane again; the lock's holder: " << InstanceLock::holder(lock()).value_or(0)
            << ", a plain file: " << isPlainFile(lock()) << ", the guardian: " << systemctl({"is-active", "com.morvane.guardian.timer"});
    }

    // The link in another XDG_CONFIG_HOME: a Morvane there holds a lock of its own, never the real one.
    const auto real = InstanceLock::holder(lock());
    ASSERT_TRUE(real && *real > 0);
    std::filesystem::create_symlink(lock(), alt / "instance.lock");
    ::kill(*real, SIGKILL);
    auto environment = inRealHome();
    environment.emplace_back("XDG_CONFIG_HOME", (home / "alt").string());
    // While the session is held, a launch in other folders starts itself again in the real home's (the world
    // the session was started in): the Morvane that holds the real home's lock is of the real home's folders,
    // whichever launch it is.
    Child other({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, environment);
    ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock(), *real); })) << "waited for a Morvane of the real home";
    const pid_t realAgain = InstanceLock::holder(lock()).value_or(0);
    std::ifstream world("/proc/" + std::to_string(realAgain) + "/environ", std::ios::binary);
    std::ostringstream variables;
    variables << world.rdbuf();
    EXPECT_EQ(variables.str().find("XDG_CONFIG_HOME=" + (home / "alt").string()), std::string::npos)
        << "the real home's lock is held by a Morvane of other folders";
    // The browsers' socket is the real home's Morvane's, and stays so at every look of the other.
    const auto login = loginRuntimeFolder();
    const auto socket = (login.empty() ? std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) : login) / "morvane" / "browser-link.sock";
    auto listener = [&]() -> pid_t {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::strncpy(a.sun_path, socket.c_str(), sizeof a.sun_path - 1);
        ucred peer{};
        socklen_t size = sizeof peer;
        pid_t pid = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
            pid = peer.pid;
        ::close(fd);
        return pid;
    };
    ASSERT_TRUE(waitFor([&] { return listener() == realAgain; })) << "waited for the real home's Morvane to hold the socket";
    EXPECT_FALSE(waitFor([&] { return listener() != realAgain; }, std::chrono::milliseconds(6000)))
        << "the other Morvane took the browsers' socket";
    ::kill(other.pid(), SIGKILL);
    ::kill(realAgain, SIGKILL);
}

// A hard block running in the real home is found by a launch under another MORVANE_HOME, which runs it too:
// its record in the real home's state folder, from the passwd entry, stands for the files it cannot see.
TEST_F(AppGuardianTest, AnotherHomeRunsTheRealHomesHardBlock) {
    {
        auto prefs = Preferences::atFile("com.morvane.app", preferences());
        auto allDay = ScheduleEntry({.label = "Deep work", .startMinutes = 0, .endMinutes = 1440,
                                     .recurrence = ScheduleRecurrence::daily,
                                     .protectionMode = ScheduleProtectionMode::soft});
        prefs->set(ScheduleService::Keys::enabled, true);
        prefs->set(ScheduleService::Keys::hardRoutine, true);
        prefs->set(ScheduleService::Keys::entries, dumpJsonBytes(encodeValue(std::vector{allDay})));
        prefs->synchronize();
    }
    const auto record = home / ".local" / "state" / "morvane" / ScheduleService::StartedBlock::fileName;
    {
        Child real({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, inRealHome());
        ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(record) || real.ended(); })) << "waited for the block's record";
        ASSERT_TRUE(real.running()) << real.outcome();
        systemctl({"stop", "com.morvane.guardian.timer"});  // only the other home's launch runs the block below
        ::kill(real.pid(), SIGKILL);
    }
    const auto other = world.home() / "other";
    auto environment = inRealHome();
    environment.back().second = other.string();
    Child elsewhere({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, environment);
    auto blockRuns = [&] {
        auto saved = Preferences::atFile("com.morvane.app", other / "Preferences" / "com.morvane.app.json");
        return saved->boolean(TimerService::Keys::scheduledActive).value_or(false);
    };
    ASSERT_TRUE(waitFor([&] { return blockRuns() || elsewhere.ended(); })) << "waited for the block under the other home";
    EXPECT_TRUE(elsewhere.running()) << elsewhere.outcome();
    EXPECT_TRUE(std::filesystem::exists(other / "State" / ScheduleService::StartedBlock::fileName));
    ::kill(elsewhere.pid(), SIGTERM);
}

// The guardian starts Morvane in the world it was written with, whatever is set in the manager's environment
// afterwards, and a launch by hand in another world (`QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=~/alt
// morvane &` right after a kill) starts itself again in that world: either way the Morvane that runs holds
// the real home's lock and its session, with the user's own folders and display.
TEST_F(AppGuardianTest, MorvaneComesBackInItsOwnWorldWhateverTheManagerOrTheLaunchSays) {
    holdHardcoreSession();
    Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, inRealHome());
    ASSERT_TRUE(waitFor([&] { return guardianActive() || app.ended(); })) << "waited for the guardian to be installed";
    ASSERT_TRUE(app.running()) << app.outcome();
    const auto alt = home / "alt2";
    systemctl({"set-environment", "XDG_CONFIG_HOME=" + alt.string(), "DISPLAY=:77", "QT_QPA_PLATFORM=offscreen",
               "XDG_SESSION_TYPE=wayland", "MORVANE_RESOURCES=/tmp/r", "TZ=Pacific/Kiritimati"});
    struct Undone {
        std::function<void()> undo;
        ~Undone() { undo(); }
    } undone{[&] { systemctl({"unset-environment", "XDG_CONFIG_HOME", "DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                              "MORVANE_RESOURCES", "TZ"}); }};
    const pid_t first = holderPid();
    ASSERT_GT(first, 0);
    ::kill(first, SIGKILL);
    ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock(), first); })) << "waited for the guardian to start Morvane again";
    auto environment = environmentOf(holderPid());
    for (const char* set : {"XDG_CONFIG_HOME=", "DISPLAY=", "QT_QPA_PLATFORM=", "XDG_SESSION_TYPE=", "MORVANE_", "TZ="})
        EXPECT_FALSE(has(environment, set)) << set;
    EXPECT_TRUE(has(environment, "HOME=" + home.string())) << "its own home";
    EXPECT_FALSE(std::filesystem::exists(alt / "morvane")) << "nothing was written into the other folders";

    // By hand, right after a kill, before the guardian's next look.
    const pid_t second = holderPid();
    ::kill(second, SIGKILL);
    Child byHand({MORVANE_EXECUTABLE}, {}, 0,
                 {{"MORVANE_HOME", ""}, {"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", (home / "alt").string()},
                  {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock(), second); })) << "waited for a Morvane in the real home";
    environment = environmentOf(holderPid());
    EXPECT_FALSE(has(environment, "QT_QPA_PLATFORM=")) << "the launch by hand runs in the recorded world";
    EXPECT_FALSE(has(environment, "XDG_CONFIG_HOME="));
    EXPECT_FALSE(std::filesystem::exists(home / "alt" / "morvane" / "instance.lock")) << "no lock of its own elsewhere";
    EXPECT_TRUE(std::filesystem::exists(home / ".local" / "state" / "morvane" / TimerService::HeldSession::fileName));
}

// The guardian's units folder locked (a file in its place, which stops root too; a folder made unreadable
// does the same to an ordinary user): the guardian cannot run, Morvane says so and keeps watch itself, and
// killed, it is started again by its keeper, also by one that was stopped first.
TEST_F(AppGuardianTest, WithItsUnitsLockedMorvaneKeepsWatchItself) {
    holdHardcoreSession();
    Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, inRealHome());
    ASSERT_TRUE(waitFor([&] { return guardianActive() || app.ended(); })) << "waited for the guardian to be installed";
    ASSERT_TRUE(app.running()) << app.outcome();
    const auto units = home / ".config" / "systemd" / "user";
    std::filesystem::remove_all(units);
    std::ofstream(units) << "locked\n";
    systemctl({"daemon-reload"});
    struct Undone {
        std::filesystem::path units;
        ~Undone() { std::filesystem::remove(units); }
    } undone{units};
    // The keeper of the running Morvane is started again with the word that has it relaunch.
    auto relaunchingKeeper = [&]() -> pid_t {
        const pid_t pid = holderPid();
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            std::ostringstream read;
            read << cmdline.rdbuf();  // a process that ends meanwhile reads as nothing (an iterator would throw)
            const std::string text = read.str();
            if (pid > 0 && text.find(std::string("--keep-going") + '\0' + std::to_string(pid) + '\0' + "--relaunch") != std::string::npos)
                return std::atoi(entry.path().filename().c_str());
        }
        return 0;
    };
    auto keeperRelaunches = [&] { return relaunchingKeeper() > 0; };
    ASSERT_TRUE(waitFor(keeperRelaunches)) << "waited for Morvane to find its guardian gone";
    for (int i = 0; i < 2; ++i) {
        const pid_t old = holderPid();
        ASSERT_GT(old, 0);
        if (i == 1) {
            // `kill -STOP` of the keeper, then `kill -9` of Morvane: the keeper is let go on as Morvane ends.
            const pid_t keeper = relaunchingKeeper();
            ASSERT_GT(keeper, 0);
            ::kill(keeper, SIGSTOP);
            ASSERT_TRUE(waitFor([&] { return stateOf(keeper) == 'T'; })) << "waited for the keeper to stop";
        }
        const auto killed = std::chrono::steady_clock::now();
        ::kill(old, SIGKILL);
        ASSERT_TRUE(waitFor([&] { return heldByMorvane(lock(), old); })) << "waited for the keeper to start Morvane again";
        std::printf("Morvane ran again %.1f s after kill -9 with its units locked%s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count(),
                    i == 1 ? " and its keeper stopped" : "");
        ASSERT_TRUE(waitFor(keeperRelaunches)) << "the new Morvane keeps watch itself too";
    }
}

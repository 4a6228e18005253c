#include "model/schedule_entry.h"
#include "platform/bytes.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/process_runner.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include "fakes/child_process.h"
#include "fakes/scoped_env.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <thread>

using namespace morvane;
using namespace morvane::test;

namespace {

// Whether the process catches `signal` yet (its handler is installed).
bool catches(pid_t pid, int signal) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1;
    }
    return false;
}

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

ProcessResult runApp(std::vector<std::string> arguments) {
    ProcessRequest r;
    r.program = MORVANE_EXECUTABLE;
    r.arguments = std::move(arguments);
    r.deadline = double(peerDeadline.count());
    r.environment = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
    return SystemProcessRunner().run(r);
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
        EXPECT_FALSE(std::filesystem::exists(home / "run" / "instance.sock"));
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
                EXPECT_FALSE(fs::exists(tries[i].home / "run" / "instance.sock"));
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
    auto socket = world.home() / "run" / "instance.sock";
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

// Without the instance lock (a file stands where the preferences folder should be) nothing would keep a
// second copy off the same preferences: the launch says why and does not start.
TEST_F(AppTest, DoesNotStartWithoutTheInstanceLock) {
    std::ofstream(world.home() / "Preferences") << "not a folder";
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
    const fs::path user = world.home() / "user", config = user / ".config", runtime = user / "run";
    const fs::path host = fs::canonical(fs::path(MORVANE_EXECUTABLE).parent_path() / "morvane-browser-host");
    const fs::path catalogue = fs::canonical(fs::path(MORVANE_EXECUTABLE).parent_path().parent_path() / "resources" / "adult-domains.txt");
    const fs::path emptied = user / "emptied";
    for (auto& folder : {config / "morvane", config / "chromium", runtime, emptied}) fs::create_directories(folder);
    ::chmod(runtime.c_str(), 0700);
    std::ofstream(emptied / "adult-domains.txt") << "";
    // A commitment started ten days ago for thirty, with the build's catalogue and host program.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() - 978307200;
    Json record = {{"activatedAt", now - 10 * 86400}, {"unlockDate", now + 20 * 86400}, {"commitmentDays", 30},
                   {"customDomains", Json::array()}, {"lastObservedDate", now - 60}, {"browserHost", host.string()},
                   {"catalogFile", catalogue.string()}};
    std::ofstream(config / "morvane" / "com.morvane.app.json")
        << Preferences::encodeFile({{"vx_veskPorn_configuration_v1", bytesOf(dumpJson(record))}, {"vx_veskPorn_localCommitment", true}});
    ScopedEnv env{{"MORVANE_HOME", nullptr},           {"HOME", user.c_str()},       {"XDG_CONFIG_HOME", config.c_str()},
                  {"XDG_DATA_HOME", nullptr},          {"XDG_RUNTIME_DIR", runtime.c_str()}, {"DBUS_SESSION_BUS_ADDRESS", nullptr},
                  {"MORVANE_OSASCRIPT", nullptr},      {"MORVANE_RESOURCES", nullptr}};
    const fs::path manifest = config / "chromium" / "NativeMessagingHosts" / "com.morvane.browser_host.json";
    const fs::path socket = runtime / "morvane" / "browser-link.sock";
    auto launch = [&](const fs::path& program, std::vector<std::pair<std::string, std::string>> variables) {
        fs::remove(manifest);
        for (auto& v : headless()) variables.push_back(v);
        Child app({program.string(), "--scheduled-launch"}, {}, 0, variables);
        EXPECT_TRUE(waitFor([&] { return (fs::exists(manifest) && fs::exists(socket)) || app.ended(); }))
            << "waited for the application to make the browsers' link";
        EXPECT_TRUE(app.running()) << app.outcome();
        EXPECT_TRUE(fs::exists(socket)) << "the link is made";
        auto written = parseJson(readFile(manifest));
        EXPECT_TRUE(written && written->value("path", "") == host.string()) << readFile(manifest);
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

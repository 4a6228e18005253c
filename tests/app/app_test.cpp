#include "platform/process_runner.h"

#include "fakes/child_process.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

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

// The application without a display, in the world's temporary home (which children inherit).
std::vector<std::pair<std::string, std::string>> headless() {
    return {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}, {"QT_QPA_PLATFORM", ""}};
}

std::filesystem::path preferencesFile(const std::filesystem::path& home) {
    return home / "Preferences" / "com.morvane.app.json";
}

ProcessResult runApp(std::vector<std::string> arguments) {
    ProcessRequest r;
    r.program = MORVANE_EXECUTABLE;
    r.arguments = std::move(arguments);
    r.deadline = 20;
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
// what it keeps goes to the temporary home. (How long starting takes depends on the machine's load, so the
// test waits for the preferences rather than for a fixed time.)
TEST_F(AppTest, RunsUntilTerminated) {
    Child app({MORVANE_EXECUTABLE, "--scheduled-launch"}, {}, 0, headless());
    auto preferences = world.home() / "Preferences" / "com.morvane.app.json";
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(preferences) || app.ended(); },
                        std::chrono::seconds(30)));
    ASSERT_TRUE(app.running()) << app.outcome();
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
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(preferencesFile(world.home())) || first.ended(); },
                        std::chrono::seconds(30)));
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

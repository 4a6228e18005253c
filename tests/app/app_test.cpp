#include "platform/process_runner.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace morvane;

// Every run of the application keeps its files in the world's temporary MORVANE_HOME, which the children
// inherit, never in the developer's own folders.
class AppTest : public test::WorldTest {
protected:
    void SetUp() override { ASSERT_FALSE(world.home().empty()) << "no temporary home"; }
};

TEST_F(AppTest, PrintsItsVersion) {
    ProcessRequest r;
    r.program = MORVANE_EXECUTABLE;
    r.arguments = {"--version"};
    auto result = SystemProcessRunner().run(r);
    EXPECT_TRUE(result.succeeded());
    EXPECT_EQ(result.output.rfind("Morvane 1.0.0", 0), 0u) << result.output;
}

// Started for a scheduled mission without a display, it keeps running until SIGTERM and then exits cleanly.
TEST_F(AppTest, RunsUntilTerminated) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("WAYLAND_DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        char arg0[] = MORVANE_EXECUTABLE;
        char arg1[] = "--scheduled-launch";
        char* argv[] = {arg0, arg1, nullptr};
        ::execv(arg0, argv);
        ::_exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, WNOHANG), 0) << "exited early";
    ::kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    pid_t w = 0;
    while ((w = ::waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (w == 0) ::kill(pid, SIGKILL);
    ASSERT_EQ(w, pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // What it kept went to the temporary home.
    EXPECT_TRUE(std::filesystem::exists(world.home() / "Preferences" / "com.morvane.app.json"));
}

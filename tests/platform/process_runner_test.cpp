/*
 * Runs real programs through SystemProcessRunner and checks what comes back: output, exit status,
 * and whether the run launched or timed out. Most tests go through sh(), which wraps a script in a
 * request; the others fill in a ProcessRequest themselves. Two tests leave a sleeping grandchild
 * whose pid the script writes to a file, to see whether the run ended it. The last test puts a
 * fake behind ProcessRunner::shared().
 */
#include "platform/process_runner.h"

#include "fakes/child_process.h"
#include "fakes/fake_process_runner.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace morvane;

namespace {
ProcessResult sh(const std::string& script, double deadline = 10, std::optional<std::string> input = {}) {
    ProcessRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", script};
    r.deadline = deadline;
    r.input = std::move(input);
    return SystemProcessRunner().run(r);
}

// The pid a script wrote with `echo $! > file`, or 0.
pid_t pidIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    // Stays 0 when the file is missing or holds no number. Callers assert that the pid is above 0
    // before kill(), because kill(0, ...) would signal the test's own process group.
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}
}  // namespace

TEST(ProcessRunnerTest, CapturesOutputsAndExitStatus) {
    auto r = sh("echo out; echo err >&2; exit 3");
    EXPECT_TRUE(r.launched);
    EXPECT_EQ(r.exitStatus, 3);
    EXPECT_EQ(r.output, "out\n");
    EXPECT_EQ(r.errorOutput, "err\n");
    EXPECT_FALSE(r.succeeded());
    EXPECT_TRUE(sh("true").succeeded());
}

TEST(ProcessRunnerTest, FeedsInputAndPassesArgumentsVerbatim) {
    EXPECT_EQ(sh("cat", 10, std::string("line one\nline two")).output, "line one\nline two");
    ProcessRequest r;
    r.program = "/bin/echo";
    // No shell stands between the runner and echo, so "$HOME" and ";ls" must come out as typed.
    r.arguments = {"a b", "$HOME", "'q'", ";ls"};
    EXPECT_EQ(SystemProcessRunner().run(r).output, "a b $HOME 'q' ;ls\n");
    ProcessRequest e;
    e.program = "/bin/sh";
    e.arguments = {"-c", "printf %s \"$MORVANE_X\""};
    e.environment = {{"MORVANE_X", "v"}};
    EXPECT_EQ(SystemProcessRunner().run(e).output, "v");
}

TEST(ProcessRunnerTest, MissingProgramIsAFailedRun) {
    ProcessRequest r;
    r.program = "/usr/bin/osascript-that-does-not-exist";
    auto result = SystemProcessRunner().run(r);
    EXPECT_FALSE(result.launched);
    EXPECT_FALSE(result.succeeded());
    r.program = "/etc/hostname";  // exists, not executable
    EXPECT_FALSE(SystemProcessRunner().run(r).launched);
}

TEST(ProcessRunnerTest, DeadlineKillsTheWholeGroup) {
    test::TestWorld world;
    auto pidFile = world.home() / "grandchild.pid";
    auto start = std::chrono::steady_clock::now();
    // Both sleeps last 30 s, so only the 0.3 s deadline can bring the run back within the 5 s
    // allowed below.
    auto r = sh("sleep 30 & echo $! > '" + pidFile.string() + "'; sleep 30", 0.3);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.succeeded());
    EXPECT_LT(took, 5.0);
    pid_t grandchild = pidIn(pidFile);
    ASSERT_GT(grandchild, 0);
    EXPECT_TRUE(test::waitFor([&] { return test::processEnded(grandchild); }));
    if (!test::processEnded(grandchild)) ::kill(grandchild, SIGKILL);
}

TEST(ProcessRunnerTest, ABackgroundGrandchildDoesNotHoldTheRunOpen) {
    test::TestWorld world;
    auto pidFile = world.home() / "grandchild.pid";
    auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the shell's output and keeps it open for 30 s. A run that
    // waited for that output to close would miss the 5 s bound, so it has to end with the shell
    // itself.
    auto r = sh("sleep 30 & echo $! > '" + pidFile.string() + "'; echo done", 20);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(r.succeeded());
    EXPECT_EQ(r.output, "done\n");
    EXPECT_LT(took, 5.0);
    // The grandchild outlives the run; it is ours to end.
    pid_t grandchild = pidIn(pidFile);
    ASSERT_GT(grandchild, 0);
    // Ended by hand before the wait, since the run is expected to leave it alive.
    if (!test::processEnded(grandchild)) ::kill(grandchild, SIGKILL);
    EXPECT_TRUE(test::waitFor([&] { return test::processEnded(grandchild); }));
}

TEST(ProcessRunnerTest, OutputIsCappedAndInputIgnoredByTheChildIsHarmless) {
    ProcessRequest r;
    r.program = "/bin/sh";
    r.arguments = {"-c", "head -c 100000 /dev/zero"};
    r.outputLimit = 1000;
    EXPECT_EQ(SystemProcessRunner().run(r).output.size(), 1000u);
    // 1 MiB is more than a Linux pipe holds by default, so a shell that exits without reading
    // leaves input unwritten. The run must still count as launched.
    EXPECT_TRUE(sh("exit 0", 10, std::string(1 << 20, 'x')).launched);
}

TEST(FakeProcessRunnerTest, AnswersFromItsScriptAndRecords) {
    test::TestWorld world;
    auto& fake = test::FakeProcessRunner::install();
    // Echoes the first argument back as output, so "-e" below shows that the shared runner handed
    // the request to this handler.
    fake.setHandler([](const ProcessRequest& r) { return test::FakeProcessRunner::exited(0, r.arguments.at(0)); });
    ProcessRequest req;
    req.program = "/usr/bin/osascript";
    req.arguments = {"-e"};
    EXPECT_EQ(ProcessRunner::shared().run(req).output, "-e");
    EXPECT_EQ(fake.requests().size(), 1u);
}

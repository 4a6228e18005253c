// The small check the guardian's and the schedule's units run every few seconds: it answers from the instance
// lock alone only where that is the whole answer (Morvane holds it and runs), and hands every other case to
// the application's own check.

#include "platform/instance_lock.h"
#include "platform/paths.h"
#include "platform/quick_check.h"

#include "fakes/child_process.h"
#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

using namespace morvane;
using test::Child;
using test::waitFor;
namespace fs = std::filesystem;

namespace {

// A process of this test's program holding `lock`: Morvane by what it runs.
class Holder {
public:
    explicit Holder(const fs::path& lock) {
        fs::create_directories(lock.parent_path());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
            for (;;) ::pause();
        }
        waitFor([&] { return InstanceLock::holder(lock) == pid_; });
    }
    ~Holder() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

bool stopped(pid_t pid) { return waitFor([&] { return MorvaneProcess::isHeldStill(pid); }); }

class QuickCheckTest : public test::WorldTest {
protected:
    fs::path lock() const { return Paths::instanceLock(); }
    fs::path note() const { return QuickCheck::guardianNote(); }
};

}  // namespace

TEST_F(QuickCheckTest, TheLockAnswersOnlyWhileMorvaneHoldsItAndRuns) {
    EXPECT_FALSE(QuickCheck::guardianIsAnswered(lock(), note())) << "nothing holds it";
    EXPECT_FALSE(QuickCheck::watchdogIsAnswered(lock()));
    {
        Holder morvane(lock());
        EXPECT_TRUE(QuickCheck::guardianIsAnswered(lock(), note()));
        EXPECT_TRUE(QuickCheck::watchdogIsAnswered(lock()));

        // Something the guardian said is still to be forgotten: its own check runs.
        test::writeFile(note(), R"({"said":"x"})");
        EXPECT_FALSE(QuickCheck::guardianIsAnswered(lock(), note()));
        EXPECT_TRUE(QuickCheck::watchdogIsAnswered(lock()));
        fs::remove(note());

        // Stopped: the full checks let it go on.
        ::kill(morvane.pid(), SIGSTOP);
        ASSERT_TRUE(stopped(morvane.pid()));
        EXPECT_FALSE(QuickCheck::guardianIsAnswered(lock(), note()));
        EXPECT_FALSE(QuickCheck::watchdogIsAnswered(lock()));
        ::kill(morvane.pid(), SIGCONT);

        // The holder runs another program than the one named as the application's: not Morvane.
        MorvaneProcess::countAsApplication("/bin/true");
        EXPECT_FALSE(QuickCheck::watchdogIsAnswered(lock()));
        MorvaneProcess::countAsApplication({});
        EXPECT_TRUE(QuickCheck::watchdogIsAnswered(lock()));
    }
}

// Used in the units only where it is kept as the application is.
TEST_F(QuickCheckTest, TheSmallProgramIsUsedOnlyWhereItIsKeptAsTheApplicationIs) {
    const fs::path folder = world.home() / "bin", app = folder / "morvane", check = folder / QuickCheck::programName;
    test::writeFile(app, "#!/bin/sh\n");
    fs::permissions(app, fs::perms(0755));
    EXPECT_EQ(QuickCheck::besideApplication(app), std::nullopt) << "none there";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool used;
    };
    const Case cases[] = {
        {"kept alike", [&] { test::writeFile(check, "x"), fs::permissions(check, fs::perms(0755)); }, true},
        {"writable by others", [&] { fs::permissions(check, fs::perms(0777)); }, false},
        {"not a program", [&] { fs::permissions(check, fs::perms(0644)); }, false},
        {"a folder", [&] { fs::remove(check), fs::create_directory(check); }, false},
        {"a link", [&] { fs::remove(check), fs::create_symlink(app, check); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.make();
        EXPECT_EQ(QuickCheck::besideApplication(app), c.used ? std::optional(check) : std::nullopt);
    }
}

// The program itself, beside a stand-in for the application that records nothing but its own failure to
// start: flock, which holds the lock when run as the lock's holder and refuses the check's arguments (64)
// when the small program hands on to it.
TEST_F(QuickCheckTest, TheProgramAnswersAtOnceOrBecomesTheApplicationsCheck) {
    if (!fs::exists("/usr/bin/flock")) GTEST_SKIP() << "flock is not installed";
    const fs::path folder = world.home() / "bin", check = folder / QuickCheck::programName, app = folder / "morvane";
    fs::create_directories(folder);
    fs::copy_file(MORVANE_CHECK_PROGRAM, check);
    fs::copy_file("/usr/bin/flock", app);
    fs::create_directories(lock().parent_path());
    auto outcome = [&](const char* argument) { return Child({check.string(), argument}).outcome(); };
    const std::string handedOn = "exit 64";

    EXPECT_EQ(outcome("--guardian"), handedOn) << "no Morvane";
    EXPECT_EQ(outcome("--schedule-watchdog"), handedOn);
    EXPECT_EQ(outcome("--other"), "exit 2");

    Child morvane({app.string(), lock().string(), "sleep", "600"});
    ASSERT_TRUE(waitFor([&] { return InstanceLock::holder(lock()) == morvane.pid(); }));
    EXPECT_EQ(outcome("--guardian"), "exit 0");
    EXPECT_EQ(outcome("--schedule-watchdog"), "exit 1") << "Morvane runs: nothing to open";

    test::writeFile(note(), "{}");
    EXPECT_EQ(outcome("--guardian"), handedOn) << "a note to forget";
    fs::remove(note());

    ::kill(morvane.pid(), SIGSTOP);
    ASSERT_TRUE(stopped(morvane.pid()));
    EXPECT_EQ(outcome("--guardian"), handedOn) << "stopped";
    EXPECT_EQ(outcome("--schedule-watchdog"), handedOn);
    ::kill(morvane.pid(), SIGCONT);
}

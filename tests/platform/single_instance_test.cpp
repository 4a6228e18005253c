#include "platform/single_instance.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <future>

using namespace morvane;
namespace fs = std::filesystem;
using Outcome = SingleInstance::Outcome;

class SingleInstanceTest : public test::WorldTest {
protected:
    fs::path folder() const { return world.home() / "run"; }
    fs::path lock() const { return world.home() / "Preferences" / "instance.lock"; }
};

// The first claim is the instance; a later one hands its request over, which reaches the first one's
// handler on the main loop.
TEST_F(SingleInstanceTest, ALaterLaunchHandsItsRequestToTheFirst) {
    Outcome outcome{};
    auto first = SingleInstance::claim(lock(), folder(), "show", outcome);
    ASSERT_EQ(outcome, Outcome::primary);
    ASSERT_TRUE(first);
    std::vector<std::string> heard;
    first->listen([&](std::string r) { heard.push_back(std::move(r)); });

    for (const char* request : {"show", "background"}) {
        auto later = std::async(std::launch::async, [&] {
            Outcome o{};
            auto second = SingleInstance::claim(lock(), folder(), request, o);
            EXPECT_FALSE(second);
            return o;
        });
        EXPECT_EQ(later.get(), Outcome::delivered);
    }
    EXPECT_TRUE(world.loop().runUntil([&] { return heard.size() == 2; }, 5));
    EXPECT_EQ(heard, (std::vector<std::string>{"show", "background"}));

    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A socket left by a run that crashed (its lock died with it) is replaced; the instance's own socket goes
// when it ends, and the next launch is the instance again. The schedule watchdog sees the lock held.
TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0700);
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = (folder() / "instance.sock").string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: connecting to it is refused

    Outcome outcome{};
    auto first = SingleInstance::claim(lock(), folder(), "show", outcome);
    ASSERT_EQ(outcome, Outcome::primary);
    first->listen([](std::string) {});
    auto second = SingleInstance::claim(lock(), folder(), "show", outcome);
    EXPECT_EQ(outcome, Outcome::delivered);
    EXPECT_TRUE(InstanceLock::isHeld(lock()));
    first.reset();
    EXPECT_FALSE(fs::exists(folder() / "instance.sock"));
    EXPECT_FALSE(InstanceLock::isHeld(lock()));
    auto third = SingleInstance::claim(lock(), folder(), "show", outcome);
    EXPECT_EQ(outcome, Outcome::primary);
}

// An instance that holds the lock but never answers does not keep a later launch waiting past its limit.
TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsReported) {
    Outcome outcome{};
    auto first = SingleInstance::claim(lock(), folder(), "show", outcome);
    ASSERT_EQ(outcome, Outcome::primary);  // not listening
    auto second = SingleInstance::claim(lock(), folder(), "show", outcome, 0.3);
    EXPECT_EQ(outcome, Outcome::noAnswer);
}

TEST_F(SingleInstanceTest, RefusesAFolderOthersMayWriteToThatIsNotOurs) {
    Outcome outcome{};
    EXPECT_FALSE(SingleInstance::claim(lock(), "/proc/morvane-cannot-be-here", "show", outcome));
    EXPECT_EQ(outcome, Outcome::failed);
    EXPECT_FALSE(SingleInstance::claim(lock(), folder(), "two\nlines", outcome));
    EXPECT_EQ(outcome, Outcome::failed);
    if (::getuid() == 0) GTEST_SKIP() << "root owns every folder it could be given";
    EXPECT_FALSE(SingleInstance::claim(lock(), "/tmp", "show", outcome));
}

#include "platform/single_instance.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <future>
#include <system_error>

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
    auto first = SingleInstance::claim(lock(), folder(), "show");
    ASSERT_EQ(first.outcome, Outcome::primary);
    ASSERT_TRUE(first.instance);
    EXPECT_EQ(first.problem, "");
    std::vector<std::string> heard;
    first.instance->listen([&](std::string r) { heard.push_back(std::move(r)); });

    for (const char* request : {"show", "background"}) {
        auto later = std::async(std::launch::async, [&] {
            auto second = SingleInstance::claim(lock(), folder(), request);
            EXPECT_FALSE(second.instance);
            return second.outcome;
        });
        EXPECT_EQ(later.get(), Outcome::delivered);
    }
    EXPECT_TRUE(world.loop().runUntil([&] { return heard.size() == 2; }, 5));
    EXPECT_EQ(heard, (std::vector<std::string>{"show", "background"}));

    struct stat st {};
    ASSERT_EQ(::stat(folder().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// A request that reached the main loop after listening stopped (the application is ending) is dropped.
TEST_F(SingleInstanceTest, NoRequestIsHandledOnceListeningStopped) {
    auto first = SingleInstance::claim(lock(), folder(), "show");
    ASSERT_EQ(first.outcome, Outcome::primary);
    int heard = 0;
    first.instance->listen([&](std::string) { ++heard; });
    EXPECT_EQ(SingleInstance::claim(lock(), folder(), "show").outcome, Outcome::delivered);
    first.instance->stopListening();
    world.advance(0);
    EXPECT_EQ(heard, 0);
    EXPECT_TRUE(InstanceLock::isHeld(lock()));
}

// A socket left by a run that crashed (its lock died with it) is replaced; the instance's own socket goes
// when it ends, and the next launch is the instance again. The schedule watchdog sees the lock held.
TEST_F(SingleInstanceTest, AStaleSocketIsReplaced) {
    fs::create_directories(folder());
    ::chmod(folder().c_str(), 0700);
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = SingleInstance::socketFor(lock(), folder()).string();
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);  // bound, never listening: connecting to it is refused

    auto first = SingleInstance::claim(lock(), folder(), "show");
    ASSERT_EQ(first.outcome, Outcome::primary);
    first.instance->listen([](std::string) {});
    EXPECT_EQ(SingleInstance::claim(lock(), folder(), "show").outcome, Outcome::delivered);
    EXPECT_TRUE(InstanceLock::isHeld(lock()));
    first.instance.reset();
    EXPECT_FALSE(fs::exists(SingleInstance::socketFor(lock(), folder())));
    EXPECT_FALSE(InstanceLock::isHeld(lock()));
    EXPECT_EQ(SingleInstance::claim(lock(), folder(), "show").outcome, Outcome::primary);
}

// Morvanes of other folders share the runtime folder: each listens on a socket of its own, so one started and
// ended beside the other leaves the first reachable by its own later launches.
TEST_F(SingleInstanceTest, AnInstanceOfOtherFoldersLeavesTheSocketOfTheFirst) {
    const fs::path other = world.home() / "alt" / "morvane" / "instance.lock";
    fs::create_directories(other.parent_path());
    std::vector<std::string> heard;
    auto first = SingleInstance::claim(lock(), folder(), "show");
    ASSERT_EQ(first.outcome, Outcome::primary);
    first.instance->listen([&](std::string request) { heard.push_back("first " + request); });
    {
        auto second = SingleInstance::claim(other, folder(), "show");
        ASSERT_EQ(second.outcome, Outcome::primary);
        EXPECT_NE(second.instance->socketPath(), first.instance->socketPath());
        second.instance->listen([&](std::string request) { heard.push_back("second " + request); });
        EXPECT_EQ(SingleInstance::claim(other, folder(), "open").outcome, Outcome::delivered);
        EXPECT_TRUE(world.loop().runUntil([&] { return heard.size() == 1; }, 5));
    }
    EXPECT_EQ(SingleInstance::claim(lock(), folder(), "show").outcome, Outcome::delivered);
    EXPECT_TRUE(world.loop().runUntil([&] { return heard.size() == 2; }, 5));
    EXPECT_EQ(heard, (std::vector<std::string>{"second open", "first show"}));
}

// An instance that holds the lock but never answers does not keep a later launch waiting past its limit.
TEST_F(SingleInstanceTest, AnInstanceThatDoesNotAnswerIsReported) {
    auto first = SingleInstance::claim(lock(), folder(), "show");
    ASSERT_EQ(first.outcome, Outcome::primary);  // not listening
    EXPECT_EQ(SingleInstance::claim(lock(), folder(), "show", 0.3).outcome, Outcome::noAnswer);
}

// The lock alone keeps a second copy out. Without a socket folder of the user's own, the first claim is
// the instance all the same (a later launch cannot bring it forward) and a later one is refused; without
// the lock, the claim fails and says why.
TEST_F(SingleInstanceTest, WithoutASocketTheLockStillKeepsASecondCopyOut) {
    for (fs::path unusable : {fs::path("/proc/morvane-cannot-be-here"), world.home() / "a-file"}) {
        SCOPED_TRACE(unusable);
        std::ofstream(world.home() / "a-file") << "not a folder";
        auto first = SingleInstance::claim(lock(), unusable, "show");
        ASSERT_EQ(first.outcome, Outcome::primary);
        EXPECT_NE(first.problem.find(unusable.string()), std::string::npos) << first.problem;
        first.instance->listen([](std::string) {});  // nothing to listen on
        auto second = SingleInstance::claim(lock(), unusable, "show");
        EXPECT_EQ(second.outcome, Outcome::noAnswer);
        EXPECT_FALSE(second.instance);
        EXPECT_TRUE(InstanceLock::isHeld(lock()));
    }
    if (::getuid() != 0) {  // root owns every folder it could be given
        auto first = SingleInstance::claim(lock(), "/tmp", "show");
        EXPECT_EQ(first.outcome, Outcome::primary);
        EXPECT_NE(first.problem, "");
    }

    // A lock whose folder is a file is kept in the runtime folder in its stead; with neither, nothing is.
    const fs::path unusable = world.home() / "a-file" / "instance.lock";
    {
        auto standIn = SingleInstance::claim(unusable, folder(), "show");
        EXPECT_EQ(standIn.outcome, Outcome::primary);
        EXPECT_EQ(SingleInstance::claim(unusable, folder(), "show", 0.3).outcome, Outcome::noAnswer);
    }
    fs::remove_all(folder());
    std::ofstream(folder()) << "not a folder";
    auto unlockable = SingleInstance::claim(unusable, folder(), "show");
    EXPECT_EQ(unlockable.outcome, Outcome::failed);
    EXPECT_FALSE(unlockable.instance);
    EXPECT_EQ(unlockable.problem, "cannot lock " + unusable.string() + " (" + std::generic_category().message(ENOTDIR) + ")");
    EXPECT_EQ(SingleInstance::claim(lock(), folder(), "two\nlines").outcome, Outcome::failed);
}

#include "platform/owner_authentication.h"

#include "fakes/test_world.h"
#include "platform/pam/pam_password_check.h"
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

using namespace morvane;

namespace {

// Answers with what the test set, at once.
class TypedPassword : public PasswordPrompt {
public:
    void ask(const std::string& reason, std::function<void(std::optional<std::string>)> answer) override {
        reasons.push_back(reason);
        answer(typed);
    }
    std::optional<std::string> typed;
    std::vector<std::string> reasons;
};

}  // namespace

class OwnerAuthenticationTest : public test::WorldTest {
protected:
    // Runs the check and waits for its answer on the main loop.
    std::optional<bool> authenticate(OwnerAuthentication& owner) {
        std::optional<bool> result;
        owner.authenticate("Authenticate to stop your focus session.", [&](bool ok) { result = ok; });
        EXPECT_FALSE(result) << "answered before authenticate() returned";
        world.loop().runUntil([&] { return result.has_value(); }, 5);
        return result;
    }
};

// The typed password is checked for the user running the application, off the main thread; a cancelled
// prompt, an empty or a wrong password refuse.
TEST_F(OwnerAuthenticationTest, ChecksTheTypedPasswordOfTheCurrentUser) {
    auto prompt = std::make_shared<TypedPassword>();
    std::atomic<bool> checkedOnMainThread{false};
    std::string checkedUser;
    auto main = std::this_thread::get_id();
    PasswordOwnerAuthentication owner(prompt, [&](const std::string& user, const std::string& password) {
        checkedOnMainThread = std::this_thread::get_id() == main;
        checkedUser = user;
        return password == "s3cret";
    }, "ada");
    ASSERT_TRUE(owner.canAuthenticate());

    struct Case {
        std::optional<std::string> typed;
        bool confirmed;
    };
    for (auto& c : std::vector<Case>{{"s3cret", true}, {"wrong", false}, {"", false}, {std::nullopt, false}}) {
        SCOPED_TRACE(c.typed.value_or("(cancelled)"));
        prompt->typed = c.typed;
        EXPECT_EQ(authenticate(owner), c.confirmed);
    }
    EXPECT_EQ(checkedUser, "ada");
    EXPECT_FALSE(checkedOnMainThread);
    EXPECT_EQ(prompt->reasons.front(), "Authenticate to stop your focus session.");
}

TEST_F(OwnerAuthenticationTest, WithoutAPromptItCannotAsk) {
    PasswordOwnerAuthentication owner(nullptr, [](const std::string&, const std::string&) { return true; });
    EXPECT_FALSE(owner.canAuthenticate());
    EXPECT_EQ(authenticate(owner), false);
    UnavailableOwnerAuthentication none;
    EXPECT_EQ(authenticate(none), false);
    EXPECT_FALSE(PasswordOwnerAuthentication::currentUserName().empty());
}

// A real check through PAM against a user made for the test, where the machine lets us make one.
TEST(PamPasswordCheckTest, AcceptsTheUsersPasswordAndNothingElse) {
    if (::getuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0 || ::access("/usr/sbin/chpasswd", X_OK) != 0)
        GTEST_SKIP() << "making a user needs root and the shadow tools";
    SystemProcessRunner runner;
    std::string user = "mvpam" + std::to_string(::getpid() % 100000);
    auto run = [&](std::string program, std::vector<std::string> args, std::optional<std::string> input = {}) {
        ProcessRequest r;
        r.program = std::move(program);
        r.arguments = std::move(args);
        r.input = std::move(input);
        r.deadline = 20;
        return runner.run(r);
    };
    ASSERT_TRUE(run("/usr/sbin/useradd", {"--no-create-home", "--shell", "/usr/sbin/nologin", user}).succeeded());
    bool madePassword = run("/usr/sbin/chpasswd", {}, user + ":Tr1cky pass$(x)\n").succeeded();
    auto service = pam::serviceName();
    bool right = madePassword && pam::checkPassword(service, user, "Tr1cky pass$(x)", false);
    bool wrong = pam::checkPassword(service, user, "Tr1cky pass", false);
    bool empty = pam::checkPassword(service, user, "", false);
    bool otherUser = pam::checkPassword(service, user + "x", "Tr1cky pass$(x)", false);
    run("/usr/sbin/userdel", {user});
    ASSERT_TRUE(madePassword);
    EXPECT_TRUE(right) << "service " << service;
    EXPECT_FALSE(wrong);
    EXPECT_FALSE(empty);
    EXPECT_FALSE(otherUser);
}

TEST(PamPasswordCheckTest, UsesItsOwnServiceWhenInstalled) {
    test::TestWorld world;
    auto folder = world.home() / "pam.d";
    std::filesystem::create_directories(folder);
    EXPECT_EQ(pam::serviceName(folder), "login");
    std::ofstream(folder / "morvane") << "@include common-auth\n";
    EXPECT_EQ(pam::serviceName(folder), "morvane");
}

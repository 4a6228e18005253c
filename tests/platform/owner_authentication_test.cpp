/*
 * Checks how the owner of the session is confirmed by password, first with a scripted prompt and a
 * fake check, then with PAM itself. In the scripted tests the prompt submits its passwords one by
 * one, the check judges them on another thread, and the test runs the main loop until the answer
 * arrives. The PAM test makes a temporary user and starts this same executable again to run the
 * checks against it. The last test covers the choice of the PAM service name.
 */
#include "platform/owner_authentication.h"

#include "fakes/test_world.h"
#include "platform/pam/pam_password_check.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <thread>

using namespace morvane;

namespace {

// Types the passwords the test set, one after another as long as the check says they are wrong, then
// gives up (cancels) when none is left.
class TypedPasswords : public PasswordPrompt {
public:
    // Called once per authentication, however many passwords follow: the retries go through the
    // stored submit_, so reasons grows by one each time.
    void ask(const std::string& reason, Submit submit, std::function<void()> cancelled) override {
        reasons.push_back(reason);
        submit_ = std::move(submit);
        cancelled_ = std::move(cancelled);
        next();
    }
    std::vector<std::string> typed;
    std::vector<std::string> reasons;
    std::vector<bool> verdicts;
    std::vector<std::string> notes;  // what the checks said, with the password each came after

private:
    void next() {
        if (typed.empty()) {
            cancelled_();
            return;
        }
        std::string password = typed.front();
        // Removed before it is submitted, because a wrong verdict calls next() again and would
        // otherwise find the same password in front.
        typed.erase(typed.begin());
        submit_(password, [this](bool right) {
            verdicts.push_back(right);
            if (!right) next();
        }, [this, password](std::string message) { notes.push_back(password + ": " + message); });
    }
    Submit submit_;
    std::function<void()> cancelled_;
};

}  // namespace

class OwnerAuthenticationTest : public test::WorldTest {
protected:
    // Runs the check and waits for its answer on the main loop.
    std::optional<bool> authenticate(OwnerAuthentication& owner) {
        std::optional<bool> result;
        owner.authenticate("Authenticate to stop your focus session.", [&](bool ok) { result = ok; });
        // Tests whether there is an answer at all, so an early no fails here just like an early
        // yes.
        EXPECT_FALSE(result) << "answered before authenticate() returned";
        // If no answer comes within the limit the result stays empty, which equals neither true
        // nor false in the callers' comparisons.
        world.loop().runUntil([&] { return result.has_value(); }, 5);
        return result;
    }
};

// Each typed password is checked for the user running the application, off the main thread; a wrong or
// empty one is asked again, and the answer is yes at the first right one, no when the user gives up.
TEST_F(OwnerAuthenticationTest, ChecksTheTypedPasswordsOfTheCurrentUser) {
    auto prompt = std::make_shared<TypedPasswords>();
    // Atomic because the check writes it from its own thread.
    std::atomic<bool> checkedOnMainThread{false};
    std::vector<std::string> checked;
    std::string checkedUser;
    auto main = std::this_thread::get_id();
    int availabilityAsked = 0;
    PasswordOwnerAuthentication owner(
        prompt,
        [&](const std::string& user, const std::string& password, const PasswordOwnerAuthentication::Note& note) {
            checkedOnMainThread = std::this_thread::get_id() == main;
            checkedUser = user;
            checked.push_back(password);
            note("Checking");
            return password == "s3cret";
        },
        "ada",
        [&](const std::string& user) {
            ++availabilityAsked;
            return user == "ada";
        });
    ASSERT_TRUE(owner.canAuthenticate());
    EXPECT_TRUE(owner.canAuthenticate());
    EXPECT_EQ(availabilityAsked, 1) << "the system is asked once";

    struct Case {
        std::vector<std::string> typed;
        bool confirmed;
        std::vector<bool> verdicts;
    };
    // In the second case the wrong password and the empty one are both refused and the third gives
    // yes. In the third the list runs out after one refusal, so the prompt cancels and the answer
    // is no. The last cancels at once, without a verdict.
    const Case cases[] = {
        {{"s3cret"}, true, {true}},
        {{"wrong", "", "s3cret"}, true, {false, false, true}},
        {{"wrong"}, false, {false}},
        {{}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.size());
        prompt->typed = c.typed;
        // The same prompt serves all the cases, so the verdicts are cleared for each. The notes
        // are left to pile up: 1, 2, 1 and 0 of them make the four compared below.
        prompt->verdicts.clear();
        EXPECT_EQ(authenticate(owner), c.confirmed);
        EXPECT_EQ(prompt->verdicts, c.verdicts);
    }
    EXPECT_EQ(checkedUser, "ada");
    EXPECT_FALSE(checkedOnMainThread);
    EXPECT_EQ(prompt->notes, (std::vector<std::string>{"s3cret: Checking", "wrong: Checking", "s3cret: Checking",
                                                       "wrong: Checking"}))
        << "what each check says reaches the prompt; an empty password is not checked";
    EXPECT_EQ(std::count(checked.begin(), checked.end(), ""), 0) << "an empty password is never checked";
    EXPECT_EQ(prompt->reasons.front(), "Authenticate to stop your focus session.");
}

TEST_F(OwnerAuthenticationTest, WithoutAPromptOrWhereTheSystemCannotCheckItCannotAsk) {
    // Accepts everything, so a no below can only come from the missing prompt or from the system
    // being unable to check.
    auto yes = [](const std::string&, const std::string&, const PasswordOwnerAuthentication::Note&) { return true; };
    PasswordOwnerAuthentication owner(nullptr, yes);
    EXPECT_FALSE(owner.canAuthenticate());
    // Even when nothing can be asked the caller gets an answer, and through the main loop like any
    // other.
    EXPECT_EQ(authenticate(owner), false);
    auto prompt = std::make_shared<TypedPasswords>();
    prompt->typed = {"anything"};
    PasswordOwnerAuthentication unchecked(prompt, yes, "ada", [](const std::string&) { return false; });
    EXPECT_FALSE(unchecked.canAuthenticate());
    EXPECT_EQ(authenticate(unchecked), false);
    EXPECT_TRUE(prompt->reasons.empty()) << "nothing is asked";
    UnavailableOwnerAuthentication none;
    EXPECT_EQ(authenticate(none), false);
    EXPECT_FALSE(PasswordOwnerAuthentication::currentUserName().empty());
}

namespace {
// The space, the dollar sign and the parentheses would be changed by a shell or by splitting into
// words, so the password is accepted only if it arrives unaltered.
const std::string kPamTestPassword = "Tr1cky pass$(x)";
}  // namespace

// A real check through PAM against a user made for the test, where the machine lets us make one. The
// checks run in a child process (PamPasswordCheckChild), so that the user is removed whatever becomes of
// them, a crash included.
TEST(PamPasswordCheckTest, AcceptsTheUsersPasswordAndNothingElse) {
    if (::getuid() != 0 || ::access("/usr/sbin/useradd", X_OK) != 0 || ::access("/usr/sbin/chpasswd", X_OK) != 0)
        GTEST_SKIP() << "making a user needs root and the shadow tools";
    SystemProcessRunner runner;
    // The process id keeps runs apart and the remainder keeps the name short: 1234567 gives
    // mvpam34567.
    std::string user = "mvpam" + std::to_string(::getpid() % 100000);
    auto run = [&](std::string program, std::vector<std::string> args, std::optional<std::string> input = {},
                   std::map<std::string, std::string> environment = {}) {
        ProcessRequest r;
        r.program = std::move(program);
        r.arguments = std::move(args);
        r.input = std::move(input);
        r.environment = std::move(environment);
        r.deadline = 60;
        return runner.run(r);
    };
    ASSERT_TRUE(run("/usr/sbin/useradd", {"--no-create-home", "--shell", "/usr/sbin/nologin", user}).succeeded());
    // Set up after the user exists and before the next assertion, which returns from the test when
    // it fails. The destructor removes the user on that path too.
    struct Removal {
        std::function<void()> remove;
        ~Removal() { remove(); }
    } removal{[&] { EXPECT_TRUE(run("/usr/sbin/userdel", {user}).succeeded()) << "the user " << user << " is left"; }};
    // The name and password go in through standard input, which keeps the password out of the
    // process's arguments.
    ASSERT_TRUE(run("/usr/sbin/chpasswd", {}, user + ":" + kPamTestPassword + "\n").succeeded());

    auto checks = run(Paths::executable().string(), {"--gtest_filter=PamPasswordCheckChild.Checks"}, std::nullopt,
                      {{"MORVANE_PAM_TEST_USER", user}});
    EXPECT_TRUE(checks.succeeded()) << checks.output << checks.errorOutput;
    // Success alone proves little, since a skipped test or a filter that matches nothing also
    // exits with 0. The OK line shows that the checks really ran.
    EXPECT_NE(checks.output.find("[       OK ] PamPasswordCheckChild.Checks"), std::string::npos) << checks.output;
}

TEST(PamPasswordCheckChild, Checks) {
    const char* user = std::getenv("MORVANE_PAM_TEST_USER");
    if (!user) GTEST_SKIP() << "runs only as the child of PamPasswordCheckTest.AcceptsTheUsersPasswordAndNothingElse";
    auto service = pam::serviceName();
    EXPECT_TRUE(pam::checkPassword(service, user, kPamTestPassword, false)) << "service " << service;
    // The real password cut off just before the dollar sign: a matching beginning must not be
    // enough.
    EXPECT_FALSE(pam::checkPassword(service, user, "Tr1cky pass", false));
    EXPECT_FALSE(pam::checkPassword(service, user, "", false));
    // The right password for a user name that was not created.
    EXPECT_FALSE(pam::checkPassword(service, std::string(user) + "x", kPamTestPassword, false));
}

TEST(PamPasswordCheckTest, UsesItsOwnServiceWhenInstalled) {
    test::TestWorld world;
    auto folder = world.home() / "pam.d";
    std::filesystem::create_directories(folder);
    // The folder has no file of the application's own yet, so the general login service is chosen.
    EXPECT_EQ(pam::serviceName(folder), "login");
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // the name is looked up again.
    std::ofstream(folder / "morvane") << "@include common-auth\n";
    EXPECT_EQ(pam::serviceName(folder), "morvane");
}

// The owner check that confirms a commitment, through PAM for real: pam_wrapper loads a service file of the
// test's own ("morvane", with pam_matrix checking a password list the test writes), so no account of the
// machine is touched. The checks run in a child process that preloads the wrapper.

#include "fakes/test_world.h"
#include "platform/owner_authentication.h"
#include "platform/pam/pam_password_check.h"
#include "platform/paths.h"
#include "platform/process_runner.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>

using namespace morvane;

namespace {

constexpr const char* kWrapper = "/usr/lib/x86_64-linux-gnu/libpam_wrapper.so";
constexpr const char* kMatrix = "/usr/lib/x86_64-linux-gnu/pam_wrapper/pam_matrix.so";
constexpr const char* kOwnerUser = "owner";
constexpr const char* kOwnerPassword = "c0rrect horse";

// Types the given passwords one after another while the check says they are wrong, then cancels.
class TypingPrompt : public PasswordPrompt {
public:
    std::vector<std::string> typed;
    std::vector<std::string> reasons;
    void ask(const std::string& reason, Submit submit, std::function<void()> cancelled) override {
        reasons.push_back(reason);
        submit_ = std::move(submit);
        cancelled_ = std::move(cancelled);
        next();
    }

private:
    void next() {
        if (typed.empty()) return cancelled_();
        std::string password = typed.front();
        typed.erase(typed.begin());
        submit_(password, [this](bool right) {
            if (!right) next();
        });
    }
    Submit submit_;
    std::function<void()> cancelled_;
};

}  // namespace

TEST(OwnerCheckPamTest, RightWrongAndCancelledThroughPamMatrix) {
    if (::access(kWrapper, R_OK) != 0 || ::access(kMatrix, R_OK) != 0) GTEST_SKIP() << "libpam-wrapper is not installed";
    test::TestWorld world;
    auto services = world.home() / "pam.d";
    std::filesystem::create_directories(services);
    const auto passdb = world.home() / "passdb";
    std::ofstream(passdb) << kOwnerUser << ":" << kOwnerPassword << ":morvane\n";
    std::ofstream(services / "morvane") << "auth required " << kMatrix << " passdb=" << passdb.string() << "\n"
                                        << "account required " << kMatrix << " passdb=" << passdb.string() << "\n";

    std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    ProcessRequest r;
    r.program = Paths::executable().string();
    r.arguments = {"--gtest_filter=OwnerCheckPamChild.*"};
    r.environment = {{"LD_PRELOAD", kWrapper},
                     {"PAM_WRAPPER", "1"},
                     {"PAM_WRAPPER_SERVICE_DIR", services.string()},
                     // The sanitizers refuse libraries opened with deep binding (pam_wrapper 1.1.4 reads the
                     // switch under uid_wrapper's name) and want their runtime first in line.
                     {"PAM_WRAPPER_DISABLE_DEEPBIND", "1"},
                     {"UID_WRAPPER_DISABLE_DEEPBIND", "1"},
                     {"ASAN_OPTIONS", asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0"},
                     {"MORVANE_PAM_MATRIX_CHILD", "1"}};
    r.deadline = 120;
    auto result = SystemProcessRunner().run(r);
    EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output << result.errorOutput;
}

TEST(OwnerCheckPamChild, Checks) {
    if (!std::getenv("MORVANE_PAM_MATRIX_CHILD")) GTEST_SKIP() << "runs only as the child of OwnerCheckPamTest";
    test::TestWorld world;
    EXPECT_TRUE(pam::checkPassword("morvane", kOwnerUser, kOwnerPassword, false));
    EXPECT_FALSE(pam::checkPassword("morvane", kOwnerUser, "c0rrect horse battery", false));
    EXPECT_FALSE(pam::checkPassword("morvane", "someone", kOwnerPassword, false));

    auto prompt = std::make_shared<TypingPrompt>();
    PasswordOwnerAuthentication owner(
        prompt, [](const std::string& user, const std::string& password) { return pam::checkPassword("morvane", user, password, false); },
        kOwnerUser);
    ASSERT_TRUE(owner.canAuthenticate());
    struct Case {
        std::vector<std::string> typed;
        bool confirmed;
    };
    const Case cases[] = {{{kOwnerPassword}, true}, {{"wrong", kOwnerPassword}, true}, {{"wrong"}, false}, {{}, false}};
    for (const Case& c : cases) {
        prompt->typed = c.typed;
        std::optional<bool> answer;
        owner.authenticate("Confirm a 30-day Vesk Porn commitment.", [&](bool ok) { answer = ok; });
        ASSERT_TRUE(world.loop().runUntil([&] { return answer.has_value(); }, 30));
        EXPECT_EQ(*answer, c.confirmed) << c.typed.size();
    }
    EXPECT_EQ(prompt->reasons.front(), "Confirm a 30-day Vesk Porn commitment.");
}

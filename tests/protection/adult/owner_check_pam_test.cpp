// The owner check that confirms a commitment, through PAM for real: pam_wrapper loads a service file of the
// test's own ("morvane", with pam_matrix checking a password list the test writes, after a module of the
// test's own that talks the way a fingerprint reader does), so no account of the machine is touched. The
// checks run in a child process that preloads the wrapper.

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
constexpr const char* kTalking = MORVANE_TALKING_PAM_MODULE;
constexpr const char* kOwnerUser = "owner";
constexpr const char* kOwnerPassword = "c0rrect horse";

// Types the given passwords one after another while the check says they are wrong, then cancels.
class TypingPrompt : public PasswordPrompt {
public:
    std::vector<std::string> typed;
    std::vector<std::string> reasons;
    std::vector<std::string> notes;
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
        }, [this](std::string message) { notes.push_back(std::move(message)); });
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
    std::ofstream(services / "morvane") << "auth optional " << kTalking << "\n"
                                        << "auth required " << kMatrix << " passdb=" << passdb.string() << "\n"
                                        << "account required " << kMatrix << " passdb=" << passdb.string() << "\n";

    const auto suppressions = world.home() / "lsan-suppressions";
    std::ofstream(suppressions) << "leak:libpam.so\n";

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
                     // PAM keeps a little of a conversation that could not start (a service without a file).
                     {"LSAN_OPTIONS", "suppressions=" + suppressions.string()},
                     {"MORVANE_PAM_MATRIX_CHILD", "1"}};
    r.deadline = 120;
    auto result = SystemProcessRunner().run(r);
    EXPECT_TRUE(result.succeeded()) << result.output << result.errorOutput;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output << result.errorOutput;
}

TEST(OwnerCheckPamChild, Checks) {
    if (!std::getenv("MORVANE_PAM_MATRIX_CHILD")) GTEST_SKIP() << "runs only as the child of OwnerCheckPamTest";
    test::TestWorld world;
    // Available where a conversation can start: the service's stack is there (the wrapper's folder has no
    // "other" stack to fall back on).
    EXPECT_TRUE(pam::canStart("morvane", kOwnerUser));
    EXPECT_FALSE(pam::canStart("morvane-absent", kOwnerUser));

    // The module's messages and its visible prompt are passed on; pam_matrix's password prompt is not.
    const std::vector<std::string> chatter = {"Place your finger on the fingerprint reader",
                                              "Failed to match fingerprint", "Touch the security key, then press Enter"};
    std::vector<std::string> said;
    const pam::Messages collect = [&](const std::string& text) { said.push_back(text); };
    EXPECT_TRUE(pam::checkPassword("morvane", kOwnerUser, kOwnerPassword, false, collect));
    EXPECT_EQ(said, chatter);
    said.clear();
    EXPECT_FALSE(pam::checkPassword("morvane", kOwnerUser, "c0rrect horse battery", false, collect));
    EXPECT_EQ(said, chatter);
    EXPECT_FALSE(pam::checkPassword("morvane", "someone", kOwnerPassword, false));

    const auto check = [](const std::string& user, const std::string& password,
                          const PasswordOwnerAuthentication::Note& note) {
        return pam::checkPassword("morvane", user, password, false, note);
    };
    auto prompt = std::make_shared<TypingPrompt>();
    PasswordOwnerAuthentication missing(prompt, check, kOwnerUser,
                                        [](const std::string& user) { return pam::canStart("morvane-absent", user); });
    EXPECT_FALSE(missing.canAuthenticate());
    PasswordOwnerAuthentication owner(prompt, check, kOwnerUser,
                                      [](const std::string& user) { return pam::canStart("morvane", user); });
    ASSERT_TRUE(owner.canAuthenticate());
    struct Case {
        std::vector<std::string> typed;
        bool confirmed;
    };
    const Case cases[] = {{{kOwnerPassword}, true}, {{"wrong", kOwnerPassword}, true}, {{"wrong"}, false}, {{}, false}};
    for (const Case& c : cases) {
        prompt->typed = c.typed;
        prompt->notes.clear();
        std::optional<bool> answer;
        owner.authenticate("Confirm a 30-day Vesk Porn commitment.", [&](bool ok) { answer = ok; });
        ASSERT_TRUE(world.loop().runUntil([&] { return answer.has_value(); }, 30));
        EXPECT_EQ(*answer, c.confirmed) << c.typed.size();
        // Each password's check said the same to the prompt, before its verdict.
        std::vector<std::string> expected;
        for (std::size_t i = 0; i < c.typed.size(); ++i) expected.insert(expected.end(), chatter.begin(), chatter.end());
        EXPECT_EQ(prompt->notes, expected) << c.typed.size();
    }
    EXPECT_EQ(prompt->reasons.front(), "Confirm a 30-day Vesk Porn commitment.");
}

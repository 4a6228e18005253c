/*
 * Checks how a newer build is found and offered, from the text of the version file to the Download
 * button. The rules and the parser are tested alone, on plain values. The checker is then driven
 * through ShellTest's fake HTTP client: check() records a request, the test answers it, and
 * `available` holds the outcome that the About card shows. The running build comes from the shared
 * Bundle, so a test installs one before it checks. Time is the test world's, which lets the daily
 * limit be tried to the second.
 */
#include "shell_fixture.h"

#include "platform/bundle.h"
#include "platform/ui/harness.h"
#include "shell/about_settings_group.h"
#include "shell/about_summary.h"
#include "shell/update_checker.h"

#include <limits>

using namespace morvane;
using namespace morvane::test;

namespace {
// `build` and `url` are pasted in as they stand, without quoting or escaping, so a case can pass a
// number such as 8.5 or, with its own quotes, a string.
std::string notice(const std::string& build, const std::string& url = "https://morvane.app/download") {
    return R"({"version": "1.4", "build": )" + build + R"(, "url": ")" + url + R"("})";
}
// The parsed counterpart of notice(): same version and same default URL, so notice("8") must parse
// to release(8). The two defaults have to be changed together.
ReleaseNotice release(std::int64_t build, std::string url = "https://morvane.app/download") {
    return {"1.4", build, std::move(url)};
}
}  // namespace

TEST(UpdateRulesTest, OnlyANewerBuildOnTheProductsOwnHttpsSiteIsOffered) {
    struct Case {
        ReleaseNotice notice;
        bool offered;
    };
    std::vector<Case> cases = {
        {release(8), true},
        {release(7), false},
        {release(6), false},
        {release(8, "http://morvane.app/download"), false},
        {release(8, "HTTPS://morvane.app/download"), false},
        {release(8, "https://Morvane.app/download"), false},
        {release(8, "https://example.com/morvane"), false},
        {release(8, "https://morvane.app.example.com/"), false},
        {release(8, "https://morvane.app@example.com/"), false},
        {release(8, "https://morvane.app:8443/download"), true},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.notice.url + " build " + std::to_string(c.notice.build));
        EXPECT_EQ(UpdateRules::news(c.notice, 7).has_value(), c.offered);
    }
}

TEST(UpdateRulesTest, TheVersionFileNeedsEveryKeyWithItsType) {
    EXPECT_EQ(ReleaseNotice::fromJson(notice("8")), release(8));
    // 8.0 is a whole number written as a double and is accepted; 8.5 below is not.
    EXPECT_EQ(ReleaseNotice::fromJson(notice("8.0")), release(8));
    // Beside missing keys and wrong types, two builds are numbers that do not fit: 1e300, and
    // 18446744073709551615, which is 2^64 - 1 and so fits an unsigned 64-bit integer but not the
    // signed one used here.
    for (const std::string& bad : std::vector<std::string>{R"({"version": "1.4", "build": 8})", R"({"build": 8, "url": "https://morvane.app/"})",
                            notice("\"8\""), notice("8.5"), notice("1e300"), notice("18446744073709551615"),
                            notice("8", ""), notice("8", "https://morvane app/"), R"({"version": 1.4, "build": 8,
                            "url": "https://morvane.app/"})", "[]", "not json"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ReleaseNotice::fromJson(bad));
    }
}

class UpdateCheckerTest : public ShellTest {
protected:
    // Replaces the shared Bundle but not the checker, so a test can change the running build
    // midway and keep what the checker remembers.
    void useBundle(std::optional<std::string> id, std::string version, std::string build) {
        SharedInstances::install<Bundle>(std::make_unique<Bundle>(std::move(id), std::move(version), std::move(build),
                                                                  std::map<std::string, std::string>{}));
    }
    UpdateChecker& checker() { return UpdateChecker::shared(); }
};

TEST_F(UpdateCheckerTest, RunningBuildAndVersionAreReadFromTheBundle) {
    struct Case {
        std::string build;
        std::int64_t read;
    };
    // A build that cannot be read counts as the largest integer, so no notice can be newer than
    // it.
    constexpr auto none = std::numeric_limits<std::int64_t>::max();
    // One sign is accepted, and the whole text must be the number: a leading space, a trailing
    // letter or a second sign makes it unreadable. Twenty nines exceed the largest 64-bit integer,
    // about 9.2 * 10^18.
    for (auto& c : std::vector<Case>{{"7", 7}, {"+7", 7}, {"-3", -3}, {"", none}, {"7a", none}, {" 7", none},
                                     {"+-7", none}, {"99999999999999999999", none}}) {
        SCOPED_TRACE(c.build);
        useBundle("com.morvane.app", "1.2", c.build);
        EXPECT_EQ(UpdateChecker::currentBuild(), c.read);
    }
    useBundle("com.morvane.app", "", "7");
    EXPECT_EQ(UpdateChecker::currentVersion(), "dev");
}

TEST_F(UpdateCheckerTest, ASuccessfulCheckSetsOrClearsTheNoticeAndAFailedOneLeavesIt) {
    useBundle("com.morvane.app", "1.2", "7");
    checker().check();
    // Stops the test here if nothing was asked, as front() on an empty list would be undefined.
    ASSERT_EQ(http->requests.size(), 1u);
    auto& request = http->requests.front();
    EXPECT_EQ(request.url, "https://morvane.app/version.json");
    EXPECT_EQ(request.headers.at("User-Agent"), "Morvane/1.2 (Linux)");
    EXPECT_EQ(request.timeout, 10);
    EXPECT_LE(request.maximumBodySize, 64u * 1024);
    http->answer(200, notice("8"));
    EXPECT_EQ(checker().available.get(), release(8));

    struct Step {
        int status;
        std::string body;
        std::optional<ReleaseNotice> after;
    };
    // The steps share one checker, so each starts from what the last one left. The first three
    // keep build 8: a 304 even though its body names build 9, a 404, and a 200 without a URL. A
    // well-formed notice of build 7, which is already running, then clears it, and build 9 behind
    // a plain http link is not offered.
    std::vector<Step> steps = {
        {304, notice("9"), release(8)},
        {404, "", release(8)},
        {200, R"({"version": "1.5", "build": 9})", release(8)},
        {200, notice("7"), std::nullopt},
        {200, notice("9", "http://morvane.app/"), std::nullopt},
    };
    for (auto& s : steps) {
        SCOPED_TRACE(s.status);
        // Without this the daily limit would hold the check back, and there would be no new
        // request to answer.
        world.advance(UpdateRules::recheckEvery);
        checker().check();
        http->answer(s.status, s.body);
        EXPECT_EQ(checker().available.get(), s.after);
    }
}

// At most one request a day, also when the first failed; a clock set back does not stop the checks.
TEST_F(UpdateCheckerTest, ChecksAtMostOnceADay) {
    useBundle("com.morvane.app", "1.2", "7");
    checker().check();
    // The first request is still unanswered, so the limit counts from the asking and not from a
    // successful answer.
    checker().check();
    EXPECT_EQ(http->requests.size(), 1u);
    // One second short of the interval is too early; the further second below reaches it exactly,
    // and that is enough.
    world.advance(UpdateRules::recheckEvery - 1);
    checker().check();
    EXPECT_EQ(http->requests.size(), 1u);
    world.advance(1);
    checker().check();
    EXPECT_EQ(http->requests.size(), 2u);

    // The last check now lies 30 days in the future. Such a time does not hold the next check
    // back, and that check is remembered at the new time, so the one after it is held back again.
    world.loop().setWallClock(RunLoop::main().now() - 30 * 86400.0);
    checker().check();
    EXPECT_EQ(http->requests.size(), 3u);
    checker().check();
    EXPECT_EQ(http->requests.size(), 3u);
}

TEST_F(UpdateCheckerTest, OtherBuildsNeverAsk) {
    useBundle("com.morvane.app.dev", "1.2", "7");
    checker().check();
    useBundle(std::nullopt, "", "");
    checker().check();
    EXPECT_TRUE(http->requests.empty());
    // The identifier alone decides whether to ask, even with no version or build. The clock has
    // not moved since the two checks above, so those cannot have used up the day's request.
    useBundle("com.morvane.app", "", "");
    checker().check();
    ASSERT_EQ(http->requests.size(), 1u);
    EXPECT_EQ(http->requests.front().headers.at("User-Agent"), "Morvane/dev (Linux)");
    http->answer(200, notice("8"));
    EXPECT_FALSE(checker().available.get());  // a build that is not a number is never offered one
}

TEST(AboutSummaryTest, ShowsTheVersionAndTheNewerBuild) {
    auto latest = AboutSummary::make("1.2", std::nullopt);
    EXPECT_EQ(latest, (AboutSummary{"checkmark.circle", false, "Morvane 1.2", "This is the latest version.", {}}));
    auto newer = AboutSummary::make("dev", release(8));
    EXPECT_EQ(newer, (AboutSummary{"arrow.down.circle", true, "Morvane dev",
                                   "Version 1.4 is out. Quit Morvane, then install the new one: your settings stay.",
                                   "https://morvane.app/download"}));
    // The third argument is a preview notice, which takes effect here with no notice found by the
    // checker.
    EXPECT_EQ(AboutSummary::make("1.2", std::nullopt, release(8)).downloadURL, "https://morvane.app/download");
}

// The card checks when it is shown, switches to the newer build with its Download button when the check
// finds one, and the button opens the download page in the browser.
TEST_F(UpdateCheckerTest, TheAboutCardChecksWhenShownAndOffersTheDownload) {
    useBundle("com.morvane.app", "1.2", "7");
    ui::Harness h(AboutSettingsGroup{}, {640, 160});
    // Has to come before root(), which builds the card: showing it starts the check on this
    // checker.
    h.environment().provide(checker());
    h.root();
    ASSERT_EQ(http->requests.size(), 1u);
    EXPECT_NE(h.find("Text", "ABOUT"), nullptr);
    EXPECT_NE(h.find("Text", "Morvane 1.2"), nullptr);
    EXPECT_NE(h.find("Text", "This is the latest version."), nullptr);
    EXPECT_EQ(h.find("Text", "Download"), nullptr);

    http->answer(200, notice("8"));
    // The answer has changed the checker's notice; the card takes it up when the harness settles.
    h.settle();
    EXPECT_NE(h.find("Text", "Version 1.4 is out. Quit Morvane, then install the new one: your settings stay."), nullptr);
    h.click(h.byText("Download"));
    auto& workspace = static_cast<FakeWorkspace&>(Workspace::shared());
    EXPECT_EQ(workspace.requests, std::vector<std::string>{"open https://morvane.app/download"});

    // Shown again the same day: no second request. A preview notice shows without one.
    ui::Harness again(AboutSettingsGroup{release(9)}, {640, 160});
    again.environment().provide(checker());
    // Clears the notice the first card received, so the Download button found below can come only
    // from the preview.
    checker().available = std::nullopt;
    again.settle();
    EXPECT_NE(again.find("Text", "Download"), nullptr);
    EXPECT_EQ(http->requests.size(), 1u);
}

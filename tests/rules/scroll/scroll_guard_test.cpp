// The scroll guard as a value: matching hosts to watched sites, counting, asking, keeping, quitting,
// reopening, and its settings' strict JSON.

#include "platform/json.h"
#include "rules/scroll/scroll_guard.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

// Drives a ScrollGuard with made-up moments, so no test waits on a real clock. observe turns
// active use of a watched site into seconds; once isDue holds it answers with a Prompt, settled
// either by keepScrolling, which marks the total in keptAt, or by quit, which puts the site in
// closed until it reopens. Tests also write seconds directly to start close to a limit. isActive
// and inUse are static and work from their arguments alone, and Settings are taken through JSON
// and back.
const Date t0(800000000);

// The order of sites matters: a host is reported under the first entry that matches it. The
// defaults ask after 5 minutes and close a quit site for 30.
ScrollGuard guardWith(std::vector<std::string> sites, std::int64_t minutes = 5, std::int64_t breakMinutes = 30) {
    return ScrollGuard(ScrollGuard::Settings(std::move(sites), minutes, breakMinutes));
}

// Active observations of `host`, `count` of them `step` seconds apart from `start`; the last answer.
std::optional<ScrollGuard::Prompt> scroll(ScrollGuard& g, const std::string& host, int count, double step, Date& at) {
    std::optional<ScrollGuard::Prompt> last;
    for (int i = 0; i < count; ++i) {
        last = g.observe(host, true, step, at);
        // The caller's own variable moves on, so a second call continues where the first stopped,
        // with no pause that could reset the count.
        at = at + step;
    }
    return last;
}

TEST(ScrollGuardTest, HostsMatchTheirWatchedSiteItsSubdomainsAndItsAliases) {
    auto g = guardWith({"reddit.com", "x.com", "old.reddit.com", "news.x.com"});
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"reddit.com", "reddit.com"},
        {"old.reddit.com", "reddit.com"},   // the earlier listed entry wins
        {"notreddit.com", std::nullopt},    // no dot before the site's text
        {"twitter.com", "x.com"},           // X's former domain is reported under its current one
        {"mobile.twitter.com", "x.com"},
        {"news.x.com", "x.com"},
        {"REDDIT.COM", std::nullopt},       // compared as given
        {"example.org", std::nullopt},
    };
    for (auto& [host, expected] : cases) EXPECT_EQ(g.watchedDomain(host), expected) << host;

    // The alias table is asked only with entries as listed: a subdomain entry has no aliases.
    auto sub = guardWith({"news.x.com"});
    // Swapping twitter.com for x.com inside a longer host would wrongly find news.x.com here.
    EXPECT_FALSE(sub.watchedDomain("news.twitter.com"));
    EXPECT_EQ(guardWith({"threads.net"}).watchedDomain("www.threads.com"), "threads.net");
}

TEST(ScrollGuardTest, EachObservationAddsItsElapsedSecondsUpToFive) {
    // The elapsed time is held between 0 and 5: -3 adds 0 and 40 adds 5, so neither a negative
    // step nor a long gap distorts the total.
    const std::pair<double, double> cases[] = {{-3, 0}, {0, 0}, {2.5, 2.5}, {40, 5}};
    for (auto [elapsed, added] : cases) {
        auto g = guardWith({"x.com"});
        g.observe(std::string("x.com"), true, elapsed, t0);
        EXPECT_EQ(g.seconds, added) << elapsed;
        // Set even where nothing was added, as with -3 and 0: the moment of use is kept apart from
        // the seconds.
        EXPECT_EQ(g.lastActive, t0);
    }
    auto g = guardWith({"x.com"});
    EXPECT_FALSE(g.observe(std::string("x.com"), false, 5, t0));  // not in active use: nothing counts
    EXPECT_EQ(g.seconds, 0);
    EXPECT_FALSE(g.lastActive);
    g.observe(std::nullopt, true, 5, t0);
    g.observe(std::string("example.org"), true, 5, t0);
    EXPECT_EQ(g.seconds, 0);
}

TEST(ScrollGuardTest, TheQuestionIsDueAfterTheMinutesAndAgainAfterKeepScrolling) {
    auto g = guardWith({"x.com", "reddit.com"});
    g.seconds = 299;
    EXPECT_FALSE(g.isDue());
    g.seconds = 300;
    EXPECT_TRUE(g.isDue());
    // The prompt names the site looked at now; the total behind it is one count shared by the
    // watched sites.
    EXPECT_EQ(g.observe(std::string("reddit.com"), false, 1.5, t0), (ScrollGuard::Prompt{"reddit.com", 5}))
        << "while due the prompt comes back even without active use";
    EXPECT_EQ(g.observe(std::string("x.com"), true, 1.5, t0)->minutes, 5);
    EXPECT_EQ(g.seconds, 300) << "nothing is added while due";
    g.seconds = 302;
    g.keepScrolling();
    EXPECT_FALSE(g.isDue());
    g.seconds = 602;
    EXPECT_TRUE(g.isDue());

    // One minute: due at 60 s (1 minute), kept at 62 s, due again at 122 s (2 minutes).
    auto one = guardWith({"x.com"}, 1);
    Date at = t0;
    // 39 steps of 1.5 s make 58.5. The 40th reaches 60, and that same observation already returns
    // the prompt.
    EXPECT_FALSE(scroll(one, "x.com", 39, 1.5, at));
    EXPECT_EQ(scroll(one, "x.com", 1, 1.5, at), (ScrollGuard::Prompt{"x.com", 1}));
    // Written by hand, since observe adds nothing while due and would leave the total at 60.
    one.seconds = 62;
    one.keepScrolling();
    // 62 + 58.5 = 120.5, past 120 and still not due: the new minute runs from the keep at 62, not
    // from the first question at 60.
    EXPECT_FALSE(scroll(one, "x.com", 39, 1.5, at));
    EXPECT_EQ(one.seconds, 120.5);
    EXPECT_EQ(scroll(one, "x.com", 1, 1.5, at), (ScrollGuard::Prompt{"x.com", 2}));
    EXPECT_EQ(one.seconds, 122);
}

TEST(ScrollGuardTest, FiveMinutesWithoutActiveUseStartOver) {
    const std::pair<double, bool> cases[] = {{299.9, false}, {300, true}};
    for (auto [after, startsOver] : cases) {
        auto g = guardWith({"x.com"});
        g.observe(std::string("x.com"), true, 5, t0);
        // Gives keptAt a value, so the start over has something to clear.
        g.keepScrolling();
        g.observe(std::string("example.org"), true, 5, t0 + after);  // any observation measures the pause
        EXPECT_EQ(g.seconds, startsOver ? 0 : 5) << after;
        EXPECT_EQ(g.keptAt.has_value(), !startsOver) << after;
        EXPECT_EQ(g.lastActive.has_value(), !startsOver) << after;
    }
}

TEST(ScrollGuardTest, AQuitSiteIsClosedForTheBreakAndCountsNothing) {
    auto g = guardWith({"x.com", "reddit.com"}, 5, 30);
    g.seconds = 300;
    g.keepScrolling();
    g.quit("x.com", t0);
    EXPECT_EQ(g.closed.at("x.com"), t0 + 1800);
    EXPECT_EQ(g.seconds, 0);
    EXPECT_FALSE(g.keptAt);
    EXPECT_FALSE(g.lastActive);

    // Closed minutes: 30 at first, 2 at 61 s before reopening, 1 at 1 s before, none at the moment itself.
    const std::pair<double, std::optional<std::int64_t>> cases[] = {{0, 30}, {1800 - 61, 2}, {1799, 1}, {1800, std::nullopt}};
    for (auto [after, minutes] : cases) {
        // Asked by an alias, answered with the listed name: quitting x.com closes twitter.com too.
        // Minutes are rounded up, so the last second still reads as 1 and not 0.
        auto c = g.closedDomain("twitter.com", t0 + after);
        EXPECT_EQ(c ? std::optional(c->minutes) : std::nullopt, minutes) << after;
        if (c) {
            EXPECT_EQ(c->domain, "x.com");
        }
    }
    EXPECT_FALSE(g.closedDomain("reddit.com", t0));

    // The loop above asked about t0 + 1800, yet the site is still closed at t0 + 10: closedDomain
    // compares moments and leaves the entry for expire to drop.
    EXPECT_FALSE(g.observe(std::string("mobile.twitter.com"), true, 5, t0 + 10));
    EXPECT_EQ(g.seconds, 0);
    EXPECT_FALSE(g.lastActive) << "a closed site sets no lastActive";
    g.observe(std::string("reddit.com"), true, 5, t0 + 10);
    EXPECT_EQ(g.seconds, 5) << "the other watched sites still count";

    // The new date replaces the old one: 600 + 1800 = 2400.
    g.quit("x.com", t0 + 600);  // quitting again moves the reopening
    EXPECT_EQ(g.closed.at("x.com"), t0 + 2400);

    EXPECT_FALSE(g.expire(t0 + 2399));
    EXPECT_TRUE(g.expire(t0 + 2400)) << "an entry whose date equals now is dropped";
    EXPECT_TRUE(g.closed.empty());
}

TEST(ScrollGuardTest, ATabIsActiveByThePointersInputOrTheFrontTabsKeys) {
    using H = ScrollGuard::Hands;
    struct Case {
        bool underPointer, inFront;
        H hands;
        bool active;
    } cases[] = {
        {true, false, {59, 999, 0}, true},     // a recent scroll under the pointer
        {true, false, {999, 59.9, 0}, true},   // a recent click under the pointer
        {true, false, {60, 60, 0}, false},     // keys count only for the front tab
        {false, true, {0, 0, 59}, true},
        {false, true, {0, 0, 60}, false},      // scrolls count only under the pointer
        {false, false, {0, 0, 0}, false},
    };
    // Hands holds how long ago the last scroll, click and key press were, in that order. An age of
    // 60 is already too old, and 59.9 still counts.
    for (auto& c : cases) EXPECT_EQ(ScrollGuard::isActive(c.underPointer, c.inFront, c.hands), c.active);
}

TEST(ScrollGuardTest, InUseIsTheLatestRecentSightingOfAWatchedSite) {
    std::vector<std::string> watched = {"x.com", "reddit.com", "tiktok.com"};
    std::map<std::string, Date> seen = {
        {"x.com", t0 - 11.9}, {"reddit.com", t0 - 3}, {"tiktok.com", t0 + 2}, {"example.org", t0}};
    EXPECT_EQ(ScrollGuard::inUse(seen, watched, t0), "reddit.com") << "one from the future beyond 1 s is left out";
    seen["reddit.com"] = t0 - 12;
    // With reddit.com moved back to 12 s, x.com at 11.9 s is the latest. example.org is newer
    // still but not watched.
    EXPECT_EQ(ScrollGuard::inUse(seen, watched, t0), "x.com");
    EXPECT_FALSE(ScrollGuard::inUse({{"x.com", t0 - 20}}, watched, t0));
}

TEST(ScrollGuardTest, SettingsDecodeStrictlyWithinTheirRanges) {
    const ScrollGuard::Settings defaults;
    EXPECT_EQ(defaults.sites, ScrollGuard::starters());
    EXPECT_EQ(defaults.sites.size(), 6u);
    EXPECT_EQ(defaults.minutes, 5);
    EXPECT_EQ(defaults.breakMinutes, 30);

    // The constructor and toJson keep 90 and 2 as given; the ranges are applied in fromJson, which
    // reads them as 60 and 5.
    ScrollGuard::Settings s({"a.com"}, 90, 2);
    EXPECT_EQ(s.toJson(), Json::parse(R"({"sites":["a.com"],"minutes":90,"breakMinutes":2})"));
    EXPECT_EQ(ScrollGuard::Settings::fromJson(s.toJson()), ScrollGuard::Settings({"a.com"}, 60, 5))
        << "read within the ranges the page offers";
    // Numbers far outside the range, even one too large for a 64-bit integer, end at the nearest
    // limit, and an empty site list is accepted.
    EXPECT_EQ(ScrollGuard::Settings::fromJson(Json::parse(R"({"sites":[],"minutes":1e308,"breakMinutes":-9223372036854775808})")),
              ScrollGuard::Settings({}, 60, 5));
    const ScrollGuard::Settings within({"a.com"}, 7, 45);
    EXPECT_EQ(ScrollGuard::Settings::fromJson(within.toJson()), within);

    // A missing key or a wrong type rejects the whole object; no default fills the gap. An unknown
    // key, as below, is ignored.
    for (const char* bad : {R"({"sites":["a.com"],"minutes":5})", R"({"sites":"a.com","minutes":5,"breakMinutes":30})",
                            R"({"sites":["a.com"],"minutes":"5","breakMinutes":30})", R"({"sites":[1],"minutes":5,"breakMinutes":30})",
                            R"([])"})
        EXPECT_FALSE(ScrollGuard::Settings::fromJson(Json::parse(bad))) << bad;
    EXPECT_TRUE(ScrollGuard::Settings::fromJson(Json::parse(R"({"sites":[],"minutes":5,"breakMinutes":30,"extra":1})")));
}

}  // namespace

/*
 * Checks the rule set by itself, without an engine: whether anything in it is in force, when the
 * next timed rule ends, and how it is stored as JSON. The current time is passed in, and a rule
 * that ends exactly then counts as over for both questions. Encoding and decoding are tested as a
 * pair: what toJson writes must read back equal, while input that lacks a required part or has a
 * wrong type is refused as a whole. The last test fixes the text form of the block reasons.
 */
#include "protection/filter/filter_rules.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

// A round count of seconds, so that the JSON test can state ends as plain numbers: 10 seconds
// later is 800000010.0.
const Date kRulesNow(800000000);

FilterRules::Focus focusOn(std::vector<std::string> domains, Date until) { return {std::move(domains), until}; }

TEST(FilterRules, EmptyRuleSetIsInactiveWithoutDeadline) {
    EXPECT_EQ(FilterRules(), FilterRules::none());
    // The same object comes back from each call, so its address can be compared.
    EXPECT_EQ(&FilterRules::none(), &FilterRules::none());
    EXPECT_FALSE(FilterRules::none().isActive(kRulesNow));
    EXPECT_FALSE(FilterRules::none().isActive(Date::distantPast()));
    EXPECT_EQ(FilterRules::none().nextDeadline(kRulesNow), std::nullopt);
}

TEST(FilterRules, ActivityFollowsEachRuleKindWithStrictTimes) {
    struct Case {
        const char* name;
        FilterRules rules;
        bool active;
    };
    FilterRules::Scroll watching;
    watching.watched = {"example.com"};
    FilterRules::Scroll lapsed;
    // One closure ends exactly now and one ended a minute ago; neither keeps the rules active.
    lapsed.closed = {{"example.com", kRulesNow}, {"example.org", kRulesNow - 60}};
    FilterRules::Scroll closing;
    // The lapsed first entry must not settle the answer, as the second still runs for a second.
    closing.closed = {{"example.com", kRulesNow}, {"example.org", kRulesNow + 1}};
    // Each case sets one kind of rule, so no other can make it active. Focus and creator need both
    // a domain and a future end, and extra adult domains need a running adultUntil. Watched
    // domains and budgets have no end and count at any time.
    std::vector<Case> cases = {
        {"focus ending now", {.focus = focusOn({"example.com"}, kRulesNow)}, false},
        {"focus ending in a second", {.focus = focusOn({"example.com"}, kRulesNow + 1)}, true},
        {"focus without domains", {.focus = focusOn({}, kRulesNow + 3600)}, false},
        {"creator running", {.creator = focusOn({"example.com"}, kRulesNow + 1)}, true},
        {"creator without domains", {.creator = focusOn({}, kRulesNow + 1)}, false},
        {"extra adult domains alone", {.adultExtra = {"example.com"}}, false},
        {"adult protection running", {.adultUntil = kRulesNow + 1, .adultExtra = {"example.com"}}, true},
        {"adult protection ending now", {.adultUntil = kRulesNow}, false},
        {"scroll with only lapsed closures", {.scroll = lapsed}, false},
        {"scroll with a running closure", {.scroll = closing}, true},
        {"scroll watching a domain", {.scroll = watching}, true},
        {"one budget", {.budgets = {{"example.com", 600}}}, true},
    };
    for (const auto& c : cases) EXPECT_EQ(c.rules.isActive(kRulesNow), c.active) << c.name;
}

TEST(FilterRules, NextDeadlineIsTheEarliestFutureEndOfATimedRule) {
    FilterRules rules;
    rules.focus = focusOn({}, kRulesNow + 600);  // counts even without domains
    // A budget has no end, so it adds no deadline.
    rules.budgets = {{"example.com", 60}};
    EXPECT_EQ(rules.nextDeadline(kRulesNow), kRulesNow + 600);

    rules.focus = focusOn({"example.com"}, Date::distantFuture());  // a rule without an end
    EXPECT_EQ(rules.nextDeadline(kRulesNow), std::nullopt);
    // Only b.example counts: a.example ended five seconds ago and c.example ends exactly now,
    // which is no longer the future.
    rules.scroll = FilterRules::Scroll{{}, {{"a.example", kRulesNow - 5}, {"b.example", kRulesNow + 3600}, {"c.example", kRulesNow}}};
    EXPECT_EQ(rules.nextDeadline(kRulesNow), kRulesNow + 3600);
    rules.creator = focusOn({"d.example"}, kRulesNow + 90);
    rules.adultUntil = kRulesNow + 30;
    EXPECT_EQ(rules.nextDeadline(kRulesNow), kRulesNow + 30);
    // Asked at the deadline itself, the answer must move on to the next end, from 30 to 90.
    // Otherwise a caller that wakes at a deadline would be given the same one again.
    EXPECT_EQ(rules.nextDeadline(kRulesNow + 30), kRulesNow + 90);
}

TEST(FilterRules, JsonRoundTripsAndLeavesAbsentRulesOut) {
    FilterRules rules;
    // The two lists are written even when empty, because decoding demands them; the optional rules
    // are left out.
    EXPECT_EQ(rules.toJson(), (Json{{"adultExtra", Json::array()}, {"budgets", Json::array()}}));

    rules.focus = focusOn({"x.com"}, kRulesNow + 10);
    rules.creator = focusOn({"twitch.tv"}, kRulesNow + 20);
    rules.adultUntil = kRulesNow + 30;
    rules.adultExtra = {"extra.example"};
    rules.budgets = {{"youtube.com", 900.5}};
    rules.scroll = FilterRules::Scroll{{"reddit.com"}, {{"x.com", kRulesNow + 40}}};
    Json j = rules.toJson();
    EXPECT_EQ(j["focus"], (Json{{"domains", {"x.com"}}, {"until", 800000010.0}}));
    EXPECT_EQ(j["budgets"][0], (Json{{"domain", "youtube.com"}, {"secondsPerHour", 900.5}}));
    EXPECT_EQ(j["scroll"]["closed"][0]["until"], 800000040.0);
    EXPECT_EQ(FilterRules::fromJson(j), rules);
    // Going through text as well shows that fractions such as 900.5 survive printing and parsing.
    // A failed decode gives an empty optional, which equals no rule set, so the comparison catches
    // that too.
    EXPECT_EQ(FilterRules::fromJson(parseJson(dumpJson(j)).value()), rules);
}

TEST(FilterRules, DecodingIsStrict) {
    auto decodes = [](const char* text) { return FilterRules::fromJson(parseJson(text).value()).has_value(); };
    EXPECT_TRUE(decodes(R"({"adultExtra":[],"budgets":[]})"));
    // For an optional rule null means the same as absent, and unknown keys are passed over.
    EXPECT_TRUE(decodes(R"({"adultExtra":[],"budgets":[],"focus":null,"other":1})"));
    EXPECT_FALSE(FilterRules::fromJson(parseJson(R"({"adultExtra":[],"budgets":[],"focus":null})").value())->focus);
    // Each text is valid JSON with something missing or of the wrong type. One bad entry fails the
    // whole rule set instead of being dropped, so a damaged rule cannot vanish unnoticed.
    struct Case {
        const char* text;
        const char* why;
    } failures[] = {
        {R"({"budgets":[]})", "no adultExtra"},
        {R"({"adultExtra":[]})", "no budgets"},
        {R"({"adultExtra":null,"budgets":[]})", "adultExtra null"},
        {R"({"adultExtra":[1],"budgets":[]})", "a number among the extra domains"},
        {R"({"adultExtra":[],"budgets":[{"domain":"a.example"}]})", "budget without seconds"},
        {R"({"adultExtra":[],"budgets":[{"domain":"a.example","secondsPerHour":"60"}]})", "seconds as text"},
        {R"({"adultExtra":[],"budgets":[],"focus":{"domains":[]}})", "focus without until"},
        {R"({"adultExtra":[],"budgets":[],"adultUntil":"soon"})", "adultUntil as text"},
        {R"({"adultExtra":[],"budgets":[],"scroll":{"watched":[]}})", "scroll without closed"},
        {R"({"adultExtra":[],"budgets":[],"scroll":{"watched":[],"closed":[{"domain":"a"}]}})", "closure without until"},
        {R"([])", "not an object"},
    };
    for (const auto& f : failures) EXPECT_FALSE(decodes(f.text)) << f.why;
}

TEST(FilterReason, RawValuesAreTheLowerCaseNames) {
    EXPECT_EQ(toRaw(FilterReason::scroll), "scroll");
    EXPECT_EQ(fromRaw<FilterReason>(std::string_view("budget")), FilterReason::budget);
    // The lookup is exact: another spelling gives no reason at all, not the nearest one.
    EXPECT_EQ(fromRaw<FilterReason>(std::string_view("Adult")), std::nullopt);
    EXPECT_EQ(fromRaw<FilterReason>(std::string_view("FOCUS")), std::nullopt);
}

}  // namespace

/*
 * Checks how an engine built from a rule set and an optional catalogue of adult domains judges a
 * host at a given moment. A typical test fills the rules, builds an engine and compares verdicts:
 * allow, watch with a domain, or block with a reason and a domain. The time is an argument of each
 * verdict call, so the end of a rule is reached by asking with a later time, not by waiting.
 * Together the tests fix which rule answers first: the exemption of the own domain, then adult,
 * focus, creator, scroll closure and budget.
 */
#include "protection/filter/filter_engine.h"

#include "filter_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace morvane;
using Reason = FilterReason;

namespace {

// A fixed moment in seconds. Rule ends are written as offsets from it, so results do not depend on
// the clock.
const Date kNow(800000000);

FilterVerdict block(Reason r, std::string_view d) { return FilterVerdict::block(r, d); }

// The default end lies an hour ahead, so tests that are not about time can leave it out.
FilterRules::Focus closing(std::vector<std::string> domains, Date until = kNow + 3600) {
    return {std::move(domains), until};
}

TEST(FilterEngine, DefaultEngineAllowsEverythingAndIsInactive) {
    FilterEngine engine;
    EXPECT_FALSE(engine.isActive(kNow));
    for (const char* host : {"example.com", "", ".", "x.com", "morvane.app"})
        EXPECT_EQ(engine.verdict(host, kNow), FilterVerdict::allow()) << host;
    EXPECT_EQ(engine.watchedDomain("x.com"), std::nullopt);
    EXPECT_EQ(engine.budgetedDomain("x.com"), std::nullopt);
}

TEST(FilterEngine, TheOwnDomainIsNeverBlocked) {
    FilterRules rules;
    // The catalogue, focus, a scroll closure and a budget of 0 seconds each name the own domain,
    // so the allow must be decided before any of them is consulted.
    rules.adultUntil = kNow + 60;
    rules.focus = closing({"morvane.app", "notmorvane.app"});
    rules.scroll = FilterRules::Scroll{{}, {{"morvane.app", kNow + 60}}};
    rules.budgets = {{"morvane.app", 0}};
    FilterEngine engine(rules, DomainSet{"morvane.app"});
    for (const char* host : {"morvane.app", "www.morvane.app", "API.Morvane.APP", "morvane.app.", ".a.morvane.app"})
        EXPECT_EQ(engine.verdict(host, kNow), FilterVerdict::allow()) << host;
    // The exemption goes by whole labels: this host ends in the same letters but has no dot before
    // them, so focus still closes it.
    EXPECT_EQ(engine.verdict("notmorvane.app", kNow), block(Reason::focus, "notmorvane.app"));
}

TEST(FilterEngine, AdultProtectionBlocksCatalogueThenExtraEntriesWhileItRuns) {
    FilterRules rules;
    rules.adultExtra = {"extra.example", "both.example"};
    rules.focus = closing({"catalogue.example"});
    DomainSet catalogue{"catalogue.example", "both.example"};

    FilterEngine off(rules, catalogue);  // no adultUntil: the hosts fall through to focus, or pass
    EXPECT_EQ(off.verdict("video.catalogue.example", kNow), block(Reason::focus, "catalogue.example"));
    EXPECT_EQ(off.verdict("extra.example", kNow), FilterVerdict::allow());

    // Ends are exclusive. Adult protection answers at kNow and is over at kNow + 1, where focus
    // takes the catalogue host and the extra one passes.
    rules.adultUntil = kNow + 1;
    FilterEngine on(rules, catalogue);
    // The verdict carries the list entry that matched, not the host asked about: subdomain,
    // capitals and the final full stop are gone.
    EXPECT_EQ(on.verdict("Video.Catalogue.Example.", kNow), block(Reason::adult, "catalogue.example"));
    EXPECT_EQ(on.verdict("cdn.extra.example", kNow), block(Reason::adult, "extra.example"));
    EXPECT_EQ(on.verdict("both.example", kNow), block(Reason::adult, "both.example"));
    EXPECT_EQ(on.verdict("video.catalogue.example", kNow + 1), block(Reason::focus, "catalogue.example"));
    EXPECT_EQ(on.verdict("cdn.extra.example", kNow + 1), FilterVerdict::allow());
}

TEST(FilterEngine, FocusAndCreatorCloseAliasFamiliesUntilTheirEnd) {
    FilterRules rules;
    // Both rules close x.com. Focus answers until kNow + 60, then creator carries on until kNow +
    // 120, so the end of one rule does not open a host that another still closes.
    rules.focus = closing({"x.com"}, kNow + 60);
    rules.creator = closing({"x.com", "twitch.tv"}, kNow + 120);
    FilterEngine engine(rules);
    EXPECT_EQ(engine.verdict("t.co", kNow), block(Reason::focus, "t.co"));  // the alias entry is reported
    EXPECT_EQ(engine.verdict("mobile.twitter.com", kNow), block(Reason::focus, "twitter.com"));
    EXPECT_EQ(engine.verdict("x.com", kNow + 60), block(Reason::creator, "x.com"));
    EXPECT_EQ(engine.verdict("video.ttvnw.net", kNow), block(Reason::creator, "ttvnw.net"));
    EXPECT_EQ(engine.verdict("x.com", kNow + 120), FilterVerdict::allow());
}

TEST(FilterEngine, ScrollClosureNamesTheClosedDomainAndComesBeforeBudgets) {
    FilterRules rules;
    rules.scroll = FilterRules::Scroll{{}, {{"reddit.com", kNow + 600}}};
    rules.budgets = {{"reddit.com", 60}};
    FilterEngine engine(rules);
    // Unlike focus, which reports the alias itself, a closure reports the domain it was made for,
    // whichever alias was visited.
    EXPECT_EQ(engine.verdict("redd.it", kNow), block(Reason::scroll, "reddit.com"));
    EXPECT_EQ(engine.verdict("old.reddit.com", kNow + 599), block(Reason::scroll, "reddit.com"));
    // The closure is over at exactly kNow + 600, so the budget is reached. Without a callback
    // saying that it is spent, the answer is watch.
    EXPECT_EQ(engine.verdict("old.reddit.com", kNow + 600), FilterVerdict::watch("reddit.com"));
}

// Two closures whose families overlap: every member stays closed until the later end, so the domain closed
// for longer cannot reopen early through the other closure.
TEST(FilterEngine, OverlappingClosuresKeepTheLatestEnd) {
    FilterRules rules;
    rules.scroll = FilterRules::Scroll{{}, {{"x.com", kNow + 3600}, {"twitter.com", kNow + 7200}}};
    FilterEngine engine(rules);
    // Each closure spreads over the same family, and the entry for x.com takes the later end, 7200
    // instead of its own 3600.
    EXPECT_EQ(engine.quitNames().at("x.com").until, kNow + 7200);
    // The entry takes its name from the closure with the later end too, even while the closure of
    // x.com itself is still running.
    EXPECT_EQ(engine.verdict("x.com", kNow + 60), block(Reason::scroll, "twitter.com"));
    EXPECT_EQ(engine.verdict("twitter.com", kNow + 3660), block(Reason::scroll, "twitter.com"));
    EXPECT_EQ(engine.verdict("api.x.com", kNow + 3660), block(Reason::scroll, "twitter.com"));
    EXPECT_EQ(engine.verdict("t.co", kNow + 7200), FilterVerdict::allow());

    // On equal ends the first closure keeps the member.
    rules.scroll = FilterRules::Scroll{{}, {{"x.com", kNow + 60}, {"twitter.com", kNow + 60}}};
    EXPECT_EQ(FilterEngine(rules).verdict("t.co", kNow), block(Reason::scroll, "x.com"));
}

TEST(FilterEngine, ALapsedClosureOfASubdomainFallsBackToItsParent) {
    FilterRules rules;
    rules.scroll = FilterRules::Scroll{{}, {{"example.com", kNow + 7200}, {"m.example.com", kNow + 600}}};
    FilterEngine engine(rules);
    // The nearest entry names the block, although the parent is closed for longer.
    EXPECT_EQ(engine.verdict("m.example.com", kNow), block(Reason::scroll, "m.example.com"));
    // One second after its end the nearer entry must be passed over and the search go on to
    // example.com, which runs to kNow + 7200. Stopping at the first match would open the subdomain
    // too early.
    EXPECT_EQ(engine.verdict("a.m.example.com", kNow + 601), block(Reason::scroll, "example.com"));
    EXPECT_EQ(engine.verdict("a.m.example.com", kNow + 7200), FilterVerdict::allow());
}

TEST(FilterEngine, BudgetsWatchTheirFamilyUntilSpent) {
    FilterRules rules;
    rules.budgets = {{"x.com", 600}, {"twitter.com", 60}, {"youtube.com", 900}};
    FilterEngine engine(rules);
    // The first budget claims the whole family, the other budget's own domain included.
    EXPECT_EQ(engine.verdict("t.co", kNow), FilterVerdict::watch("x.com"));
    EXPECT_EQ(engine.verdict("twitter.com", kNow), FilterVerdict::watch("x.com"));
    EXPECT_EQ(engine.verdict("www.youtube-nocookie.com", kNow), FilterVerdict::watch("youtube.com"));
    EXPECT_EQ(engine.verdict("example.com", kNow), FilterVerdict::allow());

    std::vector<std::string> asked;
    // The callback stands for the usage count. It receives the budget's domain, not the host:
    // youtu.be asks about youtube.com, the answer is true, and the verdict becomes a block.
    auto spentYoutube = [&](std::string_view d) {
        asked.emplace_back(d);
        return d == "youtube.com";
    };
    EXPECT_EQ(engine.verdict("youtu.be", kNow, spentYoutube), block(Reason::budget, "youtube.com"));
    EXPECT_EQ(engine.verdict("x.com", kNow, spentYoutube), FilterVerdict::watch("x.com"));
    EXPECT_EQ(engine.verdict("example.com", kNow, spentYoutube), FilterVerdict::allow());
    EXPECT_EQ(asked, (std::vector<std::string>{"youtube.com", "x.com"}));  // asked only for budgeted hosts

    // A subdomain finds its parent's budget here, but the caller must lower the host first;
    // watchedDomain below takes any case.
    EXPECT_EQ(engine.budgetedDomain("m.youtube.com"), "youtube.com");
    EXPECT_EQ(engine.budgetedDomain("M.YouTube.com"), std::nullopt);  // expects a lower-case host
}

TEST(FilterEngine, WatchedDomainCoversTheFamilyInAnyCase) {
    FilterRules rules;
    // The first list of a Scroll holds watched domains, the second closed ones with their ends.
    // Watching alone closes nothing.
    rules.scroll = FilterRules::Scroll{{"x.com", "instagram.com"}, {}};
    FilterEngine engine(rules);
    EXPECT_EQ(engine.watchedDomain("Mobile.Twitter.COM."), "x.com");
    EXPECT_EQ(engine.watchedDomain("scontent.cdninstagram.com"), "instagram.com");
    EXPECT_EQ(engine.watchedDomain("example.com"), std::nullopt);
    EXPECT_EQ(engine.verdict("x.com", kNow), FilterVerdict::allow());  // watched for scrolling, not budgeted
}

TEST(FilterEngine, TheOrderOfReasonsDecidesEveryTie) {
    FilterRules rules;
    rules.adultUntil = kNow + 60;
    // Each host below is named by rules next to each other in the order, so the verdicts chain
    // together: fc pits focus against creator, cs creator against scroll, sb scroll against
    // budget, and all.example is in every list.
    rules.focus = closing({"all.example", "fc.example"});
    rules.creator = closing({"all.example", "fc.example", "cs.example"});
    rules.scroll = FilterRules::Scroll{{}, {{"all.example", kNow + 60}, {"cs.example", kNow + 60}, {"sb.example", kNow + 60}}};
    rules.budgets = {{"all.example", 10}, {"sb.example", 10}};
    FilterEngine engine(rules, DomainSet{"all.example"});
    EXPECT_EQ(engine.verdict("all.example", kNow), block(Reason::adult, "all.example"));
    EXPECT_EQ(engine.verdict("fc.example", kNow), block(Reason::focus, "fc.example"));
    EXPECT_EQ(engine.verdict("cs.example", kNow), block(Reason::creator, "cs.example"));
    // The callback calls every budget spent, so a budget checked before the closure would show up
    // as the wrong reason.
    EXPECT_EQ(engine.verdict("sb.example", kNow, [](std::string_view) { return true; }),
              block(Reason::scroll, "sb.example"));
}

TEST(FilterEngine, RebuildingForNewRulesSharesTheCatalogue) {
    auto catalogue = DomainSet::parsing("0.0.0.0 a.example\n0.0.0.0 b.example\n");
    FilterRules rules;
    rules.adultUntil = kNow + 60;
    FilterEngine engine(rules, catalogue);
    rules.focus = closing({"c.example"});
    // Passing on the old engine's set lets a change of rules reuse the catalogue's storage instead
    // of parsing or copying the list again.
    FilterEngine rebuilt(rules, engine.adult());
    EXPECT_TRUE(rebuilt.adult().sharesStorageWith(catalogue));
    EXPECT_EQ(rebuilt.verdict("b.example", kNow), block(Reason::adult, "b.example"));
    FilterEngine copy = rebuilt;
    EXPECT_TRUE(copy.adult().sharesStorageWith(catalogue));

    // Replacing the set must touch this engine alone. The first engine shared its storage until
    // now and still blocks b.example below.
    rebuilt.setAdult(DomainSet{"d.example"});
    EXPECT_EQ(rebuilt.verdict("b.example", kNow), FilterVerdict::allow());
    EXPECT_EQ(rebuilt.verdict("d.example", kNow), block(Reason::adult, "d.example"));
    EXPECT_EQ(engine.verdict("b.example", kNow), block(Reason::adult, "b.example"));
}

TEST(FilterEngine, OddHostsAreJudgedWithoutHarm) {
    FilterRules rules;
    rules.focus = closing({"example.com"});
    FilterEngine engine(rules);
    // The first label is far longer than the 63 bytes DNS allows, yet the parent domain after it
    // must still be found.
    EXPECT_EQ(engine.verdict(std::string(5000, 'a') + ".example.com", kNow), block(Reason::focus, "example.com"));
    EXPECT_EQ(engine.verdict("\xE2\x84\xAA" "iwi.example.com", kNow), block(Reason::focus, "example.com"));
    // These two bytes are not valid UTF-8, and the host of dots below has no label at all; both
    // must simply match nothing.
    EXPECT_EQ(engine.verdict("\xFF\xFE", kNow), FilterVerdict::allow());
    EXPECT_EQ(engine.verdict("....", kNow), FilterVerdict::allow());
}

}  // namespace

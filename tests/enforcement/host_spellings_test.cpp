// One site under many spellings: every rule a tab's host is matched against (Soft Block sites and lanes,
// time budgets, the scroll guard, the creator gate, the adult-content lists) must see through a final dot,
// letter case, a port, user information and an international name written in Unicode or in ASCII, on
// either side. Each row is one rule as typed and one tab's address, judged by every rule at once.

#include "enforcement/site_block_engine.h"
#include "model/blocklist_store.h"
#include "platform/browser_scripting.h"
#include "platform/web_address.h"
#include "protection/filter/catalogue_format.h"
#include "protection/filter/filter_domain.h"
#include "rules/budget/time_budget_service.h"
#include "rules/creator/creator_gate_service.h"
#include "rules/creator/creator_gate_store.h"
#include "rules/scroll/scroll_guard_service.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

struct Spelling {
    const char* rule;     // as the user typed it
    const char* address;  // as the browser reports the tab
    bool matches;
};

const Spelling kSpellings[] = {
    {"gated.test", "http://gated.test./dot", true},                    // a final dot on the tab
    {"gated.test.", "https://gated.test/", true},                      // a final dot on the rule
    {"GATED.Test", "http://Gated.TEST:8080/x", true},                  // letter case, a port
    {"gated.test", "http://user:pw@GATED.test./", true},               // user information
    {"https://user@gated.test:443/path", "http://www.gated.test/", true},
    {"gated.test", "http://a.b.gated.test.:81/", true},                // under the domain
    {"b\u00fccher.test", "http://xn--bcher-kva.test/", true},          // Unicode rule, ASCII tab
    {"xn--bcher-kva.test", "http://b\u00fccher.test/", true},          // ASCII rule, Unicode tab
    {"B\u00dcCHER.test.", "http://sub.xn--bcher-kva.test./", true},
    {"b\u00fccher.test", "http://b%C3%BCcher.test/", true},            // the host escaped
    {"gated.test", "http://notgated.test/", false},
    {"gated.test", "http://gated.test.evil/", false},
    {"gated.test", "http://gated.test@evil.test/", false},             // the host follows the "@"
    {"b\u00fccher.test", "http://bucher.test/", false},
    {"b\u00fccher.test", "http://xn--bcher-kva.test.evil/", false},
    // Addresses that wrap a site show that site: its source, a reader view, a blob or file of its origin.
    {"gated.test", "view-source:http://gated.test/", true},
    {"gated.test", "VIEW-SOURCE:https://www.Gated.test./x", true},
    {"gated.test", "about:reader?url=http%3A%2F%2Fgated.test%3A8080%2Fstory", true},
    {"gated.test", "about:reader?url=https://a.gated.test/", true},                // typed unescaped
    {"gated.test", "view-source:about:reader?url=http%3A%2F%2Fgated.test%2F", true}, // one inside another
    {"gated.test", "chrome-distiller://0f3a/?title=x&url=http%3A%2F%2Fgated.test%2F", true},
    {"gated.test", "blob:https://gated.test/6c1e0b2a-57d3-4f0e-9a1b-3d2e8c4f5a6b", true},
    {"gated.test", "filesystem:http://gated.test/temporary/page.html", true},
    {"gated.test", "view-source:http://notgated.test/", false},
    {"gated.test", "about:reader?url=http%3A%2F%2Fgated.test.evil%2F", false},
    {"gated.test", "about:reader?x=http%3A%2F%2Fgated.test%2F&url=http%3A%2F%2Fother.test%2F", false},
};

class HostSpellings : public test::WorldTest {};

TEST_F(HostSpellings, EveryRuleSeesThroughEverySpellingOfItsHost) {
    for (auto& s : kSpellings) {
        SCOPED_TRACE(std::string(s.rule) + " / " + s.address);
        auto host = SiteBlockEngine::webHost(s.address);
        ASSERT_TRUE(host);

        // Soft Block sites and a lane's sites.
        EXPECT_EQ(SiteBlockEngine::matches(*host, BrowserMonitorService::normalized({s.rule})), s.matches);

        // The adult-content lists, read by the catalogue's rule.
        HostSet personal;
        if (auto d = CatalogueFormat::lineDomain(s.rule)) personal.insert(*d);
        EXPECT_EQ(SiteBlockEngine::matches(*host, personal), s.matches);

        // A time budget, stored as typed: its minutes run out on the tab.
        BlocklistStore lists;
        lists.budgetedSites = std::vector<BudgetedSite>{BudgetedSite{.domain = s.rule, .minutesPerHour = 1}};
        TimeBudgetService budget;
        budget.bind(lists);
        const Date now = world.loop().now();
        budget.observe({*host}, 60, now);
        EXPECT_EQ(budget.exhausted(*host, now).has_value(), s.matches);

        // The scroll guard, with the site added as typed.
        ScrollGuardService scroll(ScrollGuard(ScrollGuard::Settings{{}, 5, 30}));
        ASSERT_TRUE(scroll.add(s.rule));
        EXPECT_EQ(scroll.rule.get().watchedDomain(*host).has_value(), s.matches);

        // The creator gate: the tab goes to the wall through the extension's redirect.
        CreatorGateSite site{Uuid::random(), CreatorGateStore::normalizedDomain(s.rule)};
        TabRedirect wall{CreatorGateService::hostsOf(site.cleanDomain()), "http://127.0.0.1:52700/?r=creator"};
        EXPECT_EQ(wall.covers(s.address), s.matches);

        // The content filter and the device sync read a rule into the same spelling as the engine.
        EXPECT_EQ(FilterDomain::normalized(s.rule), SiteBlockEngine::normalizedDomain(s.rule));
    }
}

TEST_F(HostSpellings, TheCanonicalSpelling) {
    EXPECT_EQ(WebAddress::canonicalHost("..Example.COM.."), "example.com");
    EXPECT_EQ(WebAddress::canonicalHost("B\u00dcCHER.de."), "xn--bcher-kva.de");
    EXPECT_EQ(WebAddress::canonicalHost("\u0645\u062b\u0627\u0644.\u0625\u062e\u062a\u0628\u0627\u0631"),
              "xn--mgbh0fb.xn--kgbechtv");
    EXPECT_EQ(WebAddress::canonicalHost("fa\u00df.de"), "xn--fa-hia.de");  // as browsers read it, not "fass.de"
    EXPECT_EQ(WebAddress::canonicalHost("a\u3002b\uff0ede"), "a.b.de");       // ideographic and full-width stops
    EXPECT_EQ(WebAddress::canonicalHost("bad\u202e.de"), "");                 // a direction control is no name
    EXPECT_EQ(WebAddress::canonicalHost("\xff.de"), "");                      // not UTF-8
    EXPECT_EQ(WebAddress::canonicalHost("..."), "");
    EXPECT_EQ(WebAddress::httpHost("ftp://example.com/"), std::nullopt);
    EXPECT_EQ(WebAddress::httpHost("https://:80/"), std::nullopt);
}

// A wrapper shows no site unless what it wraps is one; the block page under a wrapper is still the block
// page, never judged again; wrappers are followed only so deep.
TEST_F(HostSpellings, WrappersShowOnlyTheSiteTheyWrap) {
    for (const char* address : {"view-source:file:///home/me/page.html", "about:reader?url=about%3Ablank",
                                "about:reader", "about:reader?title=x", "blob:null/0f3a", "view-source:",
                                "about:readers?url=http%3A%2F%2Fgated.test%2F", "javascript:view-source:http://gated.test/"})
        EXPECT_EQ(WebAddress::httpHost(address), std::nullopt) << address;
    EXPECT_EQ(SiteBlockEngine::webHost("view-source:http://127.0.0.1:52700/?r=focus&d=gated.test"), std::nullopt);
    EXPECT_EQ(SiteBlockEngine::webHost("about:reader?url=http%3A%2F%2F127.0.0.1%3A52700%2F"), std::nullopt);
    std::string nested = "http://gated.test/";
    for (int i = 0; i < WebAddress::kWrapDepth; ++i) nested = "view-source:" + nested;
    EXPECT_EQ(WebAddress::httpHost(nested), "gated.test");
    EXPECT_EQ(WebAddress::httpHost("view-source:" + nested), std::nullopt);
}

}  // namespace

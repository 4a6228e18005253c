// The payload the application writes for the filter, read as untrusted input, and the rules made of it.

#include "protection/filter/service/filter_payload.h"

#include <gtest/gtest.h>

namespace morvane {
namespace {

// Each refused row spoils one thing in an otherwise acceptable payload: a required member left
// out, a member of the wrong type, a top level that is no object, or text cut short. The accepted
// rows show that an unknown member such as "x" is passed over and that null for an optional member
// counts as absent.
TEST(FilterPayloadTest, DecodesOnlyWholePayloads) {
    struct Case {
        const char* json;
        bool decodes;
    } cases[] = {
        {R"({"blockedDomains":[],"sessionType":"idle","updatedAt":1.5})", true},
        {R"({"blockedDomains":["a.com"],"sessionType":"vesk-porn","updatedAt":2,"catalogFileName":"c.txt","x":1})", true},
        {R"({"blockedDomains":[],"sessionType":"idle","updatedAt":1,"catalogFileName":null})", true},
        {R"({"sessionType":"idle","updatedAt":1})", false},
        {R"({"blockedDomains":[],"updatedAt":1})", false},
        {R"({"blockedDomains":[],"sessionType":"idle"})", false},
        {R"({"blockedDomains":"a.com","sessionType":"idle","updatedAt":1})", false},
        {R"({"blockedDomains":[1],"sessionType":"idle","updatedAt":1})", false},
        {R"({"blockedDomains":[],"sessionType":3,"updatedAt":1})", false},
        {R"({"blockedDomains":[],"sessionType":"idle","updatedAt":"now"})", false},
        {R"({"blockedDomains":[],"sessionType":"idle","updatedAt":1,"catalogFileName":7})", false},
        {R"({"blockedDomains":[],"sessionType":"vesk-porn","updatedAt":1,"unlockDate":null})", true},
        {R"({"blockedDomains":[],"sessionType":"vesk-porn","updatedAt":1,"unlockDate":"soon"})", false},
        {R"([])", false},
        {R"({"blockedDomains":[],"sessionType":"idle","updatedAt":1)", false},
        {"", false},
    };
    // The row's JSON is printed on a mismatch, since all rows share this one line.
    for (const auto& c : cases) EXPECT_EQ(FilterPayload::decode(c.json).has_value(), c.decodes) << c.json;

    // A commitment's payload carries its unlock date; one written before that member existed has none.
    EXPECT_EQ(FilterPayload::decode(R"({"blockedDomains":[],"sessionType":"vesk-porn","updatedAt":1,"unlockDate":812000000.5})")->unlockDate,
              Date(812000000.5));
    EXPECT_EQ(FilterPayload::decode(R"({"blockedDomains":[],"sessionType":"vesk-porn","updatedAt":1})")->unlockDate, std::nullopt);
}

TEST(FilterPayloadTest, ReducesDomainsByTheFiltersRule) {
    auto p = FilterPayload::decode(
        R"({"blockedDomains":[" https://User:pw@WWW.Example.com:8443/a?b#c ","example.com","mywww.com","a.www.b.com",)"
        R"("not a domain","localhost","ünï.com",""],"sessionType":"vesk-porn","updatedAt":1})");
    // Stops the test here on a failed decode, because p is dereferenced next.
    ASSERT_TRUE(p);
    // Only a leading "www." goes: "mywww.com" and an inner "www" label stay as typed. An international name
    // takes the ASCII form a connection names it by.
    EXPECT_EQ(p->blockedDomains, (std::vector<std::string>{"a.www.b.com", "example.com", "mywww.com", "xn--n-nga1b.com"}));
}

TEST(FilterPayloadTest, SessionTypesGiveTheirRules) {
    // One payload serves all three session types with its domains and catalogue name unchanged, so
    // any difference in the results comes from sessionType alone.
    FilterPayload p;
    p.blockedDomains = {"a.com"};
    p.catalogFileName = "vesk-porn-domains.txt";

    p.sessionType = "idle";
    EXPECT_EQ(p.rules(), FilterRules::none());
    EXPECT_FALSE(p.catalogue());

    p.sessionType = "vesk-porn";
    // No unlockDate is set, so the adult rule has no end and runs to distantFuture; the payload's
    // own domains are carried as its extras.
    auto adult = p.rules();
    EXPECT_EQ(adult.adultUntil, Date::distantFuture());
    EXPECT_EQ(adult.adultExtra, p.blockedDomains);
    EXPECT_FALSE(adult.focus);
    EXPECT_EQ(p.catalogue(), "vesk-porn-domains.txt");

    p.sessionType = "deepWork";
    auto focus = p.rules();
    ASSERT_TRUE(focus.focus);
    EXPECT_EQ(focus.focus->domains, p.blockedDomains);
    EXPECT_EQ(focus.focus->until, Date::distantFuture());
    EXPECT_FALSE(focus.adultUntil);
    EXPECT_FALSE(p.catalogue()) << "only the adult rule reads the catalogue";
}

TEST(FilterPayloadTest, TheCatalogueMustBeAPlainName) {
    FilterPayload p;
    // Needed for the refusals below to mean anything: under another session type catalogue() could
    // be empty whatever the name.
    p.sessionType = "vesk-porn";
    // A slash is refused anywhere, even in "a/b", which climbs nowhere.
    for (const char* name : {"../secret", "a/b", "/etc/shadow", ".", "..", ""}) {
        p.catalogFileName = name;
        EXPECT_FALSE(p.catalogue()) << name;
    }
    // A leading dot alone is no reason to refuse; only the whole names "." and ".." are.
    p.catalogFileName = ".vesk-porn-domains.txt.tmp";
    EXPECT_TRUE(p.catalogue());
}

}  // namespace
}  // namespace morvane

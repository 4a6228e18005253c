#include "protection/filter/filter_domain.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace morvane;

namespace {

struct NormalizedCase {
    const char* text;
    std::optional<std::string> expected;
};

class NormalizedTest : public ::testing::TestWithParam<NormalizedCase> {};

TEST_P(NormalizedTest, ReducesToTheBareDomain) {
    EXPECT_EQ(FilterDomain::normalized(GetParam().text), GetParam().expected) << '"' << GetParam().text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    FilterDomain, NormalizedTest,
    ::testing::Values(
        NormalizedCase{"https://User:Secret@WWW.Example.COM:8443/Path/x?q=1&r=2#Frag", "example.com"},
        NormalizedCase{" \t example.com\n", "example.com"},
        NormalizedCase{"example.com", "example.com"},
        NormalizedCase{"example.com:", "example.com"},       // an empty port counts as a port
        NormalizedCase{"example.com:http", std::nullopt},    // a tail that is not a port stays, and fails
        NormalizedCase{"[2001:db8::1]", std::nullopt},
        NormalizedCase{"http://[2001:db8::1]:8080/", std::nullopt},
        NormalizedCase{"192.168.10.1", "192.168.10.1"},
        NormalizedCase{"example.com.", "example.com"},
        NormalizedCase{"..example.com..", "example.com"},
        NormalizedCase{"www.com", std::nullopt},             // no full stop left once the label goes
        NormalizedCase{"www.www.example.com", "www.example.com"},
        NormalizedCase{"my_site.example.com", "my_site.example.com"},
        NormalizedCase{"exa mple.com", std::nullopt},
        NormalizedCase{"B\xC3\x9C" "cher.de", "xn--bcher-kva.de"},  // an international name in its ASCII form
        NormalizedCase{"bad\xE2\x80\xAE.de", std::nullopt},            // a character no name may hold
        NormalizedCase{"100%.example.com", std::nullopt},
        NormalizedCase{"localhost", std::nullopt},
        NormalizedCase{"", std::nullopt},
        NormalizedCase{"   ", std::nullopt},
        NormalizedCase{"example.com/a://b.org", "b.org"},  // everything up to the first "://" goes ...
        NormalizedCase{"x://example.com/a://b.org", "example.com"},  // ... and only that
        // Unicode rules: white space of every kind, full lower-casing (KELVIN SIGN becomes "k") and digits
        // of other scripts as a port.
        NormalizedCase{"\xC2\xA0" "example.com\xE2\x80\x83", "example.com"},
        NormalizedCase{"\xE2\x84\xAA" "iwi.example", "kiwi.example"},
        NormalizedCase{"example.com:\xD9\xA3", "example.com"},
        NormalizedCase{"example.com:\xD9", std::nullopt}));  // malformed UTF-8 is not a digit

TEST(FilterDomain, HostnameTestCountsBytesAndAllowsOnlyItsCharacters) {
    std::string name253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                          std::string(61, 'd');
    ASSERT_EQ(name253.size(), 253u);
    EXPECT_TRUE(FilterDomain::isHostname(name253));
    EXPECT_FALSE(FilterDomain::isHostname(name253 + "e"));
    EXPECT_FALSE(FilterDomain::isHostname(""));
    for (const char* ok : {"-a-.b", "1.2.3.4", "a..b", "UPPER.case", "_srv.example", "single"})
        EXPECT_TRUE(FilterDomain::isHostname(ok)) << ok;
    for (const char* bad : {"a b", "a:b", "[a]", "a/b", "\xC3\xA9.fr", "a%20b", "a\tb"})
        EXPECT_FALSE(FilterDomain::isHostname(bad)) << bad;
}

TEST(FilterDomain, FamilyIsTheDomainThenItsAliasesOneLevelDeep) {
    EXPECT_EQ(FilterDomain::family("example.org"), std::vector<std::string>{"example.org"});
    EXPECT_EQ(FilterDomain::family("x.com"), (std::vector<std::string>{"x.com", "twitter.com", "t.co"}));
    EXPECT_EQ(FilterDomain::family("X.com"), std::vector<std::string>{"X.com"});
    EXPECT_EQ(FilterDomain::family("t.co"), std::vector<std::string>{"t.co"});  // members are not keys
}

TEST(FilterDomain, AliasTableHoldsBareLowerCaseDomains) {
    const auto& table = FilterDomain::aliases();
    EXPECT_EQ(table.size(), 7u);
    for (const auto& [key, members] : table) {
        EXPECT_EQ(FilterDomain::normalized(key), key);
        for (const auto& m : members) {
            EXPECT_EQ(FilterDomain::normalized(m), m);
            // Only the X and Twitter pair name each other.
            if (table.contains(m)) {
                EXPECT_TRUE(key == "x.com" || key == "twitter.com") << key << " -> " << m;
            }
        }
    }
    EXPECT_EQ(FilterDomain::normalized(FilterDomain::home), std::string(FilterDomain::home));
}

}  // namespace

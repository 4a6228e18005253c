#include "enforcement/site_block_engine.h"

#include <gtest/gtest.h>

using namespace morvane;

namespace {

TEST(SiteHosts, WebHostOfTabAddresses) {
    struct Case {
        const char* address;
        std::optional<std::string> host;
    } cases[] = {
        {"https://www.YouTube.com/watch?v=1", "youtube.com"},
        {"HTTP://News.Example.org:8080/a#b", "news.example.org"},
        {"https://user:pw@mail.example.com/", "mail.example.com"},
        {"https://www.www.example.com/", "www.example.com"},  // one "www." only
        {"https://example.com./", "example.com"},             // dots trimmed
        {"https://ex%41mple.com/", "example.com"},            // the host is decoded, then lower-cased
        {"http://127.0.0.1:52700/?r=focus&d=x.com", std::nullopt},  // the block page itself
        {"http://localhost:3000/", std::nullopt},
        {"https://morvane.app/pricing", std::nullopt},        // the product's own site
        {"https://help.morvane.app/", std::nullopt},
        {"https://notmorvane.app/", "notmorvane.app"},
        {"file:///etc/hosts", std::nullopt},
        {"chrome://settings", std::nullopt},
        {"about:blank", std::nullopt},
        {"example.com", std::nullopt},                        // no scheme
        {"", std::nullopt},
        {"https:///path", std::nullopt},                      // empty host
        {"https://www./", "www"},                             // the host "www", written with a final dot
        {"https://exa mple.com/", std::nullopt},              // does not parse
        {"https://example.com:80a/", std::nullopt},
        {"https://ex\"ample.com/", std::nullopt},
        // Characters a browser should have escaped in the path do not hide the host.
        {"https://example.com/\" & (do shell script \"x\") & \"\\", "example.com"},
        {"https://reddit.com@evil.com/", "evil.com"},
        {"https://evil.com\\@reddit.com/", "evil.com"},  // a backslash ends the host, as in a browser
        {"https://a&r=porn.example.com/", "a&r=porn.example.com"},
    };
    for (auto& c : cases) EXPECT_EQ(SiteBlockEngine::webHost(c.address), c.host) << c.address;
}

TEST(SiteHosts, MatchesTheDomainAndEverythingUnderIt) {
    HostSet set = {"example.com", "org"};
    EXPECT_TRUE(SiteBlockEngine::matches("example.com", set));
    EXPECT_TRUE(SiteBlockEngine::matches("a.b.example.com", set));
    EXPECT_TRUE(SiteBlockEngine::matches("wikipedia.org", set));  // a bare top-level label covers its hosts
    EXPECT_FALSE(SiteBlockEngine::matches("notexample.com", set));
    EXPECT_FALSE(SiteBlockEngine::matches("example.com.evil.net", set));
    EXPECT_FALSE(SiteBlockEngine::matches("com", set));
    EXPECT_FALSE(SiteBlockEngine::matches("anything", HostSet{}));
}

TEST(SiteHosts, NormalizedDomainOfTypedText) {
    struct Case {
        const char* typed;
        std::optional<std::string> domain;
    } cases[] = {
        {"  HTTPS://WWW.Example.com:8443/path?q=1#x \n", "example.com"},
        {"reddit.com", "reddit.com"},
        {"www.reddit.com/r/all", "reddit.com"},
        {"news.ycombinator.com", "news.ycombinator.com"},
        {"ftp://files.example.net", "files.example.net"},
        {"\u00a0example.com\u2028", "example.com"},  // Unicode spaces and line separators are trimmed
        {"EXAMPLE.COM", "example.com"},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {"...", std::nullopt},
        {"www.", std::nullopt},
        {"exa mple.com", std::nullopt},
        {"http://", std::nullopt},
    };
    for (auto& c : cases) EXPECT_EQ(SiteBlockEngine::normalizedDomain(c.typed), c.domain) << c.typed;
}

TEST(SiteHosts, QueryValuesCannotAddItems) {
    EXPECT_EQ(SiteHosts::encodeQueryValue("a-b.c_d~e"), "a-b.c_d~e");
    EXPECT_EQ(SiteHosts::encodeQueryValue("x&r=porn"), "x%26r%3Dporn");
    EXPECT_EQ(SiteHosts::encodeQueryValue("\"\\ #+"), "%22%5C%20%23%2B");
}

}  // namespace

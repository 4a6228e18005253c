/*
 * Checks which strings count as host names and what a person is told about a typed website. The
 * first test works on bare names, including the length limits at their exact edges. The second
 * passes raw entries, which are reduced to a host before they are judged, and expects either no
 * error or the message for that kind of mistake.
 */
#include "model/site_address.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(SiteAddressTest, HostNamesAndWhatIsNot) {
    struct Case {
        const char* domain;
        bool host;
    };
    // A numeric last label passes only in a full IPv4 address with parts in range. An underscore
    // is accepted in "my_app" but not in the last label.
    const Case cases[] = {
        {"github.com", true},
        {"news.bbc.co.uk", true},
        {"my-site.example", true},
        {"ab--cd.com", true},
        {"192.168.1.20", true},
        {"bücher.de", true},   // internationalised, checked in its ASCII form
        {"xn--bcher-kva.de", true},
        {"münchen", false},    // one label, even with letters outside ASCII
        {"localhost", false},  // one label
        {"", false},
        {"a..com", false},
        {".github.com", false},
        {"github.com.", false},
        {"-abc.com", false},
        {"abc-.com", false},
        {"git hub.com", false},
        {"my_app.github.io", true},
        {"github.co_m", false},
        {"user@github.com", false},
        {"example.123", false},
        {"999.1.1.1", false},
        {"1.2.3", false},
        {"😀.com", true},  // browsers open emoji names (xn--e28h.com)
        {"a😀b", false},
        {"\xff\xfe.com", false},  // not UTF-8
    };
    for (const auto& c : cases) EXPECT_EQ(isHostName(c.domain), c.host) << c.domain;

    // One over the limit for a label; substr(1) below brings it to the permitted 63.
    std::string longLabel(64, 'a');
    EXPECT_FALSE(isHostName(longLabel + ".com"));
    EXPECT_TRUE(isHostName(longLabel.substr(1) + ".com"));
    // 253 characters is the longest name: three 63-character labels and one of 61.
    std::string longName = longLabel.substr(1) + "." + longLabel.substr(1) + "." + longLabel.substr(1) + "." +
                           std::string(61, 'b');
    ASSERT_EQ(longName.size(), 253u);
    EXPECT_TRUE(isHostName(longName));
    // The last label grows only to 62, so the total of 254 is what refuses this name.
    EXPECT_FALSE(isHostName(longName + "b"));
}

TEST(SiteAddressTest, TypedEntriesAreReadAsTheStoresReadThem) {
    // Spaces, scheme, path, query and capitals do not count against an entry, nor does a port.
    EXPECT_EQ(siteEntryError("  https://www.GitHub.com/login?x=1 \n"), std::nullopt);
    EXPECT_EQ(siteEntryError("docs.rs:443"), std::nullopt);
    EXPECT_EQ(siteEntryError("   "), "Type a website, such as github.com.");
    EXPECT_EQ(siteEntryError("https://"), "Type a website, such as github.com.");
    EXPECT_EQ(siteEntryError("GitHub"), "Add the site's ending too, such as github.com.");
    EXPECT_EQ(siteEntryError("not a site"),
              "This is not a website address. Type a host name such as github.com.");
    // This is a single label too, but its hyphens make it malformed, so the hint about the ending
    // is not given.
    EXPECT_EQ(siteEntryError("-x-"), "This is not a website address. Type a host name such as github.com.");
}

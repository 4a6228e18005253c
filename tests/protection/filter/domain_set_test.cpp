#include "protection/filter/domain_set.h"

#include "fakes/test_world.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>

using namespace morvane;

namespace {

std::optional<std::string> matched(const DomainSet& set, std::string_view host) {
    auto m = set.match(host);
    return m ? std::optional<std::string>(std::string(*m)) : std::nullopt;
}

TEST(DomainSet, MatchesTheHostOrItsNearestParentOfTwoLabels) {
    DomainSet set{"example.com", "com", "deep.sub.example.org", "Mixed.Example"};
    struct Case {
        const char* host;
        std::optional<std::string> entry;
    } cases[] = {
        {"example.com", "example.com"},
        {"a.b.example.com", "example.com"},
        {"com", "com"},
        {"other.com", std::nullopt},  // a one-label entry matches only itself
        {"x.deep.sub.example.org", "deep.sub.example.org"},
        {"sub.example.org", std::nullopt},
        {"mixed.example", std::nullopt},  // exact and case-sensitive
        {"Mixed.Example", "Mixed.Example"},
        {"example.com.", std::nullopt},
        {"", std::nullopt},
        {".example.com", "example.com"},
    };
    for (const auto& c : cases) EXPECT_EQ(matched(set, c.host), c.entry) << c.host;
}

TEST(DomainSet, TriesEveryParentOfVeryDeepHosts) {
    // More labels than a query keeps inline.
    std::string host;
    for (int i = 0; i < 40; ++i) host += "l" + std::to_string(i) + ".";
    host += "example.com";
    EXPECT_EQ(matched(DomainSet{"l35.l36.l37.l38.l39.example.com"}, host), "l35.l36.l37.l38.l39.example.com");
    EXPECT_EQ(matched(DomainSet{"l2.l3.l4.l5.l6.l7.l8.l9.l10.l11.l12.l13.l14.l15.l16.l17.l18.l19.l20.l21.l22.l23."
                                "l24.l25.l26.l27.l28.l29.l30.l31.l32.l33.l34.l35.l36.l37.l38.l39.example.com"},
                      host),
              "l2.l3.l4.l5.l6.l7.l8.l9.l10.l11.l12.l13.l14.l15.l16.l17.l18.l19.l20.l21.l22.l23.l24.l25.l26.l27.l28."
              "l29.l30.l31.l32.l33.l34.l35.l36.l37.l38.l39.example.com");
    EXPECT_EQ(matched(DomainSet{"example.com"}, host), "example.com");
}

// The matching rule written out step by step, to hold the fast one against.
std::optional<std::string> referenceMatch(const std::set<std::string>& domains, std::string current) {
    if (domains.contains(current)) return current;
    for (;;) {
        auto dot = current.find('.');
        if (current.empty() || dot == std::string::npos) return std::nullopt;
        current = current.substr(dot + 1);
        if (current.find('.') == std::string::npos) return std::nullopt;
        if (domains.contains(current)) return current;
    }
}

TEST(DomainSet, MatchAgreesWithTheStepByStepRuleOnRandomHosts) {
    std::mt19937 rng(5);
    auto randomName = [&](std::size_t maxLength) {
        std::string s(rng() % (maxLength + 1), 'a');
        for (auto& c : s) c = "ab."[rng() % 3];
        return s;
    };
    std::set<std::string> model;
    for (int i = 0; i < 300; ++i) model.insert(randomName(12));
    DomainSet set(model);
    for (int i = 0; i < 5000; ++i) {
        std::string host = randomName(i % 10 == 0 ? 120 : 30);
        ASSERT_EQ(matched(set, host), referenceMatch(model, host)) << '"' << host << '"';
    }
}

TEST(DomainSet, AcceptTestMovesOnToLessSpecificEntries) {
    DomainSet set{"example.com", "b.example.com"};
    DomainSet::HostQuery query("a.b.example.com");
    EXPECT_EQ(set.match(query, [](std::string_view) { return true; }), "b.example.com");
    EXPECT_EQ(set.match(query, [](std::string_view e) { return e != "b.example.com"; }), "example.com");
    EXPECT_EQ(set.match(query, [](std::string_view) { return false; }), std::nullopt);
}

TEST(DomainSet, KeepsEntriesAsTheyArrive) {
    DomainSet set(std::vector<std::string>{"Example.COM", " spaced ", "Example.COM"});
    EXPECT_EQ(set.count(), 2u);
    EXPECT_TRUE(set.contains("Example.COM"));
    EXPECT_TRUE(set.contains(" spaced "));
    EXPECT_FALSE(set.contains("example.com"));
    EXPECT_TRUE(DomainSet().isEmpty());
    EXPECT_EQ(DomainSet({"a.example", "b.example"}), DomainSet({"b.example", "a.example"}));
    EXPECT_NE(DomainSet({"a.example"}), DomainSet({"a.example", "b.example"}));
    EXPECT_NE(DomainSet({"a.example"}), DomainSet({"c.example"}));
}

TEST(DomainSet, ParsingKeepsOneLowerCaseEntryPerDistinctDomain) {
    auto set = DomainSet::parsing("# catalogue\n\n     \n  Example.COM  \r\nexample.com\n0.0.0.0 other.example # gone\n"
                                  "127.0.0.1 www.third.example\n");
    EXPECT_EQ(set.domains(), (std::vector<std::string>{"example.com", "other.example", "third.example"}));
    EXPECT_TRUE(DomainSet::parsing("").isEmpty());
    EXPECT_TRUE(DomainSet::parsing("a.example\n\xFF\n").isEmpty());
}

using DomainSetFile = test::WorldTest;

TEST_F(DomainSetFile, LoadsACatalogueFile) {
    auto path = (world.home() / "catalogue.txt").string();
    std::ofstream(path, std::ios::binary) << "# list\n0.0.0.0 a.example # x\r\nB.example\n";
    auto set = DomainSet::loading(path);
    ASSERT_TRUE(set);
    EXPECT_EQ(set->domains(), (std::vector<std::string>{"a.example", "b.example"}));
    EXPECT_EQ(DomainSet::loading((world.home() / "missing.txt").string()), std::nullopt);
    EXPECT_EQ(DomainSet::loading(world.home().string()), std::nullopt);  // a folder is not a catalogue
}

TEST(DomainSet, CopiesShareStorageUntilOneChanges) {
    DomainSet original{"a.example", "b.example"};
    DomainSet copy = original;
    EXPECT_TRUE(copy.sharesStorageWith(original));
    copy.insert("a.example");  // already there: nothing to change, still shared
    EXPECT_TRUE(copy.sharesStorageWith(original));
    copy.insert("c.example");
    EXPECT_FALSE(copy.sharesStorageWith(original));
    EXPECT_FALSE(original.contains("c.example"));
    EXPECT_TRUE(copy.contains("c.example"));
    EXPECT_TRUE(original.erase("a.example"));
    EXPECT_TRUE(copy.contains("a.example"));
    EXPECT_FALSE(original.erase("a.example"));
}

// Random inserts and erases, long names included, against a plain set: the index must grow, reuse erased
// slots and compact its names without losing or inventing an entry.
TEST(DomainSet, AgreesWithAPlainSetThroughInsertsAndErases) {
    std::mt19937 rng(7);
    DomainSet set;
    std::set<std::string> model;
    auto name = [&] {
        std::uniform_int_distribution<int> pick(0, 2999);
        int n = pick(rng);
        std::string s = "host" + std::to_string(n) + ".example";
        if (n % 97 == 0) s = std::string(300 + n % 7, 'x') + s;  // names of 255 bytes and more
        return s;
    };
    for (int round = 0; round < 20000; ++round) {
        std::string s = name();
        if (rng() % 3 == 0) {
            EXPECT_EQ(set.erase(s), model.erase(s) == 1);
        } else {
            set.insert(s);
            model.insert(s);
        }
        if (round % 4000 == 0) {
            DomainSet snapshot = set;  // copies along the way must stay intact
            EXPECT_EQ(snapshot.count(), model.size());
        }
    }
    EXPECT_EQ(set.count(), model.size());
    EXPECT_EQ(set.domains(), std::vector<std::string>(model.begin(), model.end()));
    for (int i = 0; i < 3000; ++i) {
        std::string s = "host" + std::to_string(i) + ".example";
        EXPECT_EQ(set.contains(s), model.contains(s)) << s;
    }
    set.reserve(100000);
    EXPECT_EQ(set.domains(), std::vector<std::string>(model.begin(), model.end()));
}

TEST(DomainSet, ReadsTheSharedHostsFileByTheCatalogueRule) {
    auto path = test::sharedDataPath("adult-hosts/pornography-hosts");
    std::ifstream in(path, std::ios::binary);
    if (!in) GTEST_SKIP() << "no shared data at " << path;
    std::stringstream text;
    text << in.rdbuf();
    auto set = DomainSet::parsing(text.str());
    EXPECT_GT(set.count(), 40000u);
    // A real line with a trailing word: "0.0.0.0 xxxhindi.to en".
    EXPECT_TRUE(set.contains("xxxhindi.to"));
    EXPECT_FALSE(set.contains("en"));
    EXPECT_FALSE(set.contains("xxxhindi.to en"));
    EXPECT_TRUE(set.contains("rahaporn.com"));  // from "www.rahaporn.com"
    EXPECT_EQ(matched(set, "cdn.007angels.com"), "007angels.com");
    EXPECT_EQ(matched(set, "example.com"), std::nullopt);
    // Every entry is found through its own subdomains.
    std::size_t checked = 0;
    set.forEach([&](std::string_view d) {
        if (checked++ % 50 == 0) {
            EXPECT_EQ(matched(set, "zq9.zq8." + std::string(d)), std::string(d));
        }
    });
}

}  // namespace

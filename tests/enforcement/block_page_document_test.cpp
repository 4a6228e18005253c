#include "enforcement/block_page_document.h"

#include "block_page_quotes.h"

#include <gtest/gtest.h>

#include <regex>

using namespace morvane;

namespace {
std::size_t characters(const std::string& utf8) {
    std::size_t n = 0;
    for (unsigned char c : utf8)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}
}  // namespace

TEST(BlockPageDocumentTest, IsSelfContained) {
    const std::string& page = BlockPage::html();
    EXPECT_GT(page.size(), 15000u);
    EXPECT_LT(page.size(), 40000u);
    // Nothing is fetched from elsewhere: no sources, style imports, web fonts or images by address. The
    // only address is the link to the product's site.
    for (const char* outside : {" src=", "@import", "url(", "@font-face", "<link", "<iframe", "fetch(", "XMLHttpRequest"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    std::regex address("https?://[^\"' )]+");
    std::vector<std::string> found;
    for (std::sregex_iterator it(page.begin(), page.end(), address), end; it != end; ++it) found.push_back(it->str());
    EXPECT_EQ(found, (std::vector<std::string>{"https://morvane.app/?ref=blockpage"}));
}

TEST(BlockPageDocumentTest, QuotationListsHaveTheirSizesAndShapes) {
    Json quotes = test::blockPageQuotes();
    ASSERT_TRUE(quotes.is_object()) << "the quotation block does not parse";
    struct List {
        const char* name;
        std::size_t entries;
        int withoutAuthor;
    };
    for (const List& list : {List{"discipline", 18, 0}, List{"focus", 42, 6}, List{"time", 31, 2}, List{"self", 11, 1}}) {
        SCOPED_TRACE(list.name);
        const Json& entries = quotes[list.name];
        ASSERT_TRUE(entries.is_array());
        EXPECT_EQ(entries.size(), list.entries);
        int anonymous = 0;
        for (const Json& e : entries) {
            ASSERT_TRUE(e.is_array() && e.size() == 2 && e[0].is_string() && e[1].is_string()) << e.dump();
            std::string text = e[0], author = e[1];
            EXPECT_GE(characters(text), 14u) << text;
            EXPECT_LE(characters(text), 101u) << text;
            if (author.empty()) ++anonymous;
            else EXPECT_EQ(author, "Morvane") << text;
        }
        EXPECT_EQ(anonymous, list.withoutAuthor);
    }
    // The scroll page opens with the 26th line of the time list, one of the product's own.
    EXPECT_EQ(quotes["time"][25][1], "Morvane");
}

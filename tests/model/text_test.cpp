#include "model/text.h"

#include <gtest/gtest.h>

using namespace morvane;

TEST(TextTest, LeadingCharactersKeepClustersWhole) {
    const std::string flagFr = "\U0001F1EB\U0001F1F7";
    const std::string thumbDark = "\U0001F44D\U0001F3FF";
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    struct Case {
        std::string text;
        std::size_t count;
        std::string leading;
        std::size_t characters;
    };
    const Case cases[] = {
        {"", 2, "", 0},
        {"abc", 0, "", 3},
        {"abc", 2, "ab", 3},
        {"a.", 2, "a.", 2},
        {"e\u0301x", 1, "e\u0301", 2},  // a combining accent stays with its letter
        {flagFr + flagFr + "x", 2, flagFr + flagFr, 3},
        {thumbDark + "z", 1, thumbDark, 2},
        {family + family, 1, family, 2},
        {"ok", 5, "ok", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(leadingCharacters(c.text, c.count), c.leading) << c.text;
        EXPECT_EQ(characterCount(c.text), c.characters) << c.text;
    }
}

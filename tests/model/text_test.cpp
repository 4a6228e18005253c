/*
 * Checks text helpers that must work on what a reader sees, not on bytes or code points. One test
 * cuts and counts by whole character clusters; the other searches without regard to case under the
 * rules of the current ICU locale, which it switches for each case and puts back at the end.
 */
#include "model/text.h"

#include <gtest/gtest.h>
#include <unicode/locid.h>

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
    // The family is five code points in 18 bytes, yet counts as one character. A count beyond the
    // end returns the whole text.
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

// The app picker's search: case folded in the user's language, accents kept, the search as typed.
TEST(TextTest, LocalizedCaseInsensitiveContains) {
    struct Case {
        const char* locale;
        const char* text;
        const char* search;
        bool found;
    };
    // The search is not trimmed: a single space must occur in the text, while an empty search
    // matches.
    const Case cases[] = {
        {"en_US", "Visual Studio Code", "studio", true},
        {"en_US", "gimp", "GIMP", true},
        {"en_US", "Anything", "", true},
        {"en_US", "Text Editor", " ", true},
        {"en_US", "Files", " ", false},
        {"en_US", "Straße", "STRASSE", true},  // full case folding
        {"en_US", "Café", "cafe", false},      // accents count
        {"en_US", "INBOX", "inbox", true},
        {"tr_TR", "INBOX", "inbox", false},    // in Turkish "I" is the capital of the dotless "ı"
        {"tr_TR", "İzmir Haritası", "izmir", true},
        {"tr_TR", "KIRMIZI", "kırmızı", true},
    };
    // The default locale belongs to the whole process, so leaving it changed would make later
    // tests run in Turkish.
    const icu::Locale saved = icu::Locale::getDefault();
    for (const auto& c : cases) {
        UErrorCode error = U_ZERO_ERROR;
        // The function under test takes no locale, so the case's language can reach it only
        // through this default.
        icu::Locale::setDefault(icu::Locale(c.locale), error);
        EXPECT_EQ(localizedCaseInsensitiveContains(c.text, c.search), c.found) << c.locale << " " << c.text << " / " << c.search;
    }
    UErrorCode error = U_ZERO_ERROR;
    icu::Locale::setDefault(saved, error);
}

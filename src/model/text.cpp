/*
 * Trims, changes case, counts, cuts and compares UTF-8 texts. Where Unicode rules matter the text
 * usually becomes a UTF-16 ICU string and is turned back at the end, while several functions
 * answer pure ASCII directly. Counting, cutting and the emoji test all walk the same character
 * boundaries. The two foldings differ: one drops accents and ignores the locale, the other keeps
 * accents and follows ICU's default locale.
 */
#include "model/text.h"

#include "platform/text_rules.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <memory>

namespace morvane {

namespace {

// Decodes code points from each end and returns a slice of the original bytes, so what remains is
// not re-encoded. A malformed byte decodes as negative and stops the trimming there.
template <class Pred>
std::string trimming(std::string_view text, Pred isTrimmed) {
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    auto length = static_cast<std::int32_t>(text.size());
    std::int32_t begin = 0;
    while (begin < length) {
        std::int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (c < 0 || !isTrimmed(c)) break;
        begin = next;
    }
    std::int32_t end = length;
    // The backward scan stops at `begin`, so a text made only of trimmed characters gives an empty
    // result.
    while (end > begin) {
        std::int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !isTrimmed(c)) break;
        end = prev;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(text);
}

std::string utf8(const icu::UnicodeString& s) {
    std::string out;
    s.toUTF8String(out);
    return out;
}

bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
    return std::string(textrules::trimmedWhitespace(text, true));
}

std::string trimmingSpacesAndTabs(std::string_view text) {
    return trimming(text, [](UChar32 c) { return c == ' ' || c == '\t'; });
}

std::string lowercased(std::string_view text) { return textrules::lowercased(text); }

std::string uppercased(std::string_view text) {
    if (isAscii(text)) {
        std::string out(text);
        for (auto& c : out)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return out;
    }
    auto u = unicode(text);
    // The root locale keeps "i" to "I" even for a Turkish user. The mapping may lengthen the text:
    // "ß" becomes "SS".
    u.toUpper(icu::Locale::getRoot());
    return utf8(u);
}

namespace {

// Calls `boundary` with the end of each user-perceived character, in UTF-16 units of `u`, until it returns
// false. Without a break iterator every code point counts as a character.
template <class Fn>
void forEachCharacterEnd(const icu::UnicodeString& u, Fn boundary) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err) || !it) {
        for (std::int32_t i = 0; i < u.length();) {
            // Steps over a surrogate pair as one unit, so a code point is not split.
            i = u.moveIndex32(i, 1);
            if (!boundary(i)) return;
        }
        return;
    }
    // The iterator refers to `u` without owning it, so `u` must stay alive and unchanged during
    // the walk. The start position 0 is not reported, and an empty text makes no call.
    it->setText(u);
    for (auto pos = it->next(); pos != icu::BreakIterator::DONE; pos = it->next())
        if (!boundary(pos)) return;
}

}  // namespace

std::size_t characterCount(std::string_view text) {
    if (text.empty()) return 0;
    std::size_t count = 0;
    forEachCharacterEnd(unicode(text), [&](std::int32_t) {
        ++count;
        return true;
    });
    return count;
}

std::string leadingCharacters(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) return {};
    auto u = unicode(text);
    std::int32_t end = u.length();
    std::size_t seen = 0;
    forEachCharacterEnd(u, [&](std::int32_t pos) {
        // With a count of 2 on "abc", the first end goes on and the second sets `end` to 2, giving
        // "ab". If the text runs out first, `end` keeps the full length.
        if (++seen < count) return true;
        end = pos;
        return false;
    });
    return utf8(u.tempSubString(0, end));
}

namespace {

// One user-perceived character (UTF-16 units [start, end) of `u`) is an emoji: a whole emoji sequence
// of the standard set (flags, keycaps, skin tones, joined families), or one that starts with a pictograph.
bool isEmojiCharacter(const icu::UnicodeString& u, std::int32_t start, std::int32_t end) {
    const UChar* s = u.getBuffer() + start;
    // The sequence test must come first for flags and keycaps: they start with a regional
    // indicator or a digit, which are not pictographs. The second test accepts a pictograph
    // without its presentation selector.
    if (u_stringHasBinaryProperty(s, end - start, UCHAR_RGI_EMOJI)) return true;
    return u_hasBinaryProperty(u.char32At(start), UCHAR_EXTENDED_PICTOGRAPHIC);
}

}  // namespace

bool isEmojiText(std::string_view text) {
    // An empty text has no boundaries to visit, so without this test `all` would stay true.
    if (text.empty()) return false;
    auto u = unicode(text);
    bool all = true;
    std::int32_t start = 0;
    forEachCharacterEnd(u, [&](std::int32_t end) {
        all = isEmojiCharacter(u, start, end);
        // The walk gives only ends, so each end is kept as the start of the next character.
        start = end;
        return all;
    });
    return all;
}

std::string foldedForSearch(std::string_view text) {
    if (textrules::isAscii(text)) {
        std::string out(text);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return out;
    }
    UErrorCode err = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
    auto u = unicode(text);
    if (U_SUCCESS(err) && nfd) {
        // Decomposition splits "é" into "e" and a combining mark, which the loop below can then
        // drop. If normalizing fails, the text goes on as it was and precomposed accents stay.
        icu::UnicodeString decomposed = nfd->normalize(u, err);
        if (U_SUCCESS(err)) u = decomposed;
    }
    icu::UnicodeString bare;
    for (std::int32_t i = 0; i < u.length();) {
        UChar32 c = u.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i = u.moveIndex32(i, 1);
    }
    // Folding comes after the marks are gone: "İ" decomposes to "I" and a dot, loses the dot and
    // ends as plain "i".
    bare.foldCase();
    return utf8(bare);
}

std::string localizedCaseFolded(std::string_view text) {
    const std::string_view language = icu::Locale::getDefault().getLanguage();
    const bool turkic = language == "tr" || language == "az";
    // The ASCII shortcut is closed to Turkish and Azerbaijani, where even the ASCII "I" must fold
    // to a letter outside ASCII.
    if (!turkic && textrules::isAscii(text)) {
        std::string out(text);
        for (char& c : out) c = textrules::asciiLower(c);
        return out;
    }
    auto u = unicode(text);
    u.foldCase(turkic ? U_FOLD_CASE_EXCLUDE_SPECIAL_I : U_FOLD_CASE_DEFAULT);
    return utf8(u);
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view search) {
    if (search.empty()) return true;
    // Comparing bytes is enough: in valid UTF-8 a match cannot begin in the middle of another
    // character.
    return localizedCaseFolded(text).find(localizedCaseFolded(search)) != std::string::npos;
}

}  // namespace morvane

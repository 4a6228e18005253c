#pragma once

// The few Unicode text rules the records share. Texts are UTF-8; invalid bytes never fail, they are read as
// U+FFFD.

#include <cstddef>
#include <string>
#include <string_view>

namespace morvane {

// White space and line breaks removed from both ends (spaces of every kind, tabs, CR, LF, VT, FF, NEL and
// the line and paragraph separators).
std::string trimmingWhitespaceAndNewlines(std::string_view text);
// Only spaces and tabs removed from both ends.
std::string trimmingSpacesAndTabs(std::string_view text);
// Full Unicode case mapping, independent of the user's language.
std::string lowercased(std::string_view text);
std::string uppercased(std::string_view text);
// The number of user-perceived characters (grapheme clusters): one emoji with modifiers counts once.
std::size_t characterCount(std::string_view text);
// The first `count` user-perceived characters of the text (all of it when it has fewer): a flag, a skin-toned
// emoji or a family joined with zero-width joiners stays whole.
std::string leadingCharacters(std::string_view text, std::size_t count);
// Every user-perceived character of a non-empty text is an emoji: a pictograph (with or without its
// presentation selector, skin tone or joined parts), a flag or a keycap. Letters, digits and punctuation
// alone are not.
bool isEmojiText(std::string_view text);
// The text as a search compares it: case folded and without accents, so "Cafe" finds "Café".
std::string foldedForSearch(std::string_view text);
// The text case folded by the rules of the user's language (ICU's default locale): in Turkish and
// Azerbaijani "I" folds to the dotless "ı" and "İ" to "i". Accents stay.
std::string localizedCaseFolded(std::string_view text);
// Whether `text` contains `search` when both are folded so: a case-insensitive substring test in the user's
// language. An empty search is contained in every text.
bool localizedCaseInsensitiveContains(std::string_view text, std::string_view search);

}  // namespace morvane

#pragma once

// Text helpers for user-typed and stored text (domains, names, times). Such text is ASCII in practice, so
// every helper has an ASCII fast path and falls back to ICU for the rest: full Unicode lower-casing, the Unicode white-space class and
// the Unicode numeric property, so that odd input is judged by the same rules as plain input.
// Malformed UTF-8 is read as U+FFFD (the replacement character), never as the bytes it holds.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace morvane::textrules {

inline bool isAscii(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return false;
    return true;
}

inline char asciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

inline bool hasAsciiUpper(std::string_view text) {
    for (char c : text)
        if (c >= 'A' && c <= 'Z') return true;
    return false;
}

// True for every byte of an acceptable host name: ASCII letters, digits, "-", "." and "_".
inline bool isHostnameByte(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

// Is the whole text well-formed UTF-8?
bool isValidUtf8(std::string_view text);

// The text with every malformed UTF-8 sequence replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view text);

// The text with "&", "<", ">" and '"' written as entities and "'" as `apostrophe` (XML has "&apos;", HTML
// before version 5 only "&#39;"), so that it can stand in element content or a quoted attribute.
std::string markupEscaped(std::string_view text, std::string_view apostrophe);

// The text with every byte outside RFC 3986's unreserved set (letters, digits, "-", ".", "_", "~")
// percent-encoded, so that it stands as one query value, form value or path segment.
std::string percentEncoded(std::string_view text);

// Full Unicode lower-casing (root locale); ASCII text is lower-cased byte by byte.
std::string lowercased(std::string_view text);

// The text without white space at either end. `newlines` also trims line breaks (LF, VT, FF, CR, NEL and the
// line and paragraph separators); white space proper is tab and the space separators (U+0020, U+00A0 ...).
std::string_view trimmedWhitespace(std::string_view text, bool newlines);

// Every character of the text has the Unicode numeric property (an empty text qualifies).
bool isNumeric(std::string_view text);

// The text without the character `c` at either end.
inline std::string_view trimmedChar(std::string_view text, char c) {
    while (!text.empty() && text.front() == c) text.remove_prefix(1);
    while (!text.empty() && text.back() == c) text.remove_suffix(1);
    return text;
}

}  // namespace morvane::textrules

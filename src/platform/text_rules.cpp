/*
 * Decodes UTF-8 one code point at a time and builds validation, repair, lower-casing, trimming and
 * a numeric test on that, next to two escapers that work byte by byte. Two decoders, one forward
 * and one backward, move the caller's offset and give a negative value for malformed input, which
 * each caller treats in its own way: as a failure, as U+FFFD or as the end of trimming. ICU
 * supplies the decoding macros, the case mapping and the numeric property, while ASCII takes
 * shorter paths that give the same answer. No state is kept between calls.
 */
#include "platform/text_rules.h"

#include <unicode/uchar.h>
#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>

namespace morvane::textrules {

namespace {

// Decodes the code point at `i` and advances `i`; a malformed sequence gives -1 and skips its maximal subpart.
UChar32 nextCodePoint(std::string_view text, std::size_t& i) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // Read without a bounds check: callers must ensure that `i` is below text.size().
    auto c = static_cast<UChar32>(s[i]);
    if (c < 0x80) {
        ++i;
        return c;
    }
    // U8_NEXT works on int32_t offsets; feed it a window so that huge texts stay in range.
    std::size_t window = std::min<std::size_t>(4, text.size() - i);
    int32_t j = 0;
    U8_NEXT(s + i, j, static_cast<int32_t>(window), c);
    // `j` is at least 1 here, even for a malformed byte, so loops built on this function always
    // advance.
    i += static_cast<std::size_t>(j);
    return c;
}

// Decodes the code point that ends just before `end` and moves `end` to its start; malformed gives -1.
UChar32 previousCodePoint(std::string_view text, std::size_t& end) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    // Needs `end` above 0, since the byte before it is read unchecked.
    auto c = static_cast<UChar32>(s[end - 1]);
    if (c < 0x80) {
        --end;
        return c;
    }
    // Four bytes is the longest UTF-8 sequence, so the window holds the whole last character. With
    // `end` 10, `start` is 6 and `j` 4; a three-byte character leaves `j` at 1 and `end` at 7.
    std::size_t start = end >= 4 ? end - 4 : 0;
    int32_t j = static_cast<int32_t>(end - start);
    U8_PREV(s + start, 0, j, c);
    end = start + static_cast<std::size_t>(j);
    return c;
}

// The -1 of a malformed sequence matches no case and fails the range test, so it counts as text
// and stops trimming.
bool isWhitespace(UChar32 c, bool newlines) {
    switch (c) {
        case 0x09: case 0x20: case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
            return true;
        case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029:
            return newlines;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

void appendUtf8(std::string& out, UChar32 c) {
    char buf[4];
    int32_t n = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, error);
    // A value that UTF-8 cannot encode, such as a surrogate, appends nothing.
    if (!error) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Skip runs of ASCII eight bytes at a time: catalogue files are almost all ASCII.
        while (i + 8 <= n) {
            uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // The mask tests the top bit of all eight bytes at once, so byte order does not
            // matter. The decoder then takes over for one code point before whole words are tried
            // again.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        // The word loop may end exactly at `n`, where decoding would read past the text.
        if (i >= n) break;
        if (nextCodePoint(text, i) < 0) return false;
    }
    return true;
}

std::string sanitizedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        UChar32 c = nextCodePoint(text, i);
        // The result can outgrow the reserved size: one stray byte becomes the three bytes of
        // U+FFFD.
        appendUtf8(out, c < 0 ? 0xFFFD : c);
    }
    return out;
}

std::string lowercased(std::string_view text) {
    std::string result;
    if (isAscii(text)) {
        result.assign(text);
        for (auto& c : result) c = asciiLower(c);
        return result;
    }
    result = sanitizedUtf8(text);
    // The limit keeps the buffer size below within int32_t: 536870911 * 3 + 4 is 1610612737. A
    // longer text comes back repaired but not lower-cased, as it does when ICU fails.
    if (result.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return result;
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UCaseMap, void (*)(UCaseMap*)> map(ucasemap_open("", 0, &err), ucasemap_close);
    if (U_FAILURE(err)) return result;
    // Lower-casing can grow a text (U+0130 becomes two code points); three times its length always suffices.
    std::string lower(result.size() * 3 + 4, '\0');
    int32_t n = ucasemap_utf8ToLower(map.get(), lower.data(), static_cast<int32_t>(lower.size()), result.data(),
                                     static_cast<int32_t>(result.size()), &err);
    if (U_FAILURE(err) || n < 0) return result;
    lower.resize(static_cast<std::size_t>(n));
    result.swap(lower);
    return result;
}

std::string_view trimmedWhitespace(std::string_view text, bool newlines) {
    auto plain = [](char c) { return c > 0x20 && c < 0x7F; };
    // Visible ASCII at both ends means nothing to trim. Bytes from 0x80 up fail the test whether
    // char is signed or not, and so reach the decoder.
    if (text.empty() || (plain(text.front()) && plain(text.back()))) return text;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t next = start;
        if (!isWhitespace(nextCodePoint(text, next), newlines)) break;
        start = next;
    }
    std::size_t end = text.size();
    // Stopping at `start` makes a text of white space alone give an empty view.
    while (end > start) {
        std::size_t before = end;
        if (!isWhitespace(previousCodePoint(text, before), newlines)) break;
        end = before;
    }
    // The result points into the caller's text and is valid only as long as that is.
    return text.substr(start, end - start);
}

bool isNumeric(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            // Among ASCII characters only the digits are numeric, so "-1" and "1.5" fail, while a
            // character such as U+00BD (one half) passes below.
            if (b < '0' || b > '9') return false;
            ++i;
            continue;
        }
        UChar32 c = nextCodePoint(text, i);
        if (c < 0 || u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) == U_NT_NONE) return false;
    }
    return true;
}

std::string markupEscaped(std::string_view text, std::string_view apostrophe) {
    std::string out;
    out.reserve(text.size());
    // A single pass never escapes its own output, but an entity already in the input has its "&"
    // escaped again.
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += apostrophe; break;
            default: out += c;
        }
    }
    return out;
}

std::string percentEncoded(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            // The unsigned copy keeps the shift in the range 0 to 15: byte 0xC3 gives 12 and 3,
            // written "%C3".
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

}  // namespace morvane::textrules

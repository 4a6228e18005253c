/*
 * Rescues what it can from damaged stored JSON and copies aside values that cannot be used as they
 * stand. The array and object readers share one scanner that finds where a value ends, then let
 * the JSON parser judge each piece alone. The scalar readers hold a number to a range and, when it
 * lay outside, pass through the logging step to the copying step. The value under the original key
 * is not changed here; only copies under other keys are written.
 */
#include "model/stored_value.h"

#include "platform/bounded.h"
#include "platform/logger.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace morvane {

namespace {

// Where the JSON value that starts at `from` ends: the comma or `closer` at its own level (strings read
// whole, brackets and braces counted); npos when the text ends first.
std::size_t jsonValueEnd(std::string_view text, std::size_t from, char closer) {
    // Counts brackets opened since `from`. In "[1,2],3]" the first comma is at depth 1 and is
    // passed over, so the result is 5, the comma after the inner array.
    std::size_t depth = 0;
    bool inString = false, escaped = false;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // An escape covers exactly one character, so an escaped quote stays inside the string
            // while the quote after a pair of backslashes closes it.
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') inString = true;
        else if (c == '[' || c == '{') ++depth;
        else if ((c == ']' || c == '}') && depth > 0) --depth;
        else if ((c == ',' || c == closer) && depth == 0) return i;
    }
    return std::string_view::npos;
}

}  // namespace

std::string unreadableKey(const std::string& key) { return key + "_unreadable"; }

// A bad element is counted and reading goes on after it. For [1,1e400,{"a" the result holds the
// element 1, counts two unreadable and is marked cut short.
std::optional<ArrayElements> readArrayElements(std::string_view text) {
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != '[') return std::nullopt;
    ++at;
    ArrayElements out;
    for (;;) {
        skipSpace();
        // The text ended after the opening bracket or a comma, so no element had begun and none is
        // counted as unreadable.
        if (at >= text.size()) {
            out.cutShort = true;
            return out;
        }
        if (text[at] == ']') return out;
        // The element runs to the comma or bracket that closes it at its own level, strings read whole.
        const std::size_t begin = at;
        at = jsonValueEnd(text, begin, ']');
        if (at == std::string_view::npos) {
            ++out.unreadable;  // cut off by the end of the text: it may have lost a part unseen
            out.cutShort = true;
            return out;
        }
        if (auto element = parseJson(text.substr(begin, at - begin))) out.elements.push_back(std::move(*element));
        else ++out.unreadable;
        // Only a comma is stepped over. A closing bracket stays in place for the test at the top
        // of the loop, which ends the reading.
        if (text[at] == ',') ++at;
    }
}

// Unlike the array reader, this stops at the first member that fails and returns those before it.
std::map<std::string, Json> readObjectMembers(std::string_view text) {
    std::map<std::string, Json> out;
    std::size_t at = 0;
    auto skipSpace = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
    };
    skipSpace();
    if (at >= text.size() || text[at] != '{') return out;
    ++at;
    for (;;) {
        skipSpace();
        if (at >= text.size() || text[at] != '"') return out;
        const std::size_t colon = text.find(':', at);
        if (colon == std::string_view::npos) return out;
        auto key = parseJson(text.substr(at, colon - at));
        const std::size_t end = jsonValueEnd(text, colon + 1, '}');
        // A value with no comma or brace after it is dropped even if it would parse: in
        // {"a":1,"b":2 the 2 may be the start of a longer number, so only "a" is kept.
        if (!key || !key->is_string() || end == std::string_view::npos) return out;  // cut off here
        auto value = parseJson(text.substr(colon + 1, end - colon - 1));
        if (!value) return out;
        // When a key occurs twice, the later value replaces the earlier one.
        out.insert_or_assign(key->get<std::string>(), std::move(*value));
        at = end;
        if (text[at] == '}') return out;
        ++at;
    }
}

// Searches the raw text instead of parsing it, since a cut text is no longer valid JSON: first the
// quoted name, then the colon, then the opening quote, then the run of base64 characters.
std::optional<Bytes> dataFromDamagedText(const Bytes& aside) {
    const std::string_view text(reinterpret_cast<const char*>(aside.data()), aside.size());
    std::size_t at = text.find("\"data\"");
    if (at == std::string_view::npos) return std::nullopt;
    at = text.find(':', at + 6);
    if (at == std::string_view::npos) return std::nullopt;
    at = text.find('"', at);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t end = ++at;
    auto isBase64 = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '='; };
    while (end < text.size() && isBase64(text[end])) ++end;
    std::string_view encoded = text.substr(at, end - at);
    // Base64 decodes in groups of four characters, so a cut group is dropped: a run of 10
    // characters is shortened to 8, which carry at most 6 bytes.
    encoded = encoded.substr(0, encoded.size() - encoded.size() % 4);
    return base64Decode(encoded);
}

void keepUnreadableCopy(Preferences& prefs, const std::string& key) {
    auto value = prefs.object(key);
    if (!value) return;
    std::string aside = unreadableKey(key);
    // Walks the names until one is free, so an earlier, different copy is not overwritten.
    for (int n = 2;; ++n) {
        auto kept = prefs.object(aside);
        if (!kept) break;
        // The range readers leave the original in place and come here again on each read; without
        // this test every read would add another copy.
        if (*kept == *value) return;
        aside = unreadableKey(key) + "_" + std::to_string(n);
    }
    prefs.set(aside, *value);
    Logger("com.morvane.app", "Model").notice("kept an unreadable stored value aside under " + aside);
}

void keepOutOfRangeValue(Preferences& prefs, const std::string& key, const std::string& instead) {
    Logger("com.morvane.app", "Model").error("the stored value of " + key + " is out of range; " + instead);
    keepUnreadableCopy(prefs, key);
}

namespace {

// The number a key holds, an integer read exactly; none for another type.
std::optional<double> storedNumber(const Preferences& prefs, const std::string& key, std::optional<std::int64_t>& exact) {
    // `exact` is set only for a stored integer, because a double cannot hold every 64-bit integer
    // and the rounded one could hide a difference.
    auto value = prefs.object(key);
    if (!value) return std::nullopt;
    if (auto i = std::get_if<std::int64_t>(&*value)) {
        exact = *i;
        return static_cast<double>(*i);
    }
    if (auto d = std::get_if<double>(&*value)) return *d;
    return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> readStoredInteger(Preferences& prefs, const std::string& key, std::int64_t lowest,
                                              std::int64_t highest) {
    std::optional<std::int64_t> exact;
    auto number = storedNumber(prefs, key, exact);
    if (!number) return std::nullopt;
    // std::clamp needs `lowest` to be no greater than `highest`. With a range of 1 to 10, a stored
    // integer 12 becomes 10.
    std::optional<std::int64_t> held = exact ? std::optional(std::clamp(*exact, lowest, highest)) : bounded::whole(*number, lowest, highest);
    if (!held) return std::nullopt;
    // An integer is compared with its clamped self, a double with the range ends. Comparing a
    // double with the whole number would set 3.7 aside as out of range merely for its fraction.
    if (exact ? *held != *exact : *number < static_cast<double>(lowest) || *number > static_cast<double>(highest))
        keepOutOfRangeValue(prefs, key, "it is taken as " + std::to_string(*held));
    return held;
}

std::optional<double> readStoredNumber(Preferences& prefs, const std::string& key, double lowest, double highest) {
    std::optional<std::int64_t> exact;
    auto number = storedNumber(prefs, key, exact);
    if (!number) return std::nullopt;
    auto held = bounded::number(*number, lowest, highest);
    // A difference means the number was moved to an end of the range; a number already inside it
    // is returned without logging or copying.
    if (held && *held != *number) {
        char text[32];
        // %g writes at most six significant digits, so the buffer is ample. The rounding touches
        // only the log text, not the returned number.
        std::snprintf(text, sizeof text, "%g", *held);
        keepOutOfRangeValue(prefs, key, std::string("it is taken as ") + text);
    }
    return held;
}

}  // namespace morvane

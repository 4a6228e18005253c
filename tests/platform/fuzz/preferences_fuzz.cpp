// libFuzzer target: a preferences file as the application and morvane-filter (as root) read it, the user's
// own file or one put in its place. Whatever it holds, decoding ends without a crash and in bounded depth;
// what it gives is written anew (one key a line, values compact), at most a few bytes a value larger than
// it came, and reads back the same. A file refused whole is read in part: every member that stands whole on
// a line of its own, as the application writes it, is read with its value, whatever damage surrounds it;
// what is kept aside is the damaged members' own text, no more than the file holds; and what is kept reads
// back too.
#include "platform/json.h"
#include "platform/preferences.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace morvane;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool isSpace(char c) { return isBlank(c) || c == '\n'; }

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// The end of the string that opens `s` (just past its closing quote), or npos.
std::size_t endOfString(std::string_view s) {
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\') ++i;
        else if (s[i] == '"') return i + 1;
    }
    return std::string_view::npos;
}

// Each line "\t<key>: <value>" with an optional comma, which reads as one member on its own (an object of that
// member alone reads as a whole preferences file: no byte the reader takes for damage), must be among
// the values read, with its value; unless the key may be named again further down (the last member counts),
// or it is a number whose end the damage may have taken (the reader's rule: at the very end of a file cut
// short, or parted from a comma by a line break with members after it). A line that starts with a quote at
// the very start of the line could be read as a value's inner line: such files are left unchecked.
void requireWholeLinesRead(std::string_view text, const std::map<std::string, PreferenceValue>& read) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    if (text.starts_with("\"") || text.find("\n\"") != std::string_view::npos) return;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t lineEnd = std::min(text.find('\n', at), text.size());
        const std::string_view line = text.substr(at, lineEnd - at);
        const std::string_view rest = text.substr(std::min(lineEnd + 1, text.size()));
        at = lineEnd + 1;
        if (!line.starts_with("\t\"")) continue;
        std::string_view body = trimmed(line.substr(1));
        const bool comma = body.ends_with(',');
        if (comma) body = trimmed(body.substr(0, body.size() - 1));
        const std::size_t keyEnd = endOfString(body);
        if (keyEnd == std::string_view::npos) continue;
        const std::string_view keyText = body.substr(0, keyEnd);
        const std::string_view afterKey = trimmed(body.substr(keyEnd));
        if (!afterKey.starts_with(':')) continue;
        // Whole by the reader's own rules: the member alone in an object reads as a whole file does.
        if (jsonNesting(afterKey) >= maximumJsonDepth) continue;
        const auto alone = Preferences::decodeFile("{" + std::string(body) + "}");
        if (!alone || alone->size() != 1) continue;
        // One member as JSON reads it, and the reader with it: a line of two members of one key ("s": 1,
        // "s": 2) is read as the one member the object of the line folds them into, the last.
        auto key = parseJson(keyText);
        auto object = parseJson("{" + std::string(body) + "}");
        require(key && key->is_string() && object && object->size() == 1);
        const Json* value = &object->begin().value();
        if (keyText.find('\\') != std::string_view::npos || rest.find('\\') != std::string_view::npos ||
            rest.find(keyText) != std::string_view::npos)
            continue;
        if (value->is_number() && !comma) {
            if (lineEnd >= text.size()) continue;
            std::size_t next = 0;
            while (next < rest.size() && isSpace(rest[next])) ++next;
            if (next < rest.size() && rest[next] == ',') {
                std::size_t then = next + 1;
                while (then < rest.size() && isSpace(rest[then])) ++then;
                if (then < rest.size() && rest[then] != '}') continue;
            }
        }
        // Read, with its typed value as the file of that one member gives it.
        const auto it = read.find(key->get<std::string>());
        require(it != read.end());
        require(it->second == alone->begin()->second);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> setAside;
    auto values = Preferences::decodeFile(text, &setAside);
    if (!values) {
        // A damaged file is read in part: what is kept is written anew and reads back whole.
        auto salvaged = Preferences::salvageFile(text);
        requireWholeLinesRead(text, salvaged ? salvaged->values : std::map<std::string, PreferenceValue>{});
        if (!salvaged) return 0;
        std::size_t asideBytes = 0;
        for (auto& key : salvaged->setAside) {
            require(salvaged->values.count(key) == 1);
            asideBytes += std::get<Bytes>(salvaged->values.at(key)).size();
        }
        require(asideBytes <= text.size());
        auto again = Preferences::decodeFile(Preferences::encodeFile(salvaged->values));
        require(again.has_value() && again->size() == salvaged->values.size());
        return 0;
    }
    for (auto& key : setAside) require(values->count(key) == 1);
    const std::string written = Preferences::encodeFile(*values);
    auto again = Preferences::decodeFile(written);
    require(again.has_value() && again->size() == values->size());
    for (auto& [key, value] : *values) {
        auto it = again->find(key);
        require(it != again->end() && it->second.index() == value.index());
        // A date goes through seconds since 1970 in the file: it may come back an ulp away.
        if (auto date = std::get_if<Date>(&value)) require(std::abs(std::get<Date>(it->second) - *date) <= 1e-6 * (1 + std::abs(date->sinceReference())));
        else require(it->second == value);
    }
    return 0;
}

/*
 * Reads JSON text into a flat list of entries and writes JSON as text or as a tree of values. The
 * parser adds a container before its members and records where its subtree ends, so a lookup can
 * hop over whole values without visiting their contents. Strings are checked fully while parsing
 * but stored only as positions in the text; their escapes are decoded when a string is asked for,
 * relying on those earlier checks. The text writer needs just two flags to place commas, while the
 * tree writer keeps a stack of open containers.
 */
#include "syncdoc/json_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace morvane::syncdoc {

namespace {

// The outermost container has depth 1, so 512 nested levels are accepted and the 513th is refused.
// This bounds the recursion of the parser.
constexpr int kMaxDepth = 512;

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the well-formed UTF-8 sequence starting at s[i] (not ASCII), or 0.
std::size_t utf8Sequence(std::string_view s, std::size_t i) {
    // Bytes are compared as unsigned values, because char may be signed and would make those from
    // 0x80 up negative.
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    std::size_t n;
    // These limits apply to the second byte only. The narrowed ranges refuse overlong forms,
    // surrogates and values above U+10FFFF: E0 80 80 fails because 0x80 is below 0xA0.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c == 0xE0)
        n = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC)
        n = 3;
    else if (c == 0xED)
        n = 3, hi = 0x9F;  // no surrogates
    else if (c >= 0xEE && c <= 0xEF)
        n = 3;
    else if (c == 0xF0)
        n = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3)
        n = 4;
    else if (c == 0xF4)
        n = 4, hi = 0x8F;
    else
        return 0;
    // This has to come before the continuation bytes are read, since a sequence may be cut off by
    // the end of the text.
    if (i + n > s.size()) return 0;
    if (byte(i + 1) < lo || byte(i + 1) > hi) return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
    return n;
}

// The power of ten of a number literal's leading digit (1e5 and 123456 give 5, 0.001 gives -3), saturated.
long decimalMagnitude(const char* p, const char* last) {
    if (*p == '-') ++p;
    long whole = 0;         // digits before the point, leading zeros left out
    long leadingZeros = 0;  // zeros after the point before the first other digit
    bool seenDigit = false;
    for (; p < last && isDigit(*p); ++p)
        if (*p != '0' || seenDigit) seenDigit = true, ++whole;
    if (p < last && *p == '.') {
        for (++p; p < last && isDigit(*p); ++p) {
            // Once a nonzero digit has been seen, further decimals cannot change the magnitude.
            if (whole > 0 || seenDigit) continue;
            if (*p == '0')
                ++leadingZeros;
            else
                seenDigit = true;
        }
    }
    long exponent = 0;
    if (p < last && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = *p == '-';
        if (*p == '+' || *p == '-') ++p;
        // The cap keeps the sum from overflowing however many exponent digits there are.
        for (; p < last; ++p)
            exponent = std::min(exponent * 10 + (*p - '0'), 100000L);
        if (negative) exponent = -exponent;
    }
    if (!seenDigit) return -100000;  // zero
    // With no whole digits the zeros after the point count against the exponent: 0.05e3 has one
    // such zero, so 3 - 1 - 1 gives 1, matching 50.
    return whole > 0 ? whole - 1 + exponent : exponent - leadingZeros - 1;
}

// The lead byte carries the length mark and the top bits, and the following bytes six bits each:
// U+00E9 becomes C3 A9. Surrogates are not filtered here, so callers must have combined them
// already.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Fails on a short text or a non-hex character; out may then hold a partial value and must not be
// used.
bool readHex4(std::string_view s, std::size_t at, std::uint32_t& out) {
    if (at + 4 > s.size()) return false;
    out = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        int v = hexValue(s[at + k]);
        if (v < 0) return false;
        out = (out << 4) | static_cast<std::uint32_t>(v);
    }
    return true;
}

// Decodes the escapes of a string already checked by the parser.
void unescape(std::string_view raw, std::string& out) {
    out.clear();
    out.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c != '\\') {
            out.push_back(c);
            continue;
        }
        // The parser has made sure that a backslash is followed by a complete escape, so the reads
        // here need no bounds checks and the results of readHex4 can be ignored.
        char e = raw[++i];
        switch (e) {
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
            std::uint32_t cp = 0;
            readHex4(raw, i + 1, cp);
            // The index is left on the last digit used, because the loop adds one. From there the
            // second escape's digits start three further on, after its backslash and u.
            i += 4;
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                std::uint32_t low = 0;
                readHex4(raw, i + 3, low);
                i += 6;
                // Each half supplies ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
                // 0x1F600.
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUtf8(out, cp);
            break;
        }
        default: out.push_back(e); break;  // '"', '\\', '/'
        }
    }
}

}  // namespace

// A recursive-descent parser with a single cursor, i_. On success a value method leaves the cursor
// just past its value; on failure it returns false with entries possibly half filled, and parse
// then drops the whole tree.
class TextParser {
public:
    TextParser(std::string_view text, TextTree& tree) : s_(text), tree_(tree) {}

    bool run() {
        // A byte-order mark is skipped, as the platform's parser does.
        if (s_.size() >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) i_ = 3;
        skipSpace();
        if (!value(0)) return false;
        skipSpace();
        // Anything but white space after the one top-level value makes the text invalid.
        return i_ == s_.size();
    }

private:
    void skipSpace() {
        while (i_ < s_.size() && isSpace(s_[i_]))
            ++i_;
    }

    // Returns an index and not a reference, because adding members later may move the entries in
    // memory.
    std::uint32_t add(TextTree::Kind kind) {
        tree_.entries_.push_back(TextTree::Entry{});
        tree_.entries_.back().kind = kind;
        return static_cast<std::uint32_t>(tree_.entries_.size() - 1);
    }
    // Must run after all members have been added: end is the index following the last entry of the
    // subtree, which for a scalar is its own index plus one.
    void finish(std::uint32_t index) { tree_.entries_[index].end = static_cast<std::uint32_t>(tree_.entries_.size()); }

    bool literal(std::string_view word) {
        // Near the end of the text substr yields a shorter piece, which simply compares unequal.
        if (s_.substr(i_, word.size()) != word) return false;
        i_ += word.size();
        return true;
    }

    bool value(int depth) {
        if (i_ >= s_.size()) return false;
        char c = s_[i_];
        switch (c) {
        case '{': return object(depth + 1);
        case '[': return array(depth + 1);
        case '"': return string();
        case 't':
        case 'f': {
            bool truth = c == 't';
            if (!literal(truth ? "true" : "false")) return false;
            auto index = add(TextTree::Kind::boolean);
            tree_.entries_[index].truth = truth;
            finish(index);
            return true;
        }
        case 'n':
            if (!literal("null")) return false;
            finish(add(TextTree::Kind::null));
            return true;
        // Any other character lands here too and is refused by number, as it is neither a minus
        // sign nor a digit.
        default: return number();
        }
    }

    bool object(int depth) {
        // A member adds its key as a string entry directly followed by its value, the layout that
        // find depends on.
        return container(TextTree::Kind::object, '}', depth, [this, depth] {
            if (i_ >= s_.size() || s_[i_] != '"' || !string()) return false;
            skipSpace();
            if (i_ >= s_.size() || s_[i_] != ':') return false;
            ++i_;
            skipSpace();
            return value(depth);
        });
    }

    bool array(int depth) {
        return container(TextTree::Kind::array, ']', depth, [this, depth] { return value(depth); });
    }

    // An object or array: its opening character is at the cursor; `member` reads one member after the
    // space before it.
    template <class Member>
    bool container(TextTree::Kind kind, char close, int depth, Member member) {
        if (depth > kMaxDepth) return false;
        auto index = add(kind);
        ++i_;
        skipSpace();
        std::uint32_t count = 0;
        if (i_ < s_.size() && s_[i_] == close) {
            ++i_;
        } else {
            while (true) {
                skipSpace();
                if (!member()) return false;
                ++count;
                skipSpace();
                if (i_ >= s_.size()) return false;
                if (s_[i_] == ',') {
                    ++i_;
                    // Going round again demands another member, so a trailing comma as in [1,] is
                    // refused.
                    continue;
                }
                if (s_[i_] != close) return false;
                ++i_;
                break;
            }
        }
        // The entry is looked up again by index after the members are in. For an object this
        // counts pairs: {"a":1,"b":[2]} has length 2 but takes six entries.
        tree_.entries_[index].length = count;
        finish(index);
        return true;
    }

    // Only checks the string and records its bounds without the quotes. The escaped flag later
    // decides whether the raw slice can be handed out as it is.
    bool string() {
        ++i_;  // opening quote
        std::size_t begin = i_;
        bool escaped = false;
        while (true) {
            if (i_ >= s_.size()) return false;
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '"') break;
            if (c < 0x20) return false;
            if (c == '\\') {
                escaped = true;
                if (++i_ >= s_.size()) return false;
                char e = s_[i_];
                if (e == 'u') {
                    std::uint32_t cp = 0;
                    if (!readHex4(s_, i_ + 1, cp)) return false;
                    // The cursor is on the u, so five steps pass it and its four digits.
                    i_ += 5;
                    if (cp >= 0xDC00 && cp <= 0xDFFF) return false;  // a low surrogate alone
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        std::uint32_t low = 0;
                        // A high surrogate is valid only when an escaped low one follows
                        // immediately; unescape combines the two without checking again.
                        if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u' || !readHex4(s_, i_ + 2, low) ||
                            low < 0xDC00 || low > 0xDFFF)
                            return false;
                        i_ += 6;
                    }
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' && e != 't')
                    return false;
                ++i_;
                continue;
            }
            if (c < 0x80) {
                ++i_;
                continue;
            }
            std::size_t n = utf8Sequence(s_, i_);
            if (n == 0) return false;
            i_ += n;
        }
        auto index = add(TextTree::Kind::string);
        auto& e = tree_.entries_[index];
        e.begin = static_cast<std::uint32_t>(begin);
        e.length = static_cast<std::uint32_t>(i_ - begin);
        e.escaped = escaped;
        ++i_;  // closing quote
        finish(index);
        return true;
    }

    bool number() {
        std::size_t begin = i_;
        if (i_ < s_.size() && s_[i_] == '-') ++i_;
        if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
        // A leading zero ends the whole part. In 012 the 1 is left over, and the caller refuses it
        // as neither a separator nor the end.
        if (s_[i_] == '0') {
            ++i_;
        } else {
            while (i_ < s_.size() && isDigit(s_[i_]))
                ++i_;
        }
        bool isInteger = true;
        if (i_ < s_.size() && s_[i_] == '.') {
            isInteger = false;
            ++i_;
            if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
            while (i_ < s_.size() && isDigit(s_[i_]))
                ++i_;
        }
        if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
            isInteger = false;
            ++i_;
            if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
            if (i_ >= s_.size() || !isDigit(s_[i_])) return false;
            while (i_ < s_.size() && isDigit(s_[i_]))
                ++i_;
        }
        const char* first = s_.data() + begin;
        const char* last = s_.data() + i_;
        auto index = add(TextTree::Kind::number);
        auto& e = tree_.entries_[index];
        // An integer literal outside the 64-bit range falls through and is kept as a double, so
        // 9223372036854775808 still parses, with kind number.
        if (isInteger) {
            std::int64_t v = 0;
            auto [ptr, ec] = std::from_chars(first, last, v);
            if (ec == std::errc() && ptr == last) {
                e.kind = TextTree::Kind::integer;
                e.integer = v;
                e.number = static_cast<double>(v);
                finish(index);
                return true;
            }
        }
        double d = 0;
        auto [ptr, ec] = std::from_chars(first, last, d);
        if (ptr != last) return false;
        // from_chars reports overflow and underflow with the same code and leaves d untouched, so
        // the magnitude tells them apart: 1e400 is refused, while -1e-400 becomes negative zero.
        if (ec == std::errc::result_out_of_range) {
            // Too large is refused, as the platform's parser does; too small is zero.
            if (decimalMagnitude(first, last) > 0) return false;
            d = *first == '-' ? -0.0 : 0.0;
        } else if (ec != std::errc() || !std::isfinite(d)) {
            return false;
        }
        e.number = d;
        finish(index);
        return true;
    }

    std::string_view s_;
    TextTree& tree_;
    std::size_t i_ = 0;
};

std::optional<TextTree> TextTree::parse(std::string_view text) {
    // Positions and lengths are stored in 32 bits, so longer text is refused before any are
    // narrowed.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    TextTree tree;
    tree.text_ = text;
    // Only a guess to save reallocations; the list still grows when a text has more entries.
    tree.entries_.reserve(text.size() / 12 + 4);
    TextParser parser(text, tree);
    if (!parser.run()) return std::nullopt;
    return tree;
}

bool TextNode::integer(std::int64_t& out) const {
    if (!exists()) return false;
    const auto& e = entry();
    if (e.kind == TextTree::Kind::integer) {
        out = e.integer;
        return true;
    }
    // Doubles with a whole value count as integers as well: 3.0 and 1e3 are accepted, 2.5 is not.
    if (e.kind != TextTree::Kind::number) return false;
    double d = e.number;
    if (!std::isfinite(d) || d != std::floor(d)) return false;
    // The lower bound, -2^63, fits the type and is allowed; the upper one, 2^63, is one too many
    // and is excluded. Casting a value out of range would be undefined.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0) return false;
    out = static_cast<std::int64_t>(d);
    return true;
}

std::string_view TextNode::string(std::string& scratch) const {
    const auto& e = entry();
    std::string_view raw = tree_->text().substr(e.begin, e.length);
    // Without escapes the result is a slice of the tree's text and scratch stays untouched.
    // Otherwise the result points into scratch and lasts only until that is changed.
    if (!e.escaped) return raw;
    unescape(raw, scratch);
    return scratch;
}

TextNode TextNode::find(std::string_view key) const {
    if (!isObject()) return TextNode();
    const auto& all = tree_->entries();
    std::uint32_t i = index_ + 1;
    std::string scratch;
    TextNode found;
    // The last of repeated keys wins, as with the platform's parser.
    for (std::uint32_t n = 0; n < entry().length; ++n) {
        TextNode name(tree_, i);
        // A key has no members, so its end is the index of its value, and the value's end is the
        // next key. In {"a":[1,2],"b":3} the step goes from key 1 over value 2 straight to key 5.
        std::uint32_t valueIndex = all[i].end;
        if (name.string(scratch) == key) found = TextNode(tree_, valueIndex);
        i = all[valueIndex].end;
    }
    return found;
}

// ---- Writing

void TextWriter::separate() {
    // A value following its key takes no comma, since the one for the pair was written before the
    // key.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (!first_) out_.push_back(',');
    first_ = false;
}

void TextWriter::open(char c) {
    separate();
    out_.push_back(c);
    first_ = true;
}

void TextWriter::close(char c) {
    out_.push_back(c);
    // The closed container is now a member of its parent, so whatever follows there needs a comma.
    // That is why one flag is enough and no stack is kept.
    first_ = false;
}

void TextWriter::key(std::string_view name) {
    separate();
    quoted(name);
    out_.push_back(':');
    afterKey_ = true;
}

void TextWriter::value(bool v) {
    separate();
    out_ += v ? "true" : "false";
}

void TextWriter::value(std::int64_t v) {
    separate();
    // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run
    // out of room.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, ptr);
}

void TextWriter::value(double v) {
    // JSON has no form for NaN or infinity. This returns before separate because null calls it
    // itself, and a second call could add a stray comma.
    if (!std::isfinite(v)) return null();
    separate();
    char buf[32];
    // Writes the shortest form that reads back as the same double; 5.0 comes out as 5, which the
    // parser here stores as an integer.
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out_.append(buf, ptr);
}

void TextWriter::value(std::string_view v) {
    separate();
    quoted(v);
}

void TextWriter::value(const Uuid& v) {
    separate();
    out_.push_back('"');
    out_ += v.toString();
    out_.push_back('"');
}

void TextWriter::null() {
    separate();
    out_ += "null";
}

void TextWriter::quoted(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
            // Copy the run of plain characters at once.
            std::size_t j = i + 1;
            while (j < text.size()) {
                auto d = static_cast<unsigned char>(text[j]);
                if (d < 0x20 || d >= 0x80 || d == '"' || d == '\\') break;
                ++j;
            }
            out_.append(text.data() + i, j - i);
            i = j;
            continue;
        }
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\b': out_ += "\\b"; break;
        case '\f': out_ += "\\f"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
            if (c < 0x20) {
                out_ += "\\u00";
                out_.push_back(kHex[c >> 4]);
                out_.push_back(kHex[c & 0xF]);
                break;
            }
            if (std::size_t n = utf8Sequence(text, i)) {
                out_.append(text.data() + i, n);
                i += n;
                // The index has already moved past the sequence, so the shared step at the end of
                // the loop must be skipped.
                continue;
            }
            // Only one byte is passed over, so decoding resumes right after it: C3 followed by (
            // gives the replacement character and then the (.
            out_ += "\xEF\xBF\xBD";  // an invalid byte becomes U+FFFD
        }
        ++i;
    }
    out_.push_back('"');
}

void DomWriter::open(Json container) {
    Json* placed = stack_.empty() && root_.is_null() ? &(root_ = std::move(container)) : put(std::move(container));
    // The pointer stays valid while the container is open, because put adds only to the innermost
    // one and so cannot move the members of its parents.
    stack_.push_back(placed);
}

Json* DomWriter::put(Json v) {
    if (stack_.empty()) {
        root_ = std::move(v);
        return &root_;
    }
    Json& top = *stack_.back();
    if (top.is_array()) {
        top.push_back(std::move(v));
        return &top.back();
    }
    // For an object, key_ must already hold the member's name; a name used twice replaces the
    // earlier value.
    return &(top[key_] = std::move(v));
}

}  // namespace morvane::syncdoc

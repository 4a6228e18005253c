#pragma once

// A fast path between JSON text and the records of the shared document, which travels as text: a strict
// parser into a flat tree that points into the text, and a compact writer that appends straight to a
// string. Both follow the same rules as the platform's JSON coding (RFC 8259 strictly; invalid UTF-8 rejected
// on reading and replaced on writing). Internal to this folder.

#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::syncdoc {

class TextTree {
public:
    enum class Kind : std::uint8_t { null, boolean, integer, number, string, array, object };

    struct Entry {
        Kind kind = Kind::null;
        bool escaped = false;      // a string with escapes, unescaped on reading
        bool truth = false;        // boolean value
        std::uint32_t begin = 0;   // string contents within the text
        std::uint32_t length = 0;  // string length in the text; element or member count of a container
        std::uint32_t end = 0;     // the index after this entry's subtree
        std::int64_t integer = 0;  // an integer literal that fits 64 bits
        double number = 0;         // every number, as a double
    };

    // Nothing for text that is not one complete JSON value, nests deeper than 512 levels or exceeds 4 GB.
    static std::optional<TextTree> parse(std::string_view text);

    std::string_view text() const { return text_; }
    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::string_view text_;
    std::vector<Entry> entries_;
    friend class TextParser;
};

// One value of a parsed tree. An object's members are a key entry followed by a value entry.
class TextNode {
public:
    TextNode() = default;
    TextNode(const TextTree* tree, std::uint32_t index) : tree_(tree), index_(index) {}

    bool exists() const { return tree_ != nullptr; }
    bool isNull() const { return kind() == TextTree::Kind::null; }
    bool isBool() const { return kind() == TextTree::Kind::boolean; }
    bool isNumber() const { return kind() == TextTree::Kind::integer || kind() == TextTree::Kind::number; }
    bool isString() const { return kind() == TextTree::Kind::string; }
    bool isArray() const { return kind() == TextTree::Kind::array; }
    bool isObject() const { return kind() == TextTree::Kind::object; }

    bool boolean() const { return entry().truth; }
    double number() const { return entry().number; }
    // An integral value within the 64-bit range (25.0 counts; 25.5 and 2^63 do not).
    bool integer(std::int64_t& out) const;
    // The string's contents; `scratch` holds them when they had to be unescaped.
    std::string_view string(std::string& scratch) const;
    std::size_t size() const { return exists() ? entry().length : 0; }

    // The value of the last member with that key (repeated keys: the last wins); a node that does not
    // exist when there is none.
    TextNode find(std::string_view key) const;
    template <class F>
    bool forEach(F&& f) const {
        std::uint32_t i = index_ + 1;
        const auto& all = tree_->entries();
        for (std::uint32_t n = 0; n < entry().length; ++n) {
            if (!f(TextNode(tree_, i))) return false;
            i = all[i].end;
        }
        return true;
    }

private:
    const TextTree::Entry& entry() const { return tree_->entries()[index_]; }
    TextTree::Kind kind() const { return exists() ? entry().kind : TextTree::Kind::null; }

    const TextTree* tree_ = nullptr;
    std::uint32_t index_ = 0;
};

// The same reading interface over an nlohmann value.
class DomNode {
public:
    DomNode() = default;
    explicit DomNode(const Json* j) : j_(j) {}

    bool exists() const { return j_ != nullptr; }
    bool isNull() const { return !j_ || j_->is_null(); }
    bool isBool() const { return j_ && j_->is_boolean(); }
    bool isNumber() const { return j_ && j_->is_number(); }
    bool isString() const { return j_ && j_->is_string(); }
    bool isArray() const { return j_ && j_->is_array(); }
    bool isObject() const { return j_ && j_->is_object(); }

    bool boolean() const { return j_->get<bool>(); }
    double number() const { return j_->get<double>(); }
    bool integer(std::int64_t& out) const { return decodeValue(*j_, out); }
    std::string_view string(std::string&) const { return j_->get_ref<const std::string&>(); }
    std::size_t size() const { return j_ ? j_->size() : 0; }

    DomNode find(std::string_view key) const {
        if (!isObject()) return DomNode();
        auto it = j_->find(key);
        return it == j_->end() ? DomNode() : DomNode(&*it);
    }
    template <class F>
    bool forEach(F&& f) const {
        for (const auto& e : *j_)
            if (!f(DomNode(&e))) return false;
        return true;
    }

private:
    const Json* j_ = nullptr;
};

// Compact JSON text, appended to one string.
class TextWriter {
public:
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }
    void key(std::string_view name);
    void value(bool v);
    void value(std::int64_t v);
    void value(double v);  // not finite: null
    void value(std::string_view v);
    void value(const Uuid& v);
    void value(Date v) { value(v.sinceReference()); }
    void null();

    std::string take() { return std::move(out_); }

private:
    void separate();
    void open(char c);
    void close(char c);
    void quoted(std::string_view text);

    std::string out_;
    bool first_ = true;  // no element written yet in the innermost container
    bool afterKey_ = false;
};

// The same writing interface building an nlohmann value.
class DomWriter {
public:
    void beginObject() { open(Json::object()); }
    void endObject() { close(); }
    void beginArray() { open(Json::array()); }
    void endArray() { close(); }
    void key(std::string_view name) { key_ = std::string(name); }
    void value(bool v) { put(Json(v)); }
    void value(std::int64_t v) { put(Json(v)); }
    void value(double v) { put(encodeValue(v)); }
    void value(std::string_view v) { put(Json(std::string(v))); }
    void value(const Uuid& v) { put(Json(v.toString())); }
    void value(Date v) { value(v.sinceReference()); }
    void null() { put(Json(nullptr)); }

    Json take() { return std::move(root_); }

private:
    void open(Json container);
    void close() { stack_.pop_back(); }
    Json* put(Json v);

    Json root_;
    std::vector<Json*> stack_;
    std::string key_;
};

}  // namespace morvane::syncdoc

#pragma once

// Helpers that make a record's JSON codec a few readable lines. Two decoding rules exist:
//   strict   - every key is required; a null counts as missing;
//   tolerant - a missing key or a null keeps the field's default.
// In both, a value of the wrong type (or a raw value that names no case) fails the whole record.
// Keys equal field names, UUIDs are upper-case text and dates are seconds since 2001-01-01.

#include "platform/bounded.h"
#include "platform/bytes.h"
#include "platform/date.h"
#include "platform/json_depth.h"
#include "platform/uuid.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace morvane {

using Json = nlohmann::json;

enum class DecodeRule { strict, tolerant };

// Parses without throwing: nothing for malformed text, invalid UTF-8 or arrays and objects nested deeper
// than maximumJsonDepth (such a value is taken as damaged: see json_depth.h).
std::optional<Json> parseJson(std::string_view text);
std::optional<Json> parseJson(const Bytes& data);
// Compact text; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dumpJson(const Json& j);
Bytes dumpJsonBytes(const Json& j);

// An enum with raw values: specialise EnumCases<E> with `static constexpr std::array cases` of
// {E, raw} pairs (raw is a string_view or an int).
template <class E>
struct EnumCases;

template <class E>
concept RawEnum = requires { EnumCases<E>::cases; };

template <RawEnum E>
auto toRaw(E value) {
    for (auto& [e, raw] : EnumCases<E>::cases)
        if (e == value) return raw;
    return EnumCases<E>::cases[0].second;
}

template <RawEnum E, class R>
std::optional<E> fromRaw(const R& raw) {
    for (auto& [e, r] : EnumCases<E>::cases)
        if (r == raw) return e;
    return std::nullopt;
}

// A record type: `Json toJson() const` and `static std::optional<T> fromJson(const Json&)`.
template <class T>
concept JsonRecord = requires(const T& t, const Json& j) {
    { t.toJson() } -> std::convertible_to<Json>;
    { T::fromJson(j) } -> std::same_as<std::optional<T>>;
};

// ---- Decoding one value. Each answers false when the JSON value has the wrong type.

// Declared up front so that nested containers (an optional list, a list of optionals) find each other.
template <class T>
bool decodeValue(const Json& j, std::optional<T>& out);
template <class T>
bool decodeValue(const Json& j, std::vector<T>& out);
template <class T>
bool decodeValue(const Json& j, std::set<T>& out);
template <class V>
bool decodeValue(const Json& j, std::map<std::string, V>& out);
template <class T>
Json encodeValue(const std::optional<T>& v);
template <class T>
Json encodeValue(const std::vector<T>& v);
template <class T>
Json encodeValue(const std::set<T>& v);
template <class V>
Json encodeValue(const std::map<std::string, V>& m);

inline bool decodeValue(const Json& j, bool& out) {
    if (!j.is_boolean()) return false;
    out = j.get<bool>();
    return true;
}

template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
bool decodeValue(const Json& j, I& out) {
    if (j.is_number_integer()) {
        if (j.is_number_unsigned()) {
            auto v = j.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return false;
            out = static_cast<I>(v);
            return true;
        }
        auto v = j.get<std::int64_t>();
        if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
            (v > 0 && static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<I>::max())))
            return false;
        out = static_cast<I>(v);
        return true;
    }
    if (j.is_number_float()) {  // 25.0 is an integer; 25.5 is not
        double d = j.get<double>();
        if (!std::isfinite(d) || d != std::floor(d)) return false;
        if (d < static_cast<double>(std::numeric_limits<I>::min()) || d >= static_cast<double>(std::numeric_limits<I>::max()))
            return false;
        out = static_cast<I>(d);
        return true;
    }
    return false;
}

inline bool decodeValue(const Json& j, double& out) {
    if (!j.is_number()) return false;
    out = j.get<double>();
    return true;
}

inline bool decodeValue(const Json& j, std::string& out) {
    if (!j.is_string()) return false;
    out = j.get<std::string>();
    return true;
}

inline bool decodeValue(const Json& j, Uuid& out) {
    if (!j.is_string()) return false;
    auto u = Uuid::parse(j.get_ref<const std::string&>());
    if (!u) return false;
    out = *u;
    return true;
}

inline bool decodeValue(const Json& j, Date& out) {
    if (!j.is_number()) return false;
    out = Date(j.get<double>());
    return true;
}

template <RawEnum E>
bool decodeValue(const Json& j, E& out) {
    using Raw = std::remove_cvref_t<decltype(EnumCases<E>::cases[0].second)>;
    if constexpr (std::is_same_v<Raw, std::string_view>) {
        if (!j.is_string()) return false;
        auto e = fromRaw<E>(std::string_view(j.get_ref<const std::string&>()));
        if (!e) return false;
        out = *e;
    } else {
        Raw raw{};
        if (!decodeValue(j, raw)) return false;
        auto e = fromRaw<E>(raw);
        if (!e) return false;
        out = *e;
    }
    return true;
}

template <JsonRecord T>
bool decodeValue(const Json& j, T& out) {
    auto v = T::fromJson(j);
    if (!v) return false;
    out = std::move(*v);
    return true;
}

template <class T>
bool decodeValue(const Json& j, std::optional<T>& out) {
    if (j.is_null()) {
        out.reset();
        return true;
    }
    T v{};
    if (!decodeValue(j, v)) return false;
    out = std::move(v);
    return true;
}

template <class T>
bool decodeValue(const Json& j, std::vector<T>& out) {
    if (!j.is_array()) return false;
    std::vector<T> items;
    items.reserve(j.size());
    for (auto& e : j) {
        T v{};
        if (!decodeValue(e, v)) return false;
        items.push_back(std::move(v));
    }
    out = std::move(items);
    return true;
}

template <class T>
bool decodeValue(const Json& j, std::set<T>& out) {
    std::vector<T> items;
    if (!decodeValue(j, items)) return false;
    out = std::set<T>(items.begin(), items.end());
    return true;
}

template <class V>
bool decodeValue(const Json& j, std::map<std::string, V>& out) {
    if (!j.is_object()) return false;
    std::map<std::string, V> m;
    for (auto& [k, e] : j.items()) {
        V v{};
        if (!decodeValue(e, v)) return false;
        m.emplace(k, std::move(v));
    }
    out = std::move(m);
    return true;
}

// ---- Kept numbers held to a range (see platform/bounded.h).

// Counts, on this thread and while it lives, the kept numbers the decoders below brought within their
// ranges, so that a store can say so and keep the stored value aside before it writes over it. Counts made
// one inside another each see every such number.
class OutOfRangeCount {
public:
    OutOfRangeCount();
    ~OutOfRangeCount();
    OutOfRangeCount(const OutOfRangeCount&) = delete;
    OutOfRangeCount& operator=(const OutOfRangeCount&) = delete;

    int count() const { return count_; }
    // One kept number was brought within its range.
    static void note();

private:
    int count_ = 0;
    OutOfRangeCount* outer_;
};

// A JSON number of any kind held to [lowest, highest]: beyond the range (1e308, -1, 2^64 - 1 where the
// range allows less) it is the nearest end, and OutOfRangeCount hears of it. False for a value that is no
// number, and, for a whole-number field, for a fraction within the range (25.5 is no number of minutes).
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
bool decodeWithin(const Json& j, I& out, I lowest, I highest) {
    std::int64_t held = 0;
    bool moved = false;
    const auto lo = static_cast<std::int64_t>(lowest), hi = static_cast<std::int64_t>(highest);
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (hi < 0 || v > static_cast<std::uint64_t>(hi)) held = hi;
        else if (lo > 0 && v < static_cast<std::uint64_t>(lo)) held = lo;
        else held = static_cast<std::int64_t>(v);
        moved = static_cast<std::uint64_t>(held) != v || held < 0;
    } else if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        held = v < lo ? lo : v > hi ? hi : v;
        moved = held != v;
    } else if (j.is_number_float()) {
        const double d = j.get<double>();
        if (std::isnan(d)) return false;
        moved = d < static_cast<double>(lo) || d > static_cast<double>(hi);
        if (!moved && d != std::floor(d)) return false;
        held = *bounded::whole(d, lo, hi);
    } else {
        return false;
    }
    if (moved) OutOfRangeCount::note();
    out = static_cast<I>(held);
    return true;
}

inline bool decodeWithin(const Json& j, double& out, double lowest, double highest) {
    if (!j.is_number()) return false;
    const double d = j.get<double>();
    auto held = bounded::number(d, lowest, highest);
    if (!held) return false;
    if (*held != d) OutOfRangeCount::note();
    out = *held;
    return true;
}

inline bool decodeWithin(const Json& j, Date& out, Date lowest = Date::distantPast(), Date highest = Date::distantFuture()) {
    double seconds = 0;
    if (!decodeWithin(j, seconds, lowest.sinceReference(), highest.sinceReference())) return false;
    out = Date(seconds);
    return true;
}

// ---- Encoding one value.

inline Json encodeValue(bool v) { return v; }
template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Json encodeValue(I v) {
    return v;
}
inline Json encodeValue(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
inline Json encodeValue(const std::string& v) { return v; }
inline Json encodeValue(const char* v) { return std::string(v); }
inline Json encodeValue(const Json& v) { return v; }
inline Json encodeValue(const Uuid& v) { return v.toString(); }
inline Json encodeValue(Date v) { return encodeValue(v.sinceReference()); }
template <RawEnum E>
Json encodeValue(E v) {
    auto raw = toRaw(v);
    if constexpr (std::is_same_v<decltype(raw), std::string_view>) return std::string(raw);
    else return raw;
}
template <JsonRecord T>
Json encodeValue(const T& v) {
    return v.toJson();
}
template <class T>
Json encodeValue(const std::optional<T>& v) {
    return v ? encodeValue(*v) : Json(nullptr);
}
template <class T>
Json encodeValue(const std::vector<T>& v) {
    Json a = Json::array();
    for (auto& e : v) a.push_back(encodeValue(e));
    return a;
}
template <class T>
Json encodeValue(const std::set<T>& v) {
    Json a = Json::array();
    for (auto& e : v) a.push_back(encodeValue(e));
    return a;
}
template <class V>
Json encodeValue(const std::map<std::string, V>& m) {
    Json o = Json::object();
    for (auto& [k, v] : m) o[k] = encodeValue(v);
    return o;
}

// ---- Lists read element by element.

// A record whose inner lists are read element by element: `fromJson(j, dropped)` leaves out the inner
// elements that do not decode and adds their number to `dropped`.
template <class T>
concept LossyJsonRecord = JsonRecord<T> && requires(const Json& j, std::size_t& dropped) {
    { T::fromJson(j, dropped) } -> std::same_as<std::optional<T>>;
};

// Decodes an array element by element, keeping the good elements. `dropped` counts the bad ones and
// `droppedWithin` the inner elements left out of the records that were kept; `isArray` is false when the
// value was not an array at all.
template <class T>
struct LossyList {
    std::vector<T> items;
    std::size_t dropped = 0;
    std::size_t droppedWithin = 0;
    bool isArray = false;

    // An array whose every element, down to the inner ones, decoded.
    bool complete() const { return isArray && dropped == 0 && droppedWithin == 0; }
};

template <class T>
LossyList<T> decodeEach(const Json& j) {
    LossyList<T> out;
    if (!j.is_array()) return out;
    out.isArray = true;
    for (auto& e : j) {
        if constexpr (LossyJsonRecord<T>) {
            std::size_t within = 0;
            if (auto v = T::fromJson(e, within)) {
                out.items.push_back(std::move(*v));
                out.droppedWithin += within;
            } else {
                ++out.dropped;
            }
        } else {
            T v{};
            if (decodeValue(e, v)) out.items.push_back(std::move(v));
            else ++out.dropped;
        }
    }
    return out;
}

// ---- Records.

// Reads the fields of one JSON object by a decoding rule. Check ok() at the end:
//     JsonReader r(j, DecodeRule::strict);
//     r("id", s.id)("domain", s.domain)("isBlocked", s.isBlocked);
//     return r.ok() ? std::optional(s) : std::nullopt;
class JsonReader {
public:
    JsonReader(const Json& object, DecodeRule rule) : object_(object), rule_(rule), ok_(object.is_object()) {}

    // A field with a default: required under the strict rule, defaulted under the tolerant one.
    template <class T>
    JsonReader& operator()(const char* key, T& field) {
        if (!ok_) return *this;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            if (rule_ == DecodeRule::strict) ok_ = false;
            return *this;
        }
        if (!decodeValue(*it, field)) ok_ = false;
        return *this;
    }

    // An optional field: absent or null gives nothing under either rule.
    template <class T>
    JsonReader& optional(const char* key, std::optional<T>& field) {
        if (!ok_) return *this;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            field.reset();
            return *this;
        }
        if (!decodeValue(*it, field)) ok_ = false;
        return *this;
    }

    // A field that must be present under either rule.
    template <class T>
    JsonReader& required(const char* key, T& field) {
        if (!ok_) return *this;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null() || !decodeValue(*it, field)) ok_ = false;
        return *this;
    }

    // A number held to [lowest, highest] (decodeWithin): beyond them the nearest end, which OutOfRangeCount
    // hears of; missing or null follows the rule, a value that is no number fails the record as any field's
    // does.
    template <class T>
    JsonReader& within(const char* key, T& field, std::type_identity_t<T> lowest, std::type_identity_t<T> highest) {
        return readWithin(key, field, lowest, highest, rule_ == DecodeRule::strict);
    }
    template <class T>
    JsonReader& requiredWithin(const char* key, T& field, std::type_identity_t<T> lowest, std::type_identity_t<T> highest) {
        return readWithin(key, field, lowest, highest, true);
    }
    // An optional number held to [lowest, highest]: absent or null gives nothing under either rule.
    template <class T>
    JsonReader& optionalWithin(const char* key, std::optional<T>& field, std::type_identity_t<T> lowest,
                               std::type_identity_t<T> highest) {
        if (!ok_) return *this;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            field.reset();
            return *this;
        }
        T v{};
        if (decodeWithin(*it, v, lowest, highest)) field = v;
        else ok_ = false;
        return *this;
    }

    // A list read element by element: an element that does not decode is left out and counted in
    // `dropped`. Missing or null follows the rule; a value that is not an array fails the record.
    template <class T>
    JsonReader& each(const char* key, std::vector<T>& field, std::size_t& dropped) {
        if (!ok_) return *this;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            if (rule_ == DecodeRule::strict) ok_ = false;
            return *this;
        }
        auto list = decodeEach<T>(*it);
        if (!list.isArray) {
            ok_ = false;
            return *this;
        }
        field = std::move(list.items);
        dropped += list.dropped + list.droppedWithin;
        return *this;
    }

    bool has(const char* key) const { return object_.is_object() && object_.contains(key); }
    void fail() { ok_ = false; }
    bool ok() const { return ok_; }

private:
    template <class T>
    JsonReader& readWithin(const char* key, T& field, T lowest, T highest, bool required) {
        if (!ok_) return *this;
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) {
            if (required) ok_ = false;
            return *this;
        }
        if (!decodeWithin(*it, field, lowest, highest)) ok_ = false;
        return *this;
    }

    const Json& object_;
    DecodeRule rule_;
    bool ok_;
};

// Builds one JSON object; optional fields are left out when they hold nothing.
class JsonWriter {
public:
    template <class T>
    JsonWriter& operator()(const char* key, const T& value) {
        object_[key] = encodeValue(value);
        return *this;
    }
    template <class T>
    JsonWriter& optional(const char* key, const std::optional<T>& value) {
        if (value) object_[key] = encodeValue(*value);
        return *this;
    }
    Json done() { return std::move(object_); }

private:
    Json object_ = Json::object();
};

template <class T>
std::optional<T> decodeJson(const Json& j) {
    T v{};
    if (!decodeValue(j, v)) return std::nullopt;
    return v;
}

}  // namespace morvane

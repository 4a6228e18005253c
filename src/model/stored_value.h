#pragma once

// Reading stored lists without losing a user's data: a list is decoded element by element, the good
// records are kept, and before a store writes over a stored value that did not fully decode it keeps a
// copy of it under the same key with "_unreadable" appended (then "_unreadable_2", "_unreadable_3" ... when
// an earlier, different copy is already kept there).

#include "platform/json.h"
#include "platform/preferences.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

namespace morvane {

// The elements of a JSON array read one at a time from its text, for a stored list that does not parse
// whole: one record with a number out of range (1e400) or a mangled byte costs that record alone, and a
// text cut short keeps the records before the cut. None when the text does not begin as an array.
struct ArrayElements {
    std::vector<Json> elements;  // those that parse on their own, in order
    std::size_t unreadable = 0;  // those that do not (the one a cut ends in included)
    bool cutShort = false;       // the text ends before the array's closing bracket
};
std::optional<ArrayElements> readArrayElements(std::string_view text);

// The members of a JSON object read one at a time from its text, for a stored record that does not parse
// whole (cut short, say): each member whose key and value are whole, up to the first that is not.
std::map<std::string, Json> readObjectMembers(std::string_view text);

// The data of a stored value whose text the preferences reader kept aside because it was damaged
// ({"data":"W3si..." cut short, say): the base64 read as far as it is whole. None when there is none.
std::optional<Bytes> dataFromDamagedText(const Bytes& text);

template <class T>
struct StoredList {
    std::vector<T> items;   // the records that decoded, in stored order
    bool present = false;   // the key holds a value
    bool complete = false;  // ... and it is JSON data holding an array whose every element (inner ones too) decoded
    bool isArray = false;   // ... it is JSON data holding an array, whatever its elements
    std::size_t unreadable = 0;  // records that did not decode (or parse), when it is an array
};

// A list from the JSON text of its data: element by element, and from the text of each element when the
// whole does not parse (see readArrayElements).
template <JsonRecord T>
StoredList<T> decodeStoredList(const Bytes& data) {
    StoredList<T> out;
    out.present = true;
    if (auto json = parseJson(data)) {
        auto list = decodeEach<T>(*json);
        out.isArray = list.isArray;
        out.complete = list.complete();
        out.unreadable = list.dropped;
        out.items = std::move(list.items);
        return out;
    }
    auto read = readArrayElements(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    if (!read) return out;
    out.isArray = true;
    out.unreadable = read->unreadable;
    for (auto& element : read->elements) {
        auto list = decodeEach<T>(Json::array({std::move(element)}));
        out.unreadable += list.dropped;
        for (auto& item : list.items) out.items.push_back(std::move(item));
    }
    return out;
}

template <JsonRecord T>
StoredList<T> readStoredList(const Preferences& prefs, const std::string& key) {
    StoredList<T> out;
    out.present = prefs.contains(key);
    auto data = prefs.data(key);
    if (!data) return out;
    return decodeStoredList<T>(*data);
}

template <class V>
struct StoredMap {
    std::map<std::string, V> items;  // the entries that decoded
    bool present = false;            // the key holds a value
    bool complete = false;           // ... and it is JSON data holding an object whose every entry decoded
};

// A stored JSON object read entry by entry: the entries that decode are kept, the others left out.
template <class V>
StoredMap<V> readStoredMap(const Preferences& prefs, const std::string& key) {
    StoredMap<V> out;
    out.present = prefs.contains(key);
    auto data = prefs.data(key);
    if (!data) return out;
    auto json = parseJson(*data);
    if (!json || !json->is_object()) return out;
    out.complete = true;
    for (auto& [name, element] : json->items()) {
        V value{};
        if (decodeValue(element, value)) out.items.emplace(name, std::move(value));
        else out.complete = false;
    }
    return out;
}

// The key under which a copy of the unreadable value of `key` is kept.
std::string unreadableKey(const std::string& key);

// Copies the value under `key`, whatever its type, aside before it is overwritten. Nothing happens when
// the key holds nothing or when the same value is already kept aside.
void keepUnreadableCopy(Preferences& prefs, const std::string& key);

// A stored value out of the range the application works with (a goal of 2^63, a date thousands of years
// away): the log says so with the key and what is used instead, and the value is kept aside as above.
void keepOutOfRangeValue(Preferences& prefs, const std::string& key, const std::string& instead);

// A stored scalar number held to the range the control that sets it offers (see platform/bounded.h): an
// integer or a double alike, of any size. None when the key holds no number (absent, another type, NaN).
// Beyond the range it reads as the nearest end, and the stored value is logged and kept aside as above.
std::optional<std::int64_t> readStoredInteger(Preferences& prefs, const std::string& key, std::int64_t lowest,
                                              std::int64_t highest);
std::optional<double> readStoredNumber(Preferences& prefs, const std::string& key, double lowest, double highest);

}  // namespace morvane

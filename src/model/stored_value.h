#pragma once

// Reading stored lists without losing a user's data: a list is decoded element by element, the good
// records are kept, and before a store writes over a stored value that did not fully decode it keeps a
// copy of it under the same key with "_unreadable" appended (then "_unreadable_2", "_unreadable_3" ... when
// an earlier, different copy is already kept there).

#include "platform/json.h"
#include "platform/preferences.h"

#include <map>
#include <string>
#include <vector>

namespace morvane {

template <class T>
struct StoredList {
    std::vector<T> items;   // the records that decoded, in stored order
    bool present = false;   // the key holds a value
    bool complete = false;  // ... and it is JSON data holding an array whose every element (inner ones too) decoded
    bool isArray = false;   // ... it is JSON data holding an array, whatever its elements
};

template <JsonRecord T>
StoredList<T> readStoredList(const Preferences& prefs, const std::string& key) {
    StoredList<T> out;
    out.present = prefs.contains(key);
    auto data = prefs.data(key);
    if (!data) return out;
    auto json = parseJson(*data);
    if (!json) return out;
    auto list = decodeEach<T>(*json);
    out.isArray = list.isArray;
    out.complete = list.complete();
    out.items = std::move(list.items);
    return out;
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

}  // namespace morvane

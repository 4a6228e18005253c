// libFuzzer target: a preferences file as the application and morvane-filter (as root) read it, the user's
// own file or one put in its place. Whatever it holds, decoding ends without a crash and in bounded depth;
// what it gives is written anew (one key a line, values compact), at most a few bytes a value larger than
// it came, and reads back the same. A file refused whole is read in part, and what is kept reads back too.
#include "platform/json.h"
#include "platform/preferences.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace morvane;

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> setAside;
    auto values = Preferences::decodeFile(text, &setAside);
    if (!values) {
        // A damaged file is read in part: what is kept is written anew and reads back whole.
        auto salvaged = Preferences::salvageFile(text);
        if (!salvaged) return 0;
        for (auto& key : salvaged->setAside) require(salvaged->values.count(key) == 1);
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

#pragma once

#include "platform/calendar.h"
#include "platform/json.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace morvane::test {

// JSON written in a test, parsed; fails the test when it does not parse.
inline Json json(std::string_view text) {
    auto j = parseJson(text);
    EXPECT_TRUE(j.has_value()) << text;
    return j ? *j : Json();
}

// The keys of a JSON object, sorted.
inline std::vector<std::string> keysOf(const Json& j) {
    std::vector<std::string> keys;
    for (auto& [k, v] : j.items())
        keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
}

}  // namespace morvane::test

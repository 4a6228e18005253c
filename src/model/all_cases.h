#pragma once

#include "platform/json.h"

#include <array>
#include <cstddef>

namespace morvane {

// Every case of an enumeration with raw values, in declaration order.
template <RawEnum E>
constexpr auto allCases() {
    constexpr std::size_t n = EnumCases<E>::cases.size();
    std::array<E, n> out{};
    for (std::size_t i = 0; i < n; ++i) out[i] = EnumCases<E>::cases[i].first;
    return out;
}

}  // namespace morvane

/*
 * A value type over sixteen bytes that can be compared, sorted and used as a key in unordered
 * containers through the hash at the end.
 */
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// A 128-bit identifier. Its text is the canonical 8-4-4-4-12 form in upper case; parsing accepts any case.
class Uuid {
public:
    Uuid() = default;  // all zero
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    static Uuid random();
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    // Compares byte by byte from the first, which is also the order of the toString() texts.
    auto operator<=>(const Uuid&) const = default;
    bool operator==(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

}  // namespace morvane

template <>
struct std::hash<morvane::Uuid> {
    std::size_t operator()(const morvane::Uuid& u) const noexcept {
        std::uint64_t a = 0, b = 0;
        // Byte 0 ends in the top eight bits of a.
        for (int i = 0; i < 8; ++i) a = (a << 8) | u.bytes()[i];
        for (int i = 8; i < 16; ++i) b = (b << 8) | u.bytes()[i];
        // Without the multiplication, two equal halves would cancel to 0 and swapped halves would
        // collide.
        return std::hash<std::uint64_t>{}(a ^ (b * 0x9E3779B97F4A7C15ULL));
    }
};

/*
 * Makes, reads and writes 128-bit identifiers. random() fills sixteen bytes and stamps the version
 * and variant bits over them; parse() and toString() convert between those bytes and 36 characters
 * of text, and reading back what toString() wrote gives an equal value.
 */
#include "platform/uuid.h"

#include "platform/bytes.h"

namespace morvane {

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> b{};
    fillRandomBytes(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t out = 0;
    // The first digit of a pair waits here; -1 means that none is waiting.
    int high = -1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return std::nullopt;
            continue;
        }
        int v;
        if (c >= '0' && c <= '9') v = c - '0';
        else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
        else return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            // "A" then "7" gives (10 << 4) | 7 = 0xA7. Length and hyphen positions leave 32
            // digits, so out ends at exactly 16.
            b[out++] = static_cast<std::uint8_t>((high << 4) | v);
            high = -1;
        }
    }
    return Uuid(b);
}

std::string Uuid::toString() const {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[bytes_[i] >> 4]);
        s.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return s;
}

bool Uuid::isNil() const {
    for (auto v : bytes_)
        if (v != 0) return false;
    return true;
}

}  // namespace morvane

/*
 * Checks and draws hexadecimal keys, and hashes a key together with a domain; the same pair gives
 * the same mark in any process, since nothing else goes into the hash.
 */
#include "protection/filter/notice_marks.h"

#include "platform/bytes.h"

#include <algorithm>
#include <array>

namespace morvane::NoticeMarks {

bool isKey(std::string_view key) {
    // An empty string is refused by its length alone, since all_of holds for an empty range.
    return key.size() == keyLength &&
           std::all_of(key.begin(), key.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

std::string newKey() {
    std::array<std::uint8_t, keyLength / 2> bytes{};
    fillRandomBytes(bytes.data(), bytes.size());
    return hexString(Bytes(bytes.begin(), bytes.end()));
}

std::string mark(std::string_view key, std::string_view domain) {
    Bytes text;
    text.reserve(key.size() + 1 + domain.size());
    text.insert(text.end(), key.begin(), key.end());
    text.push_back('\n');
    text.insert(text.end(), domain.begin(), domain.end());
    return hexString(sha256(text)).substr(0, 16);
}

}  // namespace morvane::NoticeMarks

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view text);
std::string textOf(const Bytes& bytes);

std::string base64Encode(const Bytes& bytes);
// Standard alphabet with padding; white space is ignored. Nothing for malformed input.
std::optional<Bytes> base64Decode(std::string_view text);

// Cryptographically strong random bytes from the operating system.
void fillRandomBytes(std::uint8_t* out, std::size_t count);

// SHA-256 of the bytes, as 32 raw bytes.
Bytes sha256(const Bytes& data);
std::string hexString(const Bytes& bytes);

}  // namespace morvane

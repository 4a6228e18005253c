/*
 * Recognises image formats from their opening bytes and supplies the default lookup, which finds
 * no application and no icon.
 */
#include "model/app_icon.h"

#include "platform/shared_instances.h"

#include <algorithm>
#include <string_view>

namespace morvane {

namespace {

bool startsWith(const Bytes& data, std::string_view prefix, std::size_t at = 0) {
    // Checked first so the comparison cannot run past the end: "WEBP" at offset 8 needs at least
    // 12 bytes.
    if (data.size() < at + prefix.size()) return false;
    // Where char is signed, '\xFF' is -1 and would never equal the byte 255, hence the cast.
    return std::equal(prefix.begin(), prefix.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

bool looksLikeSvg(const Bytes& data) {
    // Only the first 1024 bytes are searched, so a tag that starts after a longer preamble is not
    // found.
    std::size_t n = std::min<std::size_t>(data.size(), 1024);
    std::string_view head(reinterpret_cast<const char*>(data.data()), n);
    return head.find("<svg") != std::string_view::npos;
}

}  // namespace

bool isReadableImage(const Bytes& data) {
    using namespace std::string_view_literals;
    // The sv suffix keeps embedded zero bytes in the signature. As a plain C string the one
    // starting with "\0" would be empty and match any data.
    return startsWith(data, "\x89PNG\r\n\x1a\n"sv) || startsWith(data, "\xFF\xD8\xFF"sv) ||
           startsWith(data, "GIF87a"sv) || startsWith(data, "GIF89a"sv) || startsWith(data, "BM"sv) ||
           startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv) ||
           (startsWith(data, "RIFF"sv) && startsWith(data, "WEBP"sv, 8)) || startsWith(data, "\0\0\1\0"sv) ||
           startsWith(data, "icns"sv) || looksLikeSvg(data);
}

AppIconLookup& AppIconLookup::shared() { return SharedInstances::get<AppIconLookup>(); }

std::optional<std::filesystem::path> AppIconLookup::urlForApplication(const std::string&) const {
    return std::nullopt;
}

std::optional<AppIcon> AppIconLookup::iconForFile(const std::filesystem::path&) const { return std::nullopt; }

}  // namespace morvane

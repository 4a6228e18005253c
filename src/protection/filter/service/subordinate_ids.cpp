/*
 * Finds the uid ranges that a subuid file grants to one user. readSubordinateRanges reads the file
 * and looks up the passwd name, then subordinateRanges works through the text alone, line by line.
 * A user without a passwd name is still matched by number.
 */
#include "protection/filter/service/subordinate_ids.h"

#include "platform/atomic_file.h"

#include <pwd.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <string>

namespace morvane {

namespace {

// All of the text must be digits: an empty field, a sign, a space or a number past 64 bits gives
// false.
bool readNumber(std::string_view text, std::uint64_t& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

// The passwd name of `uid`, empty when it has none.
std::string userName(uid_t uid) {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::string buffer(static_cast<std::size_t>(size > 0 ? size : 16384), '\0');
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found || !found->pw_name) return {};
    // Copied out here, as pw_name points into the buffer, which ends with this call.
    return found->pw_name;
}

}  // namespace

std::vector<UidRange> subordinateRanges(std::string_view text, std::string_view name, uid_t uid) {
    std::vector<UidRange> ranges;
    const std::string number = std::to_string(uid);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::size_t colon = line.find(':'), second = line.find(':', colon == std::string_view::npos ? colon : colon + 1);
        if (second == std::string_view::npos) continue;
        const std::string_view owner = line.substr(0, colon);
        // A blank owner must not match a user without a passwd name, whose `name` is empty.
        if (owner.empty() || (owner != name && owner != number)) continue;
        std::uint64_t first = 0, count = 0;
        if (!readNumber(line.substr(colon + 1, second - colon - 1), first) || !readNumber(line.substr(second + 1), count)) continue;
        // The last id must be one a process can take: (uid_t)-1 is none.
        constexpr std::uint64_t lastId = static_cast<uid_t>(-1) - 1ull;
        // Comparing by subtraction avoids first + count, which could wrap; the two tests before it
        // keep either side from going below zero. "100000:65536" gives 100000 to 165535, both
        // included.
        if (count == 0 || first > lastId || count - 1 > lastId - first) continue;
        ranges.push_back({static_cast<uid_t>(first), static_cast<uid_t>(first + count - 1)});
    }
    return ranges;
}

std::optional<std::vector<UidRange>> readSubordinateRanges(uid_t uid, const std::filesystem::path& file) {
    FileRead read = readWholeFile(file, std::size_t(4) << 20);
    // Only this status gives nullopt; an empty vector means that no range was found.
    if (read.status == FileRead::Status::unreadable) return std::nullopt;
    const std::string name = userName(uid);
    return subordinateRanges(read.text, name, uid);
}

}  // namespace morvane

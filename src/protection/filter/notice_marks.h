#pragma once

// How the content filter's notice says which of a user's personal domains it holds without naming them: the
// notice is readable by every user of the machine, and a personal list of adult domains is the user's alone.
// Each domain held stands there as a mark made with a key the application hands the filter in its payload,
// a file of the user's alone; the filter keeps the key with its record of the commitment. The application,
// which knows the key, tells a domain the filter holds by its mark; another user, without it, learns nothing
// of the domains.

#include <string>
#include <string_view>

namespace morvane::NoticeMarks {

// The file beside the notice that lists the marks, one a line, sorted.
inline constexpr std::string_view fileName = "commitment-domains.txt";
// The key: 32 lower-case hexadecimal digits (16 random bytes).
inline constexpr std::size_t keyLength = 32;
bool isKey(std::string_view key);
// A new random key.
std::string newKey();
// The mark of a domain (as FilterDomain::normalized gives it): the first 16 hexadecimal digits of the
// SHA-256 of the key, a line feed and the domain.
std::string mark(std::string_view key, std::string_view domain);

}  // namespace morvane::NoticeMarks

#pragma once

// The check every website field makes before it hands a typed site to a store: the presets editor's
// allowed sites and the Soft Block editor's blocked sites use this one rule, so the two refuse the same
// texts with the same words.

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// True when `domain` (a bare domain, as cleanSiteDomain gives it) names a host: labels of letters, digits
// and hyphens (and underscores below the last label) joined by dots, at least two of them, none empty, none longer than 63 characters or starting
// or ending with a hyphen, 253 characters in all, and a last label that is not all digits; or a dotted IPv4
// address. Letters outside ASCII are read as an internationalised name and checked in their ASCII form.
bool isHostName(std::string_view domain);

// Why a typed website cannot be added, as a sentence for the field's message line, or nothing when it can.
// The text is read the way the stores read it (cleanSiteDomain: scheme, "www.", port and path dropped),
// so "https://www.GitHub.com/login" passes as github.com.
std::optional<std::string> siteEntryError(std::string_view typed);

}  // namespace morvane

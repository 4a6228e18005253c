#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace morvane {

// The application's place in the desktop's launcher: a desktop entry ("morvane.desktop") and the icon,
// installed for the user, with the URL scheme of the sign-in redirect handed to the application.
namespace DesktopEntry {

inline constexpr const char* fileName = "morvane.desktop";

// The launcher entry of `program`. With a scheme (a valid URL scheme), the entry handles that scheme's
// addresses, which reach the program as its argument.
std::string launcherEntry(const std::filesystem::path& program, const std::optional<std::string>& scheme);

// The scheme the entry handles: that of the Google sign-in redirect when the bundle names a client.
std::optional<std::string> signInScheme();

// Writes the entry into Paths::userData()/applications and the icon (resources/morvane.svg) into its
// hicolor theme, each only when it differs from what is there. When the entry changed and the folders are
// the user's own (not a MORVANE_HOME), the desktop's entry cache is refreshed and the scheme handler
// registered. Blocks: run it off the main thread. Failures are logged.
void install(const std::filesystem::path& program, const std::filesystem::path& resources,
             const std::optional<std::string>& scheme);

}  // namespace DesktopEntry

}  // namespace morvane

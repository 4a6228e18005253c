#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace morvane::DesktopEntryText {

// Escaping for the files of the freedesktop Desktop Entry format (launcher and autostart entries).

// A value of type string: backslash, line break, tab and carriage return written as escapes.
std::string value(std::string_view text);

// One argument of an Exec key, before value() escaping: quoted in double quotes when it is empty or holds
// a character the format reserves, with '"', '`', '$' and '\' escaped inside the quotes; '%' doubled, so
// it is never read as a field code.
std::string execArgument(std::string_view argument);

// A whole Exec value as it stands in the file: the arguments (program first) quoted and joined by spaces,
// then the field codes (such as "%u") appended as they are, the whole escaped with value().
std::string execValue(const std::vector<std::string>& arguments, const std::vector<std::string>& fieldCodes = {});

}  // namespace morvane::DesktopEntryText

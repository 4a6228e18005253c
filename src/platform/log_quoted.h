#pragma once

#include <string>
#include <string_view>

namespace morvane {

// Text of someone else's (a program's path, a window's name) as a log line may quote it: control characters
// (a line break among them) and the backslash written as escapes ("\n", "\x1b", "\\"), so that what a
// line quotes can neither end it nor write lines of its own.
std::string logQuoted(std::string_view text);

}  // namespace morvane

/*
 * Escapes text for desktop entries in two layers: execArgument() quotes one argument for the
 * command line, and execValue() joins the quoted arguments and passes the whole line through
 * value(). A reader undoes the layers in reverse, so the order must stay.
 */
#include "platform/desktop_entry_text.h"

namespace morvane::DesktopEntryText {

std::string value(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

std::string execArgument(std::string_view argument) {
    static constexpr std::string_view reserved = " \t\n\"'\\><~|&;$*?#()`";
    bool quote = argument.empty() || argument.find_first_of(reserved) != std::string_view::npos;
    std::string out;
    if (quote) out += '"';
    for (char c : argument) {
        // A backslash is doubled here and again by value(): a\b becomes "a\\b", then "a\\\\b" in
        // the file.
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        out += c;
        if (c == '%') out += '%';
    }
    if (quote) out += '"';
    return out;
}

std::string execValue(const std::vector<std::string>& arguments, const std::vector<std::string>& fieldCodes) {
    std::string line;
    for (auto& a : arguments) {
        if (!line.empty()) line += ' ';
        line += execArgument(a);
    }
    // Field codes bypass execArgument(), which would turn %u into a literal %%u.
    for (auto& code : fieldCodes) {
        if (!line.empty()) line += ' ';
        line += code;
    }
    return value(line);
}

}  // namespace morvane::DesktopEntryText

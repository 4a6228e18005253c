/*
 * Escapes text byte by byte, leaving UTF-8 sequences intact.
 */
#include "platform/log_quoted.h"

#include <cstdio>

namespace morvane {

std::string logQuoted(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as below
        // 0x20.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\') out += "\\\\";
        else if (ch == '\n') out += "\\n";
        else if (ch == '\t') out += "\\t";
        else if (ch == '\r') out += "\\r";
        else if (byte < 0x20 || byte == 0x7f) {
            // Four characters and the terminator.
            char escaped[5];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += ch;
        }
    }
    return out;
}

}  // namespace morvane

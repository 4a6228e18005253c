#pragma once

// How deeply a JSON text nests, found without building anything. The JSON library parses without
// recursion, but copying, comparing and writing a value recurse once per level, so a value nested a few
// hundred thousand levels deep (a few hundred kilobytes of "[") overflows the stack of whoever touches it.
// Every reader of stored or outside JSON checks the text first and takes a value over the limit as a
// damaged one. Header-only and dependency-free: the browser host, which carries nothing of the platform
// layer, reads its messages through it too.

#include <cstddef>
#include <string_view>

namespace morvane {

// Deeper than anything this application writes (its deepest records nest under ten levels), shallow
// enough that every recursive walk of the JSON library stays a few hundred kilobytes of stack at most.
inline constexpr std::size_t maximumJsonDepth = 128;

// The deepest nesting of arrays and objects in `text`, counting the outermost as 1; brackets inside
// strings do not count. It stops counting past `stopAbove` (the answer is then stopAbove + 1). The text
// need not be valid JSON: whatever it is, the parser judges it afterwards.
inline std::size_t jsonNesting(std::string_view text, std::size_t stopAbove = maximumJsonDepth) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') inString = false;
            continue;
        }
        switch (c) {
        case '"': inString = true; break;
        case '[':
        case '{':
            if (++depth > deepest) {
                deepest = depth;
                if (deepest > stopAbove) return deepest;
            }
            break;
        case ']':
        case '}':
            if (depth > 0) --depth;
            break;
        default: break;
        }
    }
    return deepest;
}

// Whether `text` nests no deeper than `limit`.
inline bool jsonNestingWithin(std::string_view text, std::size_t limit = maximumJsonDepth) {
    return jsonNesting(text, limit) <= limit;
}

}  // namespace morvane

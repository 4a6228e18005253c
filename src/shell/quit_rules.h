#pragma once

#include <cstdint>

namespace morvane {

// The answer to a request to quit.
enum class TerminationReply {
    cancel,          // refused: the application is locked
    terminateLater,  // allowed: blocking is being lifted and the application ends when that is done
};

// A key press as the application's key monitor reports it.
struct KeyStroke {
    std::uint32_t key = 0;  // the key's character, upper case for letters ('Q')
    bool control = false;   // the command modifier of this desktop
    bool shift = false;
    bool alt = false;
    bool meta = false;
};

// Whether the quit key (Ctrl+Q, without Shift or Alt; other modifiers are not looked at) is swallowed:
// exactly while the application is locked. Every other key passes.
bool swallowsQuitKey(const KeyStroke& key, bool locked);

}  // namespace morvane

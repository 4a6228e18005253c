#pragma once

#include "platform/ui/key_event.h"

namespace morvane {

// The answer to a request to quit.
enum class TerminationReply {
    cancel,          // refused: the application is locked
    terminateLater,  // allowed: blocking is being lifted and the application ends when that is done
};

// Whether a key press is swallowed: the quit key (Ctrl+Q without Shift or Alt; other modifiers are not
// looked at) exactly while the application is locked. Every other key passes.
bool swallowsQuitKey(const ui::KeyEvent& key, bool locked);

}  // namespace morvane

/*
 * Decides from the key press and the lock state alone, keeping no state, whether Ctrl+Q is to be
 * swallowed.
 */
#include "shell/quit_rules.h"

namespace morvane {

bool swallowsQuitKey(const ui::KeyEvent& key, bool locked) {
    using namespace ui::Modifier;
    const auto& c = key.charactersIgnoringModifiers;
    bool isQuitKey = key.key == ui::Key::character && (c == "q" || c == "Q") && key.has(shortcut) &&
                     !key.has(shift) && !key.has(alt);
    return isQuitKey && locked;
}

}  // namespace morvane

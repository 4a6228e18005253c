#include "shell/quit_rules.h"

namespace morvane {

bool swallowsQuitKey(const KeyStroke& key, bool locked) {
    bool isQuitKey = (key.key == 'Q' || key.key == 'q') && key.control && !key.shift && !key.alt;
    return isQuitKey && locked;
}

}  // namespace morvane

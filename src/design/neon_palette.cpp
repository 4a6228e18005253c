/*
 * Picks the shared palette for a session type, with violet also covering a value outside the
 * listed cases.
 */
#include "design/neon_palette.h"

namespace morvane {

const NeonPalette& NeonPalette::session(SessionType type) {
    switch (type) {
    case SessionType::focus: return violet;
    case SessionType::shortBreak: return teal;
    case SessionType::longBreak: return blue;
    }
    return violet;
}

}  // namespace morvane

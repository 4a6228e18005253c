#pragma once

#include "platform/geometry.h"

#include <optional>
#include <vector>

namespace morvane {

// One window of a browser process as the window server has it.
struct ServerWindowPlace {
    // Where it is: the window itself and the frame that holds it (a browser gives the place of either,
    // depending on who draws its title bar), and, where it just moved, where they were before; empty where
    // the server did not say.
    std::vector<ScreenRect> places;
    // It moved or changed its size since it was last looked at (or is new): the browser's word on its place
    // may lag behind, so only its size is compared.
    bool moved = false;
};

// Which of a browser process's windows on the server are accounted for by the windows its extension
// reports, each reported window accounting for one server window at most, as many as can be. A reported
// window with a place accounts for a server window of the same size at the same place (within 4 pixels, or
// at the browser's scale where its units differ from the server's: one ratio for the process, the one that
// accounts for most); one the browser gave no place, or any window against a server window whose place is
// unknown, accounts for any. So a window the browser still lists after the server lost it (a
// developer-tools window closed by another client) accounts for nothing, and a window it does not report (a
// private one) shows as unaccounted for, whatever the counts say. Where the reported windows could account
// for one server window or another, the one earlier in `shown` is accounted for.
std::vector<bool> accountedFor(const std::vector<ServerWindowPlace>& shown,
                               const std::vector<std::optional<ScreenRect>>& reported);

}  // namespace morvane

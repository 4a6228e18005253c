#pragma once

// The black panel the block cover puts over a browser window while its tab goes to the block page.

#include "enforcement/block_cover.h"
#include "platform/ui/view.h"

namespace morvane {

// Black, with the kit's violet mini ring at a quarter in the middle.
struct BlockCoverView {
    ui::View body() const;
};

// The desktop's cover panels: a floating, non-activating black panel over the frame (global points, as
// the window list gives them), shown without taking the keyboard from the browser; none without a screen.
BlockCover::PanelFactory blockCoverPanels();

}  // namespace morvane

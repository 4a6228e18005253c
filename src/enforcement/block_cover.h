#pragma once

#include "platform/geometry.h"

namespace morvane {

// Hides a browser window behind a black panel for about a second while its tab is sent to the block
// page, so that the blocked site is not seen while the address changes. A cover asked for again while it
// shows is held longer; one no longer asked for fades out by itself.
//
// This base shows nothing: the desktop's windowed cover registers itself as the factory of the shared
// instance (SharedInstances::setFactory<BlockCover>) and replaces it. Main thread.
class BlockCover {
public:
    static BlockCover& shared();
    BlockCover() = default;
    virtual ~BlockCover() = default;
    BlockCover(const BlockCover&) = delete;
    BlockCover& operator=(const BlockCover&) = delete;

    // `frame`: the browser window in global coordinates, as the window list gives it.
    virtual void cover(const ScreenRect& frame);
};

}  // namespace morvane

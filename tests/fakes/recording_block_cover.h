#pragma once

#include "platform/shared_instances.h"
#include "enforcement/block_cover.h"

#include <vector>

namespace morvane::test {

// Records the frames the browser engine asks to cover.
class RecordingBlockCover : public BlockCover {
public:
    static RecordingBlockCover& install() {
        return SharedInstances::install<BlockCover>(std::make_unique<RecordingBlockCover>());
    }
    void cover(const ScreenRect& frame) override { frames.push_back(frame); }
    std::vector<ScreenRect> frames;
};

}  // namespace morvane::test

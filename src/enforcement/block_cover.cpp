#include "enforcement/block_cover.h"

#include "platform/shared_instances.h"

namespace morvane {

BlockCover& BlockCover::shared() { return SharedInstances::get<BlockCover>(); }

void BlockCover::cover(const ScreenRect& /*frame*/) {}

}  // namespace morvane

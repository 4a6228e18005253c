/*
 * Keeps a list of timed covers, one per window frame. A request either extends the cover already
 * near that frame or makes a panel through the factory, and then schedules a look by lift(). That
 * look hands panels whose time has run out to a second list, which owns them until their fade
 * ends.
 */
#include "enforcement/block_cover.h"

#include "platform/shared_instances.h"

#include <algorithm>
#include <cmath>

namespace morvane {

BlockCover& BlockCover::shared() { return SharedInstances::get<BlockCover>(); }

void BlockCover::cover(const ScreenRect& frame) {
    // Written as negated comparisons so that a NaN side is refused too; a side of exactly 40 is
    // refused.
    if (!(frame.absWidth() > minimumSide) || !(frame.absHeight() > minimumSide)) return;
    const Date until = RunLoop::main().now() + holdSeconds;
    auto close = [&frame](const ScreenRect& r) {
        return std::abs(r.minX() - frame.minX()) < sameWindowTolerance &&
               std::abs(r.minY() - frame.minY()) < sameWindowTolerance &&
               std::abs(r.absWidth() - frame.absWidth()) < sameWindowTolerance &&
               std::abs(r.absHeight() - frame.absHeight()) < sameWindowTolerance;
    };
    auto it = std::find_if(covers_.begin(), covers_.end(), [&](const Cover& c) { return close(c.frame); });
    if (it != covers_.end()) {
        // The panel stays where it was; only its time is extended.
        it->until = until;
        if (it->panel) it->panel->setOpaque();
    } else {
        std::unique_ptr<CoverPanel> panel = factory_ ? factory_(frame) : nullptr;
        // Without a factory the cover is still listed, with a null panel.
        if (factory_ && !panel) return;  // no display
        covers_.push_back({frame, std::move(panel), until});
    }
    // Each request schedules its own look; finished looks are dropped as new ones come.
    std::erase_if(lifts_, [](const ScopedTimer& t) { return !t.isActive(); });
    lifts_.push_back(RunLoop::main().after(liftDelay, lifetime_.guard([this] { lift(); })));
}

// Requests at 0 s and 0.5 s set the end to 1.5 s: the look at 1.05 s leaves the cover, the one at
// 1.55 s lifts it.
void BlockCover::lift() {
    const Date now = RunLoop::main().now();
    for (auto& c : covers_) {
        if (c.until > now || !c.panel) continue;
        CoverPanel* panel = c.panel.get();
        // Moved before the fade starts, since the erase below destroys the cover.
        fading_.push_back(std::move(c.panel));
        panel->fadeOut(lifetime_.guard([this, panel] {
            std::erase_if(fading_, [panel](const std::unique_ptr<CoverPanel>& p) { return p.get() == panel; });
        }));
    }
    std::erase_if(covers_, [now](const Cover& c) { return c.until <= now; });
}

std::vector<ScreenRect> BlockCover::coveredFrames() const {
    std::vector<ScreenRect> frames;
    for (const auto& c : covers_) frames.push_back(c.frame);
    return frames;
}

}  // namespace morvane

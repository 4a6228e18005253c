/*
 * Shows a posture reminder as a pill near the top of the screen that holds the pointer, then takes
 * it away. One panel is made on first use and reused: show() fills, places and fades it in and
 * starts a timer for hide(), which fades it out and orders it off the screen. A new show() may
 * arrive during this cycle, so it cancels the timer, and the end of a fade checks the alpha.
 */
#include "wellbeing/posture/ui/posture_nudge.h"

#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "platform/system_sound.h"

namespace morvane {

using namespace ui;

View PostureNudgeView::body() const {
    return HStack(14, VAlign::center,
                  {
                      NeonMiniRing{0.25, NeonPalette::amber, 30, std::nullopt},
                      VStack(3, HAlign::leading,
                             {
                                 neonCaps("POSTURE", 9.5, 1.6, NeonPalette::amber.label),
                                 Text(message)
                                     .font(Font::system(13, Weight::medium))
                                     .foreground(NeonInk::bright)
                                     .lineLimit(2)
                                     .fixedSize(false, true),
                             }),
                      Spacer(0),
                  })
        .padding(Edges::horizontal, 18)
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(Capsule(), neonHex(0x07060A, 0.96))
        .overlay(Capsule().strokeBorder(NeonPalette::amber.edge.opacity(0.35), 1));
}

DesktopPostureNudge::DesktopPostureNudge(std::shared_ptr<PostureDesktop> desktop) : desktop_(std::move(desktop)) {}

DesktopPostureNudge::~DesktopPostureNudge() { *alive_ = false; }

void DesktopPostureNudge::show(const std::string& message, bool soundOn) {
    // A timer left from the previous nudge would hide this message too early.
    hideTimer_.cancel();

    const Point pointer = desktop_->pointerLocation();
    std::optional<Screen> screen;
    for (const Screen& s : desktop_->screens()) {
        if (s.frame.contains(pointer)) {
            screen = s;
            break;
        }
    }
    // A pointer outside all the frames falls back to the main screen; with no screen at all the
    // method ends before it touches the panel or the sound.
    if (!screen) screen = desktop_->mainScreen();
    if (!screen) return;

    // Screen coordinates grow downwards: the pill's top edge sits 14 points below the visible area's top.
    const Rect visible = screen->visibleFrame;
    // Centred on the visible area, whose x need not be 0: a pill 460 wide on an area 1280 wide at
    // x = 1920 starts at 1920 + 640 - 230 = 2330.
    const Rect frame{visible.x + visible.width / 2 - width / 2, visible.y + topMargin, width, height};
    if (!panel_) panel_ = desktop_->makePanel(PostureDesktop::PanelKind::nudge, frame);
    panel_->setContent(PostureNudgeView{message});
    // A reused panel may still sit where the last nudge was, perhaps on another display.
    panel_->setFrame(frame);
    if (!panel_->isVisible()) panel_->setAlpha(0);  // a panel still up, even mid-fade, keeps its alpha
    panel_->orderFront();
    panel_->animateAlpha(1, fadeIn, {});

    if (soundOn) SystemSound::shared().restart(soundName, soundVolume);

    // The callbacks hold alive_ weakly, so once it has gone with this object, lock() gives null
    // and nothing is called on a destroyed nudge.
    std::weak_ptr<bool> alive = alive_;
    hideTimer_ = RunLoop::main().after(shownFor, [this, alive] {
        if (alive.lock()) hide();
    });
}

void DesktopPostureNudge::hide() {
    if (!panel_) return;
    std::weak_ptr<bool> alive = alive_;
    panel_->animateAlpha(0, fadeOut, [this, alive] {
        // Posting puts the check after the animation's completion has returned, so it sees the
        // alpha and the object as they are by then.
        RunLoop::main().post([this, alive] {
            // A newer nudge that faded the pill back in keeps it on screen.
            if (alive.lock() && panel_ && panel_->alpha() < 0.01) panel_->orderOut();
        });
    });
}

}  // namespace morvane

/*
 * Lays out the HUD's capsule from a face computed anew each time the body is built, so the view
 * keeps no state of its own. The timer and the presets come from the environment, where
 * FocusWindows puts them before it sets this view as the window's content. The one palette chosen
 * with the face colours the ring, the glow of the time and the button.
 */
#include "screens/gate/focus_hud_view.h"

#include "design/neon_mini_ring.h"
#include "design/neon_palette.h"
#include "model/focus_preset_store.h"
#include "screens/gate/focus_hud.h"
#include "session/timer_service.h"

namespace morvane {

using namespace ui;

View FocusHUDView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    auto& presets = env.get<FocusPresetStore>();
    const FocusHUDFace face = focusHUDFace(timer, presets);
    // The pointer is never null: a face starts out with violet, and focusHUDFace() only replaces
    // it with the address of another palette.
    const NeonPalette& palette = *face.palette;

    // Stays an empty view when the face has no button, as in hardcore; the row below takes it as
    // its last child either way.
    View button;
    if (face.phaseButton) {
        const auto& b = *face.phaseButton;
        // Only the action, the symbol and the label come from the ControlButton. The capsule's
        // size and colours are set here, so changing the style, palette or height given in
        // focusHUDFace() does not alter this button.
        button = Button(b.action, HStack(6, VAlign::center,
                                         {
                                             Image::system(b.symbol).font(Font::system(10, Weight::bold)),
                                             Text(b.label),
                                         })
                                      .font(Font::system(12.5, Weight::semibold))
                                      .foreground(Color::white())
                                      .padding(Edges::horizontal, 14)
                                      .frame({}, 34)
                                      .background(Capsule().fill(palette.glow.opacity(0.14)))
                                      .overlay(Capsule().stroke(palette.rim.opacity(0.45), 1))
                                      .contentShape(Capsule()))
                     .id("phase");
    }

    // Title and subtitle keep to one line each, since the height is fixed and a long mission name
    // must not need more. Monospaced digits keep the time equally wide from tick to tick, so the
    // button beside it does not shift while the number of digits stays the same.
    View row = HStack(12, VAlign::center,
                      {
                          NeonMiniRing{face.head, palette, 38, std::nullopt},
                          VStack(2, HAlign::leading,
                                 {
                                     Text(face.title)
                                         .font(Font::system(13.5, Weight::semibold))
                                         .foreground(NeonInk::bright)
                                         .lineLimit(1),
                                     Text(face.subtitle)
                                         .font(Font::system(11.5))
                                         .foreground(NeonInk::secondary)
                                         .lineLimit(1),
                                 }),
                          Spacer(8),
                          Text(face.time)
                              .font(Font::system(22, Weight::light).monospacedDigit())
                              .foreground(NeonInk::bright)
                              .shadow(palette.glow.opacity(0.6), 7)
                              .id("time"),
                          button,
                      })
                   .padding(EdgeInsets{0, 10, 0, 12})
                   .frame({}, height);

    // The desktop has no shared translucent material: a faint veil stands in for it.
    View plate = ZStack({Capsule().fill(neonHex(0x1B1824, 0.35)), Capsule().fill(neonHex(0x06050A, 0.78))});
    // The rim lies on top of the whole row, so it has to let clicks through for the button beneath
    // to get them.
    return row.background(std::move(plate)).overlay(Capsule().stroke(Color::white(0.12), 0.8).allowsHitTesting(false));
}

}  // namespace morvane

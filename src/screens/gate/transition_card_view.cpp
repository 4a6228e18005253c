/*
 * Lays out the announcement of a scheduled mission as one centred column over the gate's
 * background. The texts, the orb's number and its arc are read from the TransitionCardModel in the
 * environment, so that object must be provided before the view is built. The view keeps no state
 * of its own.
 */
#include "screens/gate/transition_card_view.h"

#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/orb/neon_orb.h"
#include "screens/gate/gate_orb.h"
#include "screens/gate/transition_card.h"

namespace morvane {

using namespace ui;

View ScheduledMissionTransitionView::body(Environment& env) const {
    auto& card = env.get<TransitionCardModel>();
    const NeonPalette& palette = NeonPalette::violet;
    // Taken once here, so that the orb's content closure can hold the number by value instead of a
    // reference to the model.
    const std::int64_t count = card.count();

    View headerRow = HStack(9, VAlign::center,
                            {
                                Circle().fill(palette.core).frame(6, 6).shadow(palette.glow, 5),
                                neonCaps(TransitionCardModel::header, 11.5, 3, palette.label),
                            });
    View details = HStack(12, VAlign::center,
                          {
                              HStack(6, VAlign::center, {Image::system("clock"), Text(card.timeRange())}),
                              Capsule().fill(Color::white(0.16)).frame(1, 18),
                              HStack(6, VAlign::center, {Image::system("lock.shield"), Text(card.presetName())}),
                          })
                       .font(Font::system(15, Weight::medium))
                       .foreground(NeonInk::secondary);
    // The arc's sweep is tied to `elapsed` and lasts 0.9 s, so it ends before the next one-second
    // tick. With a duration of 5 it moves from 0 to 0.2, then to 0.4.
    View orb = View(NeonOrb(128, card.head(), palette, true, true, 23,
                            [count, palette] {
                                // Equally wide digits keep the number from shifting as it changes,
                                // and the fixed id keeps it the same view from tick to tick.
                                return Text(std::to_string(count))
                                    .font(Font::system(40, Weight::thin).monospacedDigit())
                                    .foreground(NeonInk::bright)
                                    .shadow(palette.glow.opacity(0.6), 8)
                                    .id("count");
                            }))
                   .animation(Animation::linear(0.9), card.elapsed.get())
                   .padding(Edges::vertical, 18);

    // The footer says the protection is active only where the block keeps something out.
    View footer = If(card.protectionActive(), neonCaps(TransitionCardModel::footer, 11, 1.6, NeonInk::faint));
    // A long mission name wraps to two lines within 980 points and may shrink to 0.55 of its size,
    // from 60 to 33 points.
    View column = VStack(24, HAlign::center,
                         {
                             headerRow,
                             Text(TransitionCardModel::lead).font(Font::system(20, Weight::medium)).foreground(NeonInk::secondary),
                             Text(card.title())
                                 .font(Font::system(60, Weight::medium))
                                 .tracking(-2)
                                 .foreground(NeonInk::bright)
                                 .multilineTextAlignment(TextAlignment::center)
                                 .lineLimit(2)
                                 .minimumScaleFactor(0.55)
                                 .frame(FlexFrame{.maxWidth = 980}),
                             details,
                             orb,
                             footer,
                         })
                      .padding(60);
    // Hit testing is off for the whole stack, background included, so the card takes no clicks.
    return ZStack({FocusGateBackground{}, column}).allowsHitTesting(false);
}

}  // namespace morvane

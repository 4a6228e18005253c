/*
 * Lays out the focus gate: an interactive column with orb, heading, preset cards, task panel and
 * summary, or a passive notice when the view is not interactive. The choice and the typed task
 * live in one FocusGateModel kept as view state. Actions copy that model when they run and call
 * its methods; choosing a card and appearing write the changed copy back, while starting and
 * escaping act on the coordinator and the timer. The height of the card grid is measured in layout
 * and fed back as state to limit the scroll view around it.
 */
#include "screens/gate/focus_gate_view.h"

#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/orb/neon_orb.h"
#include "model/focus_preset_store.h"
#include "screens/gate/focus_gate.h"
#include "screens/gate/gate_orb.h"
#include "screens/gate/preset_card_view.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service.h"

#include <algorithm>
#include <memory>

namespace morvane {

using namespace ui;

namespace {

// The row where the task is named and the session started: the field takes what the button leaves.
View taskPanel(const State<FocusGateModel>& model, bool enabled, const std::function<void()>& start) {
    const NeonPalette& palette = NeonPalette::violet;
    const FocusGateModel& m = *model;
    // One shape serves fill, outline, focus ring and click area of both field and button, so their
    // corners stay aligned.
    const Shape box = RoundedRectangle(18);

    // Text and focus are bound to the model, so setting taskFocused there moves the keyboard into
    // the field. Return runs the same start function as the button but does not pass through the
    // button's enabled flag; startFocus itself does nothing without a preset.
    View entry = TextField(FocusGateText::taskPlaceholder, model.binding(&FocusGateModel::taskName))
                     .textFieldStyle(TextFieldStyle::plain)
                     .foreground(NeonInk::bright)
                     .focused(model.binding(&FocusGateModel::taskFocused))
                     .onSubmit(start)
                     .id("task");
    // The width is unlimited so that the field fills what the fixed 184 pt button leaves. The
    // outline on top ignores clicks, which would otherwise land on it instead of the text field.
    View field = HStack(14, VAlign::center,
                        {
                            Image::system("scope").font(Font::system(17)).foreground(NeonInk::tertiary),
                            entry.font(Font::system(17, Weight::medium)),
                        })
                     .padding(Edges::horizontal, 20)
                     .frame(FlexFrame{.maxWidth = infinity, .minHeight = 60, .maxHeight = 60})
                     .background(box.fill(Color::white(0.03)))
                     .overlay(box.stroke(m.taskFocused ? palette.rim.opacity(0.45) : Color::white(0.1), 1).allowsHitTesting(false))
                     .focusRingShape(box);

    // The inner glow is a thick blurred border clipped to the box, so it spreads inwards only; the
    // two shadows make the outer glow. The content shape makes the whole box clickable.
    View label = HStack(10, VAlign::center,
                        {
                            Image::system("bolt.fill").shadow(palette.glow, 5),
                            Text(FocusGateText::startTitle),
                        })
                     .font(Font::system(16, Weight::semibold))
                     .foreground(Color::white())
                     .frame(184, 60)
                     .background(ZStack({
                         box.fill(neonHex(0x0A0612)),
                         box.strokeBorder(palette.glow.opacity(0.45), 14).blur(9).clip(box),
                     }))
                     .overlay(box.stroke(palette.core, 1.5))
                     .shadow(palette.glow.opacity(0.55), 9)
                     .shadow(palette.glow.opacity(0.28), 22)
                     .contentShape(box);
    View button = Button(start, label).disabled(!enabled).id("start");
    return HStack(12, VAlign::center, {field, button});
}

View header(const std::string& reason) {
    const NeonPalette& palette = NeonPalette::violet;
    return VStack(14, HAlign::center,
                  {
                      neonCaps(FocusGateText::brand, 11.5, 4, palette.label).shadow(palette.glow.opacity(0.8), 6),
                      Text(reason)
                          .font(Font::system(54, Weight::medium))
                          .tracking(-1.8)
                          .foreground(NeonInk::bright)
                          .multilineTextAlignment(TextAlignment::center),
                      Text(FocusGateText::prompt).font(Font::system(16)).foreground(NeonInk::secondary),
                  });
}

// The height of the lanes' grid as laid out, so that the scroll view holding it is never taller.
struct GateLanesHeight {
    using Value = double;
    // 0 stands for not measured yet; scrollingLanes then leaves the height unlimited.
    static Value defaultValue() { return 0; }
    // Takes the largest reported height, so the result does not depend on the order of the
    // reports.
    static void reduce(Value& value, Value next) { value = std::max(value, next); }
};

// Room inside the lanes' scroll view above and below the cards, for a card's lift and glow.
constexpr double gateLanesGlowRoom = 20;

// The lanes scroll where the screen is too short for all of them, so that the rows below them (the task
// panel and "Start focus") stay on screen; while there is room the scroll view is exactly as tall as the
// grid and the column looks as if there were none.
View scrollingLanes(View grid, const State<double>& height) {
    // The height is read outside the padding, so it includes the 20 pt of glow room above and
    // below: cards 300 pt high report 340. Without that room in the limit, the scroll view would
    // be too short for its own content and scroll even on a tall screen.
    return ScrollView(grid.padding(Edges::vertical, gateLanesGlowRoom)
                          .preference<GateLanesHeight>(CoordinateSpace::local(), [](const Rect& r) { return r.height; }))
        .frame(FlexFrame{.maxHeight = *height > 0 ? *height : infinity})
        .onPreferenceChange<GateLanesHeight>([height](double h) { height.set(h); });
}

View ambient() {
    return VStack(24, HAlign::center,
                  {
                      NeonOrb(120, 0, NeonPalette::violet, true, true, 17),
                      Text(FocusGateText::ambient)
                          .font(Font::system(24, Weight::medium))
                          .tracking(-0.5)
                          .foreground(NeonInk::primary),
                  });
}

}  // namespace

View FocusGateView::body(Environment& env) const {
    // Returns before any service or state is looked up. This branch has no start, choose or Escape
    // handler, and it lets clicks through.
    if (!isInteractive) return ZStack({FocusGateBackground{}, ambient()}).allowsHitTesting(false);

    auto& store = env.get<FocusPresetStore>();
    auto& timer = env.get<TimerService>();
    auto& coordinator = env.get<FocusSessionCoordinator>();
    // The model built here is the starting value for the state under "gate"; later changes go
    // through model.set.
    const auto model = env.state<FocusGateModel>("gate", FocusGateModel(reason, isInteractive));
    const std::vector<FocusPreset>& presets = store.presets.get();
    const FocusGateModel& m = *model;

    // Reads the model at the moment of the click, so it gets the latest task text. The copy also
    // outlives the gate's dismissal inside startFocus, and it need not be written back because
    // startFocus changes none of its fields.
    auto start = [model, &store, &coordinator, &timer] {
        FocusGateModel now = model.get();
        now.startFocus(store, coordinator, timer);
    };
    // Changes a copy and sets it whole, so the selected preset and its name reach the view
    // together.
    auto choose = [model](const FocusPreset& preset) {
        FocusGateModel next = model.get();
        next.choose(preset);
        model.set(std::move(next));
    };

    std::vector<View> cards;
    // The preset's id is the key, so a card keeps its identity when presets are renamed or
    // reordered. Each card's action holds its own copy of the preset.
    cards.push_back(ForEach(presets, [](const FocusPreset& p) { return p.id.toString(); },
                            [&m, choose](const FocusPreset& p) {
                                return FocusPresetCard{p, m.isCardSelected(p), [choose, p] { choose(p); }};
                            }));
    // The lanes are radio buttons: Left and Right go from one to the next in reading order.
    View grid = LazyVGrid({GridItem::adaptive(250, infinity, 16)}, HAlign::center, 16, std::move(cards))
                    .arrowKeyFocus(ArrowKeys::horizontal);
    // Starts at 0, is filled in by the first layout, and follows the grid when its number of rows
    // changes.
    const auto lanesHeight = env.state<double>("lanesHeight", 0.0);

    // Before a choice is made this is already the first preset, so start is enabled while no card
    // is drawn as selected. If the chosen preset has been removed it is empty, which disables the
    // button and drops the summary.
    const auto selected = m.selectedPreset(presets);
    // The glow room inside the scroll view is taken off the gaps around it, so the visible
    // distances stay 40 pt above the cards and 26 pt below them.
    View column = VStack(0, HAlign::center,
                         {
                             View(GateOrb{timer.settings.get().focusDuration}).padding(Edges::bottom, 40),
                             header(reason).padding(Edges::bottom, 40 - gateLanesGlowRoom),
                             scrollingLanes(std::move(grid), lanesHeight).padding(Edges::bottom, 26 - gateLanesGlowRoom),
                             taskPanel(model, selected.has_value(), start),
                             If(selected.has_value(), [&] {
                                 // Built inside a function so that selected is read only when it
                                 // holds a preset.
                                 return Text(focusGateSummary(*selected))
                                     .font(Font::system(13))
                                     .foreground(NeonInk::tertiary)
                                     .padding(Edges::top, 18);
                             }),
                         })
                      .frame(FlexFrame{.maxWidth = columnWidth})
                      .padding(Edges::horizontal, sideMargin)
                      .padding(Edges::vertical, verticalMargin);

    return ZStack({FocusGateBackground{}, column})
        .onAppear([model, &store] {
            // Runs when the gate shows, with the presets as they are then: it fills in the first
            // choice and asks for the keyboard.
            FocusGateModel next = model.get();
            next.appeared(store.presets.get());
            model.set(std::move(next));
        })
        // The gate never traps: before a session runs, Escape takes it down without starting anything.
        .onExitCommand([model, &coordinator, &timer] {
            // The result is not needed: when escape refuses, nothing has changed and the gate
            // simply stays up.
            FocusGateModel now = model.get();
            now.escape(coordinator, timer);
        });
}

}  // namespace morvane

/*
 * Draws the timer page's widgets from their models and sends clicks back to the engine. Each body
 * fetches what it needs from the environment, builds a fresh model and turns it into views, so
 * rules about what is shown or allowed stay in the models. Click actions outlive the body that
 * made them: they hold the engine by reference and copy everything else they use. Most animations
 * are tied to one engine value, so that a change of that value animates and a mere tick of the
 * clock does not. The emergency pass differs from the rest in keeping a model of its own in
 * component state between builds.
 */
#include "screens/timer/timer_views.h"

#include "design/neon_hover.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_segmented.h"
#include "design/orb/neon_orb.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "screens/timer/session_progress.h"
#include "screens/timer/timer_controls.h"
#include "screens/timer/timer_ring.h"
#include "session/timer_service.h"

namespace morvane {

using namespace ui;

Animation controlSpring() { return Animation::spring(0.3, 0.825, 0); }

View controlButtonView(const ControlButton& button) {
    // The action is copied because the view keeps it after the model is gone. When the model asks
    // for the spring, the copy is wrapped so that the state changes made by the call are animated;
    // otherwise it runs bare, as for skip.
    std::function<void()> action = button.action;
    if (button.springAnimated) action = [call = button.action] { withAnimation(controlSpring(), call); };
    View view;
    switch (button.style) {
        case ControlButton::Style::ghost:
            view = NeonGhostButton{button.symbol, button.size, button.label, std::move(action)};
            break;
        case ControlButton::Style::play:
            // Only this style dereferences the palette, so a play button must carry a non-null
            // one.
            view = NeonPlayButton{button.symbol, *button.palette, button.size, button.label, std::move(action)};
            break;
        case ControlButton::Style::pill:
            view = PillButton{button.symbol, button.label, button.size, std::move(action)};
            break;
    }
    // A disabled button is dimmed here for all three styles, so models need not carry an opacity.
    return view.disabled(!button.enabled).opacity(button.enabled ? 1 : 0.4);
}

// The hover handler is attached whether or not `lightsUp` holds. The flag thus keeps following the
// pointer, and only the look is held back.
View hoverPill(Environment& env, double height, bool lightsUp, std::function<void()> action, std::vector<View> content) {
    const auto hovered = env.state<bool>("hovered", false);
    return Button(std::move(action), NeonPillLabel{height, *hovered && lightsUp, std::move(content)})
        .onHover(neonHoverHandler(hovered, NeonHoverAnimations::standard));
}

// The title doubles as the screen reader's label, so the symbol adds nothing to what is read.
View PillButton::body(Environment& env) const {
    return hoverPill(env, height, true, action,
                     {Image::system(systemImage).font(Font::system(11, Weight::bold)),
                      Text(title).font(Font::system(13, Weight::medium))})
        .accessibilityLabel(title);
}

// ---- The ring ---------------------------------------------------------------------------------------------

namespace {

// Lays out the centre lines with sizes already worked out by `timerRingFace`. Only the tracking of
// the sub-text, the shadow radius of the label and the shrink factors are fixed, and do not follow
// the diameter.
View ringCentre(const TimerRingFace& face) {
    const RingScale& s = face.scale;
    const NeonPalette& palette = *face.palette;
    std::vector<View> lines;
    lines.push_back(neonCaps(face.phaseLabel, s.labelSize(), s.labelTracking(), palette.label)
                        .shadow(palette.glow.opacity(0.8), 6));
    // Monospaced digits keep the time from shifting sideways as it counts. A string wider than the
    // frame shrinks to at most 0.6 of its size, so 88 pt may go down to 52.8 pt, and stays on one
    // line.
    lines.push_back(Text(face.time)
                        .font(Font::system(face.timeFontSize, Weight::thin).monospacedDigit())
                        .foreground(NeonInk::bright)
                        .lineLimit(1)
                        .minimumScaleFactor(0.6)
                        .frame(FlexFrame{.maxWidth = face.timeMaxWidth})
                        .shadow(palette.glow.opacity(0.55), s(13)));
    // The text is built in a lambda so that the optional is dereferenced only for a task that
    // exists. The top padding adds to the stack's own spacing: 8·s on top of 6·s.
    lines.push_back(If(face.task.has_value(), [&] {
        return Text(*face.task)
            .font(Font::system(face.taskFontSize, Weight::medium))
            .foreground(neonHex(0xD6D0E0))
            .lineLimit(1)
            .frame(FlexFrame{.maxWidth = face.taskMaxWidth})
            .padding(Edges::top, s(8));
    }));
    lines.push_back(If(!face.subText.empty(), [&] {
        return neonCaps(face.subText, s.lineSize(), 0.6, NeonInk::tertiary)
            .lineLimit(1)
            .minimumScaleFactor(0.85)
            .frame(FlexFrame{.maxWidth = face.subTextMaxWidth});
    }));
    return VStack(face.spacing, HAlign::center, std::move(lines));
}

}  // namespace

View TimerRingView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    auto& presets = env.get<FocusPresetStore>();
    TimerRingFace face = timerRingFace(TimerRingInput::of(timer, presets), diameter);
    // The orb receives a function for its centre, so the face is captured by value; a reference
    // would dangle once this body returns. The animation follows the session type, which makes a
    // phase change blend over 0.4 s while the head's steps do not trigger it.
    return View(NeonOrb(diameter, face.head, *face.palette, face.isLive, true, 7,
                        [face] { return ringCentre(face); }))
        .animation(Animation::easeInOut(0.4), timer.currentSessionType.get());
}

// ---- Session progress and mode pickers --------------------------------------------------------------------

View SessionDotsView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    const SessionDots model = SessionDots::of(timer);
    const NeonPalette& p = NeonPalette::violet;
    std::vector<View> dots;
    for (SessionDots::Dot dot : model.dots) {
        switch (dot) {
            case SessionDots::Dot::done:
                dots.push_back(Capsule().fill(p.core).frame(6, 6).shadow(p.glow.opacity(0.9), 4));
                break;
            case SessionDots::Dot::running:
                // Leading alignment makes the fill grow from the left over the track. At half
                // progress it is 26 × 0.5 = 13 pt wide; at a tenth, 2.6 is raised to 6, which
                // keeps the capsule a full dot. The outer frame holds the bar at 26 pt whatever
                // the fill.
                dots.push_back(ZStack(Alignment::leading, {Capsule().fill(Color::white(0.13)),
                                                           Capsule().fill(p.core).frame(model.runningFill, 6)})
                                   .frame(26, 6)
                                   .shadow(p.glow.opacity(0.55), 5));
                break;
            case SessionDots::Dot::toCome: dots.push_back(Capsule().fill(Color::white(0.14)).frame(6, 6)); break;
        }
    }
    // Tied to the number of finished sessions, so dots spring when one completes, while the
    // running fill's small steps do not start this spring.
    return HStack(8, VAlign::center, std::move(dots))
        .animation(Animation::spring(0.4, 0.825, 0), timer.focusSessionsInBlock.get())
        .accessibilityLabel(model.accessibilityLabel);
}

View SessionTypePicker::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    std::vector<View> buttons;
    for (const SessionTypeOption& o : sessionTypeOptions(timer)) {
        const NeonPalette& p = NeonPalette::session(o.type);
        // This local hides the function `label` for the rest of the loop body, which is why the id
        // below has to name `morvane::label`.
        View label = HStack(9, VAlign::center,
                            {Circle()
                                 .fill(o.selected ? p.core : p.glow.opacity(0.5))
                                 .frame(6, 6)
                                 .shadow(o.selected ? p.glow : Color::clear(), 4),
                             Text(o.label)
                                 .font(Font::system(13.5, Weight::medium))
                                 .foreground(o.selected ? Color::white() : neonHex(0x8E889A))})
                         .padding(Edges::horizontal, 14)
                         .frame({}, 34)
                         .contentShape(Capsule());
        // Copied out of the loop, since the options live in a temporary vector that is gone by the
        // time a click runs the action.
        const SessionType type = o.type;
        // Enabled state and opacity come straight from the option, so the rule for when a phase
        // may be picked stays in `sessionTypeOptions`. The id is made from the type and not from
        // the selection, so a button keeps its identity when another one is picked.
        buttons.push_back(Button([&timer, type] {
                              withAnimation(Animation::spring(0.3, 0.75, 0), [&] { timer.switchSession(type); });
                          },
                                 std::move(label))
                              .disabled(!o.enabled)
                              .opacity(o.opacity)
                              .accessibilityRole(AccessibilityRole::radioButton)
                              .accessibilitySelected(o.selected)
                              .id(std::string(morvane::label(type))));
    }
    // One group of radio buttons for screen readers; the arrow keys go from type to type.
    return HStack(6, VAlign::center, std::move(buttons))
        .animation(Animation::easeInOut(0.2), timer.isRunning.get())
        .arrowKeyFocus(ArrowKeys::horizontal)
        .accessibilityElement(AccessibilityChildren::contain)
        .accessibilityLabel(std::string(SessionTypeOption::groupName));
}

View TimerModeToggle::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    std::vector<NeonSegmented::Option> options;
    for (const SegmentOption& o : timerModeOptions(timer)) {
        // Reduced to a bool before the capture, so the action does not depend on the option, which
        // ends with the loop.
        const bool stopwatch = o.id == "stopwatch";
        // A dimmed option still gets its action; `selectTimerMode` checks the lock at the click
        // and not when the view was built. A lock that began in between is therefore respected.
        options.push_back({o.id, o.label, std::nullopt, o.isSelected, o.isDimmed, [&timer, stopwatch] {
                               withAnimation(Animation::spring(0.4, 0.75, 0),
                                             [&] { selectTimerMode(timer, stopwatch); });
                           }});
    }
    return View(NeonSegmented{std::move(options), 26}).accessibilityLabel(std::string(SegmentOption::timerModeGroupName));
}

// ---- Controls and status line -----------------------------------------------------------------------------

View PlayPauseButton::body(Environment& env) const { return controlButtonView(playPauseButton(env.get<TimerService>())); }

// The model chooses among notice, lone play button and full row. In the two cases with a play
// button it is drawn as a `PlayPauseButton` component, which builds its own button model from the
// engine.
View TimerControlsView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    const TimerControls controls = timerControls(timer);
    View content;
    switch (controls.content) {
        case TimerControls::Content::hardcoreNotice: content = HardcoreLockedIndicator{}; break;
        case TimerControls::Content::playAlone: content = PlayPauseButton{}; break;
        case TimerControls::Content::row: {
            std::vector<View> row;
            // The play entry of the model only marks the button's place in the row; its symbol and
            // action are not used here. Reset and skip are drawn directly from their entries, in
            // the model's order.
            for (const ControlButton& b : controls.buttons)
                row.push_back(b.style == ControlButton::Style::play ? View(PlayPauseButton{}) : controlButtonView(b));
            content = HStack(30, VAlign::center, std::move(row));
            break;
        }
    }
    // The fixed height applies to all three contents, so switching between row and notice does not
    // move what lies below. Both values that choose the content drive an animation: hardcore
    // turning on or off, and the timer starting or pausing.
    return content.frame({}, 72)
        .animation(Animation::easeInOut(0.25), timer.effectiveIsHardcore())
        .animation(Animation::easeInOut(0.25), timer.isRunning.get());
}

View FocusStatusLine::body(Environment& env) const {
    // The three sources are read once and the body then works on plain values. The dot reflects
    // whether a session is live, not whether the clock is running, so it stays lit in a paused
    // session.
    const FocusStatus status =
        focusStatus(env.get<TimerService>(), env.get<FocusPresetStore>(), env.get<BlocklistStore>());
    const NeonPalette& p = NeonPalette::violet;
    return HStack(9, VAlign::center,
                  {Circle()
                       .fill(status.isLive ? p.core : Color::white(0.22))
                       .frame(6, 6)
                       .shadow(status.isLive ? p.glow : Color::clear(), 4),
                   Text(status.modeName).font(Font::system(12.5, Weight::medium)).foreground(neonHex(0xECE8F2)),
                   Text(status.detail).font(Font::system(12.5)).foreground(NeonInk::tertiary).lineLimit(1)});
}

// ---- The strict side --------------------------------------------------------------------------------------

View HardcoreLockedIndicator::body() const {
    // Needs no environment: the label is the only thing that varies, and whoever places the
    // indicator may replace the default.
    return HStack(10, VAlign::center,
                  {Image::system("flame.fill")
                       .font(Font::system(13))
                       .foreground(neonHex(0xFF7A3D))
                       .shadow(neonHex(0xFF5A1F, 0.9), 5),
                   neonCaps(label, 11, 2.4, NeonInk::tertiary)})
        .frame({}, 72);
}

View EmergencyPassButton::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    // Held by shared pointer in component state, so that a rebuild finds the same model and a
    // confirmation in progress is not lost.
    const auto model = env.state<std::shared_ptr<EmergencyPassButtonModel>>(
        "model", std::make_shared<EmergencyPassButtonModel>());
    const auto showConfirm = env.state<bool>("showConfirm", false);
    // The closures below capture this pointer by value, which keeps the model alive for as long as
    // one of them exists.
    const std::shared_ptr<EmergencyPassButtonModel> m = *model;
    const EmergencyPassFace face = EmergencyPassButtonModel::face(timer, false);
    // The dialog shows while the model asks for it; closing it any way cancels.
    Binding<bool> confirming{[showConfirm] { return *showConfirm; },
                             [m, showConfirm](bool on) {
                                 // Only a change to false cancels. The flag is then read back from
                                 // the model instead of taking `on`, so the model has the last
                                 // word on whether the dialog shows.
                                 if (!on) m->cancel();
                                 showConfirm.set(m->showConfirm());
                             }};
    // The tap leaves it to the model whether a confirmation is needed, then copies the answer into
    // the state flag that the dialog is bound to. Without that copy the dialog would not learn of
    // the tap. Passing `usable` as `lightsUp` stops a pill that cannot be used from lighting up
    // under the pointer. A symbol colour of 0 means none is set, and the faint ink is used.
    View pill = hoverPill(env, 32, face.usable,
                          [&timer, m, showConfirm] {
                              m->tap(timer);
                              showConfirm.set(m->showConfirm());
                          },
                          {Image::system(face.symbol)
                               .font(Font::system(11, Weight::semibold))
                               .foreground(face.symbolColor ? neonHex(face.symbolColor) : NeonInk::faint),
                           Text(face.title), Text(face.caption).foreground(NeonInk::tertiary)});
    using Model = EmergencyPassButtonModel;
    // A pass that cannot be used now takes no tap, no focus, and reads as unavailable; it says why in its
    // tooltip.
    return pill.disabled(!face.usable)
        .opacity(face.opacity)
        .help(face.tooltip)
        .animation(Animation::easeInOut(0.2), face.available)
        .animation(Animation::easeInOut(0.2), timer.isSessionActive.get())
        .confirmationDialog(Model::confirmTitle, confirming, TitleVisibility::visible,
                            {DialogButton::destructive(Model::confirmAction, [&timer, m] { m->confirm(timer); }),
                             DialogButton::cancel(Model::cancelAction, [m] { m->cancel(); })},
                            Model::confirmMessage);
}

// Display only: the pill has no action, and its explanation is in the tooltip. Font and padding
// are set on the whole row, so the title and the optional protection name share one style and
// differ only in colour.
View ScheduledNonstopPill::body(Environment& env) const {
    const NonstopPill pill = NonstopPill::of(env.get<TimerService>());
    const NeonPalette& p = NeonPalette::violet;
    return HStack(9, VAlign::center,
                  {Circle().fill(p.core).frame(6, 6).shadow(p.glow, 4),
                   Text(pill.title).foreground(Color::white()),
                   If(pill.protectionName.has_value(), [&] {
                       // Only the protection name is limited to one line. It is dereferenced
                       // inside the lambda, so a block without a name leaves just the dot and the
                       // title.
                       return Text(*pill.protectionName).foreground(NeonInk::tertiary).lineLimit(1);
                   })})
        .font(Font::system(13.5, Weight::medium))
        .padding(Edges::horizontal, 16)
        .frame({}, 34)
        .overlay(Capsule().stroke(Color::white(0.08), 1))
        .help(pill.tooltip);
}

}  // namespace morvane

/*
 * Builds the timer page from the engine's state. The body reads the timer and preset store once,
 * has pomodoroPageRows() choose the widgets, and hands that one result to a helper for each row,
 * so the rows agree with one another. The ring's size alone waits for layout, when the page's
 * width and height are known. The countdown's editor state is made in the body and shared by the
 * ring and the controls.
 */
#include "screens/timer/pomodoro_view.h"

#include "design/neon_action_buttons.h"
#include "enforcement/site_block_engine.h"
#include "model/focus_preset_store.h"
#include "screens/chrono/chrono_views.h"
#include "screens/immersion/immersion_views.h"
#include "screens/timer/pomodoro_page.h"
#include "screens/timer/timer_views.h"
#include "session/timer_service.h"

namespace morvane {

using namespace ui;

namespace {

using Rows = PomodoroPageRows;

View topBar(const Rows& rows) {
    const bool active = rows.modeToggleActive;
    // The toggle sits in the middle between two sides of equal width (neither asks for more than the
    // other), so that the status line (a long lane name) is cut short before it reaches the toggle.
    auto side = [](View content, Alignment alignment) {
        // An ideal width of 0 keeps the content's own length from counting, and the unbounded
        // maximum lets both sides share what the toggle leaves. With 600 points left over, each
        // gets 300.
        return content.frame(FlexFrame{.minWidth = 0, .idealWidth = 0, .maxWidth = infinity, .alignment = alignment});
    };
    // The right side is there even when it holds no immersion button; without it the toggle would
    // slide off centre. The inactive toggle is made transparent instead of being removed, so it
    // keeps its place too.
    return HStack(12, VAlign::center,
                  {side(FocusStatusLine{}, Alignment::leading),
                   View(TimerModeToggle{}).opacity(active ? 1 : 0).allowsHitTesting(active).accessibilityHidden(!active),
                   side(If(rows.showsImmersionButton, View(ImmersionButton{})), Alignment::trailing)})
        .frame({}, 48)
        .padding(Edges::horizontal, 20)
        .zIndex(2);
}

// Every ModeRow needs a case here: one left out would leave `content` a default View.
View modeRow(const Rows& rows) {
    View content;
    switch (rows.modeRow) {
        case Rows::ModeRow::chronoSubToggle: content = ChronoSubToggle{}; break;
        case Rows::ModeRow::nonstopPill: content = ScheduledNonstopPill{}; break;
        case Rows::ModeRow::sessionTypePicker: content = SessionTypePicker{}; break;
    }
    return content.padding(Edges::top, 6).zIndex(2);
}

// Must choose by the same face as controls(), or the ring and the buttons under it would belong to
// different modes. The ring has the lowest zIndex, 0 against 2 for the other rows, so where they
// overlap it lies beneath them.
View ring(const Rows& rows, double diameter, const State<CountdownEditor>& editor) {
    switch (rows.face) {
        case Rows::Face::countdown: return View(CountdownRingView{editor, diameter}).zIndex(0);
        case Rows::Face::stopwatch: return View(StopwatchRingView{diameter}).zIndex(0);
        case Rows::Face::timer: break;
    }
    return View(TimerRingView{diameter}).zIndex(0);
}

// The countdown controls get the same editor handle as the ring, which is how they see the numbers
// set there.
View controls(const Rows& rows, const State<CountdownEditor>& editor) {
    switch (rows.face) {
        case Rows::Face::countdown: return View(CountdownControlsView{editor}).zIndex(2);
        case Rows::Face::stopwatch: return View(StopwatchControlsView{}).zIndex(2);
        case Rows::Face::timer: break;
    }
    return View(TimerControlsView{}).zIndex(2);
}

// Why play would start nothing: Vesk mode needs a preset to pick, and there is none.
View missingPresetNotice(const std::function<void()>& openPresets) {
    using N = MissingPresetNotice;
    // The button depends on the action being set, because calling an empty std::function throws
    // std::bad_function_call.
    return VStack(10, HAlign::center,
                  {Text(N::title).font(Font::system(13, Weight::semibold)).foreground(NeonInk::primary),
                   Text(N::message)
                       .font(Font::system(12))
                       .foreground(NeonInk::tertiary)
                       .multilineTextAlignment(TextAlignment::center)
                       .frame(FlexFrame{.maxWidth = 360}),
                   If(bool(openPresets), [&] {
                       return View(NeonPrimaryButton{N::actionTitle, std::string(N::actionSymbol), NeonPalette::violet,
                                                     openPresets});
                   })});
}

// While a session blocks and the screen's windows cannot be seen: what its blocking judges then, and what not.
View windowsUnseenNotice(const std::optional<std::string>& note) {
    // The text is built inside the lambda, under the has_value() condition, as dereferencing an
    // empty optional is undefined.
    return If(note.has_value(), [&] {
        return Text(*note)
            .font(Font::system(12))
            .foreground(NeonInk::tertiary)
            .multilineTextAlignment(TextAlignment::center)
            .fixedSize(false, true)
            .frame(FlexFrame{.maxWidth = 420})
            .id("windowsUnseen");
    });
}

// All four parts are conditional. The minimum height of 32 keeps the footer from collapsing when
// none is shown, for instance with a stopped countdown and no notice.
View footer(const Rows& rows, bool needsPreset, const std::function<void()>& openPresets,
            const std::optional<std::string>& unseen) {
    return VStack(18, HAlign::center,
                  {windowsUnseenNotice(unseen), If(needsPreset, [&] { return missingPresetNotice(openPresets); }),
                   If(rows.showsSessionDots, View(SessionDotsView{})),
                   If(rows.showsEmergencyPass, View(EmergencyPassButton{}))})
        .frame(FlexFrame{.minHeight = 32})
        .padding(EdgeInsets{24, 0, 22, 0})
        .zIndex(2);
}

}  // namespace

View PomodoroView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    auto& presets = env.get<FocusPresetStore>();
    const Rows rows = pomodoroPageRows(PomodoroPageState::of(timer));
    const bool needsPreset = needsPresetBeforeStart(timer, presets);
    const std::function<void()> openPresets = env.value<OpenPresetsActionKey>();
    // The countdown's two numbers: the ring edits them and the controls read them.
    const State<CountdownEditor> editor = env.state<CountdownEditor>("countdownEditor");
    // The engine is asked for its note only during an active session; otherwise the value is empty
    // and the footer leaves the notice out.
    const std::optional<std::string> unseen =
        timer.isSessionActive.get() ? SiteBlockEngine::windowsUnseenNote() : std::nullopt;
    // The closure captures by value, so it does not depend on this call's locals when it is run
    // with a size. The 0.3 second animation is tied to isStopwatchMode.
    return GeometryReader([rows, needsPreset, openPresets, editor, unseen](Size size) {
               // A page of 480 x 720 gives min(440, 320, 420), a ring of 320 points.
               const double d = pomodoroRingDiameter(size.width, size.height);
               return VStack(0, HAlign::center,
                             {topBar(rows), modeRow(rows), Spacer(10), ring(rows, d, editor), Spacer(10),
                              controls(rows, editor), footer(rows, needsPreset, openPresets, unseen)})
                   .frame(size.width, size.height);
           })
        .background(NeonInk::void_)
        .animation(Animation::easeInOut(0.3), timer.isStopwatchMode.get());
}

}  // namespace morvane

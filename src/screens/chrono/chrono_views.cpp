/*
 * Draws the stopwatch and the countdown: the toggle between them, their rings and the controls
 * below. Each body that shows live state takes the TimerService from the environment, asks a
 * helper for a ready face, option list or button list, and only lays that out. The countdown ring
 * also writes: its two number fields change a CountdownEditor, which passes the new length to the
 * timer, and a length changed elsewhere comes back into the editor through the ring's onChange.
 * The countdown controls read an editor too.
 */
#include "screens/chrono/chrono_views.h"

#include "design/neon_pill.h"
#include "design/neon_segmented.h"
#include "design/orb/neon_orb.h"
#include "platform/ui/number_field.h"
#include "screens/chrono/stopwatch.h"
#include "screens/timer/timer_views.h"
#include "session/timer_service.h"

namespace morvane {

using namespace ui;

namespace {

// The empty square that balances the reset button, so that play stays in the middle of the row.
View balancingSquare() { return Rectangle().fill(Color::clear()).frame(44, 44); }

View controlRow(const std::vector<ControlButton>& buttons) {
    std::vector<View> row;
    for (const ControlButton& b : buttons) row.push_back(controlButtonView(b));
    row.push_back(balancingSquare());
    return HStack(30, VAlign::center, std::move(row));
}

// A ring's title: caps in the palette's label colour, glowing.
View ringTitle(std::string title, const RingScale& s, const NeonPalette& p) {
    return neonCaps(std::move(title), s.labelSize(), s.labelTracking(), p.label).shadow(p.glow.opacity(0.8), 6);
}

// A chrono ring's time: thin digits of equal width, at most 0.7 × the diameter wide.
View ringTime(std::string time, double fontSize, Color color, double diameter, const RingScale& s, const NeonPalette& p) {
    // Digits of equal width keep the text from shifting as it ticks. A time too wide for its frame
    // stays on one line and shrinks, to 0.6 of its size at the least: 50 may become 30.
    return Text(std::move(time))
        .font(Font::system(fontSize, Weight::thin).monospacedDigit())
        .foreground(color)
        .lineLimit(1)
        .minimumScaleFactor(0.6)
        .frame(FlexFrame{.maxWidth = 0.7 * diameter})
        .shadow(p.glow.opacity(0.55), s(12));
}

View ringLine(std::string text, const RingScale& s) { return neonCaps(std::move(text), s.lineSize(), 0.6, NeonInk::tertiary); }

// Paused is not enough: with 1500 set and 1499 left the countdown has begun, and its length is no
// longer open to editing.
bool countdownEditable(const TimerService& timer) {
    return !timer.countdownRunning && timer.countdownRemaining.get() == timer.countdownDuration.get();
}

}  // namespace

View ChronoSubToggle::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    std::vector<NeonSegmented::Option> options;
    for (const ChronoOption& o : chronoSubToggleOptions(timer)) {
        const bool down = o.option.id == "down";
        // `dot` is dereferenced unchecked, so every option must come with one.
        options.push_back({o.option.id, o.option.label, o.dot->core, o.option.isSelected, o.option.isDimmed,
                           [&timer, down] {
                               // Only the bool is captured, since `o` is gone by the time of a
                               // tap; any id other than "down" selects the stopwatch.
                               withAnimation(Animation::spring(0.35, 0.75, 0), [&] { selectChronoFace(timer, down); });
                           }});
    }
    return View(NeonSegmented{std::move(options), 30}).accessibilityLabel("Stopwatch or countdown");
}

View StopwatchRingView::body(Environment& env) const {
    const StopwatchRingFace face = stopwatchRingFace(env.get<TimerService>(), diameter);
    const NeonPalette& p = NeonPalette::cyan;
    const double d = diameter;
    // The face is copied into the closure because it is local to this call; `p` may go by
    // reference, as it names the static palette.
    return NeonOrb(d, face.head, p, face.isLive, true, 29, [face, d, &p] {
        return VStack(face.spacing, HAlign::center,
                      {ringTitle(face.title, face.scale, p),
                       ringTime(face.time, face.timeFontSize, NeonInk::bright, d, face.scale, p),
                       ringLine(face.focusLine, face.scale)});
    });
}

View StopwatchControlsView::body(Environment& env) const {
    return controlRow(stopwatchControls(env.get<TimerService>())).frame({}, 72);
}

View NumberInputField::body(Environment& env) const {
    const auto formatter = env.state<std::shared_ptr<NumberFieldFormatter>>(
        "formatter", std::make_shared<NumberFieldFormatter>(value, maxValue));
    const auto editing = env.state<bool>("editing", false);
    // The field reports here when editing begins and ends; the flag turns its digits from 0.7
    // white to full white.
    return TextField("", *formatter, [editing](bool on) { editing.set(on); })
        .textFieldStyle(TextFieldStyle::plain)
        .multilineTextAlignment(TextAlignment::center)
        .font(Font::system(fontSize, Weight::thin).monospacedDigit())
        .foreground(Color::white(*editing ? 1 : 0.7));
}

View CountdownRingView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    const CountdownRingFace face = countdownRingFace(timer, diameter);
    const NeonPalette& p = NeonPalette::amber;
    const RingScale s = face.scale;
    const double d = diameter;
    const State<CountdownEditor> numbers = editor;

    // The numbers follow the set length when the ring shows and whenever the length changes; numbers that
    // the editor shows and that changed by this go back as the whole minutes they show.
    auto syncPicker = [numbers, &timer] {
        // The state hands out a value, so the change is made on a copy and takes effect only with
        // the `set` at the end. The old numbers are read before the sync, to compare with
        // afterwards.
        CountdownEditor e = numbers.get();
        const int hours = e.hours(), minutes = e.minutes();
        e.syncPicker(timer);
        // Setting the hours to what they already are is meant for its effect on the timer. The
        // comparison also ends the round trip: a write that changes the length calls this again
        // through onChange, and numbers that then stay the same write nothing.
        if (countdownEditable(timer) && (e.hours() != hours || e.minutes() != minutes)) e.setHours(e.hours(), timer);
        numbers.set(e);
    };
    // One editable number: `Part` reads and sets the hours or the minutes of the editor.
    struct Hours {
        // The two overloads make one object both getter and setter; the arguments decide which is
        // called.
        int operator()(const CountdownEditor& e) const { return e.hours(); }
        void operator()(CountdownEditor& e, int v, TimerService& t) const { e.setHours(v, t); }
    };
    struct Minutes {
        int operator()(const CountdownEditor& e) const { return e.minutes(); }
        void operator()(CountdownEditor& e, int v, TimerService& t) const { e.setMinutes(v, t); }
    };
    auto digits = [&]<class Part>(Part part, int maxValue) -> View {
        View field = NumberInputField{{[numbers, part] { return part(numbers.get()); },
                                       [numbers, &timer, part](int v) {
                                           // The editor is read afresh at each edit, not when the
                                           // field was built, so a change of the minutes keeps
                                           // hours entered just before.
                                           CountdownEditor e = numbers.get();
                                           part(e, v, timer);
                                           numbers.set(e);
                                       }},
                                      maxValue, s(56)};
        return field.frame(s(76), s(70));
    };

    View middle;
    // Only hours and minutes can be entered, so the seconds stand as a fixed ":00"; otherwise the
    // face's own time text takes the place of the fields.
    if (face.editable) {
        const Font colon = Font::system(s(56), Weight::thin);
        middle = HStack(0, VAlign::center,
                        {digits(Hours{}, CountdownEditor::maxHours), Text(":").font(colon).foreground(Color::white(0.35)),
                         digits(Minutes{}, CountdownEditor::maxMinutes),
                         Text(":00").font(colon).foreground(Color::white(0.22))});
    } else {
        middle = ringTime(face.time, face.timeFontSize, face.isDone ? p.core : NeonInk::bright, d, s, p);
    }
    // The two ids keep the fields and the time text apart as different views, so one replaces the
    // other.
    View centre = VStack(face.spacing, HAlign::center,
                         {ringTitle(face.title, s, p), middle.id(face.editable ? "editor" : "time"),
                          ringLine(face.goalLine, s)});
    return View(NeonOrb(d, face.head, p, face.isLive, true, 41, [centre] { return centre; }))
        .onAppear(syncPicker)
        .onChange(timer.countdownDuration.get(), [syncPicker](const std::int64_t&, const std::int64_t&) { syncPicker(); });
}

View CountdownControlsView::body(Environment& env) const {
    auto& timer = env.get<TimerService>();
    // When locked, the indicator replaces the whole row, leaving no button to press. Both are 72
    // high, so the layout does not jump, and the change is animated when the countdown starts or
    // stops or the hardcore state flips.
    const CountdownControls controls = countdownControls(timer, editor.get());
    View content = controls.locked ? View(CountdownLockedIndicator{}) : controlRow(controls.buttons);
    return content.frame({}, 72)
        .animation(Animation::easeInOut(0.25), timer.countdownRunning.get())
        .animation(Animation::easeInOut(0.25), timer.effectiveIsHardcore());
}

View CountdownLockedIndicator::body() const {
    const NeonPalette& p = NeonPalette::amber;
    return HStack(10, VAlign::center,
                  {Image::system("lock.fill").font(Font::system(12)).foreground(p.core).shadow(p.glow, 5),
                   neonCaps(HardcoreNotice::countdown, 11, 2.4, NeonInk::tertiary)})
        .frame({}, 72);
}

}  // namespace morvane

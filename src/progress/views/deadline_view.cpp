/*
 * Draws the Deadline page: a setup form while the store has no goal, and otherwise a countdown
 * over a starfield with an editor that can be laid on top. The form fields are bound to draft
 * state rather than to `DeadlineStore`. The drafts are filled from the store when the page appears
 * and before the editor opens, and they go back to it through the start button or Save. A clear
 * view behind the page writes the time into `now` once a second, and the digits, progress and
 * estimates are computed from that one value, so they agree with each other.
 */
#include "progress/views/deadline_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/orb/neon_starfield.h"
#include "design/view_header.h"
#include "model/app_time_format.h"
#include "model/text.h"
#include "platform/calendar.h"
#include "platform/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "progress/deadline/deadline_store.h"
#include "progress/views/deadline_page_model.h"
#include "session/timer_service.h"

namespace morvane {

using namespace ui;

std::string DeadlineImmersiveUnit::formattedValue() const { return deadlineUnitText(value, minDigits); }

View DeadlineImmersiveUnit::body() const {
    // The same string is both the shown text and the view's identity below. When the value
    // changes, the new digits count as a new view and the old ones as removed, which is what lets
    // the transition run; an unchanged unit keeps its identity and stays still.
    const std::string text = formattedValue();
    View number = Text(text)
                      .font(Font::system(88, Weight::thin).monospacedDigit())
                      .foreground(Color::white())
                      .lineLimit(1)
                      .minimumScaleFactor(0.45)
                      .id(text)
                      .transition(Transition::asymmetric(Transition::move(Edge::top).combined(Transition::opacity()),
                                                         Transition::move(Edge::bottom).combined(Transition::opacity())));
    // The number sits in a frame exactly 96 high and is clipped to it, so digits sliding in or out
    // vanish at its edges instead of crossing the label. The unlimited width lets the units of a
    // row share the space evenly, whatever their digits.
    return VStack(12, HAlign::center,
                  {
                      ZStack({number}).frame(FlexFrame{.maxWidth = infinity, .minHeight = 96, .maxHeight = 96}).clipped(),
                      neonCaps(uppercased(label), 10, 2),
                  })
        .frame(FlexFrame{.maxWidth = infinity});
}

// The unlimited width gives the stats of a row equal columns, and the leading alignment keeps
// title and value at the left edge of theirs. A long value shrinks to three quarters of its size
// before it is cut off.
View DeadlineMiniStat::body() const {
    return VStack(7, HAlign::leading,
                  {
                      neonCaps(uppercased(title), 9.5, 1.4),
                      Text(value)
                          .font(Font::system(15, Weight::light).monospacedDigit())
                          .foreground(NeonInk::primary)
                          .lineLimit(1)
                          .minimumScaleFactor(0.75),
                  })
        .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading});
}

namespace {

Date deadlineDraftDefault(Date now) {
    const Date later = Calendar::current().addingDays(now, 30);
    // If the date 30 days on comes out earlier than now, the draft starts at now, so the proposed
    // deadline is never in the past.
    return later < now ? now : later;
}

std::string deadlineMediumDate(Date date) { return DateFormat(DateFormat::localizedPattern("yMMMd")).format(date); }

// The title and date fields shared by the setup page and the editor. Typing or picking writes
// through the bindings into whatever state the caller passed, so nothing here touches the stored
// goal.
View deadlineForm(Binding<std::string> title, Binding<Date> date, bool uses24HourTime) {
    auto row = [](std::vector<View> content) {
        // Both rows get the same plate, padding and height of 44, so the text field and the date
        // picker line up.
        return neonPlate(HStack(11, VAlign::center, std::move(content)).padding(Edges::horizontal, 14).frame({}, 44), 11);
    };
    return VStack(12, {
                          row({View(NeonIcon{"target"}),
                               TextField(DeadlineText::placeholder, std::move(title))
                                   .textFieldStyle(TextFieldStyle::plain)
                                   .lineLimit(1)
                                   .font(Font::system(14, Weight::medium))
                                   .foreground(NeonInk::primary)}),
                          row({View(NeonIcon{"calendar.badge.clock"}),
                               DatePicker("Deadline", std::move(date), DatePickerComponents::dateAndTime)
                                   .environment<LabelsHidden>(true)
                                   .environment<Tint>(NeonInk::accent)
                                   .environment<Uses24HourClock>(uses24HourTime),
                               Spacer()}),
                      });
}

// The daily minutes stepper with its estimate line, shared by the setup page and the editor. The
// steps change the state passed in, in jumps of 15 between 0 and 960, and the buttons are switched
// off at the ends of that range.
View dailyWorkForm(const State<std::int64_t>& minutes, const PomodoroSettings& settings, Date deadline, Date now) {
    // Read once for everything drawn in this pass. The two step actions instead keep a copy of the
    // state handle and read it when pressed, so they step from the value of that moment and not
    // from `m`.
    const std::int64_t m = *minutes;
    return neonPlate(VStack(0, HAlign::leading,
                            {
                                View(NeonRow{.icon = std::string("clock"),
                                             .title = DeadlineText::dailyTime,
                                             .detail = std::string(DeadlineText::dailyTimeDetail),
                                             .trailing = NeonStepper{DeadlineMinutes::text(m), std::nullopt, DeadlineMinutes::canDecrease(m),
                                                                     DeadlineMinutes::canIncrease(m),
                                                                     [minutes] { minutes.set(DeadlineMinutes::decreased(*minutes)); },
                                                                     [minutes] { minutes.set(DeadlineMinutes::increased(*minutes)); },
                                                                     AccessibleRange{double(m), 0, double(DeadlineMinutes::maximum)}}}),
                                Text(deadlineEstimateText(settings, m, deadline, now))
                                    .font(Font::system(12))
                                    .lineLimit(2)
                                    .minimumScaleFactor(0.8)
                                    .foreground(m != 0 ? NeonPalette::violet.label : NeonInk::faint)
                                    .padding(EdgeInsets{0, 16, 14, 16}),
                            }),
                     11);
}

View deadlineColon() {
    // The frame height matches the 96 of the digits, so that in the top-aligned row the colons
    // share their centre line; the offset then lifts the glyph by 6 without changing the layout.
    return Text(":").font(Font::system(64, Weight::thin)).foreground(Color::white(0.22)).frame({}, 96).offset(0, -6);
}

}  // namespace

View DeadlineView::body(Environment& env) const {
    auto& store = env.get<DeadlineStore>();
    // The focus and break lengths come from the timer's own settings, so the estimates here follow
    // the same lengths as the sessions.
    const PomodoroSettings settings = env.get<TimerService>().settings.get();
    const auto now = env.state<Date>("now", RunLoop::main().now());
    const auto draftTitle = env.state<std::string>("draftTitle", "");
    const auto draftDeadline = env.state<Date>("draftDeadline", deadlineDraftDefault(RunLoop::main().now()));
    const auto draftMinutes = env.state<std::int64_t>("draftDailyWorkMinutes", 0);
    const auto showEditor = env.state<bool>("showEditor", false);
    // Decided once here and handed both to the date picker and to the time in the top bar, so the
    // two use the same clock style.
    const bool uses24HourTime = AppTimeFormat::uses24Hour();
    const Date current = *now;
    const Date deadline = store.deadlineDate.get();

    // Copies the stored goal into the drafts, replacing whatever they held. It runs when the page
    // appears and each time the editor is opened, so edits abandoned by closing the editor do not
    // come back the next time.
    auto fillDrafts = [&store, draftTitle, draftDeadline, draftMinutes] {
        draftTitle.set(store.title.get());
        draftDeadline.set(store.deadlineDate.get());
        draftMinutes.set(store.dailyWorkMinutes.get());
    };
    // Clears the stored goal and sets the drafts to those of an empty form: no title, a deadline
    // 30 days from now and no daily minutes. Both Start over buttons use it. Setting the drafts
    // matters because the setup form shows them, and they would otherwise still hold the old goal.
    auto resetDraft = [&store, draftTitle, draftDeadline, draftMinutes] {
        store.reset();
        draftTitle.set("");
        draftDeadline.set(deadlineDraftDefault(RunLoop::main().now()));
        draftMinutes.set(0);
    };
    auto openEditor = [fillDrafts, showEditor] {
        // Filled before the editor is shown, so that it opens on the stored values.
        fillDrafts();
        showEditor.set(true);
    };
    // Writes the drafts to the store, the title being the one condition. A title of nothing but
    // spaces or line breaks stops it before the first write, so the stored date and minutes also
    // stay as they were, and the title draft goes back to the stored one.
    auto applyEdits = [&store, draftTitle, draftDeadline, draftMinutes] {
        const std::string trimmed = trimmingWhitespaceAndNewlines(*draftTitle);
        if (trimmed.empty()) {
            draftTitle.set(store.title.get());
            return;
        }
        store.title = trimmed;
        store.deadlineDate = *draftDeadline;
        // Only the lower end is held here, so a draft of -15 is stored as 0. The upper end is kept
        // by the stepper, and the estimate clamps the minutes again when it reads them.
        store.dailyWorkMinutes = std::max<std::int64_t>(0, *draftMinutes);
        store.isEnabled = true;
    };

    View page = EmptyView();
    // The store alone decides which page is shown: starting a goal or resetting it swaps the page
    // without any navigation state to keep in step.
    if (!store.hasGoal()) {
        // Trimmed in the same way as in `applyEdits`, so a title of blanks leaves the start button
        // disabled.
        const bool canStart = !trimmingWhitespaceAndNewlines(*draftTitle).empty();
        View setup = neonPlate(VStack(22, HAlign::leading,
                                      {
                                          VStack(8, HAlign::leading,
                                                 {
                                                     Text(DeadlineText::question).font(Font::system(24, Weight::semibold)).tracking(-0.4).foreground(NeonInk::bright),
                                                     Text(DeadlineText::explanation).font(Font::system(13)).foreground(NeonInk::secondary),
                                                 }),
                                          deadlineForm(draftTitle.binding(), draftDeadline.binding(), uses24HourTime),
                                          dailyWorkForm(draftMinutes, settings, deadline, current),
                                          HStack({Spacer(),
                                                  View(NeonPrimaryButton{DeadlineText::start, std::string("flag.checkered"), NeonPalette::violet,
                                                                         [&store, draftTitle, draftDeadline, draftMinutes] {
                                                                             // The drafts are read when the button is pressed,
                                                                             // not when the page was drawn.
                                                                             store.startGoal(*draftTitle, *draftDeadline, *draftMinutes);
                                                                         }})
                                                      .disabled(!canStart)}),
                                      })
                                   .padding(26)
                                   .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading}),
                               18);
        page = VStack(0, {View(ViewHeader(DeadlineText::title, DeadlineText::subtitle)),
                          ScrollView(neonPage(setup)).scrollIndicators(ScrollIndicatorVisibility::visible)});
    } else {
        // This and the values below use the same `current`. A deadline equal to it has not passed
        // yet; from then on the colour and the heading change.
        const bool passed = deadlinePassed(deadline, current);
        // The remaining time is a magnitude, so once the deadline has passed the digits count up
        // and show how long ago it was.
        const DeadlineUnits units = DeadlineUnits::of(deadlineRemainingSeconds(deadline, current));
        const double progress = deadlineProgress(store.startDate.get(), deadline, current);
        const std::int64_t minutes = store.dailyWorkMinutes.get();
        const NeonPalette& violet = NeonPalette::violet;
        const NeonPalette& amber = NeonPalette::amber;

        View topBar = HStack(10, VAlign::center,
                             {
                                 View(NeonPillLabel{32, false,
                                                    {Image::system("flag.checkered").font(Font::system(11, Weight::medium)).foreground(violet.core),
                                                     Text(deadlineMediumDate(deadline)),
                                                     Text(DateFormat(uses24HourTime ? "HH:mm" : "h:mm a").format(deadline)).foreground(NeonInk::faint)}}),
                                 Spacer(),
                                 View(NeonPillButton{DeadlineText::edit, std::string("slider.horizontal.3"), 32, openEditor}),
                                 View(NeonGhostButton{"arrow.counterclockwise", 32, DeadlineText::startOver, resetDraft}).help(DeadlineText::startOver),
                             })
                          .padding(EdgeInsets{22, 28, 0, 28});
        View heading = VStack(14, HAlign::center,
                              {
                                  Text(store.title.get())
                                      .font(Font::system(38, Weight::semibold))
                                      .tracking(-0.8)
                                      .foreground(NeonInk::bright)
                                      .multilineTextAlignment(TextAlignment::center)
                                      .lineLimit(2)
                                      .minimumScaleFactor(0.6)
                                      .frame(FlexFrame{.maxWidth = 760}),
                                  neonCaps(passed ? DeadlineText::passed : DeadlineText::remaining, 11, 2.6, passed ? amber.label : violet.label),
                              });
        // The days are not padded and have no upper limit, while the other units keep two digits,
        // so 93784 seconds read 1 : 02 : 03 : 04.
        View unitsRow = HStack(0, VAlign::top,
                               {
                                   View(DeadlineImmersiveUnit{units.days, "days", 1}),
                                   deadlineColon(),
                                   View(DeadlineImmersiveUnit{units.hours, "hours", 2}),
                                   deadlineColon(),
                                   View(DeadlineImmersiveUnit{units.minutes, "minutes", 2}),
                                   deadlineColon(),
                                   View(DeadlineImmersiveUnit{units.seconds, "seconds", 2}),
                               })
                            .frame(FlexFrame{.maxWidth = 860});
        // The short form of the estimate. With 2 blocks a day and 36 hours left it reads 2/day and
        // 3 left, as 1.5 days times 2 is 3. Without daily minutes it points to the editor, where
        // they are set.
        const std::string estimate =
            minutes > 0 ? std::to_string(deadlineFullPomodoros(settings, minutes)) + "/day \u00B7 " +
                              std::to_string(deadlineEstimatedSessions(settings, minutes, deadline, current)) + " left"
                        : "Set in Edit";
        // The bar and the percentage come from the same `progress`, which stops at 1, so after the
        // deadline the bar stays full and only its colour tells that the time is over.
        View footer = VStack(18, HAlign::center,
                             {
                                 View(NeonBar{progress, passed ? amber : violet, 3, true}),
                                 HStack({View(DeadlineMiniStat{"Started", deadlineMediumDate(store.startDate.get())}),
                                         View(DeadlineMiniStat{"Progress", deadlinePercentText(progress)}),
                                         View(DeadlineMiniStat{"Estimate", estimate}),
                                         View(DeadlineMiniStat{"Target", deadlineMediumDate(deadline)})}),
                             })
                          .padding(EdgeInsets{0, 28, 26, 28});
        // The editor works on the drafts alone until Save or Start over is pressed. The close
        // button, Escape and a click on the dimmed backdrop just hide it, and the next opening
        // fills the drafts again.
        View editor = If(*showEditor, [&] {
            View panel = VStack(18, HAlign::leading,
                                {
                                    HStack(VAlign::top, {VStack(5, HAlign::leading,
                                                                {Text(DeadlineText::editTitle)
                                                                     .font(Font::system(19, Weight::semibold))
                                                                     .tracking(-0.2)
                                                                     .foreground(NeonInk::bright),
                                                                 Text(DeadlineText::editSubtitle).font(Font::system(12)).foreground(NeonInk::tertiary)}),
                                                         Spacer(),
                                                          View(NeonGhostButton{"xmark", 28, DeadlineText::close, [showEditor] { showEditor.set(false); }})
                                                              .keyboardShortcut(Key::escape)}),
                                     deadlineForm(draftTitle.binding(), draftDeadline.binding(), uses24HourTime),
                                    dailyWorkForm(draftMinutes, settings, deadline, current),
                                    HStack({View(NeonTextButton{DeadlineText::startOver, std::string("arrow.counterclockwise"), NeonInk::secondary, resetDraft}),
                                            Spacer(),
                                            View(NeonPrimaryButton{DeadlineText::save, std::string("checkmark"), NeonPalette::violet,
                                                                   [applyEdits, showEditor] {
                                                                       // Applied before the editor closes. It closes even
                                                                       // if the title was blank, in which case the goal is
                                                                       // unchanged.
                                                                       applyEdits();
                                                                       showEditor.set(false);
                                                                   }})}),
                                })
                             .padding(24)
                             .frame(editorWidth, {})
                             .background(RoundedRectangle(18).fill(neonHex(0x0A090E)))
                             .overlay(RoundedRectangle(18).strokeBorder(Color::white(0.09), 1))
                             .shadow(Color::black(0.5), 30, 0, 16);
            // Escape closes it, as a click outside it does; it takes the focus on its first control when it opens.
            return ZStack({View(Color::black(0.62)).onTap([showEditor] { showEditor.set(false); }), panel})
                .onExitCommand([showEditor] { showEditor.set(false); })
                .focusOnAppear();
        });
        // Later entries lie on top: the plain background, the starfield, the countdown, then the
        // editor, whose backdrop covers all of them. The spacers above and below the middle block
        // push the bar to the top and the footer to the bottom.
        page = ZStack({
            View(NeonInk::void_),
            View(NeonStarfield{11, 150}).opacity(0.85),
            VStack(0, HAlign::center,
                   {topBar, Spacer(24), VStack(34, HAlign::center, {heading, unitsRow}).padding(Edges::horizontal, 34), Spacer(24), footer}),
            editor,
        });
    }

    // The clock: a view whose identity is the deadline, so that a new deadline starts it afresh.
    auto tick = [now](Date date) { withAnimation(Animation::easeInOut(0.24), [&] { now.set(date); }); };
    // Lies behind either page, since it is attached after the choice between them. It sets the
    // time at once on appearing, so the page does not show an old time until the first tick a
    // second later. `tick` changes `now` inside an animation, which makes the changed digits
    // slide; its 0.24 s are over well before the next tick.
    View clock = View(Color::clear())
                     .onAppear([tick] { tick(RunLoop::main().now()); })
                     .onTick(1, tick)
                     .id("clock-" + std::to_string(deadline.secondsSince(Date())));
    // Filling the drafts on appearing also serves the setup page, whose fields show the drafts and
    // not the store.
    return page.background(clock).onAppear(fillDrafts);
}

}  // namespace morvane

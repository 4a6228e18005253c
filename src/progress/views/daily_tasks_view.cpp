/*
 * Draws the Daily Tasks page from a shared task store: the week strip, the selected day's
 * checklist with its drag, the conclusion column, the deletion dialog and the task editor. Data
 * flows down as plain values and actions come back as callbacks, so rows, editor and strip do not
 * touch the store themselves; the page's closures do. A page object held in state keeps what must
 * outlive one run of the body, namely the drag, the row frames and the delayed conclusion save. A
 * change of day must write the old day's draft before the new day is selected.
 */
#include "progress/views/daily_tasks_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_arc.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_segmented.h"
#include "design/neon_mini_ring.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/view_header.h"
#include "platform/calendar.h"
#include "platform/run_loop.h"
#include "platform/ui/animation.h"
#include "platform/ui/controls.h"
#include "platform/ui/menu.h"
#include "platform/ui/overlay.h"
#include "progress/tasks/daily_task_success_sound.h"
#include "progress/tasks/daily_tasks_store.h"
#include "progress/views/daily_tasks_page_model.h"

#include <memory>

namespace morvane {

using namespace ui;

namespace {

// What the page keeps beside its drawn state: the drag, the rows' frames, the pending conclusion save and
// the selected day's date texts, which are formatted again only for another day or time zone (a drag step
// re-runs the page many times over one day).
struct DailyTasksPageState {
    // Lives outside the drawn state, so its changes reach the screen through onChange, which the
    // page connects to a revision counter.
    DailyTaskDrag drag;
    // Row rectangles in the list's coordinate space, keyed by task id. The list's preference
    // handler replaces the whole map, and the drag gesture reads it to find the row under the
    // pointer.
    std::map<Uuid, Rect> frames;
    // The one delayed write of the conclusion text. A further key replaces it, and a change of day
    // or the page's disappearance cancels it and writes at once instead.
    ScopedTimer noteSave;
    struct DayTexts {
        Date day;
        std::string zone, button, heading;
    };
    // Empty until the first call of textsFor.
    std::optional<DayTexts> dayTexts;

    // Returns a reference into the cache, so it holds until a call with another day or zone
    // refills it. The page asks twice per run, for the date button and for the panel heading, both
    // times with the selected day, and the second call finds the texts ready.
    const DayTexts& textsFor(Date day, const Calendar& calendar) {
        std::string zone = calendar.timeZoneId();
        // The zone is part of the key because the same instant can fall on another calendar day
        // elsewhere: 22:00 UTC on 2 June is already 3 June in Berlin but still 2 June in New York.
        // Comparing the date alone would keep the old zone's text.
        if (!dayTexts || dayTexts->day != day || dayTexts->zone != zone)
            dayTexts = DayTexts{day, std::move(zone), DateFormat("EEE d MMM").format(day), DateFormat("EEEE, MMMM d").format(day)};
        return *dayTexts;
    }
};

// What opens the editor sheet. Without a task the editor adds a new one, with a task it edits that
// one. The id is drawn anew for each request and serves as the sheet's identity, so opening the
// same task twice counts as two separate sheets; a copy of a request keeps its id.
struct DailyTaskEditorRequest {
    std::string id = Uuid::random().toString();
    std::optional<DailyTask> task;
};

// The task waiting for confirmation, with the day that was selected when its menu item was chosen.
// Confirming uses this date and not the selection at that later moment.
struct PendingDailyTaskDeletion {
    DailyTask task;
    Date date;
};

// Shared by the row's ellipsis button and its context menu, so that both offer the same actions.
// The wording of the delete item depends on the recurrence, since a repeating task is stopped from
// a day on instead of being removed outright.
Menu dailyTaskRowMenu(const DailyTask& task, const std::function<void()>& onEdit, const std::function<void()>& onDelete) {
    Menu menu;
    menu.add(std::string(DailyTasksText::editTask), onEdit).symbol("pencil");
    menu.addSeparator();
    menu.add(dailyTaskDeleteMenuTitle(task.recurrence), onDelete).symbol("trash").destructive();
    return menu;
}

}  // namespace

// Draws one task from the values handed in and keeps just hover and the two completion effects as
// its own state. Progress is not counted here: a click calls onAdvance, and the new number arrives
// with the next row the page builds.
View DailyTaskRow::body(Environment& env) const {
    const auto hovered = env.state<bool>("isHovered", false);
    const auto pulse = env.state<bool>("completionPulse", false);
    const auto spark = env.state<bool>("showCompletionSpark", false);
    // Tasks with a target of 2 or more get the count in the ring, the "2/5" text, the progress
    // bar, the minus button and a taller row. With a target of 1 the checkmark alone tells the
    // state.
    const bool multiStep = task.targetCount >= 2;
    const double fraction = dailyTaskFraction(progress, task.targetCount);

    // The click handler copies the progress and target this row was drawn with. The later test
    // therefore sees the count from before the click, even though onAdvance has changed the store
    // by then.
    auto advance = [onAdvance = onAdvance, p = progress, t = task.targetCount, pulse, spark] {
        withAnimation(Animation::spring(0.48, 0.72), [&] {
            if (onAdvance) onAdvance();
        });
        // The effects belong to the click that completes the task. With a target of 3, the click
        // that finds 2 plays them, while the one that finds 1 ends here with just the ring's own
        // animation.
        if (!dailyTaskClickReachesTarget(p, t)) return;
        DailyTaskSuccessSound::play();
        withAnimation(Animation::spring(0.22, 0.52), [&] {
            pulse.set(true);
            spark.set(true);
        });
        // Two separate timers end the effects: the ring starts to shrink back after 0.2 s, the
        // sparkle starts to fade after 0.72 s. They capture the state handles by value because
        // this body has long returned when they fire.
        RunLoop::main().after(0.2, [pulse] { withAnimation(Animation::spring(0.34, 0.68), [&] { pulse.set(false); }); });
        RunLoop::main().after(0.72, [spark] { withAnimation(Animation::easeOut(0.22), [&] { spark.set(false); }); });
    };

    // The middle of the ring holds the checkmark once completed, otherwise the count for a task
    // with several steps, otherwise nothing. Completion is tested first, so a finished 3 of 3
    // shows the mark and not the number.
    View centre = EmptyView();
    if (isCompleted)
        centre = Image::system("checkmark").font(Font::system(11, Weight::semibold)).foreground(palette.core).shadow(palette.glow, 4);
    else if (multiStep)
        centre = Text(std::to_string(progress)).font(Font::system(11, Weight::light).monospacedDigit()).foreground(NeonInk::secondary);
    View ring = ZStack({
                           Circle().fill(Color::white(0.001)),
                           Circle().stroke(Color::white(*hovered ? 0.15 : 0.09), 2.5),
                           Shape(NeonArc{0, fraction})
                               .stroke(palette.edge, StrokeStyle{.lineWidth = 2.5, .cap = LineCap::round})
                               .shadow(palette.glow.opacity(0.8), 3)
                               .animation(Animation::spring(0.48, 0.72), fraction),
                           centre,
                           If(*spark,
                              [&] {
                                  // The ring is 32 by 32 with its centre at 16, 16, so the offset
                                  // of 15, -15 puts the sparkle's centre at 31, 1, the upper right
                                  // corner and clear of the checkmark.
                                  return Image::system("sparkles")
                                      .font(Font::system(11, Weight::medium))
                                      .foreground(palette.hot)
                                      .shadow(palette.glow, 4)
                                      .offset(15, -15)
                                      .transition(Transition::scale().combined(Transition::opacity()));
                              }),
                       })
                    .frame(32, 32)
                    .scale(*pulse ? pulseScale : 1.0);
    // Only the tip and the spoken label change here; the button runs the same handler either way.
    // A completed task with a target of 1 is taken back by clicking the ring again, whereas one
    // with several steps is taken back through the minus button.
    const bool undoes = task.targetCount == 1 && isCompleted;
    const char* tip = undoes ? DailyTasksText::markIncomplete : DailyTasksText::addCompletion;
    View completion = Button(advance, ring).contentShape(Circle()).help(tip).accessibilityLabel(tip);

    View title = Text(task.title).font(Font::system(13.5, Weight::medium)).foreground(isCompleted ? NeonInk::faint : NeonInk::primary);
    if (isCompleted) title = title.strikethrough(true, NeonInk::faint);
    View meta = HStack(8, VAlign::center,
                       {
                           HStack(5, VAlign::center,
                                  {Image::system(std::string(icon(task.recurrence))).font(Font::system(9)), Text(dailyTaskBadge(task))}),
                           If(multiStep,
                              [&] {
                                  return Text(std::to_string(progress) + "/" + std::to_string(task.targetCount)).foreground(NeonInk::faint);
                              }),
                       })
                    .font(Font::monospaced(9.5, Weight::medium))
                    .tracking(1.1)
                    .foreground(isCompleted ? NeonInk::faint : palette.label.opacity(0.8));
    // Uses the same fraction as the ring, so the two cannot disagree. At 2 of 5 both are filled to
    // 0.4.
    View bar = If(multiStep, [&] {
        return View(NeonBar{fraction, NeonPalette::violet, 2.5, false})
            .frame(FlexFrame{.maxWidth = 360})
            .animation(Animation::spring(0.5, 0.74), fraction);
    });
    // Hidden at zero progress, where there is nothing to remove, and for tasks with a target of 1,
    // whose ring does the undoing.
    View minus = If(multiStep && progress >= 1, [&] {
        return View(NeonGhostButton{"minus", 24, DailyTasksText::removeCompletion, onDecrement}).help(DailyTasksText::removeCompletion);
    });
    // A visual hint that carries no gesture of its own: the page attaches the drag to the whole
    // row. Moving the gesture here would need a change in the page's makeRow as well.
    View handle = Image::system("line.3.horizontal")
                      .font(Font::system(10, Weight::medium))
                      .foreground(*hovered ? ShapeStyle(NeonInk::tertiary) : ShapeStyle(Color::white(0.14)))
                      .frame(18, 28)
                      .help(DailyTasksText::dragToReorder);
    // Built once and given to both the ellipsis button and the context menu below.
    const Menu menu = dailyTaskRowMenu(task, onEdit, onDelete);
    View ellipsis = MenuButton(Image::system("ellipsis")
                                   .font(Font::system(12, Weight::medium))
                                   .foreground(*hovered ? NeonInk::secondary : NeonInk::faint)
                                   .frame(28, 28),
                               menu, MenuButtonStyle{.borderless = true, .showsIndicator = false})
                        .frame(28, {});
    auto shape = RoundedRectangle(12);
    // The least height grows from 60 to 72 for a task with several steps, which makes room for the
    // bar under the badge. The content shape makes the whole rounded rectangle react to the
    // pointer, including the empty stretch left by the spacer.
    return HStack(14, VAlign::center,
                  {completion, VStack(6, HAlign::leading, {title, meta, bar}), Spacer(), minus, handle, ellipsis})
        .padding(Edges::horizontal, 14)
        .frame(FlexFrame{.maxWidth = infinity, .minHeight = multiStep ? 72.0 : 60.0})
        .background(shape.fill(Color::white(*hovered ? 0.04 : 0.024)))
        .overlay(shape.strokeBorder(Color::white(*hovered ? 0.10 : 0.065), 1))
        .contentShape(shape)
        .onHover([hovered](bool on) { withAnimation(Animation::easeOut(0.12), [&] { hovered.set(on); }); })
        .contextMenu(menu);
}

namespace {

View dailyTaskEditorLabel(const std::string& text) { return neonCaps(uppercased(text), 9.5, 1.4); }

}  // namespace

// Edits a draft, not the task. Nothing leaves the sheet until add passes the draft's values to
// onAdd, so Cancel, the close button and Escape simply drop the changes. The caller decides
// whether the values create a task or update one.
View DailyTaskEditor::body(Environment& env) const {
    const Calendar calendar = Calendar::current();
    // An existing task fills the draft with its stored values; a new one starts from the selected
    // day, whose weekday is preselected in case the user goes on to choose weekly.
    const auto draft = env.state<DailyTaskDraft>(
        "draft", existingTask ? DailyTaskDraft::of(*existingTask) : DailyTaskDraft::forNewTask(selectedDate, calendar));
    const auto titleFocused = env.state<bool>("titleFocused", true);
    const DismissAction dismiss = env.value<Dismiss>();
    const DailyTaskDraft& d = *draft;

    // Runs from the primary button and from Return in the title field. The button is disabled for
    // a draft that cannot be added, but Return does not pass through the button, so the check is
    // repeated here. A refused draft leaves the sheet open.
    auto add = [draft, onAdd = onAdd, dismiss] {
        const DailyTaskDraft& now = *draft;
        if (!now.canAdd()) return;
        if (onAdd) onAdd(now.title, now.targetCount, now.recurrence, now.weekdays);
        dismiss();
    };
    // The one way the controls below change the draft, apart from the title field's binding: copy,
    // change, set. Several fields altered by one rule, as choose may do, thus arrive as a single
    // state change and not as half-finished drafts.
    auto edit = [draft](auto change) {
        DailyTaskDraft next = *draft;
        change(next);
        draft.set(std::move(next));
    };

    const std::string dayText = DateFormat(DateFormat::localizedPattern("yMMMd")).format(selectedDate);
    View header = HStack(VAlign::top, {
                                          VStack(5, HAlign::leading,
                                                 {
                                                     Text(existingTask ? "Edit task" : "Add a task")
                                                         .font(Font::system(19, Weight::semibold))
                                                         .tracking(-0.2)
                                                         .foreground(NeonInk::bright),
                                                     Text(dailyTaskEditorSubtitle(existingTask, dayText))
                                                         .font(Font::system(12))
                                                         .foreground(NeonInk::tertiary),
                                                 }),
                                          Spacer(),
                                          View(NeonGhostButton{"xmark", 28, "Close", [dismiss] { dismiss(); }}).keyboardShortcut(Key::escape),
                                      });
    View titleSection = VStack(8, HAlign::leading,
                               {
                                   dailyTaskEditorLabel("Task"),
                                   neonField(TextField("What needs to be done?", draft.binding(&DailyTaskDraft::title)), 38)
                                       .focused(titleFocused.binding())
                                       .onSubmit(add),
                               });
    // One segment per recurrence, rebuilt on each run so that the selected flag follows the draft.
    // The name serves as both id and label, which works as long as the titles differ.
    std::vector<NeonSegmented::Option> options;
    for (DailyTaskRecurrence r : {DailyTaskRecurrence::once, DailyTaskRecurrence::daily, DailyTaskRecurrence::weekly}) {
        const std::string name(title(r));
        // Choosing a segment first gives up the title field's focus, then changes the draft inside
        // an animation, so that the weekday section slides in or out. The selected day goes along
        // because choose needs it for the weekdays.
        options.push_back({name, name, std::nullopt, d.recurrence == r, false, [draft, titleFocused, r, edit, date = selectedDate] {
                               titleFocused.set(false);
                               withAnimation(Animation::easeInOut(0.18), [&] {
                                   edit([&](DailyTaskDraft& next) { next.choose(r, date, Calendar::current()); });
                               });
                           }});
    }
    View repeats = VStack(8, HAlign::leading,
                          {dailyTaskEditorLabel("Repeats"), View(NeonSegmented{options, 28}).accessibilityLabel("Repeats")});
    // The draft's canDecrease and canIncrease switch the stepper's buttons off at 1 and at
    // maximumCount, and decrease and increase clamp to the same bounds. The accessible range
    // repeats these limits, so a change of the bounds has to reach it too.
    View target = neonPlate(View(NeonRow{.icon = std::nullopt,
                                         .title = "Daily target",
                                         .detail = d.targetDetail(),
                                         .trailing = NeonStepper{std::to_string(d.targetCount), d.unit(), d.canDecrease(), d.canIncrease(),
                                                                 [edit] { edit([](DailyTaskDraft& n) { n.decrease(); }); },
                                                                 [edit] { edit([](DailyTaskDraft& n) { n.increase(); }); },
                                                                 AccessibleRange{double(d.targetCount), 1, double(DailyTaskDraft::maximumCount)}}}),
                            14);
    // The chips are made for any recurrence but shown just for weekly. Days already in the draft
    // therefore appear as marked as soon as the section opens.
    std::vector<View> chips;
    for (Weekday day : weekdaysOrdered()) {
        const bool on = d.weekdays.contains(day);
        chips.push_back(Button([edit, day] { edit([day](DailyTaskDraft& n) { n.toggle(day); }); },
                               neonPlate(Text(shortSymbol(day))
                                             .font(Font::system(12, Weight::medium))
                                             .foreground(on ? NeonInk::bright : NeonInk::tertiary)
                                             .frame(FlexFrame{.maxWidth = infinity, .minHeight = 34, .maxHeight = 34}),
                                         10, on)
                                   .contentShape(Rectangle()))
                            .help(full(day)));
    }
    // Makes a button handler that replaces the whole set and does not add to it: with Monday and
    // Saturday chosen, "Weekend" leaves Saturday and Sunday. The presets hold 5, 2 and 7 days, so
    // they keep the rule that the last day cannot be removed.
    auto preset = [edit](std::set<Weekday> days) {
        return [edit, days] { edit([&](DailyTaskDraft& n) { n.weekdays = days; }); };
    };
    using W = Weekday;
    View weekdays = If(d.recurrence == DailyTaskRecurrence::weekly, [&] {
        // The chips are moved into the row here, so the vector must not be used after this point.
        return VStack(10, HAlign::leading,
                      {
                          dailyTaskEditorLabel("Days of the week"),
                          HStack(8, std::move(chips)),
                          HStack(8, {View(NeonPillButton{"Weekdays", std::nullopt, 26, preset({W::mon, W::tue, W::wed, W::thu, W::fri})}),
                                     View(NeonPillButton{"Weekend", std::nullopt, 26, preset({W::sat, W::sun})}),
                                     View(NeonPillButton{"Every day", std::nullopt, 26,
                                                         preset({W::sun, W::mon, W::tue, W::wed, W::thu, W::fri, W::sat})})}),
                      })
            .transition(Transition::opacity().combined(Transition::move(Edge::top)));
    });
    View footer = HStack(14, VAlign::center,
                         {
                             Text(d.explanation()).font(Font::system(11.5)).foreground(NeonInk::tertiary),
                             Spacer(),
                             View(NeonTextButton{DailyTasksText::cancel, std::nullopt, NeonInk::secondary, [dismiss] { dismiss(); }}),
                             View(NeonPrimaryButton{existingTask ? "Save changes" : "Add task",
                                                    existingTask ? std::string("checkmark") : std::string("plus"), NeonPalette::violet, add})
                                 .disabled(!d.canAdd()),
                         });
    // The animation is tied to the recurrence value alone. The sheet eases to its new height when
    // the weekday section comes or goes, while typing or stepping the target is not animated by
    // it.
    return VStack(22, HAlign::leading, {header, titleSection, repeats, target, weekdays, footer})
        .padding(24)
        .frame(width, {})
        .background(neonHex(0x0A090E))
        .animation(Animation::easeInOut(0.18), static_cast<int>(d.recurrence));
}

namespace {

// Draws one day of the strip and reports a click through select. The selected look wins over the
// today look: a day that is both gets the violet border, and today's slightly stronger white
// border shows once another day is selected.
View dailyTasksWeekCell(const DailyTasksWeekStrip::Day& day, Date selected, Date today, const Calendar& calendar,
                        const DateFormat& weekday, const std::function<void(Date)>& select) {
    const Date date = day.date;
    const bool isSelected = calendar.isSameDay(date, selected);
    const bool isToday = calendar.isSameDay(date, today);
    const std::int64_t total = day.total, done = day.done;
    const NeonPalette& violet = NeonPalette::violet;
    View dot = Circle().fill(Color::white(0.15)).frame(5, 5);
    // A day without tasks keeps the faint white dot set above. The violet ones grow stronger with
    // the work: 0.22 when nothing is done, 0.55 when some is, and full colour with a glow when the
    // day is complete.
    switch (dailyTasksDot(done, total)) {
        case DailyTasksDot::none: break;
        case DailyTasksDot::complete: dot = Circle().fill(violet.core).frame(5, 5).shadow(violet.glow, 3); break;
        case DailyTasksDot::started: dot = Circle().fill(violet.core.opacity(0.55)).frame(5, 5); break;
        case DailyTasksDot::untouched: dot = Circle().fill(violet.core.opacity(0.22)).frame(5, 5); break;
    }
    auto shape = RoundedRectangle(12);
    View label = VStack(7, HAlign::center,
                        {
                            neonCaps(uppercased(weekday.format(date)), 9.5, 1.4, isSelected ? violet.label : NeonInk::faint),
                            Text(std::to_string(calendar.components(date).day))
                                .font(Font::system(22, Weight::light).monospacedDigit())
                                .foreground(isSelected ? NeonInk::bright : (isToday ? NeonInk::primary : NeonInk::secondary)),
                            HStack(6, VAlign::center,
                                   {dot, Text(dailyTasksCellCount(done, total)).font(Font::monospaced(10)).foreground(NeonInk::faint)}),
                        })
                     .padding(Edges::vertical, 12)
                     .frame(FlexFrame{.maxWidth = infinity})
                     .background(shape.fill(isSelected ? violet.glow.opacity(0.06) : Color::white(0.015)))
                     .overlay(shape.strokeBorder(isSelected ? violet.edge.opacity(0.42) : Color::white(isToday ? 0.14 : 0.05), 1))
                     .contentShape(shape);
    // The handler owns copies of the callback and the date, as the day it was built from is a
    // reference that need not live until the click.
    return Button([select, date] { if (select) select(date); }, label);
}

}  // namespace

// Works purely on the values the page hands over and does not read the store. One weekday format
// is created here and shared by the cells, as it is the same for all of them.
View DailyTasksWeekStrip::body(Environment&) const {
    const Calendar calendar = Calendar::current();
    const DateFormat weekdayFormat("EEE");
    std::vector<View> cells;
    for (const Day& day : days) cells.push_back(dailyTasksWeekCell(day, selected, today, calendar, weekdayFormat, select));
    return HStack(8, std::move(cells));
}

namespace {

// The page's day, kept as the start of that day with its zone. Read after a change of time zone it still
// names the same day, as the tasks and their day logs do.
struct StoredDay {
    // An instant, so by itself it names a day only together with the zone below.
    Date start;
    std::string zone;
    bool operator==(const StoredDay&) const = default;
};
// Wraps the state so that reading always converts the stored day to the current zone. Take 3 June
// stored at midnight in Berlin: that instant is 18:00 on 2 June in New York, and a plain read
// would land on the wrong day. Code in the page should go through this type and not read the state
// directly.
struct SelectedDay {
    State<StoredDay> state;
    Date operator*() const { return Calendar::current().startOfStoredDay(state.get().start, state.get().zone); }
    // Expects the start of a day in the current zone, since it stores that zone beside it. The
    // caller, selectDate, rounds the date down first.
    void set(Date day) const { state.set({day, Calendar::current().timeZoneId()}); }
};

}  // namespace

// Builds the whole page anew on each run from the store and the state handles. The closures made
// here capture handles and not values where the current value matters, because they may run long
// after this pass, when another day can be selected.
View DailyTasksView::body(Environment& env) const {
    auto& store = env.get<DailyTasksStore>();
    const Calendar calendar = Calendar::current();
    // Read once, so that the subtitle, the strip's today mark and the Today button agree within
    // one run even around midnight.
    const Date now = RunLoop::main().now();
    const SelectedDay selectedDate{env.state<StoredDay>("selectedDate", StoredDay{calendar.startOfDay(now), calendar.timeZoneId()})};
    // Starts empty and is filled from the store in onAppear. Later changes come from typing or
    // from a change of day.
    const auto noteDraft = env.state<std::string>("noteDraft", "");
    const auto editorRequest = env.state<std::optional<DailyTaskEditorRequest>>("editorRequest", std::nullopt);
    const auto pendingDeletion = env.state<std::optional<PendingDailyTaskDeletion>>("pendingDeletion", std::nullopt);
    const auto showCalendar = env.state<bool>("showCalendar", false);
    // A counter whose value means nothing. Setting it makes the page run again, which the drag's
    // own fields cannot do because they lie behind a pointer.
    const auto dragRevision = env.state<int>("dragRevision", 0);
    const auto page = env.state<std::shared_ptr<DailyTasksPageState>>("page", std::make_shared<DailyTasksPageState>());
    const std::shared_ptr<DailyTasksPageState> ps = *page;
    // Connected again on each run. It captures the counter but not ps: the drag is owned by ps,
    // and a callback holding ps would keep the object alive through itself.
    ps->drag.onChange = [dragRevision] { dragRevision.set(*dragRevision + 1); };
    const Date selected = *selectedDate;

    // Every change of day writes the draft for the day being left first, then loads the new day's.
    auto selectDate = [&store, selectedDate, noteDraft, ps](Date date) {
        // The draft is written on the next line, so the waiting save would just repeat the same
        // text later.
        ps->noteSave.cancel();
        // Must come before the selection changes. Afterwards the same call would read the new day
        // and store the old day's conclusion under it.
        store.setConclusion(*noteDraft, *selectedDate);
        const Date day = Calendar::current().startOfDay(date);
        selectedDate.set(day);
        noteDraft.set(store.conclusion(day));
    };
    // Goes through selectDate, so the arrows save the draft in the same way as the calendar and
    // the strip do.
    auto moveDay = [selectedDate, selectDate](int days) { selectDate(Calendar::current().addingDays(*selectedDate, days)); };
    auto noteBinding = Binding<std::string>{[noteDraft] { return *noteDraft; },
                                            [&store, noteDraft, selectedDate, ps](std::string text) {
                                                // The draft changes at once to keep the editor in
                                                // step with the typing; only the store waits for the
                                                // delay.
                                                noteDraft.set(text);
                                                // Assigning the timer replaces the one before it, so
                                                // a run of quick keys ends in one write, after the
                                                // last of them. The guard ties the callback to the
                                                // store's lifetime, as the store is captured by
                                                // reference.
                                                ps->noteSave = RunLoop::main().after(
                                                    noteSaveDelay, store.lifetime.guard([&store, text, day = *selectedDate] {
                                                        // Text and day are copies taken when the key was
                                                        // pressed, so the write belongs to the day the text
                                                        // was typed for.
                                                        store.setConclusion(text, day);
                                                    }));
                                            }};

    // Header with the date navigation.
    auto navigation = [=] {
        View calendarButton =
            View(NeonPillButton{ps->textsFor(selected, calendar).button, std::string("calendar"), 30,
                                [showCalendar] { showCalendar.set(!*showCalendar); }})
                .popover(showCalendar.binding(), Edge::bottom, [selectedDate, selectDate, showCalendar] {
                    // Adapts the selected day to the picker. Reading gives the current day;
                    // picking one runs the full change of day, with its saving and loading, and
                    // then closes the popover.
                    Binding<Date> day{[selectedDate] { return *selectedDate; }, [selectDate, showCalendar](Date d) {
                                          selectDate(d);
                                          showCalendar.set(false);
                                      }};
                    return DatePicker("Date", day, DatePickerComponents::date, DatePickerStyle::graphical)
                        .environment<LabelsHidden>(true)
                        .padding(12);
                });
        // Today is disabled while today is already selected. Its click reads the clock again and
        // does not use the time of this run, so on a page left open past midnight it goes to the
        // new day.
        return HStack(8, VAlign::center,
                      {
                          View(NeonGhostButton{"chevron.left", 30, DailyTasksText::previousDay, [moveDay] { moveDay(-1); }})
                              .help(DailyTasksText::previousDay),
                          calendarButton,
                          View(NeonGhostButton{"chevron.right", 30, DailyTasksText::nextDay, [moveDay] { moveDay(1); }})
                              .help(DailyTasksText::nextDay),
                          View(NeonPillButton{DailyTasksText::today, std::nullopt, 30, [selectDate] { selectDate(RunLoop::main().now()); }})
                              .disabled(calendar.isSameDay(selected, now)),
                      });
    };

    // Week strip: its own component, drawn again only when a day's counts, the selection or the day change.
    DailyTasksWeekStrip week{.selected = selected, .today = calendar.startOfDay(now), .select = selectDate};
    // Counts are gathered here and passed as plain numbers, which lets the strip compare its input
    // and skip drawing when nothing in it changed.
    for (Date date : dailyTasksWeek(selected, calendar))
        week.days.push_back({date, store.completedCount(date), static_cast<std::int64_t>(store.tasksOn(date).size())});
    View strip = View(std::move(week));

    // Checklist panel.
    const std::vector<DailyTask> tasks = store.tasksOn(selected);
    // The add button sends a request without a task, which is what puts the editor into its adding
    // mode.
    View panelHeader = HStack({
                                  VStack(6, HAlign::leading,
                                         {
                                             Text(ps->textsFor(selected, calendar).heading)
                                                 .font(Font::system(18, Weight::semibold))
                                                 .tracking(-0.2)
                                                 .foreground(NeonInk::bright),
                                             neonCaps(dailyTasksDaySubtitle(selected, now, calendar), 10, 1.4),
                                         }),
                                  Spacer(),
                                  View(NeonPrimaryButton{DailyTasksText::addTask, std::string("plus"), NeonPalette::violet,
                                                         [editorRequest] { editorRequest.set(DailyTaskEditorRequest{}); }})
                                      .keyboardShortcut("n", Modifier::shortcut | Modifier::shift),
                              })
                           .padding(Edges::horizontal, 2);
    View panelBody = EmptyView();
    if (tasks.empty()) {
        panelBody = neonPlate(VStack(8, HAlign::center,
                                     {
                                         Text(DailyTasksText::emptyTitle).font(Font::system(14, Weight::medium)).foreground(NeonInk::secondary),
                                         Text(DailyTasksText::emptyHint)
                                             .font(Font::system(12))
                                             .foreground(NeonInk::tertiary)
                                             .multilineTextAlignment(TextAlignment::center),
                                     })
                                  .frame(FlexFrame{.maxWidth = infinity})
                                  .padding(30));
    } else {
        // The row frames and the drag's locations are both measured in this named space. The drag
        // compares one with the other, so changing the space of just one of them would make it
        // pick wrong rows.
        const auto space = CoordinateSpace::named(listSpace);
        const auto& logs = store.logs.get();
        // The day's log is looked up once and shared by the rows. A day without a log counts as
        // zero progress for each task.
        const auto dayLog = logs.find(DailyTasksStore::key(selected));
        auto progressOf = [&](const DailyTask& task) -> std::int64_t {
            return dayLog == logs.end() ? 0 : DailyTasksStore::countIn(dayLog->second, task);
        };
        // Joins a task to the store: values go into the row, and its callbacks read the selected
        // day when they run.
        auto makeRow = [&](const DailyTask& task) {
            // The row's actions share one copy of the task: every change of the page builds every row.
            const auto shared = std::make_shared<const DailyTask>(task);
            auto reorder = DragGesture(5, space)
                               .onChanged([&store, ps, selectedDate, shared](const DragValue& v) {
                                   // Answers a row just when the task should move, so most steps
                                   // of a drag may end at the next line. The move is made in the
                                   // store during the drag, which is why the list rearranges under
                                   // the pointer and not on release.
                                   auto target = ps->drag.changed(*shared, ps->frames, v.location, v.translation);
                                   if (!target) return;
                                   withAnimation(Animation::easeOut(0.1), [&] { store.moveTask(shared->id, *target, *selectedDate); });
                               })
                               .onEnded([ps, shared](const DragValue& v) { ps->drag.ended(*shared, v.translation); });
            // The row being dragged stays in the list, dimmed to 0.34, to mark the place the task
            // now holds while the ghost follows the pointer. Without a drag the id is empty and
            // equals no task's id.
            const bool dragged = ps->drag.draggedTaskID == task.id;
            const std::int64_t progress = progressOf(task);
            return View(DailyTaskRow{
                            .task = task,
                            .progress = progress,
                            .isCompleted = progress >= task.targetCount,
                            .onAdvance = [&store, shared, selectedDate] { store.advanceProgress(*shared, *selectedDate); },
                            .onDecrement = [&store, shared, selectedDate] { store.decrementProgress(*shared, *selectedDate); },
                            .onEdit = [editorRequest, shared] { editorRequest.set(DailyTaskEditorRequest{.task = *shared}); },
                            .onDelete = [pendingDeletion, selectedDate, shared] {
                                // Deletes nothing yet. Setting the pending task is what opens the
                                // dialog, and the day is fixed here, before the user answers.
                                pendingDeletion.set(PendingDailyTaskDeletion{*shared, *selectedDate});
                            },
                        })
                .preference<DailyTaskFramePreferenceKey>(space, [id = task.id](const Rect& r) { return DailyTaskFramePreferenceKey::Value{{id, r}}; })
                .opacity(dragged ? 0.34 : 1)
                .animation(Animation::easeOut(0.06), dragged)
                .gesture(reorder);
        };
        View ghost = EmptyView();
        const DailyTaskDrag& drag = ps->drag;
        // Both parts are needed, what to draw and where. They can outlast the release for a moment
        // so that the ghost has time to fade.
        if (drag.ghostTask && drag.ghostFrame) {
            const Rect frame = *drag.ghostFrame;
            // The frame's corner plus the drag's translation: a frame at y 68 moved by 40 is drawn
            // at 108. The pair also serves as the value of the animation that is switched off
            // below, so the ghost follows the pointer without lag.
            const std::pair<double, double> place{frame.x + drag.ghostTranslation.width, frame.y + drag.ghostTranslation.height};
            const std::int64_t progress = progressOf(*drag.ghostTask);
            // A row without callbacks, as it is a picture and takes no clicks. It fades in over 55
            // ms and out over 75 ms; the fade out has to stay shorter than the drag's 90 ms
            // cleanup, or the ghost would vanish halfway through it.
            ghost = View(DailyTaskRow{.task = *drag.ghostTask,
                                      .progress = progress,
                                      .isCompleted = progress >= drag.ghostTask->targetCount})
                        .frame(frame.width, frame.height)
                        .scale(1.012)
                        .opacity(drag.ghostIsVisible ? 0.94 : 0)
                        .animation(Animation::easeOut(drag.ghostIsVisible ? 0.055 : 0.075), drag.ghostIsVisible)
                        .shadow(Color::black(0.38), 18, 0, 8)
                        .offset(place.first, place.second)
                        .animation(std::nullopt, place)
                        .allowsHitTesting(false)
                        .id("dragGhost");
        }
        // Rows are identified by the task's id and not by position, so a reordered task keeps its
        // row and the row's own hover and completion state.
        panelBody = ScrollView(LazyVStack(8, HAlign::center, {ForEach(tasks, [](const DailyTask& t) { return t.id.toString(); }, makeRow)})
                                   .padding(1)
                                   .coordinateSpace(listSpace)
                                   .onPreferenceChange<DailyTaskFramePreferenceKey>([ps](const DailyTaskFramePreferenceKey::Value& frames) {
                                       // Stored without touching any drawn state. Setting state
                                       // here would run the page again for each layout and could
                                       // feed on itself.
                                       ps->frames = frames;
                                   })
                                   .overlay(ghost.zIndex(100), Alignment::topLeading))
                        .scrollIndicators(ScrollIndicatorVisibility::visible);
    }
    View panel = VStack(14, HAlign::leading, {panelHeader, panelBody}).frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading});

    // Reflection column.
    const DailyTasksSummary summary{static_cast<std::int64_t>(tasks.size()), store.completedCount(selected), store.completionRatio(selected)};
    auto editorShape = RoundedRectangle(10);
    // The column is fixed at 300 wide, so the checklist takes up any change in the window's width.
    // Its summary is computed from the same selected day as the list beside it.
    View reflection = neonPlate(VStack(16, HAlign::leading,
                                       {
                                           HStack(16, VAlign::center,
                                                  {
                                                      ZStack({View(NeonMiniRing{summary.ratio, NeonPalette::violet, 64}),
                                                              Text(summary.percentText())
                                                                  .font(Font::system(13, Weight::light).monospacedDigit())
                                                                  .foreground(NeonInk::bright)}),
                                                      VStack(7, HAlign::leading,
                                                             {
                                                                 Text(summary.headline()).font(Font::system(15, Weight::semibold)).foreground(NeonInk::bright),
                                                                 neonCaps(summary.caption(), 9.5, 1.2),
                                                             }),
                                                  })
                                               .frame(FlexFrame{.maxWidth = infinity}),
                                           Rectangle().fill(NeonInk::hairline).frame({}, 1),
                                           // The editor reads its caption as its name and the prompt as its hint.
                                           VStack(6, HAlign::leading,
                                                  {
                                                      neonCaps(DailyTasksText::conclusionCaption, 10, 1.4),
                                                      Text(DailyTasksText::conclusionPrompt).font(Font::system(12)).foreground(NeonInk::tertiary),
                                                  })
                                               .accessibilityHidden(),
                                           TextEditor(noteBinding)
                                               .accessibilityLabel(DailyTasksText::conclusionName)
                                               .accessibilityHint(DailyTasksText::conclusionPrompt)
                                               .textFieldStyle(TextFieldStyle::plain)
                                               .font(Font::system(13))
                                               .foreground(NeonInk::primary)
                                               .padding(10)
                                               // Grows with the window; at its least height the column
                                               // still fits beside the list without pushing the page out.
                                               .frame(FlexFrame{.maxWidth = infinity, .minHeight = 140, .maxHeight = infinity})
                                               .background(editorShape.fill(Color::white(0.03)))
                                               .overlay(editorShape.strokeBorder(Color::white(0.09), 1)),
                                           HStack(7, VAlign::center,
                                                  {Image::system("lock").font(Font::system(9.5)), neonCaps(DailyTasksText::lockNote, 9, 1.2, NeonInk::faint)})
                                               .foreground(NeonInk::faint),
                                       })
                                    .padding(18)
                                    .frame(FlexFrame{.maxHeight = infinity, .alignment = Alignment::top}),
                                16)
                          .frame(FlexFrame{.minWidth = 300, .maxWidth = 300, .maxHeight = infinity});

    // Deletion dialog and editor sheet.
    const auto pending = *pendingDeletion;
    // The text is needed on each run, also while no dialog is open, hence the optional recurrence.
    const DailyTaskDeletionText deletion =
        dailyTaskDeletionText(pending ? std::optional(pending->task.recurrence) : std::nullopt);
    // Whether the dialog shows follows from the pending task, so the two cannot get out of step.
    // Turning it off clears the task; turning it on is ignored, because without a task there would
    // be nothing to delete.
    Binding<bool> showsDeletion{[pendingDeletion] { return (*pendingDeletion).has_value(); },
                                [pendingDeletion](bool on) {
                                    if (!on) pendingDeletion.set(std::nullopt);
                                }};
    auto confirmDeletion = [&store, pendingDeletion] {
        // Works on a copy of the pending entry and does nothing if it is already empty. The day
        // passed on is the one noted when the menu item was chosen.
        if (auto p = *pendingDeletion) store.stopTask(p->task, p->date);
        pendingDeletion.set(std::nullopt);
    };
    auto editorContent = [&store, selectedDate](const DailyTaskEditorRequest& request) {
        // Keeps the task from the request, and its presence alone decides between updating and
        // adding. Both use the day selected when the user saves.
        auto onAdd = [&store, selectedDate, existing = request.task](const std::string& title, std::int64_t count, DailyTaskRecurrence recurrence,
                                                                      const std::set<Weekday>& days) {
            if (existing) store.updateTask(*existing, title, count, recurrence, *selectedDate, days);
            else store.addTask(title, count, recurrence, *selectedDate, days);
        };
        return DailyTaskEditor{*selectedDate, request.task, onAdd};
    };

    return VStack(0, {
                         View(ViewHeader(DailyTasksText::title, DailyTasksText::subtitle, navigation)),
                         VStack(18, {strip, HStack(16, VAlign::top, {panel, reflection}).frame(FlexFrame{.maxHeight = infinity})})
                             .padding(EdgeInsets{20, 28, 24, 28}),
                     })
        .onAppear([&store, noteDraft, selectedDate] { noteDraft.set(store.conclusion(*selectedDate)); })
        .onDisappear([&store, alive = store.lifetime.token(), noteDraft, selectedDate, ps] {
            // Cancelled first, as the draft is written directly below and no save should remain
            // waiting for a page that has gone.
            ps->noteSave.cancel();
            ps->drag.reset();
            // At quit the window may go after the store; what was typed is saved 350 ms after each key anyway.
            if (alive.lock()) store.setConclusion(*noteDraft, *selectedDate);
        })
        .confirmationDialog(deletion.title, showsDeletion, TitleVisibility::visible,
                            {DialogButton::destructive(deletion.action, confirmDeletion), DialogButton::cancel()}, deletion.message)
        .sheet(editorRequest.binding(), [](const DailyTaskEditorRequest& r) { return r.id; }, editorContent);
}

}  // namespace morvane

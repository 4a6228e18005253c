/*
 * Builds the quick panel's content from the tasks due today: a header with the score, a row for
 * adding a task that opens on demand, the task list and a footer with the shortcut. body() reads
 * the store from the environment, and clicks write back to it through advanceProgress() and
 * addTask(). Whether the add row is open, its text and its focus are named states shared by the
 * closures and the views. Opening that row asks the owner for the keyboard through a callback, and
 * its closing, by whichever way, gives it back through another.
 */
#include "progress/panel/daily_tasks_quick_panel_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_arc.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/orb/neon_mark.h"
#include "platform/calendar.h"
#include "platform/run_loop.h"
#include "platform/text_rules.h"
#include "platform/ui/animation.h"
#include "progress/tasks/daily_task_success_sound.h"
#include "progress/tasks/daily_tasks_store.h"

#include <algorithm>

namespace morvane {

using namespace ui;

std::string QuickPanelText::score(std::int64_t completed, std::size_t count) {
    // An em dash stands in for "0/0" on a day without tasks.
    if (count == 0) return "\u2014";
    return std::to_string(completed) + "/" + std::to_string(count);
}

std::string QuickPanelText::badge(const DailyTask& task, std::int64_t progress) {
    // A target of two or more takes precedence over the recurrence: a weekly task done once out of
    // three reads "1/3", while one with a target of 1 reads "WEEKLY".
    if (task.targetCount >= 2) return std::to_string(progress) + "/" + std::to_string(task.targetCount);
    switch (task.recurrence) {
        case DailyTaskRecurrence::once: return "ONE TIME";
        case DailyTaskRecurrence::daily: return "DAILY";
        case DailyTaskRecurrence::weekly: return "WEEKLY";
    }
    // Reached when the stored recurrence matches none of the cases above.
    return "ONE TIME";
}

namespace {

View quickPanelDivider() { return Rectangle().fill(NeonInk::hairline).frame({}, 1); }

// The same clock and the same start of day that the controller uses when it works out the panel's
// height from the number of tasks.
Date quickPanelToday() { return Calendar::current().startOfDay(RunLoop::main().now()); }

// One task of today: the whole row adds one completion; the sound plays when this click reaches the target.
View quickTaskRow(DailyTasksStore& store, const DailyTask& task, const NeonPalette& palette) {
    const Date today = quickPanelToday();
    const std::int64_t progress = store.progress(task, today);
    const bool done = progress >= task.targetCount;
    // The divisor is at least 1, so a target of 0 does not divide by zero, and the result stops at
    // a full circle: 2 of 3 gives about 0.67, 4 of 3 gives 1.
    const double fraction = std::min(1.0, static_cast<double>(progress) / static_cast<double>(std::max<std::int64_t>(task.targetCount, 1)));

    // The middle of the ring holds a tick when the target is reached, the count when there are
    // several steps to go through, and nothing for an unfinished task with a single step.
    View centre = EmptyView();
    if (done)
        centre = Image::system("checkmark").font(Font::system(10, Weight::semibold)).foreground(palette.core).shadow(palette.glow, 4);
    else if (task.targetCount >= 2)
        centre = Text(std::to_string(progress)).font(Font::system(10, Weight::light).monospacedDigit()).foreground(NeonInk::secondary);
    // The arc's animation is tied to fraction, so it springs when the progress changes and not
    // when the row is rebuilt for another reason.
    View ring = ZStack({
                           Circle().stroke(Color::white(0.10), 2.5),
                           Shape(NeonArc{0, fraction})
                               .stroke(palette.edge, StrokeStyle{.lineWidth = 2.5, .cap = LineCap::round})
                               .shadow(palette.glow.opacity(0.8), 3)
                               .animation(Animation::spring(0.4, 0.72), fraction),
                           centre,
                       })
                    .frame(28, 28);
    View title = Text(task.title).font(Font::system(13, Weight::medium)).lineLimit(1).foreground(done ? NeonInk::faint : NeonInk::primary);
    if (done) title = title.strikethrough(true, NeonInk::faint);
    View badge = Text(QuickPanelText::badge(task, progress))
                     .font(Font::monospaced(9.5, Weight::medium))
                     .tracking(1.1)
                     .foreground(done ? NeonInk::faint : palette.label.opacity(0.8));
    // The content shape makes the empty stretch before the plus sign clickable too; the plus is a
    // plain image, and the click belongs to the row.
    View label = neonPlate(HStack(12, VAlign::center,
                                  {
                                      ring,
                                      VStack(4, HAlign::leading, {title, badge}),
                                      Spacer(),
                                      Image::system("plus").font(Font::system(10, Weight::medium)).foreground(NeonInk::faint),
                                  })
                               .padding(Edges::horizontal, 12)
                               .frame(FlexFrame{.maxWidth = infinity, .minHeight = 54, .maxHeight = 54}),
                           12)
                     .contentShape(Rectangle());
    // The task and its progress are copied because the click comes long after this function has
    // returned; the store is held by reference and must outlive the row.
    auto click = [&store, task, progress] {
        // The day is worked out again at the click, so a panel left open past midnight records the
        // completion on the new day.
        withAnimation(Animation::spring(0.36, 0.72), [&] { store.advanceProgress(task, quickPanelToday()); });
        // progress is the count from when the row was built, before this click. With a target of 3
        // the sound plays on the click that goes from 2 to 3, and a click on a finished task stays
        // silent.
        if (progress < task.targetCount && progress + 1 == task.targetCount) DailyTaskSuccessSound::play();
    };
    return Button(click, label).help(QuickPanelText::rowTip);
}

}  // namespace

View DailyTasksQuickPanelView::body(Environment& env) const {
    auto& store = env.get<DailyTasksStore>();
    // These states begin closed, empty and unfocused at each show, because the controller gives
    // the content a new identity every time.
    const auto isAdding = env.state<bool>("isAddingTask", false);
    const auto title = env.state<std::string>("newTaskTitle", "");
    const auto focused = env.state<bool>("quickAddFocused", false);

    const Date today = quickPanelToday();
    const auto tasks = store.tasksOn(today);
    // The score counts whole tasks, not steps: one finished task beside another at 2 of 3 gives
    // "1/2".
    std::int64_t completed = 0;
    for (auto& t : tasks)
        if (store.isCompleted(t, today)) ++completed;
    // A title of nothing but blanks leaves the Add button disabled.
    const bool canAdd = !textrules::trimmedWhitespace(*title, true).empty();

    // Closing the row sets isAdding and nothing more; the change handler at the end of body() sees
    // it and releases the keyboard.
    auto close = [isAdding, title](bool clearFirst) {
        if (clearFirst) title.set("");
        withAnimation(Animation::easeOut(0.12), [&] { isAdding.set(false); });
    };
    auto addQuickTask = [&store, title, close] {
        // Tested again here because the Return key submits the field without going through the
        // disabled button.
        if (textrules::trimmedWhitespace(*title, true).empty()) return;
        // The title is passed as typed, the trimming above being just for the test. It has to be
        // read before close(true), which empties it.
        store.addTask(*title, 1, DailyTaskRecurrence::once, quickPanelToday());
        close(true);
    };
    auto toggleAdd = [isAdding, title, focused, wants = onWantsKeyboard] {
        // The handle gives the new value right after the set, so the branch below tells opening
        // from closing.
        withAnimation(Animation::easeOut(0.12), [&] { isAdding.set(!*isAdding); });
        if (*isAdding) {
            // The panel does not accept the keyboard until its owner is asked, so this comes
            // before the focus is set.
            if (wants) wants();
            // After the field exists.
            RunLoop::main().post([focused] { focused.set(true); });
        } else {
            title.set("");
        }
    };

    // The clear rectangle reserves 48 by 12 points for the small bar drawn over it. The 5 points
    // added above and taken off below move it down while its height in the stack stays 12.
    View handle = Rectangle()
                      .fill(Color::clear())
                      .frame(48, 12)
                      .overlay(Capsule().fill(Color::white(0.16)).frame(30, 3).allowsHitTesting(false))
                      .padding(Edges::top, 5)
                      .padding(Edges::bottom, -5)
                      .accessibilityHidden();
    // The date pattern gives the full weekday and month with an unpadded day, as in "Monday, June
    // 3". The round button shows a minus while the add row is open, since the same click then
    // closes it.
    View header = HStack(12, VAlign::center,
                         {
                             View(NeonMark{22}),
                             VStack(4, HAlign::leading,
                                    {
                                        neonCaps(QuickPanelText::today, 10, 1.6, palette.label),
                                        Text(DateFormat("EEEE, MMMM d").format(today))
                                            .font(Font::system(12.5, Weight::medium))
                                            .foreground(NeonInk::primary),
                                    }),
                             Spacer(),
                             Text(QuickPanelText::score(completed, tasks.size()))
                                 .font(Font::system(15, Weight::light).monospacedDigit())
                                 .foreground(NeonInk::bright),
                             View(NeonGhostButton{*isAdding ? "minus" : "plus", 28, QuickPanelText::addTip, toggleAdd})
                                 .help(QuickPanelText::addTip),
                             View(NeonGhostButton{"xmark", 28, QuickPanelText::close, onDismiss}),
                         })
                      .padding(Edges::horizontal, 16)
                      .padding(Edges::vertical, 14);
    // Built on each pass, but placed in the panel when isAdding is set. Return and the Add button
    // run the same closure; the exit command closes the row and discards the text.
    View quickAdd = VStack(0, {
                                  HStack(10, VAlign::center,
                                         {
                                             neonField(TextField(QuickPanelText::placeholder, title.binding()), 32)
                                                 .focused(focused.binding())
                                                 .onSubmit(addQuickTask)
                                                 .onExitCommand([close] { close(true); }),
                                             View(NeonPrimaryButton{QuickPanelText::add, std::nullopt, NeonPalette::violet, addQuickTask})
                                                 .disabled(!canAdd),
                                         })
                                      .padding(Edges::horizontal, 12)
                                      .padding(Edges::vertical, 10),
                                  quickPanelDivider(),
                              })
                         .transition(Transition::move(Edge::top).combined(Transition::opacity()));
    // Rows are identified by the task's id, not by position, so a row keeps its identity and its
    // ring animation when tasks are added or change places.
    View list = tasks.empty()
                    ? VStack(8, HAlign::center,
                             {
                                 Text(QuickPanelText::emptyTitle).font(Font::system(13, Weight::medium)).foreground(NeonInk::secondary),
                                 Text(QuickPanelText::emptyHint).font(Font::system(11.5)).foreground(NeonInk::tertiary),
                             })
                          .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
                    : ScrollView(LazyVStack(7, HAlign::center,
                                            {ForEach(tasks, [](const DailyTask& t) { return t.id.toString(); },
                                                     [&](const DailyTask& t) { return quickTaskRow(store, t, palette); })})
                                     .padding(12));
    View footer = HStack(8, VAlign::center,
                         {
                             Text(shortcutText).font(Font::monospaced(10.5, Weight::medium)).foreground(NeonInk::secondary),
                             Text(QuickPanelText::footer).font(Font::system(11)).foreground(NeonInk::faint),
                             Spacer(),
                         })
                      .padding(Edges::horizontal, 16)
                      .frame({}, 36);
    auto card = RoundedRectangle(20);
    // The window's height is fixed when it is shown, so the list takes what the other parts leave
    // and scrolls within it; opening the add row shortens the list. The outer padding of 10 leaves
    // a clear border around the card, which is thus 350 wide in a window of 370.
    return VStack(0, HAlign::center,
                  {handle, header, quickPanelDivider(), If(*isAdding, quickAdd), list.frame(FlexFrame{.maxHeight = infinity}),
                   quickPanelDivider(), footer})
        .background(card.fill(neonHex(0x08070C).opacity(0.97)))
        .clip(card)
        .overlay(card.strokeBorder(Color::white(0.10), 1))
        .padding(10)
        .onChange(*isAdding, [releases = onReleasesKeyboard](const bool&, const bool& open) {
            // Runs for the minus button, the exit command and a submitted task alike, as all of
            // them clear isAdding. An owner that set no callback is left alone.
            if (!open && releases) releases();
        });
}

}  // namespace morvane

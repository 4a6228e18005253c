/*
 * Draws the Schedule page: a header with the mode picker, then either the simple planner or the
 * week calendar between its control bar and inspector, with the confirmation dialogs on top. Each
 * build reads the engine and the stores afresh and hands the child views plain values and
 * callbacks. Mission gestures, keyboard commands and mode requests go to one page model, held in
 * view state, which either writes to the engine or keeps a pending request that a dialog then
 * shows. The model's changes come back through a revision counter that causes the next build. The
 * two switches of the control bar bypass the model and write to the engine directly.
 */
#include "schedule/calendar/schedule_view.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_segmented.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "design/view_header.h"
#include "model/all_cases.h"
#include "model/app_time_format.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/text.h"
#include "platform/run_loop.h"
#include "platform/ui/key_monitor.h"
#include "platform/ui/window.h"
#include "schedule/calendar/schedule_page_model.h"
#include "schedule/calendar/week_calendar.h"
#include "schedule/editors/clock_preference.h"
#include "schedule/editors/empty_inspector.h"
#include "schedule/editors/mission_inspector.h"
#include "schedule/editors/simple_planner.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <algorithm>
#include <memory>

namespace morvane {

using namespace ui;

namespace {

// As a maximum size this lets a view take up whatever space its container offers.
constexpr double kPageInfinity = std::numeric_limits<double>::infinity();

// The page's mode requests run in the planner swap's animation.
void requestModeAnimated(const std::shared_ptr<SchedulePageModel>& model, ScheduleOperatingMode mode) {
    // The lambda captures by reference, so it has to run before withAnimation returns. A request
    // may end as a pending switch with the mode unchanged, in which case the animation covers only
    // the dialog's state.
    withAnimation(Animation::easeInOut(0.2), [&] { model->requestModeChange(mode); });
}

// While a block of the hard calendar runs to its end, what the selected mission waits for: a mission that
// covers the present moment starts when the block ends, if it still covers it then; the running mission,
// changed since it started, runs as it started. Empty when nothing waits.
std::string heldBlockNote(const ScheduleService& service, const ScheduleEntry& mission, bool uses24HourTime) {
    const auto held = service.heldBlock();
    if (!held) return "";
    const Calendar calendar = Calendar::current();
    const Date now = RunLoop::main().now();
    // Minutes since midnight, the unit the time formatter takes: a block ending at 10:30 gives 10
    // * 60 + 30 = 630.
    const int endMinute = calendar.hour(held->end) * 60 + calendar.minute(held->end);
    const std::string until = AppTimeFormat::string(endMinute, uses24HourTime);
    const std::string name = "\u201c" + (held->mission.label.empty() ? std::string("Focus") : held->mission.label) + "\u201d";
    // The held block carries the mission as it was when the block started, so comparing whole
    // missions detects an edit made since. Equal means nothing waits; different means the edit
    // takes effect only after the block. This case must come first, because the running mission
    // usually covers the present moment too and would otherwise be described as waiting for
    // itself.
    if (held->mission.id == mission.id)
        return held->mission == mission ? ""
                                        : "The hard calendar keeps this block as it started until " + until +
                                              ". Your changes apply from then on.";
    // The span is half-open: the start belongs to the mission and the end does not. At 10:00 a
    // 09:00–10:00 mission no longer counts, while a 10:00–11:00 one does. A mission with no
    // occurrence to report gives no note.
    const auto start = mission.occurrenceStart(now, calendar), end = mission.occurrenceEnd(now, calendar);
    if (!start || !end || now < *start || !(now < *end)) return "";
    // Nothing of the mission is left if it ends with the held block or before it. With a block
    // held to 10:30, a 10:00–10:30 mission does not run, while a 10:00–11:00 one falls through to
    // the last line and starts at 10:30.
    if (!(held->end < *end))
        return name + " runs to " + until + " under the hard calendar; this mission ends by then and does not run now.";
    return "Starts at " + until + ", when " + name + " ends: the hard calendar keeps that block to its end.";
}

// Ties a dialog to a pending value of the model. Only the model can open the dialog, by having
// something pending, so a write of true is ignored; a write of false clears the pending value,
// without which the dialog would count as still presented.
Binding<bool> presentedWhile(std::function<bool()> pending, std::function<void()> dismiss) {
    return {std::move(pending), [dismiss = std::move(dismiss)](bool shown) {
                if (!shown) dismiss();
            }};
}

}  // namespace

// --- Control bar and mode picker ---

View ScheduleControlBar::body() const {
    using Rules = ScheduleControlBarRules;
    const bool enabled = isEnabled.get();
    // Read once per build, so that the symbol, the subtitle and the lock on the master switch
    // agree with each other.
    const bool hard = hardMode.get();
    View titleBlock = VStack(5, HAlign::leading,
                             {
                                 HStack(10, VAlign::center,
                                        {
                                            Text(Rules::title(enabled)).font(Font::system(14, Weight::semibold)).foreground(NeonInk::bright),
                                            If(isInBlock, View(NeonStatus{"Live", true})),
                                        }),
                                 // In a narrow window the line breaks between words, not cut in one.
                                 Text(Rules::statusLine(isInBlock, nextMission))
                                     .font(Font::system(11.5))
                                     .foreground(NeonInk::tertiary)
                                     .lineLimit(2),
                             });
    View hardRow = HStack(12, VAlign::center,
                          {
                              NeonIcon{Rules::hardSymbol(hard), hard},
                              VStack(3, HAlign::leading,
                                     {
                                         Text("Hard calendar").font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
                                         Text(Rules::hardSubtitle(hard)).font(Font::system(11.5)).foreground(NeonInk::tertiary),
                                     }),
                              NeonToggle(hardMode).accessibilityLabel("Hard calendar").disabled(Rules::hardSwitchDisabled(isInBlock)),
                          });
    // The two switches lock under different conditions. During a mission with the hard calendar
    // off, the master switch still works but the hard switch does not; with it on, both are
    // locked; outside a mission both are free.
    View row = HStack(18, VAlign::center,
                      {
                          titleBlock,
                          NeonToggle(isEnabled).accessibilityLabel("Calendar").disabled(Rules::masterSwitchDisabled(isInBlock, hard)),
                          Rectangle().fill(NeonInk::hairline).frame(1, 36),
                          hardRow,
                          Spacer(4),
                          NeonPrimaryButton{"New mission", "plus", NeonPalette::violet, onAdd},
                      });
    // Equal minimum and maximum heights fix the bar at 70, so a status line that wraps to two
    // lines does not push the calendar down.
    return neonPlate(row.padding(Edges::horizontal, 18).frame(FlexFrame{.minHeight = 70, .maxHeight = 70}), 16, isInBlock);
}

View SchedulePlannerModePicker::body() const {
    std::vector<NeonSegmented::Option> options;
    for (ScheduleOperatingMode mode : allCases<ScheduleOperatingMode>()) {
        const bool selected = selection.get() == mode;
        const std::string name(title(mode));
        // The action copies the binding and the flags instead of holding the picker itself, so it
        // does not depend on this view value outliving the build. The flags are those of the build
        // that drew the segment.
        options.push_back({name, name, std::nullopt, selected, ScheduleControlBarRules::optionDimmed(locked, selected),
                           [selection = selection, locked = locked, selected, mode] {
                               // Dimming is only appearance; this check is what makes a locked
                               // picker ignore the other modes.
                               if (locked && !selected) return;
                               // On the Schedule page this write is a request, not an assignment:
                               // the binding's setter passes it to the model, and the getter goes
                               // on returning the engine's mode until the switch really happens.
                               withAnimation(Animation::spring(0.28, 0.86, 0), [&] { selection.set(mode); });
                           }});
    }
    return View(NeonSegmented{std::move(options)}).accessibilityLabel("Planner mode");
}

// --- Keyboard commands ---

View ScheduleKeyboardCommandMonitor::body(Environment& env) const {
    // The monitor lives with this view's state, that is while calendar mode shows; each build hands it the
    // page's latest actions.
    struct Holder {
        // The strong owner of the callbacks; the key monitor holds them only weakly. The fields
        // are mutable because the state is reached through a const reference, and filling them in
        // place avoids a state write during a build.
        mutable std::shared_ptr<ScheduleKeyboardCommandMonitor> actions;
        mutable std::shared_ptr<Subscription> monitor;
    };
    const Holder& holder = env.state<Holder>("monitor").get();
    // The pointer is made once and only its contents are replaced afterwards. A fresh pointer on
    // each build would expire the weak reference held by the monitor installed earlier, and the
    // shortcuts would stop working.
    if (!holder.actions) holder.actions = std::make_shared<ScheduleKeyboardCommandMonitor>();
    *holder.actions = *this;
    // Registered on the first build only; later builds reach the same monitor through the shared
    // actions.
    if (!holder.monitor) {
        std::weak_ptr<ScheduleKeyboardCommandMonitor> weak = holder.actions;
        holder.monitor = std::make_shared<Subscription>(KeyMonitor::addLocalKeyDownMonitor([weak](const KeyEvent& event) {
            auto actions = weak.lock();
            // Returning false reports the key as not handled. While text is being edited the
            // shortcuts belong to the text field, so that copying a word in the inspector does not
            // copy the mission.
            if (!actions || !event.commandModifiersAre(Modifier::shortcut) || KeyMonitor::isTextEditing()) return false;
            // Lowercasing lets the shortcuts match when Caps Lock delivers "C" instead of "c".
            const std::string key = lowercased(event.charactersIgnoringModifiers);
            // A copy of the callback, so it stays alive even if the command leads to a build that
            // replaces the actions while it runs. Other keys leave it empty.
            std::function<bool()> action = key == "c"   ? actions->onCopy
                                           : key == "x" ? actions->onCut
                                           : key == "v" ? actions->onPaste
                                           : key == "d" ? actions->onDuplicate
                                                        : nullptr;
            // The empty test must come first, since calling an empty std::function throws. The
            // command's own result then decides whether the key counts as handled.
            return action && action();
        }));
    }
    // Draws nothing; the view exists for the state it holds.
    return EmptyView();
}

// --- The page ---

View ScheduleView::body(Environment& env) const {
    auto& service = env.get<ScheduleService>();
    auto& presetStore = env.get<FocusPresetStore>();
    auto& timer = env.get<TimerService>();
    auto& blocklist = env.get<BlocklistStore>();
    const State<int> revision = env.state<int>("revision");
    struct Holder {
        mutable std::shared_ptr<SchedulePageModel> model;
    };
    const Holder& holder = env.state<Holder>("model").get();
    // Created on the first build and kept, so the selection, the visible week and the pending
    // dialogs survive rebuilds. The model holds references to the four objects passed here, which
    // therefore have to outlive it.
    if (!holder.model) holder.model = std::make_shared<SchedulePageModel>(service, presetStore, timer, blocklist);
    const std::shared_ptr<SchedulePageModel> model = holder.model;
    model->undoManager = env.value<UndoManagerKey>();
    // Captures the counter and not the model, which would otherwise own itself through its
    // callback and never be freed.
    model->changed = [revision] { revision.set(revision.get() + 1); };

    const bool uses24HourTime = observedClockChoice(env);
    const ScheduleOperatingMode mode = service.operatingMode.get();
    const bool calendarMode = mode == ScheduleOperatingMode::calendar;
    ScheduleService* s = &service;

    // The getter reads the engine while the setter asks the model, so the picker keeps showing the
    // old mode while a switch awaits confirmation or after it is cancelled.
    const Binding<ScheduleOperatingMode> modeSelection{[s] { return s->operatingMode.get(); },
                                                       [model](ScheduleOperatingMode m) { requestModeAnimated(model, m); }};
    const bool locked = SchedulePageModel::pickerLocked(service);
    View header = ViewHeader("Schedule",
                             calendarMode ? "A protected mission for every hour" : "Set recurring protection without drawing a calendar",
                             [modeSelection, locked] { return View(SchedulePlannerModePicker{modeSelection, locked}); });

    View planner;
    if (!calendarMode) {
        // Leaving the simple planner takes the same route as the picker, including the
        // confirmation.
        planner = ScheduleSimplePlanner{[model] { requestModeAnimated(model, ScheduleOperatingMode::calendar); }};
    } else {
        const auto& entries = service.entries.get();
        const std::optional<Uuid> selected = model->selectedEntryID();
        // No selection and a selected id that is gone both end at entries.end(), and so show the
        // empty inspector. The second can occur in the build between a deletion and
        // entryIDsChanged.
        const auto found = selected ? std::find_if(entries.begin(), entries.end(), [&](const ScheduleEntry& e) { return e.id == *selected; })
                                    : entries.end();
        // The id built from the mission's own id gives each mission a separate inspector, so
        // editing state does not carry over when the selection moves.
        View inspector;
        if (found != entries.end()) {
            // The day shown is the clicked one if known, else the mission's day in the visible
            // week, else today.
            const Date occurrence = model->selectedOccurrenceDate().value_or(
                model->visibleDate(*found).value_or(RunLoop::main().now()));
            // The inspector is its own scroll view, drawn on its panel: the page does not wrap it in another.
            inspector = View(ScheduleEntryInspector{model->entryBinding(found->id, *found), presetStore.presets.get(),
                                                    timer.settings.get(), uses24HourTime,
                                                    service.activeEntryID.get() == found->id, service.overlaps(*found),
                                                    occurrence, [model] { model->deleteSelectedMission(); },
                                                    heldBlockNote(service, *found, uses24HourTime)})
                            .id("inspector-" + found->id.toString());
        } else {
            inspector = ScheduleInspectorEmpty{[model] { model->addMission(); }};
        }

        // The calendar reports gestures and leaves the decisions to the model. Dragging a weekly
        // mission from Monday to Tuesday sends the mission before and after, Monday as occurrence
        // and Tuesday as target; the model then keeps a pending edit and the dialog below asks how
        // far it reaches. These callbacks name the mission and day explicitly, whereas the
        // keyboard commands act on the selection.
        View calendar = View(ScheduleWeekCalendar{
                                 entries,
                                 presetStore.presets.get(),
                                 selected,
                                 model->selectedOccurrenceDate(),
                                 service.activeEntryID.get(),
                                 uses24HourTime,
                                 {[model] { return model->visibleWeekStart(); }, [model](Date d) { model->setVisibleWeekStart(d); }},
                                 [model](const Uuid& id, Date day) { model->select(id, day); },
                                 [model](Date day, int start, int end) { model->createMission(day, start, end); },
                                 [model](const ScheduleEntry& before, const ScheduleEntry& after, Date occurrence, Date target,
                                         ScheduleSeriesEditKind kind) { model->calendarUpdate(before, after, occurrence, target, kind); },
                                 [model](const ScheduleEntry& e, Date day) { return model->copyMission(e, day); },
                                 [model](const ScheduleEntry& e, Date day) { return model->cutMission(e, day); },
                                 [model](Date day) { return model->pasteMission(day); },
                                 [model](const ScheduleEntry& e, Date day) { return model->duplicateMission(e, day); },
                                 [model](const ScheduleEntry& e, Date day) { model->requestMissionDelete(e, day); },
                                 64,
                             })
                             .frame(FlexFrame{.maxWidth = kPageInfinity, .maxHeight = kPageInfinity})
                             .focusable()
                             .focused(Binding<bool>{[model] { return model->calendarHasKeyboardFocus(); },
                                                    [model](bool focused) { model->setCalendarHasKeyboardFocus(focused); }})
                             .onDeleteCommand([model] { model->deleteSelectedMission(); });
        // These setters reach the engine without a confirmation, so the disabled states of the
        // bar's switches are what holds them back during a mission.
        ScheduleControlBar bar{{[s] { return s->isEnabled.get(); }, [s](bool v) { s->isEnabled = v; }},
                               {[s] { return s->hardRoutineEnabled.get(); }, [s](bool v) { s->hardRoutineEnabled = v; }},
                               service.isCurrentlyInBlock.get(),
                               service.nextBlockDescription.get(),
                               [model] { model->addMission(); }};
        // The inspector keeps a width of 286 and the calendar takes the rest: of 1000 inside the
        // padding, 1000 - 286 - 14 = 700.
        planner = VStack(14, HAlign::center,
                         {bar, HStack(14, VAlign::center,
                                      {calendar, inspector.frame(FlexFrame{.minWidth = 286, .maxWidth = 286, .maxHeight = kPageInfinity})})})
                      .padding(EdgeInsets{20, 28, 20, 28});
    }

    // Only the ids are compared, so editing a label or a time does not trigger the selection
    // repair, while adding or removing a mission does. They are gathered in both modes, which
    // keeps the selection valid while the simple planner shows.
    std::vector<Uuid> ids;
    for (const auto& e : service.entries.get()) ids.push_back(e.id);
    // Built in calendar mode only: with the simple planner showing, the shortcuts must not change
    // missions that are out of sight.
    View monitor = If(calendarMode, [&] {
        return View(ScheduleKeyboardCommandMonitor{[model] { return model->copySelectedMission(); },
                                                   [model] { return model->cutSelectedMission(); },
                                                   [model] { return model->pasteOnSelectedDay(); },
                                                   [model] { return model->duplicateSelectedMission(); }});
    });

    // The key monitor sits in the background, where it takes no room in the layout. Each dialog
    // follows its own pending value, and its buttons pass no arguments: the model's methods work
    // from that value, so it must still be set when a button's action runs.
    return VStack(0, {header, planner.frame(FlexFrame{.maxWidth = kPageInfinity, .maxHeight = kPageInfinity})})
        .onAppear([model] { model->appear(); })
        .onChange(ids, [model](const std::vector<Uuid>&, const std::vector<Uuid>&) { model->entryIDsChanged(); })
        .background(monitor)
        .confirmationDialog("Switch schedule mode?",
                            presentedWhile([model] { return model->pendingModeSwitch().has_value(); }, [model] { model->dismissModeSwitch(); }),
                            TitleVisibility::visible,
                            {DialogButton::destructive("Stop Current Mission and Switch", [model] { model->confirmModeSwitch(); }),
                             DialogButton::cancel("Cancel", [model] { model->dismissModeSwitch(); })},
                            "The current Soft mission will stop. Only the selected schedule will be allowed to run.")
        .confirmationDialog(model->seriesEditTitle(),
                            presentedWhile([model] { return model->pendingSeriesEdit().has_value(); }, [model] { model->dismissSeriesEdit(); }),
                            TitleVisibility::visible,
                            {DialogButton::plain("Only This Occurrence", [model] { model->applyEditToSingleOccurrence(); }),
                             DialogButton::plain("This and Future Occurrences", [model] { model->applyEditToFutureOccurrences(); }),
                             DialogButton::cancel("Cancel", [model] { model->dismissSeriesEdit(); })},
                            "Choose whether to change only this date or split the series here. Earlier occurrences will never be changed.")
        .confirmationDialog("Delete recurring mission?",
                            presentedWhile([model] { return model->pendingSeriesDelete().has_value(); }, [model] { model->dismissSeriesDelete(); }),
                            TitleVisibility::visible,
                            {DialogButton::plain("Delete Only This Occurrence", [model] { model->deleteSingleOccurrence(); }),
                             DialogButton::destructive("Delete This and Future Occurrences", [model] { model->deleteFutureOccurrences(); }),
                             DialogButton::cancel("Cancel", [model] { model->dismissSeriesDelete(); })},
                            "Earlier occurrences stay in your calendar history.");
}

}  // namespace morvane

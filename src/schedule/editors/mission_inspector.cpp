/*
 * Builds the inspector's column from one snapshot of the mission and wires its controls to the
 * binding. The name, the switches, the protection and the rhythm are bound to single fields
 * through entryField, while times, recurrence, date and days go through the editing methods, which
 * keep related fields in step. The two time texts and the keyboard focus are held in the
 * environment's state, apart from the mission, because a half-typed text is not yet a time. They
 * are loaded when the view appears, refreshed when the mission, its times or its live state
 * change, and applied on Return or once neither field has the focus.
 */
#include "schedule/editors/mission_inspector.h"

#include "design/neon_palette.h"
#include "design/neon_switch.h"
#include "model/all_cases.h"
#include "model/app_time_format.h"
#include "model/weekday.h"
#include "platform/ui/controls.h"
#include "schedule/editors/entry_binding.h"
#include "schedule/editors/rhythm_views.h"
#include "schedule/editors/soft_protection_editor.h"

#include <algorithm>

namespace morvane {

using namespace ui;

namespace {

using TimeField = ScheduleEntryInspector::TimeField;

// A segmented picker over every case of an enumeration, each with its title and symbol.
template <class E>
View inspectorSegments(std::string label, Binding<E> selection) {
    // An enumeration used here needs an allCases list and overloads of title and icon. The
    // segments follow the order of allCases, and the value itself is the tag that the selection is
    // compared with.
    std::vector<PickerOption<E>> options;
    for (E value : allCases<E>()) options.push_back({std::string(title(value)), value, std::string(icon(value))});
    const View picker = Picker(std::move(label), std::move(selection), std::move(options), PickerStyle::segmented);
    return picker.environment<LabelsHidden>(true);
}

View inspectorWarning(std::string text, double size, Weight weight, double opacity) {
    return HStack(5, VAlign::top, {Image::system("exclamationmark.triangle.fill"), Text(std::move(text)).fixedSize(false, true)})
        .font(Font::system(size, weight))
        .foreground(NeonPalette::amber.core.opacity(opacity));
}

// Equal minimum and maximum heights fix the height, while the infinite maximum width lets the box
// fill its row. The name field and both time fields share this frame, so they differ in height
// alone: 36 and 34.
View inspectorChrome(View content, double height) {
    return std::move(content)
        .frame(FlexFrame{.maxWidth = infinity, .minHeight = height, .maxHeight = height})
        .background(RoundedRectangle(9).fill(Color::white(0.055)))
        .overlay(RoundedRectangle(9).strokeBorder(Color::white(0.08), 1));
}

}  // namespace

// --- Shared pieces and texts ---

View ScheduleEntryInspector::fieldLabel(std::string text) {
    return Text(std::move(text)).font(Font::system(9, Weight::semibold)).tracking(1.4).foreground(Color::white(0.28));
}

View ScheduleEntryInspector::inspectorDivider() {
    // The desktop's divider line at 12 %.
    return Rectangle().fill(Color::white(0.5)).frame({}, 1).opacity(0.12);
}

// The button has no disabled state of its own, so an action passed here must check the live lock
// itself. The day shortcuts do this through setDays. The optional width is left empty, so the
// title and its padding set the width and only the height of 25 is fixed.
View ScheduleEntryInspector::smallDayButton(std::string title, std::function<void()> action) {
    return Button(std::move(action), Text(std::move(title))
                                         .font(Font::system(9, Weight::bold))
                                         .foreground(Color::white(0.5))
                                         .padding(Edges::horizontal, 9)
                                         .frame({}, 25)
                                         .background(Capsule().fill(Color::white(0.05)))
                                         .contentShape(Capsule()));
}

// The result is empty in two cases: the mission names no preset, or it names one that is no longer
// in the list. The stored id is left as it is in both, and the body shows the same warning for
// them. The preset is returned as a copy, so it does not depend on the list afterwards.
std::optional<FocusPreset> ScheduleEntryInspector::chosenPreset() const {
    const auto id = entry.get().presetID;
    if (!id) return std::nullopt;
    auto it = std::find_if(presets.begin(), presets.end(), [&](const FocusPreset& p) { return p.id == *id; });
    if (it == presets.end()) return std::nullopt;
    return *it;
}

std::string ScheduleEntryInspector::presetSummary(const FocusPreset& preset) {
    return std::to_string(preset.allowedApps.size()) + " allowed apps \u00B7 " + std::to_string(preset.allowedSites.size()) +
           " allowed sites";
}

// For durations of 25, 5 and 15 and a long break after 4 sessions, the line reads "25m focus · 5m
// break · 15m long break every 4 sessions. Unblocked during breaks."
std::string ScheduleEntryInspector::pomodoroNote(const PomodoroSettings& s) {
    return std::to_string(s.focusDuration) + "m focus \u00B7 " + std::to_string(s.shortBreakDuration) + "m break \u00B7 " +
           std::to_string(s.longBreakDuration) + "m long break every " + std::to_string(s.sessionsBeforeLongBreak) +
           " sessions. Unblocked during breaks.";
}

// --- View ---

View ScheduleEntryInspector::body(Environment& env) const {
    // The typed texts and the focus are kept in the environment under these names, because the
    // inspector is const here and is copied into its closures. A member could not carry a
    // half-typed text from one run of the body to the next.
    const State<std::string> startText = env.state<std::string>("startText");
    const State<std::string> endText = env.state<std::string>("endText");
    const State<std::optional<TimeField>> focusedTime = env.state<std::optional<TimeField>>("focusedTime");
    // Callbacks run after this function has returned, so they capture this copy and not `this`.
    const ScheduleEntryInspector self = *this;
    // The snapshot is for drawing and for the change handlers below. Edits read the binding again
    // when they run, so they do not write an old snapshot over a newer mission.
    const ScheduleEntry e = entry.get();
    const auto& violet = NeonPalette::violet;

    auto show = [startText, endText](const TimeTexts& texts) {
        startText.set(texts.start);
        endText.set(texts.end);
    };
    // Replaces both texts with the stored times, so anything typed but not yet applied is lost.
    auto load = [self, show] { show(self.loadTimeText()); };
    // Shows what applyTimeText returns, not what was typed. A refused text is thus replaced by the
    // stored time, and an accepted one appears in the standard format.
    auto apply = [self, show, startText, endText] { show(self.applyTimeText({startText.get(), endText.get()})); };
    // The reload matters when the end field has the focus, because the handler for endMinutes
    // leaves a focused field alone. Say the end is 600 and +15m stores 615: without the reload the
    // field would still say 10:00, and losing the focus would write 600 back. The lock is checked
    // before both steps, so nothing is written or reloaded while live.
    auto step = [self, load](int minutes) {
        return [self, load, minutes] {
            if (self.isActive) return;
            self.stepEnd(minutes);
            load();
        };
    };

    // --- Header and name ---
    View header = HStack(VAlign::center,
                         {
                             VStack(3, HAlign::leading,
                                    {
                                        Text(isActive ? "MISSION LIVE" : "MISSION")
                                            .font(Font::system(9, Weight::semibold))
                                            .tracking(1.7)
                                            .foreground(isActive ? NeonPalette::teal.core : Color::white(0.3)),
                                        Text(e.recurrence == ScheduleRecurrence::once ? "Edit this mission" : "Edit this series")
                                            .font(Font::system(15, Weight::bold))
                                            .foreground(Color::white(0.9)),
                                    }),
                             Spacer(),
                             NeonToggle(entryField(entry, &ScheduleEntryFields::isEnabled))
                                 .accessibilityLabel("Mission on")
                                 .disabled(isActive),
                         });
    // The lock wraps the whole framed field, as for the time fields; the binding made by
    // entryField does not check it here.
    View name = inspectorChrome(TextField("What will you work on?", entryField(entry, &ScheduleEntryFields::label))
                                    .textFieldStyle(TextFieldStyle::plain)
                                    .font(Font::system(13, Weight::semibold))
                                    .padding(Edges::horizontal, 11),
                                36)
                    .disabled(isActive);

    // --- Time ---
    Binding<std::optional<TimeField>> focus = focusedTime.binding();
    // Both fields share one focus value and each claims its own kind in it, so moving from one to
    // the other changes the value without emptying it. Capturing by reference is sound because the
    // lambda is called only while this body is being built; what the field keeps, such as `apply`,
    // is passed by value.
    auto timeField = [&](State<std::string> text, TimeField kind) {
        return inspectorChrome(TextField(uses24HourTime ? "HH:mm" : "h:mm AM", text.binding())
                                   .textFieldStyle(TextFieldStyle::plain)
                                   .font(Font::system(13, Weight::bold, Design::monospaced))
                                   .multilineTextAlignment(TextAlignment::center)
                                   .focused(focus, kind)
                                   .onSubmit(apply),
                               34)
            .disabled(isActive);
    };
    View timeRow = HStack(8, VAlign::center,
                          {
                              timeField(startText, TimeField::start),
                              Image::system("arrow.right").font(Font::system(9, Weight::bold)).foreground(Color::white(0.25)),
                              timeField(endText, TimeField::end),
                          });
    // These buttons are not disabled while live. The lock sits in the closure that `step` returns
    // and again in stepEnd. The title is display text only; the signed number beside it is what
    // moves the end.
    auto endStep = [&](const char* title, int minutes) {
        return Button(step(minutes), Text(title).font(Font::system(10, Weight::bold)).foreground(violet.core));
    };
    // The duration comes from the snapshot, so it shows the stored times and not a text still
    // being typed.
    View durationRow = HStack(10, VAlign::center,
                              {
                                  Text(e.durationString())
                                      .font(Font::system(10, Weight::bold, Design::rounded))
                                      .foreground(Color::white(0.36)),
                                  Spacer(),
                                  endStep("\u221215m", -15),
                                  endStep("+15m", 15),
                              });

    // --- Schedule ---
    View scheduleBlock;
    // The block follows the stored kind. Picking another segment writes through recurrenceBinding,
    // which also adjusts the date and the days, so the block drawn next finds the fields it needs.
    switch (e.recurrence) {
        case ScheduleRecurrence::once:
            // The binding does more than store the date: it also resets the mission's weekday.
            // Binding the picker to the plain field would leave the old weekday behind.
            scheduleBlock = DatePicker("Date", scheduledDateBinding(), DatePickerComponents::date, DatePickerStyle::compact)
                                .font(Font::system(10, Weight::semibold))
                                .disabled(isActive);
            break;
        case ScheduleRecurrence::daily:
            // There is nothing to edit here, since choosing the daily kind has already filled in
            // all the weekdays.
            scheduleBlock = VStack(6, HAlign::leading,
                                   {
                                       HStack(6, VAlign::center,
                                              {
                                                  Image::system("sun.max.fill").font(Font::system(11)).foreground(violet.core),
                                                  Text("Repeats every day").font(Font::system(11, Weight::bold)).foreground(Color::white(0.85)),
                                              }),
                                       Text("Active Monday through Sunday without interruption.")
                                           .font(Font::system(9, Weight::medium))
                                           .foreground(Color::white(0.35)),
                                   })
                                .padding(10)
                                .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
                                .background(RoundedRectangle(10).fill(Color::white(0.04)));
            break;
        case ScheduleRecurrence::weekly: {
            std::vector<View> chips;
            for (Weekday day : weekdaysOrdered()) {
                // The chip's look comes from the stored days, not from a state of its own. A tap
                // that toggleDay turns down, on the last selected day, therefore leaves the chip
                // lit.
                const bool on = e.days.count(day) > 0;
                // The selected state is shown by colour alone, so the accessibility value repeats
                // it in words, and the full day name stands in for the short symbol. The live lock
                // is applied twice: the chip is disabled here, and toggleDay checks it again.
                chips.push_back(Button([self, day] { self.toggleDay(day); },
                                       Text(shortSymbol(day))
                                           .font(Font::system(10, Weight::bold))
                                           .foreground(on ? Color::white() : Color::white(0.35))
                                           .frame(FlexFrame{.maxWidth = infinity, .minHeight = 27, .maxHeight = 27})
                                           .background(Circle().fill(on ? NeonInk::accent : Color::white(0.055)))
                                           .contentShape(Circle()))
                                    .help(full(day))
                                    .accessibilityLabel(full(day))
                                    .accessibilityValue(on ? "selected" : "")
                                    .disabled(isActive)
                                    .opacity(isActive ? 0.5 : 1));
            }
            // Captured by value in the "Every day" action, which runs after this call has ended
            // and builds its set from the copy.
            const auto all = allCases<Weekday>();
            scheduleBlock = VStack(15, HAlign::leading,
                                   {
                                       fieldLabel("REPEATS ON"),
                                       HStack(5, VAlign::center, std::move(chips)),
                                       HStack(7, VAlign::center,
                                              {
                                                  smallDayButton("Weekdays",
                                                                 [self] {
                                                                     // The shortcut replaces the selection and does not
                                                                     // add to it: with Saturday and Monday on, "Weekdays"
                                                                     // turns Saturday off and leaves Monday to Friday.
                                                                     self.setDays({Weekday::mon, Weekday::tue, Weekday::wed,
                                                                                   Weekday::thu, Weekday::fri});
                                                                 }),
                                                  smallDayButton("Weekend", [self] { self.setDays({Weekday::sat, Weekday::sun}); }),
                                                  smallDayButton("Every day",
                                                                 [self, all] { self.setDays({all.begin(), all.end()}); }),
                                              }),
                                       Text(seriesRangeText()).font(Font::system(9, Weight::semibold)).foreground(Color::white(0.28)),
                                   });
            break;
        }
    }

    // --- Protection ---
    View protection;
    // Only the soft mode uses the block lists kept in the mission; any other mode goes to the
    // preset branch. The soft editor receives the live flag as an argument, whereas the preset
    // picker is locked with disabled.
    if (e.protectionMode == ScheduleProtectionMode::soft) {
        protection = VStack(15, HAlign::leading,
                            {
                                fieldLabel("SOFT PROTECTION"),
                                ScheduleSoftProtectionEditor{entryField(entry, &ScheduleEntryFields::softBlockedApps),
                                                             entryField(entry, &ScheduleEntryFields::softBlockedSites), isActive},
                            });
    } else {
        // The first option carries an empty id, so a chosen preset can be cleared again. The
        // options hold optional ids to match the type of the mission's presetID field.
        std::vector<PickerOption<std::optional<Uuid>>> options{{"Choose a preset", std::nullopt}};
        for (const auto& p : presets) options.push_back({p.name, p.id});
        const auto chosen = chosenPreset();
        View detail;
        // This tests the preset found in the list, not the stored id, so a mission whose preset
        // was removed gets the warning too.
        if (!chosen) {
            detail = inspectorWarning("No preset selected \u2014 the first Focus Profile will be used", 9, Weight::bold, 0.85);
        } else {
            // The mask keeps the low 24 bits, the red, green and blue parts, before the value is
            // narrowed to 32 bits. A stored 0xFF3366CC becomes 0x3366CC.
            detail = HStack(8, VAlign::center,
                            {
                                Image::system("lock.shield.fill").foreground(Color::hex(std::uint32_t(chosen->colorHex & 0xFFFFFF))),
                                VStack(2, HAlign::leading,
                                       {
                                           Text(presetSummary(*chosen)).font(Font::system(10, Weight::bold)),
                                           Text("Edit the list in Extensions \u2192 Focus Profiles")
                                               .font(Font::system(9, Weight::medium))
                                               .foreground(Color::white(0.3)),
                                       }),
                            })
                         .foreground(Color::white(0.58));
        }
        protection = VStack(15, HAlign::leading,
                            {
                                fieldLabel("PROTECTION PRESET"),
                                Picker("Protection preset", entryField(entry, &ScheduleEntryFields::presetID), std::move(options))
                                    .environment<LabelsHidden>(true)
                                    .frame(FlexFrame{.maxWidth = infinity})
                                    .disabled(isActive),
                                detail,
                            });
    }

    // --- Rhythm ---
    View rhythmNote;
    // Any rhythm other than continuous gets the Pomodoro note. Its numbers come from the settings
    // handed to the inspector, which are shown here but not edited.
    if (e.rhythm == ScheduleRhythm::continuous) {
        rhythmNote = Text("Blocked from start to finish. No breaks.").font(Font::system(9, Weight::medium)).foreground(Color::white(0.3));
    } else {
        rhythmNote = VStack(4, HAlign::leading,
                            {
                                Text("Uses your Pomodoro Settings").font(Font::system(10, Weight::bold)).foreground(Color::white(0.68)),
                                Text(pomodoroNote(pomodoroSettings))
                                    .font(Font::system(9, Weight::medium))
                                    .foreground(Color::white(0.3))
                                    .fixedSize(false, true),
                                Text("The calendar end time always wins; the final phase is shortened when needed.")
                                    .font(Font::system(9, Weight::medium))
                                    .foreground(violet.core.opacity(0.72))
                                    .fixedSize(false, true),
                            })
                         .padding(10)
                         .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
                         .background(RoundedRectangle(9).fill(Color::white(0.035)));
    }

    // The toggle's visible label is a title with an explanation under it; the accessibility label
    // gives the title alone.
    View floating = NeonToggle(entryField(entry, &ScheduleEntryFields::showFloatingProgress),
                               VStack(3, HAlign::leading,
                                      {
                                          Text("Floating progress").font(Font::system(12, Weight::bold)).foreground(Color::white(0.8)),
                                          Text("Keep the mission and remaining time visible")
                                              .font(Font::system(9, Weight::medium))
                                              .foreground(Color::white(0.3)),
                                      }))
                        .accessibilityLabel("Floating progress")
                        .disabled(isActive);

    // The running hard block holds the present moment: what this mission's edits wait for, said where the
    // times are edited.
    View waiting = If(!waitNote.empty(), [note = waitNote] {
        // The note is captured by value because the closure has no access to the inspector.
        // Combining the children makes the shield and the text one accessibility element.
        return HStack(6, VAlign::top, {Image::system("lock.shield.fill"), Text(note).fixedSize(false, true)})
            .font(Font::system(10, Weight::semibold))
            .foreground(NeonPalette::teal.core.opacity(0.9))
            .padding(10)
            .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
            .background(RoundedRectangle(9).fill(NeonPalette::teal.glow.opacity(0.08)))
            .accessibilityElement(AccessibilityChildren::combine);
    });

    // The flag is supplied by the host. The time edits do not check for collisions, so an
    // overlapping time is stored and this warning is shown beside it.
    View overlap = If(hasOverlap, [] {
        return inspectorWarning("This mission overlaps another one. Move it so each mission can chain cleanly.", 10,
                                Weight::semibold, 0.9)
            .padding(10)
            .frame(FlexFrame{.maxWidth = infinity, .alignment = Alignment::leading})
            .background(RoundedRectangle(9).fill(NeonPalette::amber.glow.opacity(0.08)));
    });

    // A press calls onDelete directly, with no confirmation at this point, and the removal itself
    // is up to the host. While live the button is both disabled and dimmed: its text goes from 0.9
    // to 0.3 and its fill from 0.03 to 0.01.
    View remove = Button(onDelete, HStack(6, VAlign::center, {Image::system("trash"), Text("Delete mission")})
                                       .font(Font::system(11, Weight::bold))
                                       .foreground(neonHex(0xF29AA6, isActive ? 0.3 : 0.9))
                                       .frame(FlexFrame{.maxWidth = infinity, .minHeight = 34, .maxHeight = 34})
                                       .background(RoundedRectangle(9).fill(Color::white(isActive ? 0.01 : 0.03)))
                                       .contentShape(RoundedRectangle(9)))
                      .disabled(isActive);

    // The waiting note stands above the fields it concerns, and the overlap warning just before
    // the delete button. The rhythm timeline receives the length in minutes, so a mission from 540
    // to 630 passes 90; the time edits keep the end after the start, which keeps that length
    // positive.
    View column = VStack(15, HAlign::leading,
                         {
                             header,
                             inspectorDivider(),
                             waiting,
                             fieldLabel("MISSION NAME"),
                             name,
                             fieldLabel("TIME"),
                             timeRow,
                             durationRow,
                             fieldLabel("SCHEDULE"),
                             // Disabled while live: a new kind can end the running occurrence.
                             inspectorSegments("Schedule", recurrenceBinding()).disabled(isActive),
                             scheduleBlock,
                             inspectorDivider(),
                             fieldLabel("PROTECTION"),
                             inspectorSegments("Protection", entryField(entry, &ScheduleEntryFields::protectionMode)).disabled(isActive),
                             protection,
                             inspectorDivider(),
                             fieldLabel("RHYTHM"),
                             inspectorSegments("Rhythm", entryField(entry, &ScheduleEntryFields::rhythm)).disabled(isActive),
                             ScheduleRhythmTimeline{e.rhythm, e.endMinutes - e.startMinutes, pomodoroSettings, e.isEnabled},
                             rhythmNote,
                             inspectorDivider(),
                             floating,
                             overlap,
                             remove,
                         })
                      .padding(15);

    // Read while the body is built, so that the last handler below can compare the focus with its
    // former value.
    const std::optional<TimeField> focused = focusedTime.get();
    // The handlers keep the texts and the mission in step. The reload on a new id is needed
    // because the text state can outlast a change of selection: a focused field is skipped by the
    // time handlers and would carry one mission's text over to the next, where losing the focus
    // would apply it.
    return ScrollView(column)
        .background(RoundedRectangle(16).fill(Color::white(0.035)))
        .overlay(RoundedRectangle(16).strokeBorder(Color::white(0.08), 1))
        .onAppear(load)
        .onChange(e.id, [load](const Uuid&, const Uuid&) { load(); })
        .onChange(isActive, [load](const bool&, const bool& live) {
            // The reload happens on going live and not on leaving it. If the disabled field then
            // gives up its focus, `apply` runs, but applyTimeText sees the lock and returns the
            // stored times.
            if (live) load();  // what was being typed is dropped
        })
        .onChange(e.startMinutes,
                  [startText, focusedTime, h24 = uses24HourTime](const int&, const int& m) {
                      // A focused start field is skipped, so a change made elsewhere does not
                      // overwrite what the user is typing. An empty focus differs from both kinds,
                      // so with no field focused the text follows the mission.
                      if (focusedTime.get() != TimeField::start) startText.set(AppTimeFormat::string(m, h24));
                  })
        .onChange(e.endMinutes,
                  [endText, focusedTime, h24 = uses24HourTime](const int&, const int& m) {
                      // The same rule for the end. A focused end field is refreshed by `apply` or
                      // `step` instead, as both set the texts themselves.
                      if (focusedTime.get() != TimeField::end) endText.set(AppTimeFormat::string(m, h24));
                  })
        .onChange(focused, [apply](const std::optional<TimeField>&, const std::optional<TimeField>& now) {
            // The focus is empty only when neither field has it. Moving from the start to the end
            // gives a new kind, not an empty value, so both texts can be typed before they are
            // applied together; applying on each move would reload both fields in between.
            if (!now) apply();
        });
}

}  // namespace morvane

/*
 * Draws the card from one copy of the bound entry and turns its controls into writes through the
 * binding. Name, switch, rhythm and times each write a single field through entryField. The day
 * controls instead start from a set of days and end in writeWeekly, which also changes the
 * recurrence. Click handlers read the binding again when they run, so they act on the entry as it
 * is then and not on the copy that was drawn.
 */
#include "schedule/editors/focus_block_card.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_pill.h"
#include "design/neon_round_buttons.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"
#include "model/all_cases.h"
#include "model/app_time_format.h"
#include "model/weekday.h"
#include "platform/ui/controls.h"
#include "schedule/editors/entry_binding.h"
#include "schedule/editors/rhythm_views.h"

#include <algorithm>

namespace morvane {

using namespace ui;

namespace {

// Only the height is fixed; the empty width leaves the line to stretch across the card.
View focusBlockHairline() { return Rectangle().fill(Color::white(0.055)).frame({}, 1); }

}  // namespace

// --- Time control ---

View ScheduleSimpleStepButton::body() const {
    return View(NeonGhostButton{symbol, 22, symbol == "plus" ? "Later" : "Earlier", action})
        .disabled(!enabled)
        .opacity(enabled ? 1 : 0.3);
}

// Both bounds are allowed values. For a block from 540 to 600 the start may go up to 595: from 540
// a step of 5 gives 545 and is offered, while a step of 60 gives 600 and is not.
bool ScheduleSimpleTimeControl::canStep(int by) const {
    if (disabled) return false;
    const int target = minutes.get() + by;
    return target >= minimum && target <= maximum;
}

View ScheduleSimpleTimeControl::body() const {
    auto stepRow = [this](const char* rowLabel, int step) {
        // The callback holds its own copy of the binding and reads the minutes at the click, so it
        // needs neither this view nor the number drawn. It adds without testing the range: the
        // canStep result passed beside it is what holds the bounds.
        auto shift = [binding = minutes](int by) { return [binding, by] { binding.set(binding.get() + by); }; };
        return HStack(10, VAlign::center,
                      {
                          ScheduleSimpleStepButton{"minus", canStep(-step), shift(-step)},
                          Text(rowLabel).font(Font::monospaced(9.5, Weight::medium)).foreground(NeonInk::faint).frame(22, {}),
                          ScheduleSimpleStepButton{"plus", canStep(step), shift(step)},
                      });
    };
    return VStack(9, HAlign::center,
                  {
                      neonCaps(label, 9.5, 1.6),
                      Text(AppTimeFormat::string(minutes.get(), uses24HourTime))
                          .font(Font::system(26, Weight::thin).monospacedDigit())
                          .foreground(NeonInk::bright)
                          .lineLimit(1)
                          .frame(FlexFrame{.minWidth = 104}),
                      stepRow("1H", 60),
                      stepRow("5M", 5),
                  });
}

// --- Card ---

std::set<Weekday> ScheduleSimpleEntryCard::displayedDays() const {
    const ScheduleEntry e = entry.get();
    // A daily block's stored days are not consulted here. Tapping Wednesday on such a block
    // therefore starts from all seven days and leaves it weekly on the other six.
    if (e.recurrence == ScheduleRecurrence::daily) {
        const auto all = allCases<Weekday>();
        return {all.begin(), all.end()};
    }
    return e.days;
}

// Callers test the lock and pass at least one day; neither is checked here. After the first write
// the block is already weekly but still has its old days, so whatever observes the binding can see
// that state.
void ScheduleSimpleEntryCard::writeWeekly(std::set<Weekday> days) const {
    // Two writes, as two edits: the recurrence, then the days.
    ScheduleEntry e = entry.get();
    e.recurrence = ScheduleRecurrence::weekly;
    entry.set(e);
    // Read again, so that anything the binding changed while taking the first write is kept and
    // not overwritten by the older copy.
    e = entry.get();
    e.days = std::move(days);
    entry.set(std::move(e));
}

void ScheduleSimpleEntryCard::toggleDay(Weekday day) const {
    // The day chips are not disabled while the card is locked, so this test is what keeps a tap
    // from changing the days.
    if (isLocked()) return;
    std::set<Weekday> days = displayedDays();
    if (days.count(day)) {
        if (days.size() < 2) return;  // the last day stays
        days.erase(day);
    } else {
        days.insert(day);
    }
    writeWeekly(std::move(days));
}

void ScheduleSimpleEntryCard::setWeekdays() const {
    if (isLocked()) return;
    // Replaces the set rather than adding to it: a block on Monday and Saturday loses its
    // Saturday.
    writeWeekly({Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri});
}

// The result is a weekly block with seven days, not a daily one. The chips look the same for both,
// since displayedDays gives the full set either way.
void ScheduleSimpleEntryCard::setAllDays() const {
    if (isLocked()) return;
    const auto all = allCases<Weekday>();
    writeWeekly({all.begin(), all.end()});
}

// Any rhythm other than continuous gets the lengths from the settings: 25 and 5 give "25m focus,
// 5m breaks. Unblocked during breaks."
std::string ScheduleSimpleEntryCard::rhythmNote(ScheduleRhythm rhythm, const PomodoroSettings& settings) {
    if (rhythm == ScheduleRhythm::continuous) return "Blocked the whole time. No breaks.";
    return std::to_string(settings.focusDuration) + "m focus, " + std::to_string(settings.shortBreakDuration) +
           "m breaks. Unblocked during breaks.";
}

View ScheduleSimpleEntryCard::body() const {
    const ScheduleEntry e = entry.get();
    const bool locked = isLocked();
    const auto& violet = NeonPalette::violet;

    Menu menu;
    // Stays available while the card is locked; of the two menu items only Delete is disabled
    // then.
    menu.add("Advanced in Calendar", onAdvanced);
    menu.addSeparator();
    menu.add("Delete", onDelete).destructive().disabled(locked);
    View header = HStack(12, VAlign::center,
                         {
                             NeonIcon{"clock", e.isEnabled && isActive},
                             TextField("Focus block", entryField(entry, &ScheduleEntryFields::label))
                                 .textFieldStyle(TextFieldStyle::plain)
                                 .font(Font::system(14, Weight::medium))
                                 .foreground(e.isEnabled ? NeonInk::primary : NeonInk::faint)
                                 .disabled(locked),
                             If(isActive, View(NeonStatus{"Live", true})),
                             If(hasOverlap, View(NeonStatus{"Overlap", true, NeonPalette::amber})),
                             NeonTag{e.durationString()},
                             NeonTag{std::string(title(e.protectionMode)),
                                     e.protectionMode == ScheduleProtectionMode::vesk ? violet.label : NeonInk::faint},
                             NeonToggle(entryField(entry, &ScheduleEntryFields::isEnabled))
                                 .accessibilityLabel("Focus block on")
                                 .disabled(locked),
                             MenuButton(Image::system("ellipsis")
                                            .font(Font::system(12, Weight::medium))
                                            .foreground(NeonInk::faint)
                                            .frame(30, 30)
                                            .contentShape(Rectangle()),
                                        std::move(menu), MenuButtonStyle{true, false})
                                 .accessibilityLabel("More")
                                 .fixedSize(),
                         })
                      .padding(EdgeInsets{12, 16, 12, 16});

    const std::set<Weekday> shown = displayedDays();
    std::vector<View> dayRow;
    // The order of the chips comes from weekdaysOrdered(); the set is only asked whether it holds
    // a day.
    for (Weekday day : weekdaysOrdered()) {
        const bool on = shown.count(day) > 0;
        View chip = Text(shortSymbol(day))
                        .font(Font::system(11, Weight::medium))
                        .foreground(on ? NeonInk::bright : NeonInk::faint)
                        .frame(30, 30)
                        .background(Circle().fill(on ? violet.glow.opacity(0.16) : Color::clear()))
                        .overlay(Circle().strokeBorder(on ? violet.edge.opacity(0.7) : Color::white(0.09), 1))
                        .contentShape(Circle());
        // The handler captures a copy of the card, because this object may be gone by the time of
        // the click. The copy carries the binding, so its write still reaches the same entry.
        dayRow.push_back(Button([card = *this, day] { card.toggleDay(day); }, chip)
                             .accessibilityLabel(full(day))
                             .accessibilityValue(on ? "selected" : ""));
    }
    // Takes up the free width, which pushes the two shortcuts to the trailing end of the row.
    dayRow.push_back(Spacer());
    dayRow.push_back(NeonPillButton{"M\u2013F", std::nullopt, 26, [card = *this] { card.setWeekdays(); }});
    dayRow.push_back(NeonPillButton{"All", std::nullopt, 26, [card = *this] { card.setAllDays(); }});

    // Takes the width that the two time controls leave. The timeline is given the block's length
    // in minutes, 60 for a block from 540 to 600.
    View centre = VStack(12, HAlign::center,
                         {
                             ScheduleRhythmSwitch{entryField(entry, &ScheduleEntryFields::rhythm), locked},
                             ScheduleRhythmTimeline{e.rhythm, e.endMinutes - e.startMinutes, pomodoroSettings, e.isEnabled},
                             Text(rhythmNote(e.rhythm, pomodoroSettings))
                                 .font(Font::system(11.5))
                                 .foreground(NeonInk::tertiary)
                                 .lineLimit(1)
                                 .minimumScaleFactor(0.85),
                         })
                      .frame(FlexFrame{.maxWidth = infinity});
    // Each time bounds the other, five minutes apart: for 540 to 600 the start may step within 0
    // to 595 and the end within 545 to 1440. The clamps keep a bound inside the day when the other
    // time is close to its edge: a start of 1438 would ask for an end of 1443 and gets 1440.
    View timeRow = HStack(18, VAlign::center,
                          {
                              ScheduleSimpleTimeControl{"FROM", entryField(entry, &ScheduleEntryFields::startMinutes), 0,
                                                        std::max(0, e.endMinutes - 5), uses24HourTime, locked},
                              centre,
                              ScheduleSimpleTimeControl{"TO", entryField(entry, &ScheduleEntryFields::endMinutes),
                                                        std::min(e.startMinutes + 5, 1440), 1440, uses24HourTime, locked},
                          })
                       .padding(EdgeInsets{16, 22, 16, 22});

    // A block that is switched off is only dimmed. Its controls keep working, so it can still be
    // edited or switched on again.
    return neonPlate(VStack(0, HAlign::center,
                            {header, focusBlockHairline(), HStack(7, VAlign::center, std::move(dayRow)).padding(EdgeInsets{12, 16, 12, 16}),
                             focusBlockHairline(), timeRow}),
                     16, isActive)
        .opacity(e.isEnabled ? 1 : 0.6);
}

}  // namespace morvane

/*
 * Builds the planner column from the engine's simple list and turns taps into changes of that
 * list. Each drawing collects the engine, the stores and the undo manager into an Actions value,
 * which the button closures copy. Adding goes through newBlock() and append(), deleting through
 * deleteBlock(), and both hand a complete new list to replaceSimpleEntries() with the undo
 * manager. Card edits take another path: a binding finds the block by id and assigns the changed
 * list to the engine directly. The closures refer to the engine and stores without owning them, so
 * these must outlive the view.
 */
#include "schedule/editors/simple_planner.h"

#include "design/neon_action_buttons.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_surface.h"
#include "model/all_cases.h"
#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "platform/run_loop.h"
#include "platform/ui/window.h"
#include "schedule/editors/clock_preference.h"
#include "schedule/editors/focus_block_card.h"
#include "schedule/editors/status_card.h"
#include "schedule/engine/schedule_service.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

using namespace ui;

namespace {

const std::set<Weekday> kWeekdays{Weekday::mon, Weekday::tue, Weekday::wed, Weekday::thu, Weekday::fri};

std::set<Weekday> everyDay() {
    const auto all = allCases<Weekday>();
    return {all.begin(), all.end()};
}

// The block with this id in the engine's simple list, read and written in place; a block that has gone
// reads as it was last seen and takes no writes.
Binding<ScheduleEntry> simpleBlockBinding(ScheduleService& service, const ScheduleEntry& seen) {
    // Both closures hold this bare pointer, so the engine has to outlive each card that uses the
    // binding.
    ScheduleService* s = &service;
    const Uuid id = seen.id;
    return {[s, seen] {
                const auto& list = s->simpleEntries.get();
                // The lookup goes by id on every read, not by position, so the binding still finds
                // its block after others are added or removed.
                auto it = std::find_if(list.begin(), list.end(), [&](const ScheduleEntry& e) { return e.id == seen.id; });
                return it == list.end() ? seen : *it;
            },
            [s, id](ScheduleEntry value) {
                auto list = s->simpleEntries.get();
                auto it = std::find_if(list.begin(), list.end(), [&](const ScheduleEntry& e) { return e.id == id; });
                // A late edit from a card whose block was deleted ends here; without this check it
                // would write through the end iterator.
                if (it == list.end()) return;
                *it = std::move(value);
                // The edit is made on a copy of the list and then assigned back whole, so the
                // engine's property changes in a single assignment.
                s->simpleEntries = std::move(list);
            }};
}

}  // namespace

// --- Presets ---

const std::vector<ScheduleSimplePreset>& ScheduleSimplePreset::all() {
    // Hours are minutes from midnight: 540 to 1020 is 09:00 to 17:00, and 1140 to 1320 is 19:00 to
    // 22:00. The list is built on the first call, which must come after kWeekdays has been
    // constructed, since the set is copied into it.
    static const std::vector<ScheduleSimplePreset> presets{
        {"weekdays", "Weekdays", "briefcase.fill", kWeekdays, 540, 1020},
        {"morning", "Morning", "sunrise.fill", kWeekdays, 420, 720},
        {"afternoon", "Afternoon", "sun.max.fill", kWeekdays, 780, 1080},
        {"evening", "Evening", "moon.stars.fill", everyDay(), 1140, 1320},
        {"everyday", "Every Day", "calendar.circle.fill", everyDay(), 540, 1020},
    };
    return presets;
}

std::string ScheduleSimplePresetRow::pillSymbol(const std::string& icon) {
    std::string out = icon;
    // Removes every ".fill", wherever it stands in the name, so "moon.stars.fill" becomes
    // "moon.stars". Each pass shortens the string by five characters, so the loop ends, and a name
    // without the suffix comes back unchanged.
    for (auto at = out.find(".fill"); at != std::string::npos; at = out.find(".fill")) out.erase(at, 5);
    return out;
}

// Each pill carries its own copy of the preset and hands it to onAdd when tapped; the row itself
// changes nothing.
View ScheduleSimplePresetRow::body() const {
    std::vector<View> pills;
    for (const auto& preset : presets)
        pills.push_back(View(NeonPillButton{preset.label, pillSymbol(preset.icon), 30, [add = onAdd, preset] { add(preset); }})
                            .id(preset.id));
    return NeonSection{"Quick presets", std::nullopt, EmptyView(),
                       ScrollView(ScrollAxes::horizontal, false, HStack(8, VAlign::center, std::move(pills)).padding(1))};
}

View ScheduleSimpleEmptyState::body() const {
    return neonPlate(VStack(12, HAlign::center,
                            {
                                Text("No recurring focus blocks").font(Font::system(15, Weight::medium)).foreground(NeonInk::secondary),
                                Text("Choose a preset or create one block. No calendar drawing needed.")
                                    .font(Font::system(12))
                                    .foreground(NeonInk::tertiary)
                                    .multilineTextAlignment(TextAlignment::center),
                                View(NeonPrimaryButton{"Create the first block", "plus", NeonPalette::violet, onAdd})
                                    .padding(Edges::top, 4),
                            })
                         .padding(Edges::vertical, 36)
                         .frame(FlexFrame{.maxWidth = infinity}),
                     16, false);
}

// --- Operations ---

int ScheduleSimplePlanner::defaultStart(int minuteOfDay) {
    // Adding 14 before the integer division rounds up to a quarter hour and leaves exact quarters
    // alone: 541 gives 555, while 540 stays 540. Late in the evening the clamp wins, so 1435
    // rounds to 1440 and becomes 1320. With the hour that addBlock() adds, the end is at most
    // 1380, still on the same day.
    const int quarter = (minuteOfDay + 14) / 15 * 15;
    return std::clamp(quarter, 0, 1320);
}

ScheduleEntry ScheduleSimplePlanner::Actions::newBlock(const std::string& label, const std::set<Weekday>& days, int start,
                                                       int end) const {
    const PomodoroSettings& settings = timerService.settings.get();
    const auto& presets = presetStore.presets.get();
    ScheduleEntryFields f;
    f.label = label;
    f.days = days;
    f.startMinutes = start;
    f.endMinutes = end;
    f.isEnabled = true;
    f.recurrence = ScheduleRecurrence::weekly;
    // Vesk is chosen only when vesk mode is on and the soft blocklist is off. With both on, or
    // both off, the block is soft.
    f.protectionMode = settings.isVeskModeEnabled && !settings.isSoftBlocklistEnabled ? ScheduleProtectionMode::vesk
                                                                                      : ScheduleProtectionMode::soft;
    // The first preset in the store becomes the block's preset; with an empty store the block has
    // none.
    f.presetID = presets.empty() ? std::nullopt : std::optional<Uuid>(presets.front().id);
    // The current blocklists are filled in whichever protection mode was chosen above, so a vesk
    // block carries them as well.
    f.softBlockedApps = blocklistStore.blockedApps.get();
    f.softBlockedSites = blocklistStore.blockedSites.get();
    f.rhythm = ScheduleRhythm::continuous;
    f.showFloatingProgress = true;
    return ScheduleEntry(std::move(f));
}

void ScheduleSimplePlanner::Actions::append(const std::string& label, const std::set<Weekday>& days, int start,
                                            int end) const {
    // Works on a copy, so the engine's list stays as it is until replaceSimpleEntries() receives
    // the new one together with the undo step's name.
    auto list = service.simpleEntries.get();
    list.push_back(newBlock(label, days, start, end));
    service.replaceSimpleEntries(std::move(list), undoManager, createActionName);
}

void ScheduleSimplePlanner::Actions::addBlock() const {
    const Calendar calendar = Calendar::current();
    const Date now = RunLoop::main().now();
    // The clock is read through the run loop and converted to minutes past midnight: 09:01 is 541,
    // which gives a block from 555 to 615, or 09:15 to 10:15.
    const int start = defaultStart(calendar.hour(now) * 60 + calendar.minute(now));
    append("Focus block", kWeekdays, start, start + 60);
}

void ScheduleSimplePlanner::Actions::deleteBlock(const Uuid& id) const {
    // Both conditions are needed to refuse: a running block can be deleted while the hard routine
    // is off, and other blocks can be deleted while it is on. The refusal is silent, and it is
    // tested at the moment of the tap, not when the card was drawn.
    if (service.activeEntryID.get() == id && service.hardRoutineEnabled.get()) return;
    std::vector<ScheduleEntry> kept;
    for (const auto& e : service.simpleEntries.get())
        if (e.id != id) kept.push_back(e);
    // An id that is not in the list still reaches this call, with a list equal to the present one.
    service.replaceSimpleEntries(std::move(kept), undoManager, deleteActionName);
}

// --- View ---

View ScheduleSimplePlanner::body(Environment& env) const {
    auto& service = env.get<ScheduleService>();
    // Actions holds references, so copying it into a closure is cheap and each copy works on the
    // same engine and stores.
    const Actions actions{service, env.get<FocusPresetStore>(), env.get<TimerService>(), env.get<BlocklistStore>(),
                          env.value<UndoManagerKey>()};
    const bool uses24HourTime = observedClockChoice(env);
    const PomodoroSettings settings = actions.timerService.settings.get();
    const auto& blocks = service.simpleEntries.get();
    const bool hardMode = service.hardRoutineEnabled.get();
    // The status card's bindings capture this pointer and use it after body() has returned.
    ScheduleService* s = &service;

    View list;
    if (blocks.empty()) {
        list = ScheduleSimpleEmptyState{[actions] { actions.addBlock(); }};
    } else {
        list = NeonSection{
            "Focus blocks \u00B7 " + std::to_string(blocks.size()), std::nullopt, EmptyView(),
            LazyVStack(12, HAlign::center,
                       {ForEach(blocks, [](const ScheduleEntry& e) { return e.id.toString(); },
                                [&](const ScheduleEntry& block) {
                                    // The delete closure takes copies of the actions and the id,
                                    // because it runs on a later tap, when this body's locals are
                                    // gone.
                                    const Uuid id = block.id;
                                    return ScheduleSimpleEntryCard{simpleBlockBinding(service, block),
                                                                   service.activeEntryID.get() == id,
                                                                   hardMode,
                                                                   service.simpleOverlaps(block),
                                                                   uses24HourTime,
                                                                   settings,
                                                                   onOpenCalendar,
                                                                   [actions, id] { actions.deleteBlock(id); }};
                                })})};
    }

    // This button stays in the column whether or not there are blocks, and runs the same
    // addBlock() as the empty state and the status card.
    View addButton = Button([actions] { actions.addBlock(); },
                            HStack(8, VAlign::center, {Image::system("plus"), Text("Add focus block")})
                                .font(Font::system(13, Weight::medium))
                                .foreground(NeonInk::secondary)
                                .frame(FlexFrame{.maxWidth = infinity, .minHeight = 46, .maxHeight = 46})
                                .overlay(RoundedRectangle(14).stroke(Color::white(0.1), StrokeStyle{.lineWidth = 1, .dash = {4, 5}}))
                                .contentShape(RoundedRectangle(14)));

    // The two switches of the status card write straight to the engine, without an undo step. A
    // preset's label, days and hours go to append() unchanged, so tapping the same pill twice adds
    // two blocks with the same hours.
    View column = VStack(24, HAlign::leading,
                         {
                             ScheduleSimpleStatusCard{Binding<bool>{[s] { return s->isEnabled.get(); }, [s](bool v) { s->isEnabled = v; }},
                                                      Binding<bool>{[s] { return s->hardRoutineEnabled.get(); },
                                                                    [s](bool v) { s->hardRoutineEnabled = v; }},
                                                      service.isCurrentlyInBlock.get(), service.nextBlockDescription.get(),
                                                      [actions] { actions.addBlock(); }},
                             ScheduleSimplePresetRow{[actions](const ScheduleSimplePreset& p) { actions.append(p.label, p.days, p.start, p.end); },
                                                     ScheduleSimplePreset::all()},
                             list,
                             addButton,
                         });
    // The column stops growing at 900 points, while the outer frame goes on to fill the width of a
    // larger window.
    return ScrollView(column.frame(FlexFrame{.maxWidth = 900})
                          .padding(EdgeInsets{24, 28, 24, 28})
                          .frame(FlexFrame{.maxWidth = infinity}));
}

}  // namespace morvane

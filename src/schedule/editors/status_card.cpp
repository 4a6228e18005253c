/*
 * Lays out the planner's status card from two switch bindings and the values the host passes in.
 * The body reads each switch once, and derives from these readings and isInBlock the texts, the
 * icon and which switches are locked. A flipped switch writes straight to its binding, and "New
 * block" calls the host's onAdd; the card itself keeps nothing between drawings.
 */
#include "schedule/editors/status_card.h"

#include "design/neon_action_buttons.h"
#include "design/neon_indicators.h"
#include "design/neon_list.h"
#include "design/neon_palette.h"
#include "design/neon_surface.h"
#include "design/neon_switch.h"

namespace morvane {

using namespace ui;

std::string ScheduleSimpleStatusCard::title(bool isEnabled) { return isEnabled ? "Schedule on" : "Schedule off"; }

// The order sets the priority: a running block hides the next one, and the invitation to pick days
// appears only when nothing runs and nextMission is empty. The master switch is not consulted, so
// the invitation can show with the schedule on.
std::string ScheduleSimpleStatusCard::statusLine(bool isInBlock, const std::string& nextMission) {
    if (isInBlock) return "A focus block is protecting you now.";
    if (!nextMission.empty()) return "Next \u00B7 " + nextMission;
    return "Pick days and hours. Morvane does the rest.";
}

View ScheduleSimpleStatusCard::body() const {
    // Read once here, so the title, the icon, the hint and the lock rule of one drawing agree with
    // each other.
    const bool enabled = isEnabled.get();
    const bool hard = hardMode.get();
    View status = VStack(6, HAlign::leading,
                         {
                             HStack(10, VAlign::center,
                                    {
                                        Text(title(enabled)).font(Font::system(15, Weight::semibold)).foreground(NeonInk::bright),
                                        If(isInBlock, View(NeonStatus{"Live", true})),
                                    }),
                             Text(statusLine(isInBlock, nextMission))
                                 .font(Font::system(12))
                                 .foreground(NeonInk::tertiary)
                                 .lineLimit(1),
                         });
    // This switch locks as soon as a block runs, even when the hard routine is off, so it can't be
    // turned on midway.
    View hardRoutine = HStack(12, VAlign::center,
                              {
                                  NeonIcon{hard ? "lock.shield" : "shield", hard},
                                  VStack(3, HAlign::leading,
                                         {
                                             Text("Hard Routine").font(Font::system(13, Weight::medium)).foreground(NeonInk::primary),
                                             Text(hard ? "Relaunches and can't be stopped" : "Blocks can still be stopped")
                                                 .font(Font::system(11.5))
                                                 .foreground(NeonInk::tertiary),
                                         }),
                                  NeonToggle(hardMode).accessibilityLabel("Hard Routine").disabled(hardModeSwitchDisabled(isInBlock)),
                              });
    // The master switch needs both conditions to lock: during a block with the hard routine off it
    // still works, while the Hard Routine switch beside it is disabled.
    View row = HStack(18, VAlign::center,
                      {
                          status,
                          NeonToggle(isEnabled).accessibilityLabel("Schedule").disabled(masterSwitchDisabled(isInBlock, hard)),
                          Rectangle().fill(NeonInk::hairline).frame(1, 40),
                          hardRoutine,
                          Spacer(6),
                          NeonPrimaryButton{"New block", "plus", NeonPalette::violet, onAdd},
                      });
    return neonPlate(row.padding(Edges::horizontal, 20).frame(FlexFrame{.minHeight = 80}), 16, isInBlock);
}

}  // namespace morvane

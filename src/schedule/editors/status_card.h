#pragma once

// The status card at the top of the simple planner (ScheduleSimpleStatusCard): the schedule's master
// switch with a one-line status, the Hard Routine switch and the "New block" button. Stateless: it changes
// the two switches only through its bindings.

#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <functional>
#include <string>

namespace morvane {

struct ScheduleSimpleStatusCard {
    ui::Binding<bool> isEnabled;  // the schedule's master switch
    ui::Binding<bool> hardMode;   // the hard routine
    bool isInBlock = false;       // a scheduled block runs now
    std::string nextMission;      // the engine's next-block line, possibly empty
    std::function<void()> onAdd;  // "New block"

    static std::string title(bool isEnabled);
    static std::string statusLine(bool isInBlock, const std::string& nextMission);
    // While a block runs the hard routine cannot be switched either way, and with the hard routine on the
    // schedule cannot be switched off until the block has ended.
    static bool masterSwitchDisabled(bool isInBlock, bool hardMode) { return isInBlock && hardMode; }
    static bool hardModeSwitchDisabled(bool isInBlock) { return isInBlock; }

    ui::View body() const;
};

}  // namespace morvane

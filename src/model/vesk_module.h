#pragma once

#include "platform/json.h"

#include <string_view>

namespace morvane {

// The optional modules the user switches on or off on the Extensions page. The raw value (also the id) is
// the case name; `fromRaw<VeskModule>` accepts exactly those ten texts, case-sensitive. `allCases<VeskModule>()`
// gives them in this order.
enum class VeskModule { schedule, budget, scrollGuard, creatorGate, veskPorn, dailyTasks, habit, deadline, sounds, posture };

template <>
struct EnumCases<VeskModule> {
    static constexpr std::array cases{
        std::pair{VeskModule::schedule, std::string_view("schedule")},
        std::pair{VeskModule::budget, std::string_view("budget")},
        std::pair{VeskModule::scrollGuard, std::string_view("scrollGuard")},
        std::pair{VeskModule::creatorGate, std::string_view("creatorGate")},
        std::pair{VeskModule::veskPorn, std::string_view("veskPorn")},
        std::pair{VeskModule::dailyTasks, std::string_view("dailyTasks")},
        std::pair{VeskModule::habit, std::string_view("habit")},
        std::pair{VeskModule::deadline, std::string_view("deadline")},
        std::pair{VeskModule::sounds, std::string_view("sounds")},
        std::pair{VeskModule::posture, std::string_view("posture")},
    };
};

// What the Extensions page shows for each module.
std::string_view title(VeskModule module);
std::string_view subtitle(VeskModule module);
std::string_view icon(VeskModule module);      // a system symbol name
std::string_view category(VeskModule module);  // "Core", "Rules", "Progress" or "Experience"
bool isAdvanced(VeskModule module);

}  // namespace morvane

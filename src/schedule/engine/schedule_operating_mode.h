#pragma once

#include "platform/json.h"

#include <string_view>

namespace morvane {

// Which planner, and so which list of missions, is in force. Stored and exchanged as its raw text;
// `toRaw(mode)` is also its id, and any other text names no mode.
enum class ScheduleOperatingMode { simple, calendar };

template <>
struct EnumCases<ScheduleOperatingMode> {
    static constexpr std::array cases{std::pair{ScheduleOperatingMode::simple, std::string_view("simple")},
                                      std::pair{ScheduleOperatingMode::calendar, std::string_view("calendar")}};
};

std::string_view title(ScheduleOperatingMode mode);  // "Simple", "Calendar"
std::string_view icon(ScheduleOperatingMode mode);   // the system symbol of the mode picker

}  // namespace morvane

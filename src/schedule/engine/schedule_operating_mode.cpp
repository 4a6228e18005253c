/*
 * Gives the mode picker its texts as views of string literals, which stay valid for the whole run.
 */
#include "schedule/engine/schedule_operating_mode.h"

namespace morvane {

// Any mode but simple reads as Calendar, here and in icon().
std::string_view title(ScheduleOperatingMode mode) {
    return mode == ScheduleOperatingMode::simple ? "Simple" : "Calendar";
}

std::string_view icon(ScheduleOperatingMode mode) {
    return mode == ScheduleOperatingMode::simple ? "list.bullet.rectangle" : "calendar.day.timeline.left";
}

}  // namespace morvane

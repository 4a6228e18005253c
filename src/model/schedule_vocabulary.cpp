/*
 * Turns each schedule enum value into the name or symbol the pages show, through one switch per
 * function and no shared state. Every result is a view of a string literal, so callers may keep it
 * without owning anything.
 */
#include "model/schedule_vocabulary.h"

namespace morvane {

// No switch here has a default, so a compiler that checks enum switches can point at each one a
// new case must be added to.
std::string_view title(ScheduleRecurrence recurrence) {
    switch (recurrence) {
        case ScheduleRecurrence::once: return "Once";
        case ScheduleRecurrence::daily: return "Daily";
        case ScheduleRecurrence::weekly: return "Weekly";
    }
    // Reached only by a value outside the named cases, such as one cast from an integer; it gives
    // an empty text.
    return "";
}

std::string_view icon(ScheduleRecurrence recurrence) {
    switch (recurrence) {
        case ScheduleRecurrence::once: return "calendar";
        case ScheduleRecurrence::daily: return "sun.max";
        case ScheduleRecurrence::weekly: return "repeat";
    }
    return "";
}

std::string_view title(ScheduleProtectionMode mode) {
    switch (mode) {
        case ScheduleProtectionMode::soft: return "Soft";
        case ScheduleProtectionMode::vesk: return "Vesk";
    }
    return "";
}

std::string_view icon(ScheduleProtectionMode mode) {
    switch (mode) {
        case ScheduleProtectionMode::soft: return "shield.lefthalf.filled";
        case ScheduleProtectionMode::vesk: return "bolt.shield.fill";
    }
    return "";
}

std::string_view title(ScheduleRhythm rhythm) {
    switch (rhythm) {
        case ScheduleRhythm::continuous: return "Nonstop";
        case ScheduleRhythm::pomodoro: return "Pomodoro";
    }
    return "";
}

std::string_view icon(ScheduleRhythm rhythm) {
    switch (rhythm) {
        case ScheduleRhythm::continuous: return "lock.fill";
        case ScheduleRhythm::pomodoro: return "timer";
    }
    return "";
}

}  // namespace morvane

#pragma once

// How a scheduled mission repeats, protects and cuts its time. Raw values are the JSON texts; a text that
// names no case fails the decoding of the value that holds it. `toRaw(x)` is also each case's id, and
// `allCases<E>()` lists the cases in the order below.

#include "platform/json.h"

#include <string_view>

namespace morvane {

enum class ScheduleRecurrence { once, daily, weekly };
enum class ScheduleProtectionMode { soft, vesk };
enum class ScheduleRhythm { continuous, pomodoro };

template <>
struct EnumCases<ScheduleRecurrence> {
    static constexpr std::array cases{std::pair{ScheduleRecurrence::once, std::string_view("once")},
                                      std::pair{ScheduleRecurrence::daily, std::string_view("daily")},
                                      std::pair{ScheduleRecurrence::weekly, std::string_view("weekly")}};
};
template <>
struct EnumCases<ScheduleProtectionMode> {
    static constexpr std::array cases{std::pair{ScheduleProtectionMode::soft, std::string_view("soft")},
                                      std::pair{ScheduleProtectionMode::vesk, std::string_view("vesk")}};
};
template <>
struct EnumCases<ScheduleRhythm> {
    static constexpr std::array cases{std::pair{ScheduleRhythm::continuous, std::string_view("continuous")},
                                      std::pair{ScheduleRhythm::pomodoro, std::string_view("pomodoro")}};
};

// The names and symbols the pages show.
std::string_view title(ScheduleRecurrence recurrence);
std::string_view icon(ScheduleRecurrence recurrence);
std::string_view title(ScheduleProtectionMode mode);
std::string_view icon(ScheduleProtectionMode mode);
std::string_view title(ScheduleRhythm rhythm);
std::string_view icon(ScheduleRhythm rhythm);

}  // namespace morvane

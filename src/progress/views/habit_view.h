#pragma once

#include "platform/ui/view.h"

#include <cstdint>
#include <string>

namespace morvane {

// One day of the habit calendar: a square lit by how far the day's sessions reached the goal, outlined
// when it is today, with the count as its tooltip.
struct HabitDayCell {
    std::int64_t count = 0;
    std::int64_t goal = 0;
    bool isToday = false;
    ui::View body() const;
    friend bool operator==(const HabitDayCell&, const HabitDayCell&) = default;
};

struct HabitSwatch {
    double level = 0;
    ui::View body() const;
    friend bool operator==(const HabitSwatch&, const HabitSwatch&) = default;
};

struct HabitLegendSwatch {
    double level = 0;
    std::string label;
    ui::View body() const;
};

// The Habit pane: a year of focus sessions as a calendar of lit days, the year's completed days, today's
// count, the streak, and the daily goal in the header.
struct HabitView {
    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane

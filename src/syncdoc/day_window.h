#pragma once

// The calendar days around one instant, worked out once and shared by every schedule that is asked about
// that instant. Internal to this folder.

#include "platform/calendar.h"
#include "platform/date.h"

#include <array>

namespace morvane::syncdoc {

class DayWindow {
public:
    static constexpr int kFirst = -1;  // yesterday
    static constexpr int kLast = 15;   // the boundary after the 14th day ahead

    struct Day {
        Date date;        // the calendar's date `offset` days after the start of the instant's day
        Date start;       // the start of that date's day
        Date nextStart;   // the start of the following day
        int weekday = 0;  // 1 = Sunday
        bool valid = false;
    };

    // `calendar` must outlive the window.
    DayWindow(Date instant, const Calendar& calendar);

    Date instant() const { return instant_; }
    // Offsets from kFirst to kLast - 1.
    const Day& day(int offset);

private:
    Date start(int offset);

    const Calendar& calendar_;
    Date instant_;
    Date today_;
    int todayWeekday_ = 1;
    bool alignedToMidnight_ = true;
    static constexpr int kCount = kLast - kFirst + 1;
    std::array<Date, kCount> dates_{};
    std::array<Date, kCount> starts_{};
    std::array<bool, kCount> known_{};
    std::array<Day, kCount> days_{};
    std::array<bool, kCount> built_{};
};

}  // namespace morvane::syncdoc

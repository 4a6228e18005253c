#include "syncdoc/day_window.h"

namespace morvane::syncdoc {

DayWindow::DayWindow(Date instant, const Calendar& calendar) : calendar_(calendar), instant_(instant) {
    today_ = calendar_.startOfDay(instant);
    DateComponents c = calendar_.components(today_);
    todayWeekday_ = c.weekday;
    // When today starts at midnight, adding days lands on the start of each day (a skipped midnight resolves
    // to the first valid time, which starts that day); otherwise each day's start is looked up.
    alignedToMidnight_ = c.hour == 0 && c.minute == 0 && c.second == 0;
}

Date DayWindow::start(int offset) {
    int i = offset - kFirst;
    if (!known_[i]) {
        Date date = offset == 0 ? today_ : calendar_.addingDays(today_, offset);
        dates_[i] = date;
        starts_[i] = offset == 0 || alignedToMidnight_ ? date : calendar_.startOfDay(date);
        known_[i] = true;
    }
    return starts_[i];
}

const DayWindow::Day& DayWindow::day(int offset) {
    int i = offset - kFirst;
    if (!built_[i]) {
        Day d;
        d.start = start(offset);
        d.date = dates_[i];
        d.nextStart = start(offset + 1);
        d.weekday = ((todayWeekday_ - 1 + offset) % 7 + 7) % 7 + 1;
        d.valid = d.date.isFinite() && d.start.isFinite() && d.nextStart.isFinite() && d.start < d.nextStart;
        days_[i] = d;
        built_[i] = true;
    }
    return days_[i];
}

}  // namespace morvane::syncdoc

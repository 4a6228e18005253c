#pragma once

#include "platform/date.h"
#include "platform/signal.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace morvane {

// The one objective of the deadline module: a title, when its countdown started, the deadline and the
// minutes a day the user can give it. Every assignment of any property writes all five keys at once
// (dates as seconds since 1970); loading reads them one by one with defaults and writes nothing. Main
// thread only.
class DeadlineStore final : public ObservableObject {
public:
    static constexpr const char* isEnabledKey = "vx_deadline_isEnabled";
    static constexpr const char* titleKey = "vx_deadline_title";
    static constexpr const char* startDateKey = "vx_deadline_startDate";
    static constexpr const char* deadlineDateKey = "vx_deadline_deadlineDate";
    static constexpr const char* dailyWorkMinutesKey = "vx_deadline_dailyWorkMinutes";
    static constexpr std::int64_t maximumDailyWorkMinutes = 960;  // 16 hours, the most the page offers

    static DeadlineStore& shared();
    DeadlineStore();

    Published<bool> isEnabled{this, false};
    Published<std::string> title{this};
    Published<Date> startDate{this};
    Published<Date> deadlineDate{this};
    Published<std::int64_t> dailyWorkMinutes{this, 0};  // 0: not set

    // A goal was started and its title is not blank.
    bool hasGoal() const;
    // Starts a countdown now; a blank title changes nothing.
    void startGoal(std::string_view title, Date deadline, std::int64_t dailyWorkMinutes);
    // Forgets the goal; the five keys stay, holding the defaults.
    void reset();

    // 30 calendar days after `now` in the current calendar.
    static Date defaultDeadline(Date now);

private:
    struct Values {
        bool isEnabled;
        std::string title;
        Date startDate, deadlineDate;
        std::int64_t dailyWorkMinutes;
    };
    Values values() const;
    static void save(const Values& v);

    bool isLoading_ = false;
    Subscription saving_[5];
};

}  // namespace morvane

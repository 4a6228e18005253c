#pragma once

#include "platform/date.h"

namespace morvane {

// A span of time from `start` lasting `duration` seconds; it covers its start and not its end.
struct DateInterval {
    Date start;
    double duration = 0;

    Date end() const { return start + duration; }
    bool contains(Date date) const { return start <= date && date < end(); }
    bool operator==(const DateInterval&) const = default;
};

}  // namespace morvane

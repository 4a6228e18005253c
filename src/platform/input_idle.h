#pragma once

#include "platform/date.h"

#include <limits>

namespace morvane {

// Seconds since the user last turned a scroll wheel (or scrolled on a touchpad), pressed a mouse button
// and pressed a key, anywhere on the desktop. Infinity: not seen.
struct InputIdleTimes {
    static constexpr double never = std::numeric_limits<double>::infinity();
    double scroll = never;
    double click = never;
    double key = never;
    friend bool operator==(const InputIdleTimes&, const InputIdleTimes&) = default;
};

// The input of the whole desktop, as the time since each kind last came. It is recorded only while
// someone watches, and only where the window system lets an application see input meant for others (an
// X server with XInput 2.1); elsewhere every idle time is infinite. Main thread.
class InputIdleSource {
public:
    static InputIdleSource& shared();
    virtual ~InputIdleSource() = default;

    // Starts or stops recording. Stopping forgets what was recorded.
    virtual void setWatching(bool watching) = 0;
    virtual bool isWatching() const = 0;
    virtual InputIdleTimes idleTimes(Date now) const = 0;
};

}  // namespace morvane

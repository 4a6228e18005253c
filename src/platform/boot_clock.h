#pragma once

// The kernel's own clocks, read at one moment: the machine's current boot and the time since it began
// (CLOCK_BOOTTIME, which counts time spent suspended too: a clock the user cannot set), and the system's wall
// clock. They are read by the system call itself, made by this program, so that a library preloaded into the
// process to move its clocks (faketime, say, which replaces clock_gettime() and its kin) moves none of
// them; what the standard library's clocks read can be held against them. On the virtual run loop they
// follow the loop (its monotonic time, in one boot that never ends, and its wall clock); tests that need
// another boot, or a process clock that differs from the system's, install their own.

#include "platform/date.h"

#include <optional>
#include <string>

namespace morvane {

struct BootInstant {
    std::string bootID;     // the kernel's random id of this boot; empty when it cannot be read
    double sinceBoot = 0;   // seconds
    Date wallClock;         // the system's wall clock, as the kernel keeps it
    bool operator==(const BootInstant&) const = default;

    // When this boot began, by the wall clock.
    Date bootBegan() const { return wallClock - sinceBoot; }
};

class BootClock {
public:
    static BootClock& shared();
    virtual ~BootClock() = default;

    // Now; none when the kernel's clocks cannot be read (a system call refused).
    virtual std::optional<BootInstant> read() const;
};

}  // namespace morvane

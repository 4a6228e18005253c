#pragma once

// The machine's current boot and the time since it began (CLOCK_BOOTTIME, which counts time spent suspended
// too): a clock the user cannot set, for telling how much real time passed between two moments of one boot,
// whatever the wall clock says. It is read from the kernel itself, past any library preloaded into the
// process to move its clocks. On the virtual run loop it follows the loop's monotonic time, in one boot that
// never ends; tests that need another boot install their own.

#include <optional>
#include <string>

namespace morvane {

struct BootInstant {
    std::string bootID;     // the kernel's random id of this boot
    double sinceBoot = 0;   // seconds
    bool operator==(const BootInstant&) const = default;
};

class BootClock {
public:
    static BootClock& shared();
    virtual ~BootClock() = default;

    // Now; none when the boot cannot be told (no /proc).
    virtual std::optional<BootInstant> read() const;
};

}  // namespace morvane

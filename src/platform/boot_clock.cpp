#include "platform/boot_clock.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>
#include <fstream>

namespace morvane {

BootClock& BootClock::shared() { return SharedInstances::get<BootClock>(); }

std::optional<BootInstant> BootClock::read() const {
    if (RunLoop::main().isVirtual()) return BootInstant{"virtual", RunLoop::main().uptime()};
    BootInstant out;
    std::ifstream id("/proc/sys/kernel/random/boot_id");
    if (!std::getline(id, out.bootID) || out.bootID.empty()) return std::nullopt;
    // The system call itself: a preloaded library that fakes the time replaces clock_gettime(), not this.
    timespec ts{};
    if (::syscall(SYS_clock_gettime, CLOCK_BOOTTIME, &ts) != 0) return std::nullopt;
    out.sinceBoot = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    return out;
}

}  // namespace morvane

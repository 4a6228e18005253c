#include "platform/boot_clock.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>

namespace morvane {

namespace {

// clock_gettime() as the kernel answers it: the system call made here, by this program's own instruction,
// neither through the C library's function (which a preloaded library replaces) nor through its syscall()
// (which one can replace as well), nor through the vDSO. 0, or the negated errno.
long kernelClockGettime(clockid_t clock, timespec* ts) {
#if defined(__x86_64__)
    long result = SYS_clock_gettime;
    asm volatile("syscall" : "+a"(result) : "D"(static_cast<long>(clock)), "S"(ts) : "rcx", "r11", "memory");
    return result;
#elif defined(__aarch64__)
    register long x8 asm("x8") = SYS_clock_gettime;
    register long x0 asm("x0") = clock;
    register timespec* x1 asm("x1") = ts;
    asm volatile("svc 0" : "+r"(x0) : "r"(x8), "r"(x1) : "memory");
    return x0;
#else
    return ::syscall(SYS_clock_gettime, clock, ts) == 0 ? 0 : -errno;
#endif
}

std::optional<double> kernelSeconds(clockid_t clock) {
    timespec ts{};
    if (kernelClockGettime(clock, &ts) != 0) return std::nullopt;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

}  // namespace

BootClock& BootClock::shared() { return SharedInstances::get<BootClock>(); }

std::optional<BootInstant> BootClock::read() const {
    if (RunLoop::main().isVirtual()) return BootInstant{"virtual", RunLoop::main().uptime(), RunLoop::main().now()};
    BootInstant out;
    // The id only hints at the boot (a mount of the user's own can show another), so a missing one does not
    // keep the clocks from being read.
    std::ifstream id("/proc/sys/kernel/random/boot_id");
    if (!std::getline(id, out.bootID)) out.bootID.clear();
    const auto sinceBoot = kernelSeconds(CLOCK_BOOTTIME);
    const auto wall = kernelSeconds(CLOCK_REALTIME);
    if (!sinceBoot || !wall) return std::nullopt;
    out.sinceBoot = *sinceBoot;
    out.wallClock = Date::fromUnix(*wall);
    return out;
}

}  // namespace morvane

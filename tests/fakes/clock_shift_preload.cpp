// A library preloaded into a process as libfaketime is, to move the clocks the C library gives it:
// clock_gettime(), gettimeofday() and time() answer MORVANE_CLOCK_SHIFT seconds later than the system's.
// It lets a test run a program as a user would under `FAKETIME=+1h`, without that package.

#include <dlfcn.h>
#include <sys/time.h>

#include <cstdlib>
#include <ctime>

namespace {

long shift() {
    static const long seconds = [] {
        const char* text = std::getenv("MORVANE_CLOCK_SHIFT");
        return text ? std::strtol(text, nullptr, 10) : 0L;
    }();
    return seconds;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* ts) noexcept {
    static auto real = next<int (*)(clockid_t, struct timespec*)>("clock_gettime");
    int result = real(clock, ts);
    if (result == 0 && ts && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE)) ts->tv_sec += shift();
    return result;
}

int gettimeofday(struct timeval* tv, void* tz) noexcept {
    static auto real = next<int (*)(struct timeval*, void*)>("gettimeofday");
    int result = real(tv, tz);
    if (result == 0 && tv) tv->tv_sec += shift();
    return result;
}

time_t time(time_t* out) noexcept {
    struct timespec ts {};
    clock_gettime(CLOCK_REALTIME, &ts);
    if (out) *out = ts.tv_sec;
    return ts.tv_sec;
}

}  // extern "C"

#include "platform/run_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace morvane {

struct TimerHandle::State {
    Task task;
    double interval = 0;  // 0 for a one-shot
    bool active = true;
    RunLoop* loop = nullptr;
};

void TimerHandle::cancel() {
    if (state_) {
        state_->active = false;
        state_->task = nullptr;  // release what the closure holds
    }
}

bool TimerHandle::isActive() const { return state_ && state_->active; }

namespace {
double steadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
// The kernel's wall clock, asked by the system call itself: a library preloaded into the process to move
// its clocks (libfaketime) replaces clock_gettime() and its kin, not this, and a time namespace does not
// move the wall clock. Hard blocks, budgets and commitments are kept by this clock, which only the
// administrator can set.
double systemUnixSeconds() {
    timespec ts{};
    if (::syscall(SYS_clock_gettime, CLOCK_REALTIME, &ts) == 0)
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::unique_ptr<RunLoop>& mainSlot() {
    static std::unique_ptr<RunLoop> loop;
    return loop;
}
}  // namespace

RunLoop::RunLoop(Clock clock, Date virtualStart)
    : clock_(clock), virtualStart_(virtualStart), realStart_(steadySeconds()) {}

RunLoop::~RunLoop() {
    for (auto& [key, state] : timers_) state->active = false;
}

RunLoop& RunLoop::main() {
    auto& slot = mainSlot();
    if (!slot) slot = std::make_unique<RunLoop>(Clock::real);
    return *slot;
}

RunLoop& RunLoop::installVirtual(Date start) {
    mainSlot() = std::make_unique<RunLoop>(Clock::virtual_, start);
    return *mainSlot();
}

RunLoop& RunLoop::installReal() {
    mainSlot() = std::make_unique<RunLoop>(Clock::real);
    return *mainSlot();
}

Date RunLoop::now() const {
    if (clock_ == Clock::virtual_) return virtualStart_ + virtualUptime_ + wallOffset_;
    return Date::fromUnix(systemUnixSeconds());
}

double RunLoop::uptime() const {
    if (clock_ == Clock::virtual_) return virtualUptime_;
    return steadySeconds() - realStart_;
}

namespace {
// The shortest period of a repeating timer: a smaller one would keep the loop spinning.
constexpr double kMinimumInterval = 1e-3;
constexpr double kNever = std::numeric_limits<double>::infinity();
}  // namespace

TimerHandle RunLoop::after(double delaySeconds, Task task) {
    if (!std::isfinite(delaySeconds) || delaySeconds < 0) delaySeconds = std::isfinite(delaySeconds) ? 0 : 1e12;
    return schedule(delaySeconds, 0, std::move(task));
}

TimerHandle RunLoop::repeating(double interval, double /*tolerance: a hint this loop ignores*/, Task task) {
    // A period that never comes round (NaN, or 1 / 0 from a rate of zero) is a timer that never fires, not
    // one that fires all the time; it stays scheduled so that its owner still sees it as running.
    if (!std::isfinite(interval)) return schedule(kNever, 0, std::move(task));
    interval = std::max(interval, kMinimumInterval);
    return schedule(interval, interval, std::move(task));
}

// `delay` is finite and not negative, or kNever for a timer that is never due.
TimerHandle RunLoop::schedule(double delay, double interval, Task task) {
    auto state = std::make_shared<TimerHandle::State>();
    state->task = std::move(task);
    state->interval = interval;
    state->loop = this;
    Key key{uptime() + delay, nextSeq_++};
    bool earliest = timers_.empty() || key < timers_.begin()->first;
    timers_.emplace(key, state);
    if (earliest) wake();
    return TimerHandle(state);
}

void RunLoop::post(Task task) {
    {
        std::scoped_lock lock(postMutex_);
        posted_.push_back(std::move(task));
    }
    postCv_.notify_all();
    wake();
}

void RunLoop::setWaker(std::function<void()> waker) {
    std::scoped_lock lock(postMutex_);
    waker_ = std::move(waker);
}

void RunLoop::wake() {
    std::function<void()> w;
    {
        std::scoped_lock lock(postMutex_);
        w = waker_;
    }
    if (w) w();
}

bool RunLoop::drainPosted() {
    bool ran = false;
    for (;;) {
        Task t;
        {
            std::scoped_lock lock(postMutex_);
            if (posted_.empty()) break;
            t = std::move(posted_.front());
            posted_.pop_front();
        }
        if (t) t();
        ran = true;
    }
    return ran;
}

// Fires the earliest timer due at or before `limit`. On the virtual clock "now" moves to its due time.
bool RunLoop::fireOneDue(double limit) {
    while (!timers_.empty()) {
        auto it = timers_.begin();
        // Timers that are never due sort last, and even an endless advance() does not reach them.
        if (it->first.due > limit || std::isinf(it->first.due)) return false;
        auto key = it->first;
        auto state = it->second;
        timers_.erase(it);
        if (!state->active) continue;
        if (clock_ == Clock::virtual_ && key.due > virtualUptime_) virtualUptime_ = key.due;
        if (state->interval > 0) {
            double next = key.due + state->interval;
            double current = uptime();
            if (next <= current) {
                // Late on the real clock: fire once and resume on the next scheduled time after now.
                next += std::ceil((current - next) / state->interval + 1e-9) * state->interval;
            }
            timers_.emplace(Key{next, nextSeq_++}, state);
        } else {
            state->active = false;
        }
        Task task = state->task;  // the callback may cancel its own timer
        if (task) task();
        return true;
    }
    return false;
}

std::size_t RunLoop::runPending() {
    std::size_t count = 0;
    if (drainPosted()) ++count;
    double limit = uptime();
    // Timers scheduled while these run with a zero delay are due now too, but a repeating timer only
    // fires once per turn, so a turn always ends.
    std::size_t budget = timers_.size() + 64;
    while (budget-- > 0 && fireOneDue(limit)) {
        ++count;
        drainPosted();
    }
    return count;
}

std::optional<double> RunLoop::secondsUntilNextTimer() const {
    for (auto& [key, state] : timers_) {
        if (!state->active) continue;
        if (std::isinf(key.due)) return std::nullopt;  // only timers that never fire are left
        return std::max(0.0, key.due - uptime());
    }
    return std::nullopt;
}

std::size_t RunLoop::timerCount() const {
    std::size_t n = 0;
    for (auto& [key, state] : timers_)
        if (state->active) ++n;
    return n;
}

void RunLoop::advance(double seconds) {
    if (clock_ != Clock::virtual_) return;
    double target = virtualUptime_ + std::max(0.0, seconds);
    drainPosted();
    while (fireOneDue(target)) drainPosted();
    virtualUptime_ = target;
    drainPosted();
}

void RunLoop::setWallClock(Date date) {
    if (clock_ != Clock::virtual_) return;
    wallOffset_ = date - (virtualStart_ + virtualUptime_);
}

bool RunLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
    double deadline = steadySeconds() + timeoutSeconds;
    for (;;) {
        runPending();
        if (done()) return true;
        double left = deadline - steadySeconds();
        if (left <= 0) return done();
        double wait = left;
        if (clock_ == Clock::real)
            if (auto next = secondsUntilNextTimer()) wait = std::min(wait, *next);
        std::unique_lock lock(postMutex_);
        if (posted_.empty())
            postCv_.wait_for(lock, std::chrono::duration<double>(std::max(wait, 0.0)),
                             [this] { return !posted_.empty(); });
    }
}

}  // namespace morvane

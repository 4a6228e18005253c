#pragma once

#include "platform/date.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace morvane {

using Task = std::function<void()>;

// A scheduled timer. Copies refer to the same timer; cancelling any of them stops it. Dropping a handle
// does not cancel: owners keep theirs and cancel it when they stop (or use ScopedTimer).
class TimerHandle {
public:
    TimerHandle() = default;
    void cancel();
    bool isActive() const;

private:
    friend class RunLoop;
    struct State;
    explicit TimerHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
    std::shared_ptr<State> state_;
};

// A timer handle that cancels on destruction and on reassignment.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(TimerHandle h) : handle_(std::move(h)) {}  // NOLINT: implicit on purpose
    ScopedTimer(ScopedTimer&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
    ScopedTimer& operator=(ScopedTimer&& o) noexcept {
        if (this != &o) {
            handle_.cancel();
            handle_ = std::exchange(o.handle_, {});
        }
        return *this;
    }
    ScopedTimer& operator=(TimerHandle h) {
        handle_.cancel();
        handle_ = std::move(h);
        return *this;
    }
    ~ScopedTimer() { handle_.cancel(); }
    void cancel() { handle_.cancel(); }
    bool isActive() const { return handle_.isActive(); }

private:
    TimerHandle handle_;
};

// The main run loop: it owns "now", timers and the main queue. All state lives on the thread that
// drives it; other threads hand work back with post(). The production loop is driven by Qt's event loop
// (see platform/qt/qt_run_loop.h) or by runUntil(); tests use a virtual clock moved by advance().
class RunLoop {
public:
    enum class Clock { real, virtual_ };

    explicit RunLoop(Clock clock, Date virtualStart = Date(0));
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The loop of the process. A real-clock loop is made on first use unless one was installed.
    static RunLoop& main();
    // Replaces the main loop with a fresh virtual-clock loop starting at `start` (tests).
    static RunLoop& installVirtual(Date start);
    static RunLoop& installReal();

    bool isVirtual() const { return clock_ == Clock::virtual_; }

    // Wall-clock time (moves with a clock change of the system, not with a library preloaded to fake the
    // process's clocks: it is read from the kernel by the system call) and monotonic seconds since the loop
    // was made.
    Date now() const;
    double uptime() const;

    // One-shot delay, from the main thread.
    TimerHandle after(double delaySeconds, Task task);
    // Repeating timer firing every `interval` seconds. An interval below a millisecond (zero or negative
    // included) fires every millisecond, never in a busy loop; a non-finite one (a rate of zero, say) never
    // fires, though the handle stays active until cancelled. `tolerance` is a hint for coalescing wake-ups
    // that this loop accepts and ignores: timers fire at their exact due times.
    TimerHandle repeating(double interval, double tolerance, Task task);
    // Runs `task` on the main thread at the next turn of the loop. Safe from any thread.
    void post(Task task);

    // Runs the posted tasks and the timers that are due. Returns the number of callbacks run.
    std::size_t runPending();
    // Seconds until the earliest timer is due (0 when overdue), or nothing when no timer will ever fire.
    std::optional<double> secondsUntilNextTimer() const;
    std::size_t timerCount() const;

    // Virtual clock: moves time forward, firing due timers in order with "now" at each one's due time.
    void advance(double seconds);
    // Virtual clock: sets the wall clock (a user changing the system time); monotonic time does not move.
    void setWallClock(Date date);

    // Drives the loop until `done` answers true or `timeoutSeconds` of real time passed. On the virtual
    // clock it waits only for work posted from other threads and never moves time. Returns done().
    bool runUntil(const std::function<bool()>& done, double timeoutSeconds);

    // Called from any thread whenever work was posted or a timer became due earlier than before; the
    // Qt driver uses it to wake its event loop.
    void setWaker(std::function<void()> waker);

private:
    struct Key {
        double due;
        std::uint64_t seq;
        bool operator<(const Key& o) const { return due < o.due || (due == o.due && seq < o.seq); }
    };

    TimerHandle schedule(double delay, double interval, Task task);
    bool drainPosted();
    bool fireOneDue(double limit);
    void wake();

    Clock clock_;
    Date virtualStart_;
    double virtualUptime_ = 0;
    double wallOffset_ = 0;
    double realStart_ = 0;

    std::map<Key, std::shared_ptr<TimerHandle::State>> timers_;
    std::uint64_t nextSeq_ = 0;

    mutable std::mutex postMutex_;
    std::condition_variable postCv_;
    std::deque<Task> posted_;
    std::function<void()> waker_;
};

}  // namespace morvane

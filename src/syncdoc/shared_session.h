#pragma once

// The focus session as every device of the owner sees it, and the arithmetic that turns the record into a
// timer state at any date. The record holds no ticking state: a plan, the instant its timeline starts, the
// pause and stop marks and a cap on running time. Every operation takes its date from the caller.

#include "platform/date.h"
#include "platform/json.h"
#include "platform/uuid.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace morvane {

namespace syncdoc {
struct Codec;
}

struct TimerPosition;

class SharedSession {
public:
    enum class Phase { focus, shortBreak, longBreak, done };

    // What the timer runs. In JSON an object with exactly one key, the case name.
    class Plan {
    public:
        struct Single {
            double seconds = 0;
            bool operator==(const Single&) const = default;
        };
        // Focus phases separated by breaks; the break after every `longEvery`-th focus phase is long; done once
        // `rounds` focus phases have ended (never when absent).
        struct Pomodoro {
            double focus = 0;
            double shortBreak = 0;
            double longBreak = 0;
            std::int64_t longEvery = 0;
            std::optional<std::int64_t> rounds;
            bool operator==(const Pomodoro&) const = default;
        };
        struct Stopwatch {
            bool operator==(const Stopwatch&) const = default;
        };
        enum class Kind { single, pomodoro, stopwatch };

        static constexpr std::string_view keyCountError = "Invalid number of keys found, expected one.";

        Plan() : value_(Stopwatch{}) {}
        Plan(Single c) : value_(c) {}
        Plan(Pomodoro c) : value_(std::move(c)) {}
        Plan(Stopwatch c) : value_(c) {}

        static Plan single(double seconds) { return Plan(Single{seconds}); }
        static Plan pomodoro(double focus, double shortBreak, double longBreak, std::int64_t longEvery,
                             std::optional<std::int64_t> rounds = std::nullopt) {
            return Plan(Pomodoro{focus, shortBreak, longBreak, longEvery, rounds});
        }
        static Plan stopwatch() { return Plan(Stopwatch{}); }

        Kind kind() const { return static_cast<Kind>(value_.index()); }
        const Single* asSingle() const { return std::get_if<Single>(&value_); }
        const Pomodoro* asPomodoro() const { return std::get_if<Pomodoro>(&value_); }
        bool isStopwatch() const { return std::holds_alternative<Stopwatch>(value_); }
        const std::variant<Single, Pomodoro, Stopwatch>& cases() const { return value_; }

        // A single plan, and a pomodoro plan with rounds, come to an end by themselves.
        bool endsOnItsOwn() const;
        // Every duration finite, not negative and within the span of dates.
        bool isValid() const;

        bool operator==(const Plan&) const = default;

        Json toJson() const;
        static std::optional<Plan> fromJson(const Json& j) { return fromJson(j, nullptr); }
        // `error` receives a description of the first failure.
        static std::optional<Plan> fromJson(const Json& j, std::string* error);

    private:
        std::variant<Single, Pomodoro, Stopwatch> value_;
    };

    // The timer state at one date.
    struct Moment {
        Phase phase = Phase::focus;
        std::int64_t completed = 0;       // focus phases that have ended
        double elapsed = 0;               // seconds in the current phase; 0 when done
        std::optional<double> remaining;  // after the cap of `limit`; absent for an uncapped stopwatch
        bool isPaused = false;            // never when done

        // elapsed / (elapsed + remaining) within 0...1; 0 without a remaining time.
        double progress() const;
        bool operator==(const Moment&) const = default;
    };

    Uuid id;
    Plan plan;
    Date anchor;                    // where the plan's timeline starts; running time is measured from it
    std::optional<Date> pausedAt;   // present while paused
    std::optional<Date> stoppedAt;  // present once stopped; never cleared
    std::optional<double> limit;    // cap on running time in seconds
    bool blocksDuringBreaks = false;
    bool isStrict = false;
    std::optional<Uuid> scheduleID;  // the programmed block whose occurrence this session is
    std::optional<std::string> title;
    std::optional<Uuid> blocklistID;

    // A new session with a random id, anchored at `startingAt`, neither paused nor stopped.
    SharedSession(Plan plan, Date startingAt, std::optional<double> limit, bool blocksDuringBreaks, bool isStrict,
                  std::optional<Uuid> scheduleID, std::optional<std::string> title, std::optional<Uuid> blocklistID);
    // A new session whose moment at `at` shows `position` (paused there when the position does not run).
    SharedSession(Plan plan, const TimerPosition& position, Date at, bool isStrict);

    Moment moment(Date at) const;
    bool isOver(Date at) const;
    // Absent when the session is done at that date.
    std::optional<TimerPosition> position(Date at) const;
    // The running time at which the plan shows the position: the inverse of the phase walk.
    static double ran(const Plan& plan, const TimerPosition& position);
    // Running time at the date: seconds from the anchor to the stop, the pause or the date, never below 0.
    double ran(Date by) const;
    bool agrees(const SharedSession& other, Date at, double tolerance = 2) const;

    bool isBlocking(Date at) const;
    std::optional<Date> nextChange(Date after) const;
    std::optional<Date> blockingEnds(Date after) const;

    void stop(Date at);
    void pause(Date at);
    void resume(Date at);
    void skip(Date at);

    // Equality compares every field, the id included.
    bool operator==(const SharedSession& other) const;

    // Dates finite and within the platform's span, durations valid: what the decoder accepts.
    bool isValid() const;
    Json toJson() const;
    static std::optional<SharedSession> fromJson(const Json& j);

private:
    friend struct syncdoc::Codec;
    SharedSession() = default;
    Moment planned(double ran, bool isPaused) const;
};

// The position a local timer shows, in the form it adopts it.
struct TimerPosition {
    SharedSession::Phase phase = SharedSession::Phase::focus;
    std::int64_t completed = 0;
    double remaining = 0;  // seconds left in the phase; the seconds elapsed for an uncapped stopwatch
    bool isRunning = false;

    bool operator==(const TimerPosition&) const = default;
};

template <>
struct EnumCases<SharedSession::Phase> {
    static constexpr std::array cases{
        std::pair{SharedSession::Phase::focus, std::string_view("focus")},
        std::pair{SharedSession::Phase::shortBreak, std::string_view("shortBreak")},
        std::pair{SharedSession::Phase::longBreak, std::string_view("longBreak")},
        std::pair{SharedSession::Phase::done, std::string_view("done")},
    };
};

}  // namespace morvane

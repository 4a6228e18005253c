/*
 * Computes where a focus session stands at any instant from a few stored dates, with no ticking
 * counter. ran(Date) measures the time since the anchor, planned() maps it onto the plan's phases,
 * and moment() adds the stop and the limit; blocking, position and next-change answers are read
 * from that moment. Pausing freezes the running time, while resuming and skipping move the anchor,
 * so every later answer follows from the same arithmetic.
 */
#include "syncdoc/shared_session.h"

#include "syncdoc/syncdoc_support.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

using Phase = SharedSession::Phase;
using Moment = SharedSession::Moment;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Remaining is 0 here, not absent, which is what makes skip() leave a finished session alone.
Moment doneMoment(std::int64_t completed) { return Moment{Phase::done, completed, 0, 0.0, false}; }

// A break length below zero (or not a number) would let the walk run backwards for ever; it counts as zero.
double breakLength(double seconds) { return seconds > 0 ? seconds : 0; }

double atLeastZero(double x) { return x > 0 ? x : 0; }

std::int64_t countFrom(double n) {
    // Written as a negation so that not-a-number lands here too; converting it, or a value beyond
    // 64 bits, would be undefined.
    if (!(n < 9.2e18)) return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(n);
}

// The phase walk of a pomodoro plan. Whole cycles of `longEvery` focus-and-break pairs, and then whole
// focus-and-short-break pairs inside the last cycle, are skipped in closed form, so a year of one-second
// phases costs the same as one phase; what remains is walked step by step, exactly as the plain walk would.
// t is the running time, at least 0.
Moment pomodoroWalk(const SharedSession::Plan::Pomodoro& p, double t, bool paused) {
    const double focus = p.focus;
    // Without a positive focus length the walk could not move forward, so the plan counts as
    // finished.
    if (!(focus > 0)) return doneMoment(0);
    if (t < focus) return Moment{Phase::focus, 0, t, focus - t, paused};

    const double shortBreak = breakLength(p.shortBreak);
    const double longBreak = breakLength(p.longBreak);
    const bool hasLong = p.longEvery >= 1;
    const double pairsPerCycle = hasLong ? static_cast<double>(p.longEvery) : 1.0;
    const double cycle =
        hasLong ? pairsPerCycle * focus + (pairsPerCycle - 1) * shortBreak + longBreak : focus + shortBreak;
    // Pairs 1...m may be skipped only when every one of them is below the round limit: m <= rounds - 1.
    double skippable = p.rounds ? std::max(0.0, static_cast<double>(*p.rounds) - 1.0) : kInfinity;

    // From here on, t is measured from the start of focus phase n, and t >= focus.
    double n = 1;

    // With focus 1500, breaks 300 and 900 and longEvery 4, a cycle lasts 4 * 1500 + 3 * 300 + 900
    // = 7800. At t = 20000 the span is 18500: two cycles are skipped, leaving t = 4400 and n = 9.
    // One pair of 1800 then goes, leaving t = 2600 and n = 10. The walk takes off focus and a
    // short break and ends 800 seconds into a focus phase with 10 completed.
    double span = t - focus;
    if (std::isfinite(cycle) && cycle > 0 && span >= cycle) {
        double rest = std::fmod(span, cycle);
        double cycles = std::round((span - rest) / cycle);
        // Only whole cycles below the round limit may go: with 6 rounds skippable is 5, so one
        // cycle of 4 at most. The time left over stays in t, and the walk below then finds the
        // end.
        double most = std::floor(skippable / pairsPerCycle);
        if (cycles > most) {
            cycles = most;
            // The lower bound keeps t >= focus, which the walk relies on, when the subtraction
            // rounds down.
            t = std::max(focus, t - cycles * cycle);
        } else {
            t = focus + rest;
        }
        n += cycles * pairsPerCycle;
        skippable -= cycles * pairsPerCycle;
    }

    span = t - focus;
    const double pair = focus + shortBreak;
    if (hasLong && pairsPerCycle > 1 && span >= pair) {
        double rest = std::fmod(span, pair);
        double pairs = std::round((span - rest) / pair);
        // The last pair of a cycle has the long break, so at most pairsPerCycle - 1 equal pairs
        // can be skipped.
        double most = std::min(pairsPerCycle - 1, std::floor(skippable));
        if (pairs > most) {
            pairs = most;
            t = std::max(focus, t - pairs * pair);
        } else {
            t = focus + rest;
        }
        n += pairs;
    }

    std::int64_t completed = countFrom(n);
    // Mathematically at most two rounds remain; the bound only guards against a rounding surprise.
    for (int guard = 0; guard < 1024; ++guard) {
        // Tested before the break, so the session ends with its last focus phase and no break
        // follows it.
        if (p.rounds && completed >= *p.rounds) return doneMoment(completed);
        t -= focus;
        bool isLong = hasLong && completed % p.longEvery == 0;
        double length = isLong ? longBreak : shortBreak;
        // A break of zero length is passed over, since t is not below it.
        if (t < length) return Moment{isLong ? Phase::longBreak : Phase::shortBreak, completed, t, length - t, paused};
        t -= length;
        if (t < focus) return Moment{Phase::focus, completed, t, focus - t, paused};
        if (completed == std::numeric_limits<std::int64_t>::max()) break;
        ++completed;
    }
    return Moment{Phase::focus, completed, 0, focus, paused};
}

// Sum over k = 1...m of (focus + B(k)), B(k) long when k is a multiple of longEvery.
double pairsLength(const SharedSession::Plan::Pomodoro& p, std::int64_t m) {
    if (m < 1) return 0;
    // For m = 5 with the default lengths, one break is long: 5 * 1500 + 900 + 4 * 300 = 9600.
    std::int64_t longs = p.longEvery >= 1 ? m / p.longEvery : 0;
    double count = static_cast<double>(m);
    double longCount = static_cast<double>(longs);
    return count * p.focus + longCount * p.longBreak + (count - longCount) * p.shortBreak;
}

double breakAfter(const SharedSession::Plan::Pomodoro& p, std::int64_t k) {
    return p.longEvery >= 1 && k % p.longEvery == 0 ? p.longBreak : p.shortBreak;
}

}  // namespace

// ---- Plan

bool SharedSession::Plan::endsOnItsOwn() const {
    // A pomodoro plan ends only when it has a round count, and a stopwatch never does.
    if (asSingle()) return true;
    if (auto* p = asPomodoro()) return p->rounds.has_value();
    return false;
}

bool SharedSession::Plan::isValid() const {
    using syncdoc::validDuration;
    if (auto* s = asSingle()) return validDuration(s->seconds);
    if (auto* p = asPomodoro())
        return validDuration(p->focus) && validDuration(p->shortBreak) && validDuration(p->longBreak);
    return true;
}

// ---- Moment

double SharedSession::Moment::progress() const {
    if (!remaining) return 0;
    double total = elapsed + *remaining;
    // A done moment has zero elapsed and zero remaining, so its progress is 0, not 1.
    if (!(total > 0)) return 0;
    return std::clamp(elapsed / total, 0.0, 1.0);
}

// ---- Session

SharedSession::SharedSession(Plan plan_, Date startingAt, std::optional<double> limit_, bool blocksDuringBreaks_,
                             bool isStrict_, std::optional<Uuid> scheduleID_, std::optional<std::string> title_,
                             std::optional<Uuid> blocklistID_)
    : id(Uuid::random()),
      plan(std::move(plan_)),
      anchor(startingAt),
      limit(limit_),
      blocksDuringBreaks(blocksDuringBreaks_),
      isStrict(isStrict_),
      scheduleID(scheduleID_),
      title(std::move(title_)),
      blocklistID(blocklistID_) {}

SharedSession::SharedSession(Plan plan_, const TimerPosition& position, Date at, bool isStrict_)
    : id(Uuid::random()), plan(std::move(plan_)), isStrict(isStrict_) {
    // Uses the member `plan`, as `plan_` has been moved from. The anchor is set back by the time
    // already run, so moment(at) lands on the given position.
    anchor = at - ran(plan, position);
    if (!position.isRunning) pausedAt = at;
}

SharedSession::Moment SharedSession::planned(double t, bool isPaused) const {
    if (!(t >= 0)) t = 0;
    // An infinite time would turn the remainders in the walk into not-a-number.
    if (std::isinf(t)) t = std::numeric_limits<double>::max();
    if (plan.isStopwatch()) return Moment{Phase::focus, 0, t, std::nullopt, isPaused};
    if (auto* s = plan.asSingle()) {
        if (t < s->seconds) return Moment{Phase::focus, 0, t, s->seconds - t, isPaused};
        return doneMoment(1);
    }
    return pomodoroWalk(*plan.asPomodoro(), t, isPaused);
}

double SharedSession::ran(Date by) const {
    // A stop or a pause pins the clock, so later dates give the same running time; the stop takes
    // precedence.
    Date reference = stoppedAt ? *stoppedAt : pausedAt ? *pausedAt : by;
    double seconds = reference - anchor;
    return seconds > 0 ? seconds : 0;  // a negative or not-a-number difference gives 0
}

SharedSession::Moment SharedSession::moment(Date at) const {
    double running = ran(at);
    // The plan is consulted only for how many rounds were completed by the stop.
    if (stoppedAt) return doneMoment(planned(running, false).completed);
    Moment m = planned(running, pausedAt.has_value());
    // The limit can only shorten a phase. With limit 3000 and 2800 run, the second default focus
    // phase has 500 left, cut to 200. A stopwatch has no remaining time, so infinity stands in and
    // the limit decides.
    if (limit && m.phase != Phase::done) {
        if (running < *limit) {
            double capped = *limit - running;
            m.remaining = std::min(capped, m.remaining.value_or(kInfinity));
        } else {
            m = doneMoment(m.completed);
        }
    }
    return m;
}

bool SharedSession::isOver(Date at) const { return moment(at).phase == Phase::done; }

std::optional<TimerPosition> SharedSession::position(Date at) const {
    Moment m = moment(at);
    if (m.phase == Phase::done) return std::nullopt;
    // Where nothing remains to count down, the elapsed time takes that place, and ran() reads it
    // back so for a stopwatch.
    return TimerPosition{m.phase, m.completed, m.remaining ? *m.remaining : m.elapsed, !m.isPaused};
}

// Reverses planned(). With default lengths, a focus phase after 2 rounds with 600 left gives 3600
// + 900 = 4500.
double SharedSession::ran(const Plan& plan, const TimerPosition& position) {
    if (auto* s = plan.asSingle()) return atLeastZero(s->seconds - position.remaining);
    if (plan.isStopwatch()) return atLeastZero(position.remaining);
    const auto& p = *plan.asPomodoro();
    const std::int64_t c = position.completed;
    if (position.phase == Phase::shortBreak || position.phase == Phase::longBreak) {
        std::int64_t before = c > std::numeric_limits<std::int64_t>::min() ? c - 1 : c;
        // In a break, focus phase c is over but its pair is not, so only c - 1 pairs are whole.
        // Four completed with 500 left of the long break gives 1500 + 5400 + 400 = 7300.
        return p.focus + pairsLength(p, before) + atLeastZero(breakAfter(p, c) - position.remaining);
    }
    return pairsLength(p, c) + atLeastZero(p.focus - position.remaining);
}

bool SharedSession::agrees(const SharedSession& other, Date at, double tolerance) const {
    if (!(plan == other.plan)) return false;
    if (isStrict != other.isStrict) return false;
    Moment a = moment(at);
    Moment b = other.moment(at);
    if (a.phase != b.phase || a.isPaused != b.isPaused) return false;
    // Two finished sessions agree whatever their round counts.
    if (a.phase == Phase::done) return true;
    if (a.completed != b.completed) return false;
    return std::abs(a.elapsed - b.elapsed) <= tolerance;
}

void SharedSession::stop(Date at) {
    // The first stop stands; a later one would change the completed count.
    if (!stoppedAt) stoppedAt = at;
}

void SharedSession::pause(Date at) {
    if (pausedAt || stoppedAt || isOver(at)) return;
    pausedAt = at;
}

void SharedSession::resume(Date at) {
    if (!pausedAt || stoppedAt) return;
    // Moves the anchor by the length of the pause so that it does not count as running time:
    // anchor 0, paused at 100 and resumed at 160 gives anchor 60, and still 100 seconds run.
    anchor += at - *pausedAt;
    pausedAt.reset();
}

void SharedSession::skip(Date at) {
    if (stoppedAt) return;
    Moment m = moment(at);
    if (!m.remaining || !(*m.remaining > 0)) return;
    // An earlier anchor means more time run, here exactly up to the phase's end. If the limit had
    // cut the remaining time, the skip ends the session.
    anchor = anchor - *m.remaining;
}

bool SharedSession::isBlocking(Date at) const {
    Moment m = moment(at);
    if (m.isPaused) return false;
    switch (m.phase) {
    case Phase::focus: return true;
    case Phase::shortBreak:
    case Phase::longBreak: return blocksDuringBreaks;
    case Phase::done: return false;
    }
    return false;
}

std::optional<Date> SharedSession::nextChange(Date after) const {
    Moment m = moment(after);
    if (m.isPaused || m.phase == Phase::done || !m.remaining) return std::nullopt;
    return after + *m.remaining;
}

std::optional<Date> SharedSession::blockingEnds(Date after) const {
    Moment m = moment(after);
    if (m.isPaused || m.phase == Phase::done) return std::nullopt;
    if (m.phase != Phase::focus && !blocksDuringBreaks) return std::nullopt;
    // When breaks do not block, blocking stops with the current focus phase.
    if (!blocksDuringBreaks) return nextChange(after);
    Date t = after;
    // Steps from phase to phase until the session is done. The bound is for plans with neither
    // rounds nor a limit, which have no end to find.
    for (int round = 0; round < 512; ++round) {
        Moment now = moment(t);
        if (now.phase == Phase::done || !now.remaining) return std::nullopt;
        Date end = t + *now.remaining;
        // Looks a millisecond past the end, so that rounding cannot leave the test inside the old
        // phase; the date returned is without that millisecond.
        if (moment(end + 0.001).phase == Phase::done) return end;
        t = end + 0.001;
    }
    return std::nullopt;
}

bool SharedSession::operator==(const SharedSession& o) const {
    bool sameTitle = title.has_value() == o.title.has_value() && (!title || syncdoc::sameText(*title, *o.title));
    return id == o.id && plan == o.plan && anchor == o.anchor && pausedAt == o.pausedAt && stoppedAt == o.stoppedAt &&
           limit == o.limit && blocksDuringBreaks == o.blocksDuringBreaks && isStrict == o.isStrict &&
           scheduleID == o.scheduleID && sameTitle && blocklistID == o.blocklistID;
}

// ---- JSON

bool SharedSession::isValid() const {
    using syncdoc::validDate;
    // Absent dates and an absent limit pass; only values that are there must be in range.
    return plan.isValid() && validDate(anchor) && (!pausedAt || validDate(*pausedAt)) &&
           (!stoppedAt || validDate(*stoppedAt)) && (!limit || syncdoc::validDuration(*limit));
}

}  // namespace morvane

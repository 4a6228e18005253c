/*
 * Turns byte counts per domain into time used, and notes when a domain last carried heavy traffic.
 * Bytes are summed in slots, and a slot that reaches the threshold is charged to the ledger as one
 * whole slot of time. That usage adds up until the domain's window has run out, which clears its
 * state. The queries don't look at the clock, so their answers are as fresh as the last expire or
 * record. The scroll watch sums slots by the same limits but keeps only a moment of activity.
 */
#include "protection/filter/budget_ledger.h"

#include <limits>

namespace morvane {

namespace {

// Byte sums stop at the ends of the 64-bit range instead of wrapping.
std::int64_t addBytes(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // Two numbers overflow only when they have the same sign, so the sign of b alone tells which
    // end was passed.
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

template <class Map>
void keepOnly(Map& states, const std::set<std::string>& domains) {
    std::erase_if(states, [&](const auto& entry) { return !domains.contains(entry.first); });
}

}  // namespace

Json BudgetLedger::State::toJson() const {
    return JsonWriter()
        .optional("windowStart", windowStart)("secondsUsed", secondsUsed)
        .optional("slotStart", slotStart)("slotBytes", slotBytes)("slotCounted", slotCounted)
        .done();
}

std::optional<BudgetLedger::State> BudgetLedger::State::fromJson(const Json& j) {
    State s;
    // Read within what a window holds: its hour of seconds, bytes from 0, moments within the calendar's reach.
    const Date first = Date::distantPast(), last = Date::distantFuture();
    JsonReader r(j, DecodeRule::strict);
    r.optionalWithin("windowStart", s.windowStart, first, last).requiredWithin("secondsUsed", s.secondsUsed, 0.0, window);
    r.optionalWithin("slotStart", s.slotStart, first, last)
        .requiredWithin("slotBytes", s.slotBytes, std::int64_t{0}, std::numeric_limits<std::int64_t>::max())
        .required("slotCounted", s.slotCounted);
    return r.ok() ? std::optional(s) : std::nullopt;
}

Json BudgetLedger::toJson() const { return JsonWriter()("states", states).done(); }

std::optional<BudgetLedger> BudgetLedger::fromJson(const Json& j) {
    BudgetLedger ledger;
    JsonReader r(j, DecodeRule::strict);
    r.required("states", ledger.states);
    return r.ok() ? std::optional(std::move(ledger)) : std::nullopt;
}

void BudgetLedger::expire(Date now) {
    // The whole state goes, the slot in progress included. A domain with no counted slot has no
    // window and is left alone. With a window begun at 10:00, a call at exactly 11:00 already
    // clears it.
    for (auto& [domain, state] : states)
        if (state.windowStart && now - *state.windowStart >= window) state = State();
}

void BudgetLedger::record(const std::string& domain, std::int64_t bytes, Date now) {
    expire(now);
    State& s = states[domain];
    // A clock set back also stays in the current slot (now - slotStart is then negative).
    if (s.slotStart && now - *s.slotStart < slot) {
        s.slotBytes = addBytes(s.slotBytes, bytes);
    } else {
        s.slotStart = now;
        s.slotBytes = bytes;
        s.slotCounted = false;
    }
    // The flag keeps later bytes of the same slot from charging it again. The window begins with
    // the first charged slot, dated from that slot's start, so light traffic never opens one.
    if (!s.slotCounted && s.slotBytes >= slotThreshold) {
        s.slotCounted = true;
        s.secondsUsed += slot;
        if (!s.windowStart) s.windowStart = s.slotStart ? *s.slotStart : now;
    }
}

double BudgetLedger::secondsUsed(const std::string& domain) const {
    auto it = states.find(domain);
    return it == states.end() ? 0 : it->second.secondsUsed;
}

// A budget of 0 seconds is spent from the outset, even for a domain without a state, as 0 <= 0
// holds.
bool BudgetLedger::isSpent(const FilterRules::Budget& budget) const {
    return budget.secondsPerHour <= secondsUsed(budget.domain);  // false for a budget that is not a number
}

std::optional<Date> BudgetLedger::reopens(const std::string& domain) const {
    auto it = states.find(domain);
    if (it == states.end() || !it->second.windowStart) return std::nullopt;
    return *it->second.windowStart + window;
}

void BudgetLedger::keep(const std::set<std::string>& domains) { keepOnly(states, domains); }

void ScrollWatch::record(const std::string& domain, std::int64_t bytes, Date now) {
    auto [it, fresh] = states_.try_emplace(domain);
    State& s = it->second;
    // A new state needs its slot to begin now, as the next test already measures from it.
    if (fresh) s.slotStart = now;
    if (now - s.slotStart >= BudgetLedger::slot) {
        s.slotStart = now;
        s.slotBytes = 0;
    }
    s.slotBytes = addBytes(s.slotBytes, bytes);
    // Moves forward with every record once the slot is over the threshold, and outlasts the slot.
    if (s.slotBytes >= BudgetLedger::slotThreshold) s.activeAt = now;
}

std::map<std::string, Date> ScrollWatch::lastActive() const {
    std::map<std::string, Date> out;
    for (const auto& [domain, state] : states_)
        if (state.activeAt) out.emplace(domain, *state.activeAt);
    return out;
}

void ScrollWatch::keep(const std::set<std::string>& domains) { keepOnly(states_, domains); }

}  // namespace morvane

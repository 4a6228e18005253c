#include "rules/budget/time_budget_service.h"

#include "enforcement/site_hosts/site_hosts.h"
#include "model/blocklist_store.h"
#include "model/known_hosts.h"
#include "model/stored_value.h"
#include "platform/bounded.h"
#include "platform/log_quoted.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace morvane {

namespace {

// A site budgeted under X's current or former domain counts every host of X as itself.
const std::map<std::string, std::vector<std::string>, std::less<>>& budgetAliases() {
    static const std::map<std::string, std::vector<std::string>, std::less<>> table = [] {
        const std::vector<std::string> family = {std::string(KnownHosts::x), std::string(KnownHosts::xFormer),
                                                 std::string(KnownHosts::xFormerMobile), std::string(KnownHosts::xShortener)};
        return std::map<std::string, std::vector<std::string>, std::less<>>{{std::string(KnownHosts::x), family},
                                                                             {std::string(KnownHosts::xFormer), family}};
    }();
    return table;
}

const Logger& budgetLog() {
    static const Logger logger("com.morvane.app", "Budget");
    return logger;
}

using State = TimeBudgetService::State;

// One entry of one place as it counts at `now`. One that does not read (a field missing or of another type,
// a count below zero, minutes below the one the page allows, a window beyond the calendar's reach) is a
// budget spent in the hour from now, the strictest reading of it; minutes above the 60 the page allows are 60
// (fewer minutes count first anyway), and a count beyond the hour is the whole hour, spent. No window opened
// later than now; a window whose hour is over is closed (so that a place written just before a new window
// opened does not carry the old one's spent state into it); a spent budget without a window is spent from now.
State entryAt(const Json& value, Date now, bool& readWhole) {
    auto state = State::fromJson(value);
    if (!state || !std::isfinite(state->secondsUsed) || state->secondsUsed < 0 ||
        (state->minutesPerHour && *state->minutesPerHour < BudgetedSite::fewestMinutes) ||
        (state->windowStart && !bounded::withinCalendar(*state->windowStart))) {
        readWhole = false;
        return State{now, 0, true};
    }
    if (state->minutesPerHour && *state->minutesPerHour > BudgetedSite::mostMinutes) {
        state->minutesPerHour = BudgetedSite::mostMinutes;
        OutOfRangeCount::note();
    }
    if (state->secondsUsed > TimeBudgetService::windowLength) {
        state->secondsUsed = TimeBudgetService::windowLength;
        state->isExhausted = true;
        OutOfRangeCount::note();
    }
    if (state->windowStart && *state->windowStart > now) state->windowStart = now;
    if (state->windowStart && now - *state->windowStart >= TimeBudgetService::windowLength) return State{};
    if (state->isExhausted && !state->windowStart) state->windowStart = now;
    if (!state->windowStart) state->minutesPerHour.reset();
    return *state;
}

// The fewer of two minutes, where either is known.
std::optional<std::int64_t> fewer(std::optional<std::int64_t> a, std::optional<std::int64_t> b) {
    // A list's line may say less than none: as none, spent at the first sighting.
    if (a) a = std::max<std::int64_t>(*a, 0);
    if (b) b = std::max<std::int64_t>(*b, 0);
    if (a && b) return std::min(*a, *b);
    return a ? a : b;
}

// Two places' counts of one budget, field by field: the later window, the larger count, spent over not spent,
// the fewer minutes.
State joined(const State& a, const State& b) {
    State out;
    out.windowStart = a.windowStart;
    if (b.windowStart && (!a.windowStart || *b.windowStart > *a.windowStart)) out.windowStart = b.windowStart;
    out.secondsUsed = std::max(a.secondsUsed, b.secondsUsed);
    out.isExhausted = a.isExhausted || b.isExhausted;
    out.minutesPerHour = fewer(a.minutesPerHour, b.minutesPerHour);
    return out;
}

// A count that is a promise until its hour is over: a window still open (spent or not), or a spent budget.
bool holds(const State& state, Date now) {
    if (state.windowStart) return now - *state.windowStart < TimeBudgetService::windowLength;
    return state.isExhausted;
}

// The counts every place of the record keeps (the settings' value, the copy beside the data, the state
// folders' copies), joined entry by entry. A place that does not read as a whole names no entry and is
// written over at the next save; the settings' value is first kept aside.
std::map<std::string, State> storedBudgetStates(const KeptRecord& record) {
    auto& prefs = Preferences::standard();
    const Date now = RunLoop::main().now();
    std::map<std::string, State> out;
    std::set<std::string> unreadable;
    auto place = [&](std::optional<Json> json) {
        bool readWhole = json && json->is_object();
        if (readWhole) {
            for (auto& [domain, value] : json->items()) {
                bool entryWhole = true;
                State state = entryAt(value, now, entryWhole);
                if (!entryWhole) unreadable.insert(domain);
                readWhole = readWhole && entryWhole;
                auto [at, added] = out.emplace(domain, state);
                if (!added) at->second = joined(at->second, state);
            }
        }
        return readWhole;
    };
    if (prefs.contains(TimeBudgetService::statesKey)) {
        auto data = prefs.data(TimeBudgetService::statesKey);
        OutOfRangeCount moved;
        if (!place(data ? parseJson(*data) : std::nullopt)) keepUnreadableCopy(prefs, TimeBudgetService::statesKey);
        else if (moved.count() > 0)
            keepOutOfRangeValue(prefs, TimeBudgetService::statesKey,
                                "minutes above 60 count as 60 and a count beyond the hour as the whole hour, spent");
    }
    for (const auto& data : record.readFiles()) place(parseJson(data));
    for (const auto& domain : unreadable)
        budgetLog().error("the kept count of the budget of \"" + logQuoted(domain) +
                          "\" cannot be read: it counts as spent");
    return out;
}

}  // namespace

Json TimeBudgetService::State::toJson() const {
    return JsonWriter()
        .optional("windowStart", windowStart)("secondsUsed", secondsUsed)("isExhausted", isExhausted)
        .optional("minutesPerHour", minutesPerHour)
        .done();
}

std::optional<TimeBudgetService::State> TimeBudgetService::State::fromJson(const Json& j) {
    State s;
    JsonReader r(j, DecodeRule::strict);
    r.optional("windowStart", s.windowStart)("secondsUsed", s.secondsUsed)("isExhausted", s.isExhausted);
    // Read wide, any number a file can hold: entryAt decides what one out of range means.
    r.optionalWithin("minutesPerHour", s.minutesPerHour, std::numeric_limits<std::int64_t>::min(),
                     std::numeric_limits<std::int64_t>::max());
    return r.ok() ? std::optional(s) : std::nullopt;
}

TimeBudgetService& TimeBudgetService::shared() { return SharedInstances::get<TimeBudgetService>(); }

TimeBudgetService::TimeBudgetService() { states = storedBudgetStates(record_); }

void TimeBudgetService::bind(BlocklistStore& store) {
    // The store gives its current list at once, then every new one.
    cancellable_ = store.budgetedSites.sink(lifetime_.guard([this](const std::vector<BudgetedSite>& sites) {
        update(sites);
    }));
}

void TimeBudgetService::update(std::vector<BudgetedSite> sites) {
    listed_ = std::move(sites);
    rebuild();
}

void TimeBudgetService::rebuild() {
    sites_ = listed_;
    std::map<std::string, std::int64_t> listedMinutes;  // the first listed site of each domain
    for (const auto& site : listed_) listedMinutes.emplace(site.cleanDomain(), site.minutesPerHour);
    // A count is a promise until its window's hour is over, spent or not: a list edited without its site (its
    // line removed from the settings, its domain changed, the whole file gone) neither opens the site nor gives
    // it a fresh hour, and more minutes listed meanwhile do not count before the window closes. A site the list
    // no longer names keeps the minutes its window kept (one where a record of an earlier version kept none).
    const Date now = RunLoop::main().now();
    auto kept = states.get();
    for (auto& [domain, state] : kept) {
        if (domain.empty() || !holds(state, now)) continue;
        if (auto listed = listedMinutes.find(domain); listed != listedMinutes.end())
            state.minutesPerHour = fewer(state.minutesPerHour, listed->second);
        else
            sites_.push_back(BudgetedSite{.domain = domain, .minutesPerHour = state.minutesPerHour.value_or(1)});
    }
    cleanDomains_.clear();
    familyIndex_.clear();
    const auto& aliases = budgetAliases();
    for (std::size_t i = 0; i < sites_.size(); ++i) {
        cleanDomains_.push_back(sites_[i].cleanDomain());
        const std::string& domain = cleanDomains_.back();
        if (domain.empty()) continue;
        auto family = aliases.find(domain);
        // Tabs' hosts come in their canonical spelling: a site typed with a final dot, user information or
        // an international name is looked for in that spelling too (its count keeps its clean domain).
        if (family == aliases.end())
            familyIndex_.emplace(SiteHosts::normalizedDomain(domain).value_or(domain), i);  // an earlier site keeps the host
        else
            for (auto& host : family->second) familyIndex_.emplace(host, i);
    }
    std::set<std::string> domains(cleanDomains_.begin(), cleanDomains_.end());
    std::erase_if(kept, [&](const auto& entry) { return !domains.count(entry.first); });
    if (kept != states.get()) states = std::move(kept);
    saveStates();
    bool active = !sites_.empty();
    // The engine hears of it after this turn, once the update is complete.
    RunLoop::main().post(lifetime_.guard([this, active] { report(active); }));
}

void TimeBudgetService::report(bool active) {
    lastReport_ = active;
    if (engineHook_) engineHook_(active);
}

void TimeBudgetService::setEngineHook(std::function<void(bool)> setBudgetActive) {
    engineHook_ = std::move(setBudgetActive);
    // Repeated after the current turn, so that the engine is never called back while it is being made.
    if (engineHook_ && lastReport_)
        RunLoop::main().post(lifetime_.guard([this, active = *lastReport_] {
            if (engineHook_) engineHook_(active);
        }));
}

std::optional<std::size_t> TimeBudgetService::matchBudgetedSite(std::string_view host) const {
    // The host itself, then each domain it lies under ("a.b.c", "b.c", "c"): the earliest listed site wins.
    std::optional<std::size_t> best;
    for (std::string_view rest = host;;) {
        if (auto it = familyIndex_.find(rest); it != familyIndex_.end() && (!best || it->second < *best)) best = it->second;
        auto dot = rest.find('.');
        if (dot == std::string_view::npos) break;
        rest.remove_prefix(dot + 1);
    }
    return best;
}

bool TimeBudgetService::expireWindows(std::map<std::string, State>& next, Date now) const {
    bool changed = false;
    for (auto& [domain, state] : next) {
        if (state.windowStart && now - *state.windowStart >= windowLength) {
            state = State{};
            changed = true;
        }
    }
    return changed;
}

void TimeBudgetService::observe(const std::set<std::string>& hosts, double elapsed, Date now) {
    if (sites_.empty()) return;
    auto next = states.get();
    bool changed = expireWindows(next, now);
    std::set<std::size_t> seen;  // each budget counts once per look, however many of its tabs show
    for (auto& host : hosts)
        if (auto site = matchBudgetedSite(host)) seen.insert(*site);
    for (std::size_t index : seen) {
        State& state = next[cleanDomains_[index]];
        // A site the list no longer names is held to its window's end and opens no other.
        if (index >= listed_.size() && !holds(state, now)) continue;
        if (!state.windowStart) {
            // The window opens at the first sighting, which counts, and runs by the minutes listed then.
            state.windowStart = now;
            state.minutesPerHour.reset();
        }
        state.minutesPerHour = fewer(state.minutesPerHour, sites_[index].minutesPerHour);
        if (!state.isExhausted) {
            state.secondsUsed += elapsed;
            if (static_cast<double>(*state.minutesPerHour) * 60 <= state.secondsUsed) state.isExhausted = true;
        }
        changed = true;
    }
    if (!changed) return;
    // A held budget the list does not name goes once its hour is over.
    bool heldEnded = false;
    for (std::size_t i = listed_.size(); i < sites_.size(); ++i)
        heldEnded = heldEnded || !holds(next[cleanDomains_[i]], now);
    states = std::move(next);
    if (heldEnded) rebuild();
    else saveStates();
}

std::optional<TimeBudgetService::Exhaustion> TimeBudgetService::exhausted(const std::string& host, Date now) const {
    auto site = matchBudgetedSite(host);
    if (!site) return std::nullopt;
    const std::string& domain = cleanDomains_[*site];
    auto it = states.get().find(domain);
    if (it == states.get().end() || !it->second.isExhausted) return std::nullopt;
    double left = it->second.windowStart ? windowLength - (now - *it->second.windowStart) : windowLength;
    auto minutes = static_cast<std::int64_t>(std::ceil(left / 60));
    return Exhaustion{domain, std::max<std::int64_t>(minutes, 1)};
}

std::map<std::string, Date> TimeBudgetService::exhaustedHosts(Date now) const {
    std::map<std::string, Date> out;
    for (auto& [host, site] : familyIndex_) {
        auto spent = exhausted(host, now);
        if (!spent) continue;
        auto it = states.get().find(spent->domain);
        const bool started = it != states.get().end() && it->second.windowStart;
        out[host] = (started ? *it->second.windowStart : now) + windowLength;
    }
    return out;
}

std::int64_t TimeBudgetService::minutesInForce(const BudgetedSite& site) const {
    auto it = states.get().find(site.cleanDomain());
    if (it == states.get().end() || !it->second.windowStart) return site.minutesPerHour;
    return fewer(site.minutesPerHour, it->second.minutesPerHour).value_or(site.minutesPerHour);
}

std::int64_t TimeBudgetService::remainingSeconds(const BudgetedSite& site) const {
    auto it = states.get().find(site.cleanDomain());
    if (it != states.get().end() && it->second.isExhausted) return 0;
    double used = it == states.get().end() ? 0 : std::trunc(it->second.secondsUsed);
    double left = static_cast<double>(minutesInForce(site)) * 60 - used;
    // No budget holds more than its hour, whatever minutes a caller hands in.
    return left > 0 ? static_cast<std::int64_t>(std::min(left, windowLength)) : 0;
}

std::optional<std::int64_t> TimeBudgetService::windowSecondsLeft(const BudgetedSite& site) const {
    auto it = states.get().find(site.cleanDomain());
    if (it == states.get().end() || !it->second.windowStart) return std::nullopt;
    double left = std::trunc(windowLength - (RunLoop::main().now() - *it->second.windowStart));
    return left > 0 ? static_cast<std::int64_t>(left) : 0;
}

void TimeBudgetService::resetWindow(const std::string& domain) {
    auto clean = BlockedSite{.domain = domain}.cleanDomain();
    states.mutate([&](auto& all) { all[clean] = State{}; });
    saveStates();
}

void TimeBudgetService::saveStates() {
    // Every look that counts saves: the settings' file follows on its own, the record's files are on disk now.
    record_.keep(Preferences::standard(), dumpJsonBytes(encodeValue(states.get())), false);
}

}  // namespace morvane

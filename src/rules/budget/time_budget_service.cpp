#include "rules/budget/time_budget_service.h"

#include "model/blocklist_store.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <cmath>

namespace morvane {

TimeBudgetService& TimeBudgetService::shared() { return SharedInstances::get<TimeBudgetService>(); }

TimeBudgetService::TimeBudgetService() = default;

void TimeBudgetService::bind(BlocklistStore& store) {
    cancellable_ = store.budgetedSites.sink(lifetime_.guard([this](const std::vector<BudgetedSite>& sites) {
        update(sites);
    }));
}

void TimeBudgetService::update(std::vector<BudgetedSite> sites) {
    sites_ = std::move(sites);
    cleanDomains_.clear();
    for (auto& s : sites_) cleanDomains_.push_back(s.cleanDomain());
    std::set<std::string> domains(cleanDomains_.begin(), cleanDomains_.end());
    auto kept = states.get();
    std::erase_if(kept, [&](const auto& entry) { return !domains.count(entry.first); });
    if (kept != states.get()) states = std::move(kept);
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

std::optional<std::string> TimeBudgetService::matchBudgetedDomain(const std::string& host) const {
    for (auto& domain : cleanDomains_) {
        if (domain.empty()) continue;
        if (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                               host[host.size() - domain.size() - 1] == '.'))
            return domain;
    }
    return std::nullopt;
}

bool TimeBudgetService::expireWindows(Date now) {
    bool changed = false;
    auto next = states.get();
    for (auto& [domain, state] : next) {
        if (state.windowStart && now - *state.windowStart >= windowLength) {
            state = State{};
            changed = true;
        }
    }
    if (changed) states = std::move(next);
    return changed;
}

void TimeBudgetService::observe(const std::set<std::string>& hosts, double elapsed, Date now) {
    if (sites_.empty()) return;
    expireWindows(now);
    std::set<std::string> seen;  // each budget counts once per look, however many of its tabs show
    for (auto& host : hosts)
        if (auto domain = matchBudgetedDomain(host)) seen.insert(*domain);
    if (seen.empty()) return;
    auto next = states.get();
    for (auto& domain : seen) {
        State& state = next[domain];
        if (!state.windowStart) state.windowStart = now;
        if (state.isExhausted) continue;
        state.secondsUsed += elapsed;
        for (std::size_t i = 0; i < sites_.size(); ++i) {
            if (cleanDomains_[i] != domain) continue;
            if (static_cast<double>(sites_[i].minutesPerHour) * 60 <= state.secondsUsed) state.isExhausted = true;
            break;
        }
    }
    states = std::move(next);
}

std::optional<TimeBudgetService::Exhaustion> TimeBudgetService::exhausted(const std::string& host, Date now) const {
    auto domain = matchBudgetedDomain(host);
    if (!domain) return std::nullopt;
    auto it = states.get().find(*domain);
    if (it == states.get().end() || !it->second.isExhausted) return std::nullopt;
    double left = it->second.windowStart ? windowLength - (now - *it->second.windowStart) : windowLength;
    auto minutes = static_cast<std::int64_t>(std::ceil(left / 60));
    return Exhaustion{*domain, std::max<std::int64_t>(minutes, 1)};
}

}  // namespace morvane

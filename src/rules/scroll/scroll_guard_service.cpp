#include "rules/scroll/scroll_guard_service.h"

#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <cmath>

namespace morvane {

ScrollGuardService& ScrollGuardService::shared() { return SharedInstances::get<ScrollGuardService>(); }

ScrollGuardService::ScrollGuardService() {
    std::map<std::string, Date> closed;
    if (auto data = Preferences::standard().data(closedKey)) {
        if (auto json = parseJson(*data); json && json->is_object()) {
            for (auto& [domain, value] : json->items()) {
                if (!value.is_number()) {
                    closed.clear();  // a map that does not decode as a whole counts as none
                    break;
                }
                closed[domain] = Date(value.get<double>());
            }
        }
    }
    closedSites = std::move(closed);
    expire(RunLoop::main().now());
}

void ScrollGuardService::start() { syncEngine(); }

bool ScrollGuardService::expire(Date now) {
    auto next = closedSites.get();
    auto dropped = std::erase_if(next, [&](const auto& entry) { return entry.second <= now; });
    if (dropped) closedSites = std::move(next);
    return dropped > 0;
}

void ScrollGuardService::observe(const std::vector<Tab>& /*tabs*/, double /*elapsed*/, Date now) {
    if (expire(now)) syncEngine();
}

std::optional<ScrollGuardService::Closure> ScrollGuardService::closed(const std::string& host, Date now) const {
    for (auto& [domain, until] : closedSites.get()) {
        if (until <= now || domain.empty()) continue;
        bool under = host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                        host[host.size() - domain.size() - 1] == '.');
        if (!under) continue;
        auto minutes = static_cast<std::int64_t>(std::ceil((until - now) / 60));
        return Closure{domain, std::max<std::int64_t>(minutes, 1)};
    }
    return std::nullopt;
}

void ScrollGuardService::syncEngine() {
    bool active = !closedSites.get().empty();
    lastReport_ = active;
    if (engineHook_) engineHook_(active);
}

void ScrollGuardService::setEngineHook(std::function<void(bool)> setScrollGuardActive) {
    engineHook_ = std::move(setScrollGuardActive);
    // Repeated after the current turn, so that the engine is never called back while it is being made.
    if (engineHook_ && lastReport_)
        RunLoop::main().post(lifetime_.guard([this, active = *lastReport_] {
            if (engineHook_) engineHook_(active);
        }));
}

}  // namespace morvane

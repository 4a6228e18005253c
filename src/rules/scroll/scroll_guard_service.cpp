#include "rules/scroll/scroll_guard_service.h"

#include "enforcement/site_hosts/site_hosts.h"
#include "model/module_store.h"
#include "model/stored_value.h"
#include "platform/input_idle.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "platform/run_loop.h"
#include "platform/shared_instances.h"

#include <algorithm>

namespace morvane {

namespace {

// The stored settings; the defaults when there are none or they do not read, and then what was stored is
// kept aside. Minutes outside the ranges the page offers are brought into them.
ScrollGuard::Settings storedScrollSettings() {
    auto& prefs = Preferences::standard();
    const std::string key = ScrollGuardService::settingsKey;
    if (!prefs.contains(key)) return {};
    auto data = prefs.data(key);
    auto json = data ? parseJson(*data) : std::nullopt;
    auto settings = json ? ScrollGuard::Settings::fromJson(*json) : std::nullopt;
    if (!settings) {
        keepUnreadableCopy(prefs, key);
        return {};
    }
    auto minutes = std::clamp(settings->minutes, ScrollGuard::minMinutes, ScrollGuard::maxMinutes);
    auto breakMinutes = std::clamp(settings->breakMinutes, ScrollGuard::minBreakMinutes, ScrollGuard::maxBreakMinutes);
    if (minutes != settings->minutes || breakMinutes != settings->breakMinutes) {
        keepOutOfRangeValue(prefs, key, "its minutes are brought within the ranges offered");
        settings->minutes = minutes;
        settings->breakMinutes = breakMinutes;
    }
    return std::move(*settings);
}

// Domain → reopening date (seconds since 2001), entry by entry: what does not read is left out and the
// stored value kept aside. No site stays closed longer than the longest break from now.
std::map<std::string, Date> storedClosedSites() {
    auto& prefs = Preferences::standard();
    const std::string key = ScrollGuardService::closedKey;
    auto stored = readStoredMap<Date>(prefs, key);
    if (stored.present && !stored.complete) keepUnreadableCopy(prefs, key);
    const Date latest = RunLoop::main().now() + static_cast<double>(ScrollGuard::maxBreakMinutes) * 60;
    bool clamped = false;
    for (auto& [domain, reopens] : stored.items) {
        if (reopens > latest) {
            reopens = latest;
            clamped = true;
        }
    }
    if (clamped) keepOutOfRangeValue(prefs, key, "sites closed for longer than the longest break reopen after it");
    return std::move(stored.items);
}

}  // namespace

ScrollGuardService& ScrollGuardService::shared() { return SharedInstances::get<ScrollGuardService>(); }

ScrollGuardService::ScrollGuardService() : rule(this, ScrollGuard(storedScrollSettings(), storedClosedSites())) {
    // Nothing is stored and the engine is not told yet: start() and the first look do that.
    ScrollGuard loaded = rule.get();
    if (loaded.expire(RunLoop::main().now())) rule = std::move(loaded);
}

ScrollGuardService::ScrollGuardService(ScrollGuard demo) : rule(this, std::move(demo)), isDemo_(true) {}

ScrollGuardService::~ScrollGuardService() = default;

void ScrollGuardService::start() {
    std::optional<bool> last;
    cancellable_ = ModuleStore::shared().enabledModules.sink(
        lifetime_.guard([this, last](const std::set<VeskModule>& modules) mutable {
            bool on = modules.contains(VeskModule::scrollGuard);
            if (last == on) return;
            last = on;
            set(on);
        }));
}

void ScrollGuardService::setPrompt(std::unique_ptr<ScrollPromptPresenter> prompt) { prompt_ = std::move(prompt); }

void ScrollGuardService::set(bool on) {
    isOn_ = on;
    if (!isDemo_) InputIdleSource::shared().setWatching(on);
    if (!on) {
        if (prompt_) prompt_->hide();
        rule = ScrollGuard(rule.get().settings, rule.get().closed);
    }
    syncEngine();
}

void ScrollGuardService::syncEngine() {
    if (isDemo_) return;
    const ScrollGuard& r = rule.get();
    bool active = (isOn_ && !r.settings.sites.empty()) || !r.closed.empty();
    lastReport_ = active;
    if (engineHook_) engineHook_(active);
}

void ScrollGuardService::setEngineHook(std::function<void(bool)> setScrollGuardActive, std::function<void()> lookAtOnce) {
    engineHook_ = std::move(setScrollGuardActive);
    lookHook_ = std::move(lookAtOnce);
    // Repeated after the current turn, so that the engine is never called back while it is being made.
    if (engineHook_ && lastReport_)
        RunLoop::main().post(lifetime_.guard([this, active = *lastReport_] {
            if (engineHook_) engineHook_(active);
        }));
}

void ScrollGuardService::saveSettings() {
    if (isDemo_) return;
    Preferences::standard().set(settingsKey, PreferenceValue(dumpJsonBytes(rule.get().settings.toJson())));
    syncEngine();
}

void ScrollGuardService::saveClosed() {
    if (isDemo_) return;
    Preferences::standard().set(closedKey, PreferenceValue(dumpJsonBytes(encodeValue(rule.get().closed))));
    syncEngine();
}

void ScrollGuardService::setMinutes(std::int64_t minutes) {
    rule.mutate([minutes](ScrollGuard& r) {
        r.settings.minutes = std::clamp(minutes, ScrollGuard::minMinutes, ScrollGuard::maxMinutes);
    });
    saveSettings();
}

void ScrollGuardService::setBreakMinutes(std::int64_t minutes) {
    rule.mutate([minutes](ScrollGuard& r) {
        r.settings.breakMinutes = std::clamp(minutes, ScrollGuard::minBreakMinutes, ScrollGuard::maxBreakMinutes);
    });
    saveSettings();
}

bool ScrollGuardService::add(const std::string& site) {
    auto domain = SiteHosts::normalizedDomain(site);
    if (!domain || domain->find('.') == std::string::npos || rule.get().watchedDomain(*domain)) return false;
    rule.mutate([&](ScrollGuard& r) { r.settings.sites.push_back(*domain); });
    saveSettings();
    return true;
}

void ScrollGuardService::remove(const std::string& site) {
    if (rule.get().closed.count(site)) return;
    rule.mutate([&](ScrollGuard& r) { std::erase(r.settings.sites, site); });
    saveSettings();
}

void ScrollGuardService::observe(const std::vector<Tab>& tabs, double elapsed, Date now) {
    ScrollGuard next = rule.get();
    const bool dropped = next.expire(now);
    const Tab* chosen = nullptr;
    std::optional<ScrollGuard::Prompt> question;
    if (isOn_) {
        const InputIdleTimes idle = InputIdleSource::shared().idleTimes(now);
        const ScrollGuard::Hands hands{idle.scroll, idle.click, idle.key};
        auto active = [&hands](const Tab& t) { return ScrollGuard::isActive(t.underPointer, t.inFront, hands); };
        std::vector<const Tab*> watched;
        for (auto& tab : tabs)
            if (next.watchedDomain(tab.host)) watched.push_back(&tab);
        auto first = [&watched](auto test) -> const Tab* {
            auto it = std::find_if(watched.begin(), watched.end(), [&](const Tab* t) { return test(*t); });
            return it == watched.end() ? nullptr : *it;
        };
        chosen = first(active);
        if (!chosen) chosen = first([](const Tab& t) { return t.underPointer; });
        if (!chosen) chosen = first([](const Tab& t) { return t.inFront; });
        question = next.observe(chosen ? std::optional(chosen->host) : std::nullopt, chosen && active(*chosen), elapsed, now);
    }
    if (next != rule.get()) rule = std::move(next);
    if (dropped) saveClosed();
    if (!prompt_) return;
    if (!question || !chosen) {
        prompt_->hide();
        return;
    }
    const std::string domain = question->domain;
    auto keep = lifetime_.guard([this] {
        rule.mutate([](ScrollGuard& r) { r.keepScrolling(); });
        if (prompt_) prompt_->hide();
    });
    auto quit = lifetime_.guard([this, domain] {
        rule.mutate([&](ScrollGuard& r) { r.quit(domain, RunLoop::main().now()); });
        saveClosed();
        if (prompt_) prompt_->settle();
        if (lookHook_) lookHook_();
    });
    prompt_->show(*question, chosen->frame, rule.get().settings.breakMinutes, std::move(keep), std::move(quit));
}

std::optional<ScrollGuardService::Closure> ScrollGuardService::closed(const std::string& host, Date now) const {
    return rule.get().closedDomain(host, now);
}

}  // namespace morvane

/*
 * Turns the browser engine's looks into counted use, a question on the prompt and closed sites,
 * and carries the settings and the closings over a relaunch. Each change is made to the
 * ScrollGuard value in rule first and stored or reported second, since the saves and syncEngine
 * read it back from there. A look goes from the tabs through observe to the prompt, whose answers
 * come back later as the keep and quit callbacks. isOn_ gates the counting but not the expiry of
 * closed sites.
 */
#include "rules/scroll/scroll_guard_service.h"

#include "enforcement/site_hosts/site_hosts.h"
#include "model/module_store.h"
#include "model/stored_value.h"
#include "platform/input_idle.h"
#include "platform/json.h"
#include "platform/log_quoted.h"
#include "platform/logger.h"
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
    OutOfRangeCount moved;
    auto settings = json ? ScrollGuard::Settings::fromJson(*json) : std::nullopt;
    if (!settings) {
        keepUnreadableCopy(prefs, key);
        return {};
    }
    if (moved.count() > 0) keepOutOfRangeValue(prefs, key, "its minutes are brought within the ranges offered");
    return std::move(*settings);
}

const Logger& scrollLog() {
    static const Logger logger("com.morvane.app", "ScrollGuard");
    return logger;
}

// Domain → reopening date (seconds since 2001), from every place of the record (the settings' value, the
// copy beside the data, the state folders' copies), joined: each site closed until the latest date any place
// gives. An entry that does not read is a site closed for the longest break from now, and no site stays
// closed longer than that. A place that does not read as a whole names no site and is written over; the
// settings' value is first kept aside.
std::map<std::string, Date> storedClosedSites() {
    // A record of its own: closedRecord_ is declared after rule, so it is not yet constructed
    // while rule's initializer runs this function.
    const KeptRecord record(ScrollGuardService::closedKey, ScrollGuardService::closedFileName);
    auto& prefs = Preferences::standard();
    const std::string key = ScrollGuardService::closedKey;
    const Date latest = RunLoop::main().now() + static_cast<double>(ScrollGuard::maxBreakMinutes) * 60;
    std::map<std::string, Date> out;
    std::set<std::string> unreadable;
    bool clamped = false;
    // Joins one place into out and tells whether all of it read. One bad entry makes the answer
    // false, yet the good entries beside it still count.
    auto place = [&](std::optional<Json> json) {
        bool readWhole = json && json->is_object();
        if (!readWhole) return false;
        for (auto& [domain, value] : json->items()) {
            Date reopens{};
            if (!decodeValue(value, reopens) || !reopens.isFinite()) {
                readWhole = false;
                unreadable.insert(domain);
                reopens = latest;
            } else if (reopens > latest) {
                reopens = latest;
                clamped = true;
            }
            // The later date wins whatever the order of the places: 10:00 in the settings and
            // 10:20 in a file give 10:20. An entry unreadable in one place outweighs a readable
            // one elsewhere, as it stands at latest.
            auto [at, added] = out.emplace(domain, reopens);
            if (!added) at->second = std::max(at->second, reopens);
        }
        return readWhole;
    };
    if (prefs.contains(key)) {
        auto data = prefs.data(key);
        if (!place(data ? parseJson(*data) : std::nullopt)) keepUnreadableCopy(prefs, key);
    }
    for (const auto& data : record.readFiles()) place(parseJson(data));
    for (const auto& domain : unreadable)
        scrollLog().error("the kept closing of \"" + logQuoted(domain) +
                          "\" cannot be read: it stays closed for the longest break");
    if (clamped) keepOutOfRangeValue(prefs, key, "sites closed for longer than the longest break reopen after it");
    return out;
}

}  // namespace

ScrollGuardService& ScrollGuardService::shared() { return SharedInstances::get<ScrollGuardService>(); }

ScrollGuardService::ScrollGuardService() : rule(this, ScrollGuard(storedScrollSettings(), storedClosedSites())) {
    // The engine is not told yet: start() and the first look do that.
    ScrollGuard loaded = rule.get();
    if (loaded.expire(RunLoop::main().now())) rule = std::move(loaded);
    // What the launch read is written back to every place that says less (or anything else).
    const Bytes closed = dumpJsonBytes(encodeValue(rule.get().closed));
    const auto files = closedRecord_.readFiles();
    // An empty map is written too when some place holds a record, so that closings that have run
    // out do not stay there. With no record anywhere and nothing closed, nothing is written.
    const bool anyPlace = Preferences::standard().contains(closedKey) || !files.empty();
    if (!rule.get().closed.empty() || anyPlace) closedRecord_.keep(Preferences::standard(), closed);
}

ScrollGuardService::ScrollGuardService(ScrollGuard demo) : rule(this, std::move(demo)), isDemo_(true) {}

ScrollGuardService::~ScrollGuardService() = default;

void ScrollGuardService::start() {
    // Empty at first, so the first set of modules reaches set() even with the guard off; later
    // ones do only when its own switch changed.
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
        // Switching off drops the count, the last activity and the kept mark, while settings and
        // closed sites carry over: the next switch-on counts from zero and a quit site stays
        // closed.
        rule = ScrollGuard(rule.get().settings, rule.get().closed);
    }
    syncEngine();
}

void ScrollGuardService::syncEngine() {
    if (isDemo_) return;
    const ScrollGuard& r = rule.get();
    // A closed site needs the engine even with the module off. Module off and one site closed
    // gives true; once that site expires, saveClosed comes here again and the answer is false.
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
    closedRecord_.keep(Preferences::standard(), dumpJsonBytes(encodeValue(rule.get().closed)));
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

// With example.com listed, m.example.com is refused as covered. The other way round example.com is
// accepted and goes to the end, so m.example.com keeps its own earlier entry.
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
    // Comes before the count, so a site whose break has just ended is open for this same look.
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
        // Active use comes first, then the pointer, then the front; among equals the reading order
        // decides. An inactive choice is still passed on, with active false, and with none chosen
        // the guard gets no host.
        chosen = first(active);
        if (!chosen) chosen = first([](const Tab& t) { return t.underPointer; });
        if (!chosen) chosen = first([](const Tab& t) { return t.inFront; });
        question = next.observe(chosen ? std::optional(chosen->host) : std::nullopt, chosen && active(*chosen), elapsed, now);
    }
    // Must come before saveClosed, which stores what rule holds. After it next may be moved from,
    // so the break length below is read from rule.
    if (next != rule.get()) rule = std::move(next);
    if (dropped) saveClosed();
    if (!prompt_) return;
    if (!question || !chosen) {
        prompt_->hide();
        return;
    }
    const std::string domain = question->domain;
    // Nothing is saved here, as only the count's mark changes. With 5 minutes set and 300 seconds
    // counted, the next question comes at 600.
    auto keep = lifetime_.guard([this] {
        rule.mutate([](ScrollGuard& r) { r.keepScrolling(); });
        if (prompt_) prompt_->hide();
    });
    // The break starts at the moment of the answer, not of the look that asked. The site is closed
    // and stored before lookHook_ runs, so that the look it asks for already finds the closing.
    auto quit = lifetime_.guard([this, domain] {
        rule.mutate([&](ScrollGuard& r) { r.quit(domain, RunLoop::main().now()); });
        saveClosed();
        if (prompt_) prompt_->settle();
        if (lookHook_) lookHook_();
    });
    prompt_->show(*question, chosen->frame, rule.get().settings.breakMinutes, std::move(keep), std::move(quit));
}

// Only reads: a closing that has run out stays in rule until the next observe drops it.
std::optional<ScrollGuardService::Closure> ScrollGuardService::closed(const std::string& host, Date now) const {
    return rule.get().closedDomain(host, now);
}

}  // namespace morvane

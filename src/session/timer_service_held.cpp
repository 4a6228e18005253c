// The hardcore session's promise: its record, kept in several places while it runs, and what a launch makes
// of the records it finds, as strict as the strictest of them says.

#include "session/timer_service.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/preferences.h"
#include "session/focus_session_coordinator.h"
#include "session/timer_service_support.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

using Held = TimerService::HeldSession;

constexpr const char* clockName(Held::Clock clock) { return clock == Held::Clock::countdown ? "countdown" : "pomodoro"; }

// Of two lanes, one that lets nothing through that either keeps out: the one named, or what both allow.
std::optional<FocusTaskContext> stricterLane(const std::optional<FocusTaskContext>& a, const std::optional<FocusTaskContext>& b) {
    return FocusTaskContext::joined(a, b);
}

// Apps by program, sites by domain: every one either list names, in the order first seen.
std::vector<BlockedApp> everyApp(std::vector<BlockedApp> a, const std::vector<BlockedApp>& b) {
    for (const auto& app : b)
        if (std::ranges::none_of(a, [&](const BlockedApp& x) { return x.bundleID == app.bundleID; })) a.push_back(app);
    return a;
}

std::vector<std::string> everySite(std::vector<std::string> a, const std::vector<std::string>& b) {
    for (const auto& site : b)
        if (std::ranges::find(a, site) == a.end()) a.push_back(site);
    return a;
}

// The settings with the mode a held session runs in.
PomodoroSettings inMode(PomodoroSettings s, bool vesk) {
    if (vesk) {
        s.isVeskModeEnabled = true;
        s.isSoftBlocklistEnabled = false;
    } else if (s.isVeskModeEnabled && !s.isSoftBlocklistEnabled) {
        s.isVeskModeEnabled = false;
        s.isSoftBlocklistEnabled = true;
    }
    return s;
}

SessionType phaseOf(SharedSession::Phase phase) {
    switch (phase) {
        case SharedSession::Phase::shortBreak: return SessionType::shortBreak;
        case SharedSession::Phase::longBreak: return SessionType::longBreak;
        default: return SessionType::focus;
    }
}

const Logger& heldLog() {
    static const Logger logger("com.morvane.app", "Timer");
    return logger;
}

}  // namespace

// --- The record ----------------------------------------------------------------------------------------

Bytes Held::encode() const {
    JsonWriter w;
    w("clock", std::string(clockName(clock)))("veskMode", veskMode)("phase", std::string(toRaw(phase)))(
        "focusSessionsInBlock", focusSessionsInBlock)("remaining", remaining)("endsAfterBreak", endsAfterBreak);
    w.optional("endsAt", endsAt);
    Json j = w.done();
    if (lane) j["lane"] = lane->toJson();
    if (settings) j["settings"] = settings->toJson();
    if (!softBlockedApps.empty() || !softBlockedSites.empty()) {
        Json apps = Json::array();
        for (const auto& app : softBlockedApps) apps.push_back(Json{{"name", app.name}, {"bundleID", app.bundleID}});
        j["softBlockedApps"] = std::move(apps);
        j["softBlockedSites"] = softBlockedSites;
    }
    return dumpJsonBytes(j);
}

// Its presence is what matters most (a hardcore session runs); a field that does not read takes the value
// that asks the most of the session: no lane (the gate comes), the focus phase, no time gone, a block that
// goes on, and the settings and lists as they are now.
std::optional<Held> Held::decode(const Bytes& data) {
    auto json = parseJson(data);
    if (!json || !json->is_object()) return std::nullopt;
    Held held;
    auto field = [&](const char* key) -> const Json* {
        auto it = json->find(key);
        return it == json->end() ? nullptr : &*it;
    };
    if (auto* c = field("clock"); c && c->is_string() && c->get<std::string>() == "countdown") held.clock = Clock::countdown;
    if (auto* v = field("veskMode"); v && v->is_boolean()) held.veskMode = v->get<bool>();
    if (auto* p = field("phase"); p && p->is_string()) held.phase = fromRaw<SessionType>(p->get<std::string>()).value_or(SessionType::focus);
    if (auto* n = field("focusSessionsInBlock"); n && n->is_number_integer())
        held.focusSessionsInBlock = std::clamp<std::int64_t>(n->get<std::int64_t>(), 0, support::kLargestCount);
    if (auto* r = field("remaining"); r && r->is_number_integer())
        held.remaining = std::clamp<std::int64_t>(r->get<std::int64_t>(), 0, TimerService::kLongestPhaseSeconds);
    if (auto* e = field("endsAt")) {
        Date at;
        if (decodeValue(*e, at) && at.isFinite()) held.endsAt = at;
    }
    if (auto* l = field("lane")) held.lane = FocusTaskContext::fromJson(*l);
    if (auto* b = field("endsAfterBreak"); b && b->is_boolean()) held.endsAfterBreak = b->get<bool>();
    if (auto* s = field("settings")) held.settings = PomodoroSettings::fromJson(*s);
    if (auto* apps = field("softBlockedApps"); apps && apps->is_array())
        for (const auto& app : *apps) {
            if (!app.is_object()) continue;
            auto id = app.find("bundleID");
            if (id == app.end() || !id->is_string() || id->get<std::string>().empty()) continue;
            auto name = app.find("name");
            held.softBlockedApps = everyApp(std::move(held.softBlockedApps),
                                            {BlockedApp{.name = name != app.end() && name->is_string() ? name->get<std::string>() : "",
                                                        .bundleID = id->get<std::string>(), .isBlocked = true}});
        }
    if (auto* sites = field("softBlockedSites"); sites && sites->is_array())
        for (const auto& site : *sites)
            if (site.is_string() && !site.get<std::string>().empty())
                held.softBlockedSites = everySite(std::move(held.softBlockedSites), {site.get<std::string>()});
    return held;
}

PomodoroSettings Held::heldTo(PomodoroSettings wanted, const PomodoroSettings& held) {
    wanted.focusDuration = std::max(wanted.focusDuration, held.focusDuration);
    wanted.shortBreakDuration = std::min(wanted.shortBreakDuration, held.shortBreakDuration);
    wanted.longBreakDuration = std::min(wanted.longBreakDuration, held.longBreakDuration);
    wanted.sessionsBeforeLongBreak = std::max(wanted.sessionsBeforeLongBreak, held.sessionsBeforeLongBreak);
    // Below 1, no limit: the cycle goes on until the emergency pass.
    wanted.focusSessionLimit = wanted.focusSessionLimit < 1 || held.focusSessionLimit < 1
                                   ? 0
                                   : std::max(wanted.focusSessionLimit, held.focusSessionLimit);
    wanted.isHardcore = true;
    wanted.isVeskModeEnabled = held.isVeskModeEnabled;
    wanted.isSoftBlocklistEnabled = held.isSoftBlocklistEnabled;
    return wanted;
}

std::optional<Held> Held::stricter(const std::optional<Held>& a, const std::optional<Held>& b, Date now) {
    if (!a || !b) return a ? a : b;
    auto until = [now](const Held& h) { return h.endsAt ? *h.endsAt : now + static_cast<double>(h.remaining); };
    // A focus phase over a break; then the later end of a focus phase, the earlier end of a break.
    auto asksMore = [&](const Held& x, const Held& y) {
        const bool xFocus = x.phase == SessionType::focus, yFocus = y.phase == SessionType::focus;
        if (xFocus != yFocus) return xFocus;
        return xFocus ? until(x) > until(y) : until(x) < until(y);
    };
    Held out = asksMore(*b, *a) ? *b : *a;
    out.veskMode = a->veskMode || b->veskMode;
    out.lane = stricterLane(a->lane, b->lane);
    // The fewer focus phases done, the further the block's end (where the settings set a limit).
    out.focusSessionsInBlock = std::min(a->focusSessionsInBlock, b->focusSessionsInBlock);
    out.endsAfterBreak = a->endsAfterBreak && b->endsAfterBreak;
    if (a->settings && b->settings) out.settings = heldTo(*a->settings, *b->settings);
    else out.settings = a->settings ? a->settings : b->settings;
    if (out.settings) out.settings = inMode(*out.settings, out.veskMode);
    out.softBlockedApps = everyApp(a->softBlockedApps, b->softBlockedApps);
    out.softBlockedSites = everySite(a->softBlockedSites, b->softBlockedSites);
    return out;
}

bool Held::sameAs(const Held& other) const {
    Held a = *this, b = other;
    if (a.endsAt && b.endsAt && std::abs(*a.endsAt - *b.endsAt) < 2) a.endsAt = b.endsAt;
    return a == b;
}

// --- Keeping it ----------------------------------------------------------------------------------------

bool TimerService::allows(Change change) const {
    // A scheduled block that took over rules itself (a block in hard mode refuses its own stop).
    if (isScheduledSessionActive) return true;
    // A session held here, or a cycle under way that the settings made hardcore meanwhile (held from its
    // next save on).
    if (!heldSession_ && !(isCycleInProgress && settings.get().isHardcore)) return true;
    switch (change) {
        case Change::pause:
        case Change::reset:
        case Change::skip:
        case Change::choosePhase:
        case Change::switchTimerMode:
        case Change::switchChronoMode:
        case Change::chooseProtection: return false;
    }
    return true;
}

void TimerService::holdWrites() {
    // The timer page shows the held clock: a Pomodoro cycle, or the countdown.
    isStopwatchMode.setRule([this](bool& chrono) {
        if (heldSession_ && !isScheduledSessionActive) chrono = heldSession_->clock == HeldSession::Clock::countdown;
    });
    isChronoCountdownMode.setRule([this](bool& countdown) {
        if (heldSession_ && !isScheduledSessionActive && heldSession_->clock == HeldSession::Clock::countdown) countdown = true;
    });
    settings.setRule([this](PomodoroSettings& next) {
        if (heldSession_) next = HeldSession::heldTo(next, heldSession_->settings.value_or(settings.get()));
    });
}

void TimerService::keepHeldSession() {
    auto& prefs = Preferences::standard();
    // A held session keeps its clock, whatever the timer page shows meanwhile.
    bool pomodoro = false, countdown = false;
    if (heldSession_) {
        pomodoro = heldSession_->clock == HeldSession::Clock::pomodoro && isCycleInProgress;
        countdown = heldSession_->clock == HeldSession::Clock::countdown && countdownRunning;
    } else {
        pomodoro = isCycleInProgress && !isStopwatchMode;
        countdown = isStopwatchMode && isChronoCountdownMode && countdownRunning;
    }
    // A block in hard mode runs over the held session: it is kept as it was, and goes on after the block.
    if (isScheduledSessionActive && heldSession_) return;
    if (isScheduledSessionActive || !(pomodoro || countdown) || !effectiveIsHardcore()) {
        // The session ended: so does its promise.
        if (heldSession_ || prefs.contains(HeldSession::key)) {
            heldSession_.reset();
            heldSessionRecord_.remove(prefs);
        }
        return;
    }
    HeldSession held = heldNow(countdown);
    if (heldSession_ && heldSession_->sameAs(held)) return;
    heldSession_ = held;
    heldSessionRecord_.keep(prefs, held.encode());
}

TimerService::HeldSession TimerService::heldNow(bool countdown) const {
    const Date now = RunLoop::main().now();
    HeldSession held;
    held.veskMode = effectiveVeskModeEnabled();
    held.lane = FocusPresetStore::shared().activeContext.get();
    // The settings as the hold keeps them (a session started now runs by those in force).
    held.settings = inMode(settings.get(), held.veskMode);
    held.settings->isHardcore = true;
    if (!held.veskMode) {
        // What the lists keep closed now, and whatever they kept closed before in this session.
        if (heldSession_) {
            held.softBlockedApps = heldSession_->softBlockedApps;
            held.softBlockedSites = heldSession_->softBlockedSites;
        }
        std::vector<BlockedApp> apps;
        for (const auto& app : BlocklistStore::shared().blockedApps.get())
            if (app.isBlocked && !app.bundleID.empty())
                apps.push_back(BlockedApp{.id = app.id, .name = app.name, .bundleID = app.bundleID, .isBlocked = true});
        std::vector<std::string> sites;
        for (const auto& site : BlocklistStore::shared().blockedSites.get())
            if (site.isBlocked && !site.domain.empty()) sites.push_back(site.domain);
        held.softBlockedApps = everyApp(std::move(held.softBlockedApps), apps);
        held.softBlockedSites = everySite(std::move(held.softBlockedSites), sites);
    }
    if (countdown) {
        held.clock = HeldSession::Clock::countdown;
        held.remaining = countdownRemaining;
        held.endsAt = now + static_cast<double>(countdownRemaining.get());
    } else {
        held.phase = currentSessionType;
        held.focusSessionsInBlock = focusSessionsInBlock;
        held.remaining = timeRemaining;
        held.endsAfterBreak = stopAfterCurrentBreak_;
        // A held break never stands still: between two phases it starts half a second later, so its end is
        // known as soon as it is next.
        if (isRunning || currentSessionType != SessionType::focus) held.endsAt = now + static_cast<double>(timeRemaining.get());
    }
    return held;
}

// --- Reading it back -----------------------------------------------------------------------------------

std::optional<Held> TimerService::readHeldSession(Date now) {
    auto& prefs = Preferences::standard();
    std::optional<Held> held;
    bool damaged = false;
    if (prefs.contains(HeldSession::key)) {
        auto data = prefs.data(HeldSession::key);
        if (auto decoded = data ? HeldSession::decode(*data) : std::nullopt) held = decoded;
        else damaged = true;
    } else if (prefs.contains(unreadableKey(HeldSession::key))) {
        damaged = true;
    }
    for (const auto& data : heldSessionRecord_.readFiles()) {
        if (auto decoded = HeldSession::decode(data)) held = HeldSession::stricter(held, decoded, now);
        else damaged = true;
    }
    if (!held && damaged) {
        // A record that cannot be read still says a hardcore session ran: it comes back from its focus
        // phase, through the gate where it needs a lane.
        held = HeldSession{};
        held->veskMode = settings.get().isVeskModeEnabled && !settings.get().isSoftBlocklistEnabled;
        lossesAtLoad_.push_back("the record of the hardcore session (it goes on from a focus phase)");
    }
    if (held) return held;
    // Without a record of its own: a strict session of this machine's in the kept shared document, and the
    // saved state of a running phase with the hardcore switch on, are records of it too.
    return HeldSession::stricter(heldByKeptDocument(now), heldBySavedState(now), now);
}

std::optional<Held> TimerService::heldByKeptDocument(Date now) const {
    auto& prefs = Preferences::standard();
    auto document = KeptSyncDocument::load();
    if (!document || !document->session) return std::nullopt;
    const SharedSession& session = *document->session;
    auto device = prefs.string(KeptSyncDocument::deviceKey);
    const bool ours = !device || document->sessionStamp.device == *device;
    if (!ours || !session.isStrict || session.stoppedAt || session.scheduleID || session.isOver(now) || session.plan.isStopwatch())
        return std::nullopt;
    auto position = session.position(now);
    if (!position) return std::nullopt;
    Held fromDocument;
    fromDocument.veskMode = settings.get().isVeskModeEnabled && !settings.get().isSoftBlocklistEnabled;
    const auto left = support::clampedSeconds(std::ceil(position->remaining), 0, kLongestPhaseSeconds);
    if (session.plan.asSingle()) {
        fromDocument.clock = HeldSession::Clock::countdown;
    } else {
        fromDocument.phase = phaseOf(position->phase);
        fromDocument.focusSessionsInBlock = std::max<std::int64_t>(position->completed, 0);
    }
    fromDocument.remaining = left;
    if (position->isRunning) fromDocument.endsAt = now + static_cast<double>(left);
    return fromDocument;
}

std::optional<Held> TimerService::heldBySavedState(Date now) const {
    auto& prefs = Preferences::standard();
    const PomodoroSettings& s = settings.get();
    if (!s.isHardcore || !prefs.contains(Keys::timeRemaining) || prefs.boolean(Keys::scheduledActive).value_or(false))
        return std::nullopt;
    auto integer = [&](const char* key) { return prefs.integer(key).value_or(0); };
    auto boolean = [&](const char* key) { return prefs.boolean(key).value_or(false); };
    auto left = [&](const char* value, const char* savedAt) {
        std::int64_t v = std::clamp<std::int64_t>(integer(value), -kLongestPhaseSeconds, support::kLargestCount);
        const double at = prefs.number(savedAt).value_or(0);
        if (std::isfinite(at) && at > 0) v -= support::wholeSecondsSince(at, now);
        return v;
    };
    Held held;
    held.veskMode = s.isVeskModeEnabled && !s.isSoftBlocklistEnabled;
    if (boolean(Keys::stopwatchMode) && boolean(Keys::countdownSubmode) && boolean(Keys::countdownRunning)) {
        const std::int64_t countdown = left(Keys::countdownRemaining, Keys::countdownSavedAt);
        if (countdown <= 0) return std::nullopt;  // it ran out: so did the session
        held.clock = HeldSession::Clock::countdown;
        held.remaining = std::min(countdown, kLongestPhaseSeconds);
        held.endsAt = now + static_cast<double>(held.remaining);
        return held;
    }
    if (!boolean(Keys::isRunning)) return std::nullopt;
    held.phase = fromRaw<SessionType>(prefs.string(Keys::sessionType).value_or("focus")).value_or(SessionType::focus);
    held.focusSessionsInBlock = std::clamp<std::int64_t>(integer(Keys::focusSessionsInBlock), 0, support::kLargestCount);
    const std::int64_t phase = std::clamp<std::int64_t>(left(Keys::timeRemaining, Keys::savedAt), -kLongestPhaseSeconds, kLongestPhaseSeconds);
    held.remaining = std::max<std::int64_t>(phase, 0);
    held.endsAt = now + static_cast<double>(phase);
    return held;
}

void TimerService::restoreHeldSession(HeldSession held, Date now, bool blockSaved) {
    auto& prefs = Preferences::standard();
    auto& presets = FocusPresetStore::shared();
    // A lane the records name, narrowed to what the stored lane allows too. Where no record names one (at
    // the gate, in a break) none is taken from the stored lane, which the user may write as they like.
    held.lane = held.lane ? stricterLane(presets.activeContext.get(), held.lane) : std::nullopt;
    if (held.lane != presets.activeContext.get()) presets.activeContext = held.lane;
    // The settings it runs by, as strict as the record's and the stored ones together.
    held.settings = inMode(held.settings ? HeldSession::heldTo(settings.get(), *held.settings) : settings.get(), held.veskMode);
    held.settings->isHardcore = true;
    heldSession_ = held;
    settings = settings.get();  // through the hold's rule
    heldLog().notice("a hardcore session was running: it goes on as it was kept");

    auto integer = [&](const char* key) { return prefs.integer(key).value_or(0); };
    auto boolean = [&](const char* key) { return prefs.boolean(key).value_or(false); };
    auto caughtUp = [&](const char* value, const char* running, const char* savedAt, int direction) {
        std::int64_t v = std::clamp<std::int64_t>(integer(value), -support::kLargestCount, support::kLargestCount);
        double at = prefs.number(savedAt).value_or(0);
        if (boolean(running) && std::isfinite(at) && at > 0) v += direction * support::wholeSecondsSince(at, now);
        return v;
    };
    // What the record says is left.
    const std::int64_t kept = held.endsAt ? support::wholeSecondsSince(now.toUnix(), *held.endsAt) : held.remaining;

    // The stopwatch's count, caught up; it runs again only alongside a Pomodoro phase that goes on.
    stopwatchElapsed = std::clamp<std::int64_t>(caughtUp(Keys::stopwatchElapsed, Keys::stopwatchRunning, Keys::stopwatchSavedAt, 1), 0,
                                                support::kLargestCount);

    if (held.clock == HeldSession::Clock::countdown) {
        isStopwatchMode = true;
        isChronoCountdownMode = true;
        std::int64_t left = kept;
        if (!blockSaved)
            left = std::max(left, caughtUp(Keys::countdownRemaining, Keys::countdownRunning, Keys::countdownSavedAt, -1));
        if (left > 0) {
            // No countdown is longer than a day; its length is at least what it has left.
            countdownRemaining = std::min(left, kLongestPhaseSeconds);
            countdownDuration = std::max(countdownDuration.get(), countdownRemaining.get());
            // Kept again as it comes back, every place of it: the countdown runs from the resume on.
            HeldSession again = heldNow(true);
            again.endsAt = now + static_cast<double>(countdownRemaining.get());
            heldSession_ = again;
            heldSessionRecord_.keep(prefs, again.encode());
            resumeSoon([this] { startCountdown(); });
        } else {
            // It ended while closed: so did the session.
            heldSession_.reset();
            heldSessionRecord_.remove(prefs);
            countdownRemaining = countdownDuration.get();
        }
        return;
    }

    // A focus phase over a break, whichever record says so. Of the time left, the record and the saved
    // state together give the most of a focus phase and the least of a break.
    isStopwatchMode = false;
    isChronoCountdownMode = false;
    // The countdown beside the cycle stays where it was, stopped (full when it ran out meanwhile).
    const std::int64_t countdownLeft = caughtUp(Keys::countdownRemaining, Keys::countdownRunning, Keys::countdownSavedAt, -1);
    countdownRemaining = countdownLeft > 0 ? std::min(countdownLeft, countdownDuration.get()) : countdownDuration.get();
    auto savedPhase = fromRaw<SessionType>(prefs.string(Keys::sessionType).value_or("focus")).value_or(SessionType::focus);
    // The saved clock of a block that ran over the session is the block's, not the session's.
    const bool stateSaved = prefs.contains(Keys::timeRemaining) && !blockSaved;
    std::int64_t left = kept;
    if (stateSaved && savedPhase == held.phase) {
        std::int64_t saved = std::clamp<std::int64_t>(integer(Keys::timeRemaining), -kLongestPhaseSeconds, kLongestPhaseSeconds);
        double at = prefs.number(Keys::savedAt).value_or(0);
        // A break of a held session never stands still, whatever the saved state says of its clock.
        const bool counted = boolean(Keys::isRunning) || held.phase != SessionType::focus;
        if (counted && std::isfinite(at) && at > 0) saved -= support::wholeSecondsSince(at, now);
        left = held.phase == SessionType::focus ? std::max(left, saved) : std::min(left, saved);
    } else if (stateSaved && savedPhase == SessionType::focus) {
        held.phase = SessionType::focus;
        left = 0;
    }
    if (stateSaved)
        held.focusSessionsInBlock = std::clamp<std::int64_t>(std::min(held.focusSessionsInBlock, integer(Keys::focusSessionsInBlock)), 0,
                                                             support::kLargestCount);
    held.endsAfterBreak = held.endsAfterBreak && boolean(Keys::stopAfterCurrentBreak);
    isRunning = false;
    isSessionActive = false;
    if (!goOnWithHeldCycle(held, left)) return;
    // It goes on through the gate rule: a focus phase in Vesk mode without a lane waits at the gate. A
    // hardcore session never waits paused, so one kept between phases or at the gate goes on too.
    resumeSoon([this] { start(false); });
}

bool TimerService::goOnWithHeldCycle(const HeldSession& held, std::int64_t left) {
    auto& presets = FocusPresetStore::shared();
    isStopwatchMode = false;
    stopAfterCurrentBreak_ = held.endsAfterBreak;
    focusSessionsInBlock = held.focusSessionsInBlock;
    if (held.phase != SessionType::focus && left <= 0) {
        // The break ran out meanwhile: what came after it comes now, not the break again. The focus phase
        // waits at the gate for its lane; a block that ended with this long break is over.
        presets.clearActiveContext();
        currentSessionType = SessionType::focus;
        timeRemaining = totalSeconds(SessionType::focus);
        if (held.phase == SessionType::longBreak && held.endsAfterBreak) {
            focusSessionsInBlock = 0;
            stopAfterCurrentBreak_ = false;
            isCycleInProgress = false;
            heldLog().notice("the hardcore session's last break ran out meanwhile: the session is over");
            saveState();
            return false;
        }
        heldLog().notice("the hardcore session's break ran out meanwhile: its next focus phase comes");
    } else {
        // Its lane with its focus phase (a break has none); a focus phase that ran out runs again, whole.
        const auto lane = held.phase == SessionType::focus ? held.lane : std::nullopt;
        if (lane != presets.activeContext.get()) presets.activeContext = lane;
        currentSessionType = held.phase;
        timeRemaining = left > 0 ? std::min(left, kLongestPhaseSeconds) : totalSeconds(currentSessionType);
    }
    isCycleInProgress = true;
    // Kept again as it goes on, every place of it saying what the strictest said.
    heldSession_ = heldNow(false);
    heldSessionRecord_.keep(Preferences::standard(), heldSession_->encode());
    return true;
}

void TimerService::holdStillUnderBlock(Date now) {
    if (!heldSession_ || !heldSession_->endsAt) return;
    const bool countdown = heldSession_->clock == HeldSession::Clock::countdown;
    if (!countdown && heldSession_->phase != SessionType::focus) return;  // a break runs on: less of it is asked of no one
    const std::int64_t longest = kLongestPhaseSeconds;
    // The more of what the record and the running clock say is left (the record's end is up to the next whole
    // second: a thousandth of one is the arithmetic's, not time left).
    const std::int64_t kept = support::clampedSeconds(std::ceil(*heldSession_->endsAt - now - 0.001), 0, longest);
    std::int64_t running = 0;
    if (countdown && countdownRunning) running = countdownRemaining;
    else if (!countdown && isRunning && currentSessionType == SessionType::focus) running = timeRemaining;
    heldSession_->remaining = std::clamp(std::max(kept, running), std::int64_t{0}, longest);
    heldSession_->endsAt.reset();
    heldLog().notice(std::string("a block in hard mode runs over the hardcore session: its ") +
                     (countdown ? "countdown" : "focus phase") + " waits with " + std::to_string(heldSession_->remaining) +
                     " s left");
    heldSessionRecord_.keep(Preferences::standard(), heldSession_->encode());
}

void TimerService::focusDueUnderBlock(Date now) {
    if (!isScheduledSessionActive || !heldSession_ || heldSession_->clock != HeldSession::Clock::pomodoro) return;
    if (heldSession_->phase == SessionType::focus || !heldSession_->endsAt || *heldSession_->endsAt > now) return;
    if (heldSession_->phase == SessionType::longBreak && heldSession_->endsAfterBreak) return;  // over at the block's end
    heldSession_->phase = SessionType::focus;
    heldSession_->endsAt.reset();
    heldSession_->lane.reset();  // a focus phase in Vesk mode comes through the gate
    heldSession_->remaining = totalSeconds(SessionType::focus, heldSession_->settings.value_or(settings.get()));
    heldLog().notice("the hardcore session's break ran out under a block in hard mode: its focus phase waits with " +
                     std::to_string(heldSession_->remaining) + " s and keeps out what it keeps out meanwhile");
    heldSessionRecord_.keep(Preferences::standard(), heldSession_->encode());
    events().scheduledBlockChanged.emit();
    if (laneDueUnderBlock() && !FocusPresetStore::shared().presets.get().empty())
        FocusSessionCoordinator::shared().requireFocusSelection(focusGateReason);
}

const TimerService::HeldSession* TimerService::heldUnderBlock() const {
    if (!isScheduledSessionActive || !heldSession_) return nullptr;
    if (heldSession_->clock == HeldSession::Clock::pomodoro && heldSession_->phase != SessionType::focus) return nullptr;
    return &*heldSession_;
}

bool TimerService::laneDueUnderBlock() const {
    const HeldSession* held = heldUnderBlock();
    if (!held || !held->veskMode || held->lane) return false;
    const auto protection = scheduledProtection();
    return protection && !protection->lane;
}

std::optional<TimerService::Protection> TimerService::scheduledProtection() const {
    if (!isScheduledSessionActive) return std::nullopt;
    Protection out;
    // A block keeps out nothing of its own in a break of its rhythm; the session under it still does.
    const bool blockFocus = currentSessionType.get() == SessionType::focus;
    const bool blockVesk = blockFocus && scheduledProtectionMode.get() == ScheduleProtectionMode::vesk;
    out.name = scheduledProtectionName.get();
    if (blockVesk) {
        out.lane = FocusPresetStore::shared().activeContext.get();
    } else if (blockFocus) {
        // Every entry of a block's list counts, whatever its switch says.
        out.blockedApps = scheduledBlockedApps.get();
        out.blockedSites = scheduledBlockedSites.get();
        for (auto& app : out.blockedApps) app.isBlocked = true;
        for (auto& site : out.blockedSites) site.isBlocked = true;
    }
    if (const HeldSession* held = heldUnderBlock()) {
        out.held = true;
        if (held->veskMode && held->lane) {
            if (!out.lane) out.name = held->lane->presetName;
            out.lane = FocusTaskContext::joined(out.lane, held->lane);
        } else if (held->veskMode) {
            // Waiting at the gate, the session asks for a lane of the user's choosing: under a block without
            // one of its own, the lane chosen at the gate meanwhile.
            if (!out.lane) {
                out.lane = FocusPresetStore::shared().activeContext.get();
                if (out.lane) out.name = out.lane->presetName;
            }
        } else {
            // What the session keeps closed: what its lists held while it ran, and what they name now.
            std::vector<BlockedApp> apps = held->softBlockedApps;
            for (const auto& app : BlocklistStore::shared().blockedApps.get())
                if (app.isBlocked && !app.bundleID.empty()) apps.push_back(app);
            for (const auto& app : apps)
                if (std::ranges::none_of(out.blockedApps, [&](const BlockedApp& a) { return a.bundleID == app.bundleID; }))
                    out.blockedApps.push_back(BlockedApp{.name = app.name, .bundleID = app.bundleID, .isBlocked = true});
            std::vector<std::string> sites = held->softBlockedSites;
            for (const auto& site : BlocklistStore::shared().blockedSites.get())
                if (site.isBlocked && !site.domain.empty()) sites.push_back(site.domain);
            for (const auto& domain : sites)
                if (std::ranges::none_of(out.blockedSites, [clean = cleanSiteDomain(domain)](const BlockedSite& listed) {
                        return listed.cleanDomain() == clean;
                    }))
                    out.blockedSites.push_back(BlockedSite{.domain = domain, .isBlocked = true});
        }
    }
    // A lane where either has one; a Vesk block without one keeps nothing out but what the lists name.
    out.vesk = out.lane.has_value() || (blockVesk && out.blockedApps.empty() && out.blockedSites.empty());
    if (out.lane) out.lane->allowNothingListed(out.blockedApps, out.blockedSites);
    return out;
}

void TimerService::goOnAfterBlock() {
    if (!heldSession_) return;
    const Date now = RunLoop::main().now();
    const HeldSession held = *heldSession_;
    const std::int64_t left = held.endsAt ? support::wholeSecondsSince(now.toUnix(), *held.endsAt) : held.remaining;
    heldLog().notice("the block in hard mode ended: the hardcore session it ran over goes on");
    if (held.clock == HeldSession::Clock::countdown) {
        if (left <= 0) {
            heldSession_.reset();
            heldSessionRecord_.remove(Preferences::standard());
            return;
        }
        isStopwatchMode = true;
        isChronoCountdownMode = true;
        countdownRemaining = std::min(left, kLongestPhaseSeconds);
        countdownDuration = std::max(countdownDuration.get(), countdownRemaining.get());
        startCountdown();
        return;
    }
    if (goOnWithHeldCycle(held, left)) start(false);
}

}  // namespace morvane

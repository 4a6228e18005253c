// The hardcore session's promise: its record, kept in several places while it runs, and what a launch makes
// of the records it finds, as strict as the strictest of them says. Also the emergency pass's date as a
// launch reads it.

#include "session/timer_service.h"

#include "model/focus_preset_store.h"
#include "model/stored_value.h"
#include "platform/calendar.h"
#include "platform/json.h"
#include "platform/logger.h"
#include "platform/preferences.h"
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
    if (!a || !b || *a == *b) return a ? a : b;
    auto common = [](const std::vector<std::string>& x, const std::vector<std::string>& y) {
        std::vector<std::string> out;
        for (const auto& item : x)
            if (std::ranges::find(y, item) != y.end() && std::ranges::find(out, item) == out.end()) out.push_back(item);
        return out;
    };
    FocusTaskContext out = *a;
    out.allowedBundleIDs = common(a->allowedBundleIDs, b->allowedBundleIDs);
    out.allowedDomains = common(a->allowedDomains, b->allowedDomains);
    return out;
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
        "focusSessionsInBlock", focusSessionsInBlock)("remaining", remaining);
    w.optional("endsAt", endsAt);
    Json j = w.done();
    if (lane) j["lane"] = lane->toJson();
    return dumpJsonBytes(j);
}

// Its presence is what matters most (a hardcore session runs); a field that does not read takes the value
// that asks the most of the session: no lane (the gate comes), the focus phase, no time gone.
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
    return held;
}

std::optional<Held> Held::stricter(const std::optional<Held>& a, const std::optional<Held>& b, Date now) {
    if (!a || !b) return a ? a : b;
    auto until = [now](const Held& h) { return h.endsAt ? *h.endsAt : now + static_cast<double>(h.remaining); };
    // A focus phase over a break; then the later end.
    auto rank = [&](const Held& h) { return std::pair(h.phase == SessionType::focus, until(h)); };
    Held out = rank(*b) > rank(*a) ? *b : *a;
    out.veskMode = a->veskMode || b->veskMode;
    out.lane = stricterLane(a->lane, b->lane);
    return out;
}

bool Held::sameAs(const Held& other) const {
    Held a = *this, b = other;
    if (a.endsAt && b.endsAt && std::abs(*a.endsAt - *b.endsAt) < 2) a.endsAt = b.endsAt;
    return a == b;
}

// --- Keeping it ----------------------------------------------------------------------------------------

void TimerService::keepHeldSession() {
    const bool pomodoro = isCycleInProgress && !isStopwatchMode;
    const bool countdown = isStopwatchMode && isChronoCountdownMode && countdownRunning;
    auto& prefs = Preferences::standard();
    if (isScheduledSessionActive || !(pomodoro || countdown) || !effectiveIsHardcore()) {
        // The session ended (or a scheduled block, with its own record, took over): so does its promise.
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
    if (countdown) {
        held.clock = HeldSession::Clock::countdown;
        held.remaining = countdownRemaining;
        held.endsAt = now + static_cast<double>(countdownRemaining.get());
    } else {
        held.phase = currentSessionType;
        held.focusSessionsInBlock = focusSessionsInBlock;
        held.remaining = timeRemaining;
        if (isRunning) held.endsAt = now + static_cast<double>(timeRemaining.get());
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

    // Without a record of its own, a strict session of this machine's in the kept shared document is one.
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

void TimerService::restoreHeldSession(HeldSession held, Date now) {
    auto& prefs = Preferences::standard();
    auto& presets = FocusPresetStore::shared();
    // A lane over none; of two lanes, what both allow.
    held.lane = stricterLane(presets.activeContext.get(), held.lane);
    if (held.lane != presets.activeContext.get()) presets.activeContext = held.lane;
    heldSession_ = held;
    heldLog().notice("a hardcore session was running: it goes on as it was kept");

    auto integer = [&](const char* key) { return prefs.integer(key).value_or(0); };
    auto boolean = [&](const char* key) { return prefs.boolean(key).value_or(false); };
    auto caughtUp = [&](const char* value, const char* running, const char* savedAt, int direction) {
        std::int64_t v = std::clamp<std::int64_t>(integer(value), -support::kLargestCount, support::kLargestCount);
        double at = prefs.number(savedAt).value_or(0);
        if (boolean(running) && std::isfinite(at) && at > 0) v += direction * support::wholeSecondsSince(at, now);
        return v;
    };
    // What the record says is left, and what the saved state says: the longer of the two.
    const std::int64_t kept = held.endsAt ? support::wholeSecondsSince(now.toUnix(), *held.endsAt) : held.remaining;

    if (held.clock == HeldSession::Clock::countdown) {
        isStopwatchMode = true;
        isChronoCountdownMode = true;
        std::int64_t duration = integer(Keys::countdownDuration);
        countdownDuration = duration > 0 ? duration : 3600;
        std::int64_t left = std::max(kept, caughtUp(Keys::countdownRemaining, Keys::countdownRunning, Keys::countdownSavedAt, -1));
        if (left > 0) {
            countdownRemaining = std::min(left, support::kLargestCount);
            // Kept again as it comes back, every place of it: the countdown runs from the resume on.
            HeldSession again = heldNow(true);
            again.endsAt = now + static_cast<double>(countdownRemaining.get());
            heldSession_ = again;
            heldSessionRecord_.keep(prefs, again.encode());
            resumeSoon([this] { startCountdown(); });
        } else {
            countdownRemaining = countdownDuration.get();  // it ended while closed: so did the session
        }
        return;
    }

    // A focus phase over a break, whichever record says so; a phase that ran out while closed runs again.
    isStopwatchMode = false;
    isChronoCountdownMode = false;
    auto savedPhase = fromRaw<SessionType>(prefs.string(Keys::sessionType).value_or("focus")).value_or(SessionType::focus);
    const bool stateSaved = prefs.contains(Keys::timeRemaining);
    std::int64_t left = kept;
    if (stateSaved && savedPhase == held.phase) {
        std::int64_t saved = std::clamp<std::int64_t>(integer(Keys::timeRemaining), -kLongestPhaseSeconds, kLongestPhaseSeconds);
        double at = prefs.number(Keys::savedAt).value_or(0);
        if (boolean(Keys::isRunning) && std::isfinite(at) && at > 0) saved -= support::wholeSecondsSince(at, now);
        left = std::max(left, saved);
    } else if (stateSaved && savedPhase == SessionType::focus) {
        held.phase = SessionType::focus;
        left = 0;
    }
    currentSessionType = held.phase;
    focusSessionsInBlock = std::max(held.focusSessionsInBlock, integer(Keys::focusSessionsInBlock));
    completedSessions = integer(Keys::completedSessions);
    totalFocusMinutes = integer(Keys::totalFocusMinutes);
    stopAfterCurrentBreak_ = boolean(Keys::stopAfterCurrentBreak);
    timeRemaining = left > 0 ? std::min(left, kLongestPhaseSeconds) : totalSeconds(currentSessionType);
    stopwatchElapsed = std::clamp<std::int64_t>(caughtUp(Keys::stopwatchElapsed, Keys::stopwatchRunning, Keys::stopwatchSavedAt, 1), 0,
                                                support::kLargestCount);
    isRunning = false;
    isSessionActive = false;
    isCycleInProgress = true;
    // Kept again as it comes back, every place of it saying what the strictest said.
    heldSession_ = heldNow(false);
    heldSessionRecord_.keep(prefs, heldSession_->encode());
    // It goes on through the gate rule: a focus phase in Vesk mode without a lane waits at the gate. A
    // hardcore session never waits paused, so one kept between phases or at the gate goes on too.
    resumeSoon([this] { start(false); });
}

// --- The emergency pass's date -------------------------------------------------------------------------

void TimerService::restoreEmergencyPass(Date now) {
    auto& prefs = Preferences::standard();
    const std::string key = Keys::emergencyPassUsedAt;
    auto usedThisWeek = [&](const char* why) {
        emergencyPassUsedAt = now;
        prefs.set(key, now.toUnix());  // the week it counts for is this one, whenever the next launch comes
        lossesAtLoad_.push_back(why);
    };
    if (prefs.contains(key)) {
        auto used = prefs.number(key);
        if (used && std::isfinite(*used)) emergencyPassUsedAt = Date::fromUnix(*used);
        else usedThisWeek("the emergency pass's date (counted as used this week)");
        return;
    }
    if (prefs.contains(unreadableKey(key))) {
        usedThisWeek("the emergency pass's date (counted as used this week)");
        return;
    }
    // Missing, while the shared document's rules say the pass was used this week.
    if (auto document = KeptSyncDocument::load(); document && document->rules.emergencyPassUsedAt &&
                                                    Calendar::current().isSameIsoWeek(*document->rules.emergencyPassUsedAt, now)) {
        emergencyPassUsedAt = *document->rules.emergencyPassUsedAt;
        prefs.set(key, emergencyPassUsedAt.get()->toUnix());
        lossesAtLoad_.push_back("the emergency pass's date (used this week, as the shared record says)");
    }
}

}  // namespace morvane

// The session part: the local timer published as a shared session, and the local timer following the
// document's session.

#include "sync/sync_bridge.h"

#include "platform/calendar.h"
#include "platform/preferences.h"
#include "session/timer_service.h"

#include <cmath>

namespace morvane {

namespace {
SharedSession::Phase sharedPhase(SessionType type) {
    switch (type) {
        case SessionType::shortBreak: return SharedSession::Phase::shortBreak;
        case SessionType::longBreak: return SharedSession::Phase::longBreak;
        case SessionType::focus: break;
    }
    return SharedSession::Phase::focus;
}

bool sameStanding(const SharedSession::Moment& a, const SharedSession::Moment& b) {
    // Leaves out the elapsed time on purpose: callers use this to tell a mere drift of the clocks
    // from a real change of phase, count or pause.
    return a.phase == b.phase && a.completed == b.completed && a.isPaused == b.isPaused;
}
}  // namespace

std::optional<SharedSession> SyncBridge::session(const TimerService& timer, Date at) {
    // A programmed block is shared through its schedule, so it is not published as a session of
    // its own.
    if (timer.isScheduledSessionActive) return std::nullopt;
    if (!timer.isStopwatchMode) {
        const PomodoroSettings& s = timer.settings.get();
        // A paused timer at the full focus length with no finished phase is just waiting for its
        // first start. Counting it as a session would publish one on every idle machine.
        bool untouched = !timer.isRunning && timer.currentSessionType == SessionType::focus &&
                         timer.focusSessionsInBlock == 0 && timer.timeRemaining >= s.focusSeconds();
        if (untouched) return std::nullopt;
        // The settings are in minutes and the plan is in seconds, so 25 becomes 1500. A limit of 0
        // is passed on as none.
        auto plan = SharedSession::Plan::pomodoro(
            double(s.focusDuration) * 60, double(s.shortBreakDuration) * 60, double(s.longBreakDuration) * 60,
            s.sessionsBeforeLongBreak,
            s.focusSessionLimit >= 1 ? std::optional<std::int64_t>(s.focusSessionLimit) : std::nullopt);
        TimerPosition position{sharedPhase(timer.currentSessionType), timer.focusSessionsInBlock,
                               double(timer.timeRemaining.get()), timer.isRunning};
        return SharedSession(std::move(plan), position, at, false);
    }
    if (!timer.isChronoCountdownMode) {
        if (!timer.stopwatchRunning && timer.stopwatchElapsed < 1) return std::nullopt;
        // The stopwatch reports the time elapsed, while the pomodoro and countdown positions carry
        // the time remaining.
        TimerPosition position{SharedSession::Phase::focus, 0, double(timer.stopwatchElapsed.get()),
                               timer.stopwatchRunning};
        return SharedSession(SharedSession::Plan::stopwatch(), position, at, false);
    }
    // A countdown at rest counts only between its two ends: below one second it has run out, and
    // at its full duration it has not begun.
    if (!timer.countdownRunning &&
        (timer.countdownRemaining < 1 || timer.countdownRemaining >= timer.countdownDuration))
        return std::nullopt;
    TimerPosition position{SharedSession::Phase::focus, 0, double(timer.countdownRemaining.get()),
                           timer.countdownRunning};
    return SharedSession(SharedSession::Plan::single(double(timer.countdownDuration.get())), position, at, false);
}

void SyncBridge::localSessionChanged() {
    if (isApplying_ || !timer_) return;
    TimerService& timer = *timer_;
    // In these states the timer's values do not stand for a choice that the user made for the
    // shared session.
    if (timer.isAboutToResume || timer.isScheduledSessionActive) return;
    const Date at = now();

    std::optional<SharedSession> local = session(timer, at);
    if (local && local->isOver(at)) local.reset();
    std::optional<SharedSession> shared;
    // Only a live session that does not come from a schedule is compared with the local timer;
    // everything else counts as no shared session.
    if (document_.session && !document_.session->scheduleID && !document_.session->isOver(at))
        shared = document_.session;

    // A followed session that just ran out by itself: the local timer's own end is not news.
    if (!shared && document_.session && followed_ == document_.session->id && !document_.session->stoppedAt &&
        !document_.session->isOver(at - endedSessionGrace))
        return;

    // A running strict session from another device stays as it is, unless the emergency pass was used a
    // moment ago. One that this machine published is held by the engine's own hardcore rules: its pauses
    // between phases and at the focus gate are the engine's, and putting the timer back on the shared
    // timeline would skip the gate's choice of a lane.
    if (shared && shared->isStrict && followed_ == shared->id && !shared->moment(at).isPaused &&
        document_.sessionStamp.device != device()) {
        const auto& pass = timer.emergencyPassUsedAt.get();
        // The pass frees only a session that was anchored before it was used. A strict session
        // started after the pass holds, even inside the time window.
        bool recentPass = pass && *pass <= at && at - *pass < recentPassSeconds && shared->anchor < *pass;
        if (!recentPass) {
            std::optional<SharedSession> probe = local;
            // The strict flag is made equal first, so that a difference in strictness alone is not
            // taken for an attempt to leave the session.
            if (probe) probe->isStrict = true;
            if (!probe || !probe->agrees(*shared, at)) {
                // Puts the local timer back on the shared session instead of publishing the
                // change.
                followSession(false);
                return;
            }
        }
    }

    if (!local && !shared) return;
    if (!local) {
        // The timer went idle while following, so the user ended the session and the stop is
        // published. An idle timer that was not following has ended nothing and joins the session
        // instead.
        if (followed_ == shared->id) {
            SharedSession stopped = *shared;
            stopped.stop(at);
            // Cleared before publishing, so the stopped session no longer counts as followed here.
            followed_.reset();
            publish(std::move(stopped), at);
        } else {
            followSession(false);
        }
        return;
    }
    if (!shared) {
        local->isStrict = timer.effectiveIsHardcore();
        // The id is noted before the session is moved into publish().
        followed_ = local->id;
        publish(std::move(*local), at);
        return;
    }
    SharedSession candidate = std::move(*local);
    // Strictness can be added but not taken away: a shared strict session stays strict when a
    // device with milder settings changes it.
    candidate.isStrict = shared->isStrict || timer.effectiveIsHardcore();
    // The session built from the timer has no blocklist of its own, so the shared choice is
    // carried over.
    candidate.blocklistID = shared->blocklistID;
    if (candidate.agrees(*shared, at)) return;
    bool followsShared = followed_ == shared->id;
    // Only the elapsed time differs: the drift check puts the local timer right instead.
    if (followsShared && candidate.plan == shared->plan && sameStanding(candidate.moment(at), shared->moment(at)))
        return;
    // A change to the followed session keeps its id, so it remains the same session for the
    // others. A timer that was not following replaces it under a new id.
    if (followsShared) candidate.id = shared->id;
    followed_ = candidate.id;
    publish(std::move(candidate), at);
}

void SyncBridge::publish(SharedSession session, Date at) {
    // The document is stamped with this device's id, which later tells local changes from remote
    // ones. It is saved before the others are told.
    document_.setSession(std::move(session), at, device());
    save();
    tellLines(true, false);
}

void SyncBridge::blockStoppedHere(const Uuid& scheduleID) {
    if (isApplying_) return;
    const Date at = now();
    for (auto& schedule : document_.rules.schedules) {
        if (schedule.id != scheduleID) continue;
        auto occurrence = schedule.occurrence(at, Calendar::current());
        // Without an occurrence at this moment there is nothing to mark as stopped.
        if (!occurrence) return;
        // The session is derived from the start of the occurrence and the shared lengths, then
        // published as stopped. followSession() on another device recognises it by its schedule
        // id.
        SharedSession stopped = schedule.session(occurrence->start, document_.rules.pomodoro);
        stopped.stop(at);
        publish(std::move(stopped), at);
        return;
    }
}

void SyncBridge::followSession(bool driftOnly) {
    if (!timer_ || !document_.session) return;
    TimerService& timer = *timer_;
    const SharedSession s = *document_.session;  // the timer's reactions must not pull it away
    const Date at = now();

    if (driftOnly) {
        // Drift is corrected only for a session that this timer already follows; it never makes
        // the timer join one.
        if (s.scheduleID || followed_ != s.id || timer.isScheduledSessionActive) return;
        auto local = session(timer, at);
        auto position = s.position(at);
        if (!local || !position) return;
        auto mine = local->moment(at);
        auto theirs = s.moment(at);
        // Both sides must be in the same plan, phase, count and pause state, with only the clocks
        // apart. Any other difference is a real change and is left to localSessionChanged().
        if (local->plan == s.plan && sameStanding(mine, theirs) &&
            std::abs(mine.elapsed - theirs.elapsed) > driftTolerance)
            applying([&] { timer.adopt(s.plan, *position); });
        return;
    }

    if (s.scheduleID) {
        // A programmed block stopped on another device stops here too, as if the user stopped it.
        if (s.stoppedAt && timer.isScheduledSessionActive && timer.scheduledBlockID.get() == s.scheduleID &&
            document_.sessionStamp.device != device())
            applying([&] { timer.stopScheduledSessionByUser(); });
        return;
    }
    if (timer.isScheduledSessionActive) return;
    if (auto position = s.position(at)) {
        auto local = session(timer, at);
        // The timer already stands where it should, for example after its own publish, so only the
        // followed id is brought up to date and the timer is not disturbed.
        if (local && local->agrees(s, at)) {
            if (followed_ != s.id) {
                followed_ = s.id;
                save();
            }
            return;
        }
        // The last argument tells the timer whether the session was last stamped by this device.
        applying([&] { timer.adopt(s.plan, *position, document_.sessionStamp.device == device()); });
        followed_ = s.id;
        save();
        enforce();
        return;
    }
    // The session is over and this timer was not on it, so whatever runs here is left alone.
    if (followed_ != s.id) return;
    // Only an explicit stop silences the timer. A session that ran out by itself is left to the
    // timer's own ending.
    if (s.stoppedAt && session(timer, at)) applying([&] { timer.quiet(); });
    followed_.reset();
    save();
}

}  // namespace morvane

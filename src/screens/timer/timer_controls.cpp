/*
 * Builds plain models of the control row and the status line from the engine's state; drawing them
 * is left to the views. The hardcore setting is looked at first and, together with whether the
 * timer runs, fixes which controls exist at all. The button actions hold the timer by reference,
 * so the timer must outlive the models and any view that keeps their actions. The status line only
 * reads: it settles the blocking mode first and then takes the first detail that applies, because
 * the fallback texts depend on that mode.
 */
#include "screens/timer/timer_controls.h"

#include "model/blocklist_store.h"
#include "model/focus_preset_store.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

namespace {
// "1 app", "0 apps", "3 apps".
std::string counted(std::size_t n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }
}  // namespace

// Symbol and label are fixed when the model is built, while the action toggles whatever state the
// timer has at the click. The model therefore has to be rebuilt after each change of `isRunning`.
ControlButton playPauseButton(TimerService& timer) {
    const bool running = timer.isRunning;
    return {ControlButton::Style::play,
            running ? "pause.fill" : "play.fill",
            running ? "Pause" : "Start",
            &NeonPalette::session(timer.currentSessionType),
            72,
            true,
            [&timer] { timer.toggleTimer(); }};
}

TimerControls timerControls(TimerService& timer) {
    TimerControls controls;
    if (timer.effectiveIsHardcore()) {
        if (timer.isRunning) {
            controls.content = TimerControls::Content::hardcoreNotice;
            return controls;
        }
        // A paused hardcore session can only be resumed from this row, since reset and skip are
        // never added to it.
        controls.content = TimerControls::Content::playAlone;
        controls.buttons.push_back(playPauseButton(timer));
        return controls;
    }
    controls.buttons.push_back({ControlButton::Style::ghost, "arrow.counterclockwise", "Reset", &NeonPalette::violet,
                                44, true, [&timer] { timer.reset(); }});
    controls.buttons.push_back(playPauseButton(timer));
    // The false leaves this action out of the spring that wraps reset and play / pause.
    controls.buttons.push_back({ControlButton::Style::ghost, "forward.end.fill", "Skip to next session",
                                &NeonPalette::violet, 44, false, [&timer] { timer.skipSession(); }});
    return controls;
}

FocusStatus focusStatus(const TimerService& timer, const FocusPresetStore& presets, const BlocklistStore& blocklist) {
    FocusStatus status;
    status.isLive = timer.isSessionActive || timer.isScheduledSessionActive || timer.isChronoActive();
    // A block names what it protects joined with the hardcore session it runs over.
    const auto block = timer.scheduledProtection();
    // A block's own flag decides while there is one; the timer's effective mode is asked only
    // without a block.
    const bool vesk = block ? block->vesk : timer.effectiveVeskModeEnabled();
    status.modeName = vesk ? "Vesk mode" : "Soft Block";
    // A block with an empty name falls through to the lane's preset name, then to the Vesk hint,
    // then to the counts.
    if (block && !block->name.empty())
        status.detail = block->name;
    else if (auto& context = presets.activeContext.get())
        status.detail = context->presetName;
    else if (vesk)
        status.detail = "Pick a lane when you start";
    else {
        // A held session's lists count too: what it keeps closed that the lists no longer name.
        std::size_t apps = blocklist.blockedApps.get().size(), sites = blocklist.blockedSites.get().size();
        // Counts the union of the lists and the held session, adding only held entries the lists
        // lack. With 3 listed apps and 2 held ones, of which 1 is listed, the line says "4 apps".
        // During a scheduled session the lists are counted alone.
        if (const auto& held = timer.heldSession(); held && !timer.isScheduledSessionActive) {
            for (const auto& app : held->softBlockedApps)
                if (std::ranges::none_of(blocklist.blockedApps.get(), [&](const BlockedApp& a) { return a.bundleID == app.bundleID; }))
                    ++apps;
            for (const auto& site : held->softBlockedSites)
                if (std::ranges::none_of(blocklist.blockedSites.get(), [&](const BlockedSite& s) { return s.domain == site; }))
                    ++sites;
        }
        status.detail = counted(apps, "app", "apps") + " · " + counted(sites, "site", "sites");
    }
    return status;
}

}  // namespace morvane

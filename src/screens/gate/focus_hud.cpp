/*
 * Turns the timer's phase and the chosen preset into one value that the HUD view draws, so the
 * wording and the button are decided here and the layout elsewhere. A running scheduled session
 * takes precedence over the phase for the title and the button's text, and a nonstop one for the
 * palette as well. The texts and the progress are a snapshot, so the function has to be called
 * again to follow the timer.
 */
#include "screens/gate/focus_hud.h"

#include "model/focus_preset_store.h"
#include "model/schedule_vocabulary.h"
#include "session/timer_service.h"

#include <algorithm>

namespace morvane {

FocusHUDFace focusHUDFace(TimerService& timer, const FocusPresetStore& presets) {
    FocusHUDFace face;
    const SessionType phase = timer.currentSessionType;
    const auto& context = presets.activeContext.get();
    const bool scheduled = timer.isScheduledSessionActive;
    const bool nonstop = scheduled && timer.scheduledRhythm.get() == ScheduleRhythm::continuous;

    if (scheduled) face.title = timer.scheduledMissionName.get();
    else if (phase == SessionType::focus) face.title = context ? context->taskName : "Focus";
    else face.title = std::string(label(phase));

    if (scheduled) {
        std::string head = nonstop ? std::string(title(ScheduleRhythm::continuous)) : std::string(label(phase));
        // The protection that the timer finds gives its current name; the name kept with the
        // schedule stands in when it finds none.
        const auto protection = timer.scheduledProtection();
        face.subtitle = head + " · " + (protection ? protection->name : timer.scheduledProtectionName.get());
    } else if (phase == SessionType::focus) {
        if (context) {
            face.subtitle = context->presetName;
        } else {
            // Counted as the page's session dots count: against the block's limit when there is one, else
            // against the long-break interval.
            const auto& s = timer.settings.get();
            // A negative count is taken as zero, so the position never falls below 1.
            const std::int64_t inBlock = std::max<std::int64_t>(timer.focusSessionsInBlock, 0);
            std::int64_t k = 0, n = 0;
            if (s.focusSessionLimit > 0) {
                n = s.focusSessionLimit;
                // Held at the limit: with a limit of 4, a count of 1 gives "Focus 2 of 4", and a
                // count of 6 still gives "Focus 4 of 4".
                k = std::min(inBlock, n - 1) + 1;
            } else {
                n = std::max<std::int64_t>(s.sessionsBeforeLongBreak, 1);
                // Starts over after each interval: with 4, a count of 5 gives 5 % 4 + 1 = 2. The
                // minimum of 1 above keeps the divisor from being zero.
                k = inBlock % n + 1;
            }
            face.subtitle = "Focus " + std::to_string(k) + " of " + std::to_string(n);
        }
    } else {
        face.subtitle = phase == SessionType::shortBreak ? "Breathe. Next focus soon." : "Long recovery";
    }

    face.palette = nonstop ? &NeonPalette::violet : &NeonPalette::session(phase);
    face.head = timer.progress();
    face.time = timer.timeString();
    if (!timer.effectiveIsHardcore()) {
        const char* text = scheduled ? "Stop" : phase == SessionType::focus ? "Finished" : "Skip";
        // The action holds the timer by reference, so the timer must outlive every copy of this
        // button.
        face.phaseButton = ControlButton{ControlButton::Style::pill, "checkmark", text, face.palette, 34, false,
                                         [&timer] { timer.skipSession(); }};
    }
    return face;
}

}  // namespace morvane

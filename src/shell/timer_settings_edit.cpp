#include "shell/timer_settings_edit.h"

#include "session/timer_service.h"

namespace morvane {

PomodoroSettings applySettingsEdit(const std::function<void(PomodoroSettings&)>& edit) {
    auto& timer = TimerService::shared();
    PomodoroSettings settings = timer.settings.get();
    edit(settings);
    // The timer keeps what a session it holds runs by; what it took is what is stored.
    timer.settings = settings;
    timer.settings.get().save();
    return timer.settings.get();
}

}  // namespace morvane

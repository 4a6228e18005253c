#include "shell/timer_settings_edit.h"

#include "session/timer_service.h"

namespace morvane {

PomodoroSettings applySettingsEdit(const std::function<void(PomodoroSettings&)>& edit) {
    auto& timer = TimerService::shared();
    PomodoroSettings settings = timer.settings.get();
    edit(settings);
    settings.save();
    timer.settings = settings;
    return settings;
}

}  // namespace morvane

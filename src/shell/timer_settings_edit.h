#pragma once

#include "model/pomodoro_settings.h"

#include <functional>

namespace morvane {

// Applies one edit of a settings page to the timer's settings as they are now, stores the whole value and
// hands it to the timer (which refills a stopped or paused phase to its new length). Edits never start
// from a copy a page kept: settings that arrived from another device meanwhile stay as they came, and
// only the field the user changed moves. A hardcore session the timer holds keeps what it runs by (its
// lengths, its mode): what the timer took is stored. Returns the settings in force after the edit.
PomodoroSettings applySettingsEdit(const std::function<void(PomodoroSettings&)>& edit);

}  // namespace morvane

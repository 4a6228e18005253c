#pragma once

#include "platform/ui/environment.h"

namespace morvane {

// The user's 12/24-hour choice (AppTimeFormat::uses24Hour()), read inside a component's body so that the
// component re-runs when the preference changes, wherever it was changed.
bool observedClockChoice(ui::Environment& env);

}  // namespace morvane

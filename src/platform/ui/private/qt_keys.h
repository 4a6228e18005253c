#pragma once
// Key presses from Qt in the layer's terms.

#include "platform/ui/key_event.h"

class QKeyEvent;

namespace morvane::ui::detail {

KeyEvent keyEventFromQt(const QKeyEvent& event);
// Watches the application's key presses for the key monitors (once per process).
void installKeyMonitorFilter();

}  // namespace morvane::ui::detail

#pragma once

#include "platform/signal.h"
#include "platform/ui/key_event.h"

#include <functional>

namespace morvane::ui {

// Application-wide watchers of key presses: every key press of every window of the application is offered
// to them, newest first, before any window or view handles it. A handler answers true to swallow the press
// (nothing else sees it, later monitors included) or false to let it go on. Keys typed into other
// applications are never seen. Main thread only.
class KeyMonitor {
public:
    using Handler = std::function<bool(const KeyEvent&)>;

    // The monitor lives as long as the returned subscription.
    [[nodiscard]] static Subscription addLocalKeyDownMonitor(Handler handler);
    static std::size_t monitorCount();

    // Offers a key press to the monitors as the desktop would; true when one swallowed it. The window
    // layer calls it for every key press; tests and the harness call it directly.
    static bool dispatch(const KeyEvent& event);

    // Whether a text field is being edited: set by the text field while it has the keyboard focus, so that
    // command keys (copy, paste, undo) can be left to it.
    static void setTextEditing(bool editing);
    static bool isTextEditing();
};

}  // namespace morvane::ui

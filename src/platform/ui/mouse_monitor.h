#pragma once

#include "platform/date.h"
#include "platform/signal.h"
#include "platform/ui/geometry.h"

#include <functional>
#include <optional>

namespace morvane::ui {

class Window;

enum class MouseButton { left, right, other };

// Watchers of mouse-button presses. Local monitors see the presses on the application's own windows before
// the windows handle them (they cannot swallow them); global monitors see the presses everywhere else, in
// other applications and on the desktop (on X11 through XInput2's raw events). Points are global.
// Main thread only.
class MouseMonitor {
public:
    using LocalHandler = std::function<void(MouseButton, Point, Window* window)>;
    using GlobalHandler = std::function<void(MouseButton, Point)>;

    // Each monitor lives as long as the returned subscription.
    [[nodiscard]] static Subscription addLocalMouseDownMonitor(LocalHandler handler);
    [[nodiscard]] static Subscription addGlobalMouseDownMonitor(GlobalHandler handler);

    // Whether presses in other applications can be seen at all (an X server with XInput 2.1).
    static bool isGlobalMonitoringAvailable();
    // Whether the X server is asked for them now: only while a global monitor exists or input is recorded.
    static bool isSelectingGlobalPresses();

    // Offers a press to the monitors as the desktop would (tests).
    static void dispatchLocal(MouseButton button, Point point, Window* window);
    static void dispatchGlobal(MouseButton button, Point point);

    // The desktop's input of every kind, the application's own windows included, recorded while recording
    // is on: when a scroll (a wheel step, buttons 4 to 7, or a touchpad's scroll valuators), a mouse-button
    // press and a key press last came, on the run loop's clock. Turning recording off forgets the times.
    // Nothing is recorded without an X server with XInput 2.1.
    enum class GlobalInput { scroll, press, key };
    static void setGlobalInputRecording(bool recording);
    static std::optional<Date> lastGlobalInput(GlobalInput kind);
    // Records input as the desktop would (tests).
    static void dispatchGlobalInput(GlobalInput kind, Date when);
};

}  // namespace morvane::ui

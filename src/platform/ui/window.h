#pragma once

#include "platform/signal.h"
#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/geometry.h"
#include "platform/ui/painter.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::ui {

class View;

// A display. Frames are in global points: origin at the top left of the virtual desktop, y down.
struct Screen {
    std::string name;
    Rect frame;
    Rect visibleFrame;  // without panels and docks
    double scale = 1;   // device pixels per point
    bool isPrimary = false;
    friend bool operator==(const Screen&, const Screen&) = default;
};

enum class WindowStyle {
    titled,      // a normal window with the window manager's title bar
    borderless,  // no decoration
    panel,       // borderless utility panel that does not activate the application when shown
};

// Window levels: higher stays above lower. Floating stays above normal windows; screen saver covers
// everything the window manager lets a client cover (full-screen windows and panels included).
namespace WindowLevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
inline constexpr int screenSaver = 1000;
}  // namespace WindowLevel

// Names of the notices posted on NotificationCenter::defaultCenter(). The exposure notice carries the
// Window* as its payload.
namespace Notices {
inline constexpr const char* applicationDidBecomeActive = "ApplicationDidBecomeActive";
inline constexpr const char* applicationDidResignActive = "ApplicationDidResignActive";
inline constexpr const char* windowDidChangeExposure = "WindowDidChangeExposure";
inline constexpr const char* screensDidChange = "ScreensDidChange";
}  // namespace Notices

// A top-level window hosting a root view. The view is rendered when shown and re-rendered on the next turn
// of the run loop after anything it read changes. Main thread only.
class Window {
public:
    explicit Window(WindowStyle style = WindowStyle::titled, Rect frame = {100, 100, 800, 600});
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    void setContent(View root);
    // The root environment of the content: provide shared objects and values before showing.
    Environment& environment();

    WindowStyle style() const;
    void setTitle(std::string title);
    std::string title() const;
    void setLevel(int level);
    int level() const;
    void setOpacity(double opacity);
    double opacity() const;
    // Clear makes the window transparent where the content draws nothing.
    void setBackground(Color color);
    Color background() const;
    // Whether the window manager or compositor should give the window a drop shadow (a hint on X11).
    void setHasShadow(bool shadow);
    bool hasShadow() const;
    // A window that cannot become key never takes the keyboard focus.
    void setCanBecomeKey(bool can);
    bool canBecomeKey() const;
    // A press on content that is not a control drags the window.
    void setMovableByBackground(bool movable);
    bool isMovableByBackground() const;

    // The content rectangle in global points.
    void setFrame(const Rect& frame);
    Rect frame() const;
    std::optional<Screen> screen() const;

    // Shows the window in front of its level without taking the keyboard focus.
    void show();
    // Shows it in front and gives it the keyboard focus when it can become key.
    void makeKeyAndShow();
    void hide();
    // Hides it and releases its native resources; it can be shown again.
    void close();
    bool isVisible() const;
    bool isKey() const;
    // Whether any of the window is on screen (mapped and not fully covered, as far as the system tells).
    bool isExposed() const;

    Signal<bool>& exposureChanged();
    Signal<Rect>& frameChanged();
    Signal<>& closed();

    // The content drawn as it is now, at the window's device pixel ratio (tests).
    std::shared_ptr<Bitmap> renderImage();

    static std::vector<Screen> screens();
    static std::optional<Screen> mainScreen();
    static Point pointerLocation();
    static Signal<>& screensChanged();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The application's active state (whether one of its windows has the focus).
class Application {
public:
    static bool isActive();
    static Signal<bool>& activeChanged();
    // Tests on the offscreen platform simulate activation.
    static void setActiveForTesting(bool active);
};

}  // namespace morvane::ui

#pragma once

#include "platform/signal.h"
#include "platform/undo_manager.h"
#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/geometry.h"
#include "platform/ui/key_event.h"
#include "platform/ui/painter.h"
#include "platform/ui/timing_curve.h"

#include <cstdint>
#include <functional>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane::ui {

class View;
class Node;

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

// Window levels: higher stays above lower, and the application keeps its own windows in that order. Floating
// and status stay above normal windows (the desktop's "keep above"); screen saver covers everything the
// window manager lets a client cover (full-screen windows and panels included).
namespace WindowLevel {
inline constexpr int normal = 0;
inline constexpr int floating = 3;
inline constexpr int status = 25;
inline constexpr int screenSaver = 1000;
}  // namespace WindowLevel

// How a window takes part in workspaces and window switching, as flags. On X11 they become EWMH hints
// (_NET_WM_DESKTOP, _NET_WM_STATE and _NET_WM_WINDOW_TYPE) that the window manager acts on.
namespace CollectionBehavior {
inline constexpr unsigned canJoinAllSpaces = 1u << 0;     // on every workspace (sticky)
inline constexpr unsigned stationary = 1u << 1;           // stays put while workspaces are shown or switched
inline constexpr unsigned ignoresCycle = 1u << 2;         // not in Alt+Tab, the taskbar or the pager
inline constexpr unsigned fullScreenAuxiliary = 1u << 3;  // may show over a full-screen window
inline constexpr unsigned transient = 1u << 4;            // a passing panel, not a window of its own
inline constexpr unsigned fullScreenPrimary = 1u << 5;    // may be made full screen
}  // namespace CollectionBehavior

// Names of the notices posted on NotificationCenter::defaultCenter(). The exposure notice carries the
// Window* as its payload.
namespace Notices {
inline constexpr const char* applicationDidBecomeActive = "ApplicationDidBecomeActive";
inline constexpr const char* applicationDidResignActive = "ApplicationDidResignActive";
inline constexpr const char* windowDidChangeExposure = "WindowDidChangeExposure";
inline constexpr const char* screensDidChange = "ScreensDidChange";
}  // namespace Notices

// The undo history of the window a view is drawn in: a window puts its own in its root environment
// (env.value<UndoManagerKey>()); none outside a window, unless a host provides one.
struct UndoManagerKey : EnvironmentKey<UndoManager*> {
    static UndoManager* defaultValue() { return nullptr; }
};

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
    void setCollectionBehavior(unsigned behavior);
    unsigned collectionBehavior() const;
    // A window that ignores the mouse lets every click through to what lies beneath it (an empty input
    // shape on X11).
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const;
    // Asks the compositor to blur what lies behind the window's translucent background, where it offers
    // that (KWin's blur region on X11); elsewhere the background colour is drawn alone.
    void setBlurBehind(bool blur);
    bool blurBehind() const;
    // Whether the blur was asked for and the compositor offers it.
    bool isBlurBehindActive() const;
    static bool isBlurBehindAvailable();
    // Whether a compositing manager draws the windows, so that window opacity and translucent backgrounds
    // show as such (without one a window is drawn opaque, and an opacity animation shows nothing until its end).
    static bool isCompositingAvailable();

    // The smallest content size the user may resize the window to: the size set here, or with
    // `fromContent` the size the content needs (measured when it renders); the larger of both.
    void setMinimumSize(std::optional<Size> size, bool fromContent = false);
    Size minimumSize() const;

    // Asked when the user closes the window (its close button, Alt+F4). Answer false to keep it open, for
    // example after hiding it instead. Without a hook the window closes.
    void setShouldClose(std::function<bool()> shouldClose);
    // Closes the window as the user would: through the hook.
    void performClose();

    // The desktop's own full-screen mode. Entering and leaving are reported by the notices below once the
    // window system has done it; a request that cannot be met (no screen, a hidden window) reports failure.
    void toggleFullScreen();
    bool isFullScreen() const;
    Signal<>& didEnterFullScreen();
    Signal<>& didExitFullScreen();
    Signal<>& didFailToEnterFullScreen();

    // Animates the opacity to `target` along `curve` on the run loop's clock. A new animation (or
    // setOpacity) takes over from a running one; `completion` runs when its animation ends or is taken
    // over, with true only when it ran to its end.
    void animateOpacity(double target, double duration, TimingCurve curve,
                        std::function<void(bool finished)> completion = {});
    bool isAnimatingOpacity() const;

    // The window's undo history; Ctrl+Z undoes and Ctrl+Shift+Z redoes its newest step.
    UndoManager& undoManager();
    // Keys that reach the window after the key monitors and its views: undo and redo. True when handled.
    bool performKeyEquivalent(const KeyEvent& event);

    // The content rectangle in global points.
    void setFrame(const Rect& frame);
    Rect frame() const;
    std::optional<Screen> screen() const;

    // Shown for the first time, the window maps at once and its content is built and drawn on the next turn
    // of the run loop, so that a window with a large content appears without waiting for its first layout.
    // Off by default: the content is then ready when show() returns. A minimum size taken from the content
    // keeps the content built first, as the size needs it.
    void setMapsBeforeContent(bool maps);

    // Shows the window in front of its level without taking the keyboard focus.
    void show();
    // Shows it in front and gives it the keyboard focus when it can become key.
    void makeKeyAndShow();
    void hide();
    // Hides it and releases its native resources; it can be shown again.
    void close();
    bool isVisible() const;
    bool isKey() const;
    // The keyboard focus of the display left the window, for another program's window, another of ours or
    // none (the user clicked elsewhere, the window was hidden). Told once per loss, on X11 as soon as the
    // window system says so: isKey() and the application's active state follow a moment later, in case the
    // focus comes straight back.
    Signal<>& focusLost();
    // Whether any of the window is on screen (mapped and not fully covered, as far as the system tells).
    bool isExposed() const;
    // Whether the window's content is to be built and drawn: it is shown, and the window system has not said
    // that it cannot be seen since it last said it could (unmapped: minimised or on another workspace; or
    // wholly covered). A window shown and not yet reported either way counts as seen. While it is not, its
    // content neither re-renders nor paints; what changed meanwhile is drawn as it comes back.
    bool isSeen() const;

    // Sends every key press of the display to this window (a keyboard grab on X11), so that no other
    // window, desktop shortcut or window switcher sees them. False when the window system refuses: the
    // window is not on screen yet, another client holds a grab, or the platform has no grabs. Hiding or
    // closing the window releases it.
    bool grabKeyboard();
    void releaseKeyboard();
    bool hasKeyboardGrab() const;
    // The application's window that has the keyboard focus; none while another application has it.
    static Window* keyWindow();

    // The window that holds the keyboard focus of the display, ours or another application's, as a native
    // id (0: none, or the platform does not say), and giving the focus back to it, as a window that took
    // the keyboard does when it goes. A window that is gone or no longer shown is left alone.
    static std::uint64_t focusedNativeWindow();
    static void focusNativeWindow(std::uint64_t nativeId);

    Signal<bool>& exposureChanged();
    Signal<Rect>& frameChanged();
    Signal<>& closed();

    // The native window's id (the X window on X11), 0 while the window has none.
    std::uint64_t nativeWindowId() const;

    // The rendered, laid-out content (null before the first render). Valid until the next render.
    const Node* contentNode() const;

    // The content drawn as it is now, at the window's device pixel ratio (tests).
    std::shared_ptr<Bitmap> renderImage();

    // What the windows drew is kept only for the windows shown. On the turn of the run loop after a window
    // hides or closes, the images a hidden window's views keep go, and so do the process's caches of drawn
    // images (the layer's own and those of the caches that listen to `releasingDrawings`, which empty
    // themselves): the shown windows make again what they need. The heap's free pages then go back to the
    // system.
    static void releaseDrawings();
    static Signal<>& releasingDrawings();

    static std::vector<Screen> screens();
    static std::optional<Screen> mainScreen();
    static Point pointerLocation();
    static Signal<>& screensChanged();

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// The mouse pointer.
class Cursor {
public:
    // Hides the pointer over the application's windows until the mouse next moves.
    static void setHiddenUntilMouseMoves(bool hidden);
    static bool isHidden();
};

// The application's active state (whether one of its windows has the focus).
class Application {
public:
    static bool isActive();
    static Signal<bool>& activeChanged();
    // Tests on the offscreen platform simulate activation.
    static void setActiveForTesting(bool active);
    // The desktop's bell (on X11 the server's); nothing without one.
    static void beep();
};

}  // namespace morvane::ui

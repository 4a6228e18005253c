#pragma once

#include "platform/geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// One entry of the on-screen window list as the window server describes it. A field the server did
// not give (or gave in another form) is absent; readers decide which fields they require.
struct WindowListEntry {
    std::optional<std::int64_t> ownerPid;  // as the window says (_NET_WM_PID on X11)
    // The window's level: 0 for ordinary application windows, higher for panels, docks, menus and
    // shields (see WindowServer::screenSaverLevel).
    std::optional<std::int64_t> layer;
    std::optional<double> alpha;  // 0 (invisible) to 1 (opaque)
    std::optional<ScreenRect> bounds;
    // Its pixels carry an alpha of their own (an ARGB visual): under a compositor, what lies behind shows
    // wherever they are not opaque, which nobody but the window's program knows.
    bool translucentVisual = false;
    // The parts of the window that show, in global coordinates, where the server gives it a shape of its
    // own (a round clock, a frame with a hole); none when all of its rectangle shows.
    std::optional<std::vector<ScreenRect>> shape;
    // The process the window server knows made the window, which nobody can change; none when the server
    // cannot tell. Preferred to `ownerPid` wherever an owner must be trusted.
    std::optional<std::int64_t> serverPid;
    friend bool operator==(const WindowListEntry&, const WindowListEntry&) = default;
};

// A top-level window an application keeps with the window manager, on whichever desktop, minimised or
// not. `role` is what the window says it is now (WM_WINDOW_ROLE): browsers name their own windows
// "browser" (and "pop-up"), which sets them apart from their dialogs and tool windows. Anybody can change
// that, so `bornRole` keeps what the application had set when it first showed the window, where the
// window server saw it happen.
struct ApplicationWindow {
    std::int64_t ownerPid = 0;  // the process that made it, as the window server knows it where it can tell
    std::string role;
    bool minimized = false;
    std::optional<std::string> bornRole;  // none: the window was there before anybody watched
    // The window's id on the server, and where it is, shown or not (a minimised window keeps its place):
    // the window itself, and the top-level window that holds it (the window manager's frame, with its
    // decorations), in global coordinates; none where the server did not say.
    std::uint32_t id = 0;
    std::optional<ScreenRect> place;
    std::optional<ScreenRect> framePlace;
    friend bool operator==(const ApplicationWindow&, const ApplicationWindow&) = default;
};

struct DisplayInfo {
    std::uint32_t id = 0;
    ScreenRect bounds;
    bool isAsleep = false;
    friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// The login session as the window server sees it. Unknown facts read as the harmless case: unlocked
// and on the console.
struct ScreenSessionState {
    bool screenIsLocked = false;
    bool onConsole = true;
    friend bool operator==(const ScreenSessionState&, const ScreenSessionState&) = default;
};

// What is on the screens: the windows front to back, the displays, the pointer and the lock state.
// Main thread; every call answers from the server at once (nothing is cached across calls).
class WindowServer {
public:
    static WindowServer& shared();
    virtual ~WindowServer() = default;

    // The on-screen windows, front to back, without the desktop itself; none when the list cannot be
    // obtained. A session without a usable window server (no display, Wayland) gives an empty list.
    virtual std::optional<std::vector<WindowListEntry>> onScreenWindows() = 0;
    // The active displays; none when they cannot be read.
    virtual std::optional<std::vector<DisplayInfo>> activeDisplays() = 0;
    // Where the pointer is, in global coordinates; none when unknown.
    virtual std::optional<ScreenPoint> pointerLocation() = 0;
    virtual ScreenSessionState sessionState() = 0;
    // Every top-level window the window manager keeps, on every desktop, minimised ones too, and every
    // window shown that its application gave the manager and somebody took from it since; none when no
    // window manager keeps such a list.
    virtual std::optional<std::vector<ApplicationWindow>> applicationWindows() { return std::nullopt; }
    // Why the windows on the screens cannot be seen now, as a clause ("no X display is set"); none while
    // they can. Whatever judges windows then takes what it cannot see as shown, and says so.
    virtual std::optional<std::string> windowsUnseen() { return std::nullopt; }

    // The level of screen shields (lock screens, screen savers, full-screen gates): an opaque window at or
    // above it hides everything behind it.
    static constexpr std::int64_t screenSaverLevel = 1000;
    static constexpr std::int64_t floatingLevel = 3;
    static constexpr std::int64_t dockLevel = 20;
    static constexpr std::int64_t popUpMenuLevel = 101;
};

}  // namespace morvane

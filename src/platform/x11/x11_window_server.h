#pragma once

#include "platform/window_server.h"
#include "platform/x11/x11_connection.h"
#include "platform/x11/x11_window_births.h"

#include <chrono>
#include <memory>
#include <string>

namespace morvane::x11 {

// The window list of an X11 desktop, read through EWMH. Top-level windows are taken in the server's
// stacking order; a window-manager frame stands for the client it holds (its bounds include the
// decorations), the client giving the owner (_NET_WM_PID) and the level (window type and state). What may
// show through a window is read as a compositor would draw it: the lower opacity (_NET_WM_WINDOW_OPACITY)
// of frame and client, an ARGB visual (depth 32) of either, and the frame's shape (XShape). Unmapped windows
// (minimised ones among them) and the desktop are left out; a mapped window shows whatever its state list
// says. Windows made to bypass the window manager are shields when they cover a whole display (screen
// lockers, full-screen gates) and menus otherwise; one its application gave the manager and somebody took
// from it since is judged as the window its application made. Displays are what the server shows (its lit CRTCs, or the monitors
// where they lay those out exactly; the root window without them: displayLayout), never a monitor a client
// defined alone; they sleep together when DPMS has turned the monitors off. The lock state is logind's lock
// hint of this session.
//
// A window's owner is the process the server knows made it (X-Resource), else what the window says
// (_NET_WM_PID); its level is judged by the window type its application gave it when it first showed it,
// where that was seen (WindowBirths), since anybody may change a window's properties afterwards; a window
// whose birth was not seen is judged an ordinary one.
//
// Without an X server (no display, a Wayland session) the lists are empty and the pointer unknown.
class X11WindowServer : public WindowServer {
public:
    // Connects to $DISPLAY on first use, or to `displayName` when given (tests).
    explicit X11WindowServer(std::string displayName = {});
    ~X11WindowServer() override;

    std::optional<std::vector<WindowListEntry>> onScreenWindows() override;
    std::optional<std::vector<DisplayInfo>> activeDisplays() override;
    std::optional<ScreenPoint> pointerLocation() override;
    ScreenSessionState sessionState() override;
    // The window manager's client list (_NET_CLIENT_LIST), and the windows an application gave the manager
    // that are shown without it now (somebody made them bypass it): each with its owner, its role now and at
    // its birth (WM_WINDOW_ROLE), whether it is minimised, and where it and its frame are.
    std::optional<std::vector<ApplicationWindow>> applicationWindows() override;
    // No X server to list from: none on this display, a Wayland session's, or one that cannot be reached.
    std::optional<std::string> windowsUnseen() override;

    // The watch over the windows' births, started with the server object (tests).
    const WindowBirths& births() const { return *births_; }

private:
    Connection* connection();

    std::string displayName_;
    std::unique_ptr<WindowBirths> births_;
    std::unique_ptr<Connection> conn_;
    std::string problem_;  // why the last attempt to connect failed
    std::chrono::steady_clock::time_point lastAttempt_{};
    bool attempted_ = false;
    struct Logind;
    std::unique_ptr<Logind> logind_;
};

}  // namespace morvane::x11

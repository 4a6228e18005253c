#pragma once
// What windows need of X11 beyond Qt: EWMH hints for workspaces and window switching, the compositor's
// blur, and the ids of our windows' frames. Everything answers "nothing to do" on other platforms.

#include "platform/display_layout.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

class QWidget;

namespace morvane::ui::detail::x11 {

// Whether the application runs on X11 (Qt's xcb platform).
bool available();

// Writes the hints for `collection` on the widget's native window: as properties while it is unmapped,
// as requests to the window manager once it is mapped.
void applyCollectionHints(QWidget& widget, unsigned collection, bool mapped);

// Whether a compositing manager runs (translucent windows and window opacity show as such).
bool compositing();
// Whether a compositor runs that offers KWin's blur behind windows.
bool blurAvailable();
// Sets or removes the blur region (the whole window) on the widget's native window.
void setBlurBehind(QWidget& widget, bool blur);

// Whether a window manager runs that makes windows full screen (it names _NET_WM_STATE_FULLSCREEN among
// what it supports). Without one nobody answers a request for full screen.
bool fullScreenManaged();

// The display's input focus (0 for none or the pointer root), and setting it to a window that is still
// shown.
std::uint32_t inputFocus();
void setInputFocus(std::uint32_t window);

// Asks the X server to report when the widget's native window becomes wholly covered by other windows, or
// shows again (VisibilityNotify: Qt reports a mapped window as exposed however much covers it). Each report
// on any window goes to the one handler given, as the native window and whether it is wholly covered.
// Under a compositing manager the server reports redirected windows as uncovered.
void watchCoverage(QWidget& widget);
void onCoverage(std::function<void(std::uint32_t window, bool covered)> handler);
// Reports, as soon as the server sends them, that the keyboard focus came to or left one of the windows
// watched for coverage (the window itself: the focus moving between it and a child, or a keyboard grab
// starting or ending, is no change). Each goes to the one handler given, as the native window and whether
// the focus came.
void onFocusChange(std::function<void(std::uint32_t window, bool focused)> handler);
// Reports that a window watched for coverage was destroyed by another client (DestroyNotify: the
// toolkit does not notice, and goes on drawing into a window that is gone). The one handler answers
// whether the window was one the application still held; the server's errors about such a window (the
// toolkit asks things of it until it lets it go) are then kept out of the log.
void onDestroyed(std::function<bool(std::uint32_t window)> handler);
// Reports that a window watched for coverage was unmapped (not by a synthetic event): by the application
// itself, by a window manager (iconified, another workspace) or by another client (`xdotool windowunmap`).
// Qt keeps the widget's word that it is shown.
void onUnmapped(std::function<void(std::uint32_t window)> handler);
// Maps the widget's native window again (for a window manager, asks it to), as it was, where Qt holds it
// shown already.
void mapAgain(QWidget& widget);
// Reports that a window watched for coverage was given a parent other than the root window: by a window
// manager framing it, or by another client (`xdotool windowreparent`).
void onReparented(std::function<void(std::uint32_t window)> handler);
// Puts the widget's native window back on the root window at its place (global points).
void reparentToRoot(QWidget& widget, int x, int y);
// Reports that a window watched for coverage was mapped, with the override-redirect attribute the server
// holds for it then (another client may have changed it: `xdotool set_window --overrideredirect`).
void onMapped(std::function<void(std::uint32_t window, bool overrideRedirect)> handler);
// Reports that the window manager's state list (_NET_WM_STATE) of a window watched for coverage changed, or
// that a manager took the window (its WM_STATE changed).
void onStatesChanged(std::function<void(std::uint32_t window)> handler);
// The override-redirect attribute of the widget's native window as the server holds it now (a round trip);
// none when it cannot be asked.
std::optional<bool> overrideRedirect(QWidget& widget);
// Gives the widget's native window the override-redirect attribute `on` again. Turned on, the window is taken
// from the window manager: put back on the root window at (x, y) when the manager framed it, else unmapped
// and mapped again when `shown`, which the manager then lets be. Turned off, a shown window is unmapped and
// mapped again, which hands it to the manager.
void setOverrideRedirect(QWidget& widget, bool on, int x, int y, bool shown);
// Asks the window manager again for the states a shown window was made with, where its state list says
// otherwise: kept above (and never below) when `above`, and those of `collection` (on every workspace, left
// out of the taskbar and the pager). Asked once for each list the manager writes: `answered` holds the list
// last asked about, and a list the same as it is the manager's answer, taken as it stands (a manager that
// keeps some of them off, as Openbox keeps "sticky" off, would otherwise be asked again at every answer).
// Nothing is asked before the manager has taken the window (set its WM_STATE): it reads the list then.
void keepStates(QWidget& widget, unsigned collection, bool above, std::optional<std::vector<std::uint32_t>>& answered);

// The displays as the X server shows them (displayLayout, in the server's pixels), the root window's area
// and the current desktop's work area (_NET_WORKAREA), on the toolkit's connection; none off X11.
struct ServerDisplays {
    std::vector<DisplayArea> displays;
    ScreenRect root;
    std::optional<ScreenRect> workArea;
};
std::optional<ServerDisplays> serverDisplays();
// Reports that the displays may have changed: the root window reconfigured (as a client's monitor added
// or removed tells it), a RandR notice, or the work area changed. The one handler may be told more than
// once for one change.
void onDisplaysChanged(std::function<void()> handler);
// What the server holds of the widget's native window, asked at once (a round trip): the reports of a
// window destroyed or unmapped meanwhile may still be on their way. A window found gone counts as one
// reported destroyed (the server's errors about it stay out of the log) without telling the handler.
enum class NativeState { unknown, gone, unmapped, mapped };
NativeState nativeState(QWidget& widget);

}  // namespace morvane::ui::detail::x11

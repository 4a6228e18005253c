#pragma once
// What windows need of X11 beyond Qt: EWMH hints for workspaces and window switching, the compositor's
// blur, and the ids of our windows' frames. Everything answers "nothing to do" on other platforms.

#include <cstdint>
#include <functional>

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
// Reports that a window watched for coverage was destroyed (by another client, such as `xdotool
// windowclose`, as well as by us). Goes to the one handler given, as the native window.
void onDestroyed(std::function<void(std::uint32_t window)> handler);

}  // namespace morvane::ui::detail::x11

#pragma once
// The rendered tree of a window on the desktop's accessibility bus (AT-SPI on Linux, through Qt).

#include <cstdint>

namespace morvane::ui {
class Window;
}

namespace morvane::ui::detail {

// Makes the window's content readable by assistive technologies (once the window has its widget).
void installAccessibility(Window& window);
void uninstallAccessibility(Window& window);
// Tells the assistive technologies that the content was rendered anew.
void accessibilityContentChanged(Window& window);
// Changes with every render of the window's content and with every element destroyed between renders
// (window.cpp): a tree read at another version may point at elements that are gone.
std::uint64_t contentVersionOf(const Window& window);
// Renders now what waits for the next turn of the run loop, so that what a change did can be read at once.
void renderPending(Window& window);

}  // namespace morvane::ui::detail

#pragma once
// The rendered tree of a window on the desktop's accessibility bus (AT-SPI on Linux, through Qt).

namespace morvane::ui {
class Window;
}

namespace morvane::ui::detail {

// Makes the window's content readable by assistive technologies (once the window has its widget).
void installAccessibility(Window& window);
void uninstallAccessibility(Window& window);
// Tells the assistive technologies that the content was rendered anew.
void accessibilityContentChanged(Window& window);
// How many times the window's content was rendered (window.cpp): a tree read before the last one is gone.
int renderCountOf(const Window& window);

}  // namespace morvane::ui::detail

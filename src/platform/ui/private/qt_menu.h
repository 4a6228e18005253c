#pragma once
// Menus and windows as Qt objects, for the tray item and the tests.

#include "platform/ui/menu.h"

#include <vector>

class QMenu;
class QRect;
class QRegion;
class QWidget;
class QWindow;
class QKeySequence;

namespace morvane::ui {
class Window;
}

namespace morvane::ui::detail {

// Replaces the items of `target` with those of `menu`.
void fillQMenu(QMenu& target, const Menu& menu);
QKeySequence keySequenceFor(const KeyEquivalent& key);
// The widget of a window, null before it was first shown.
QWidget* windowWidget(Window& window);
// Drops the images a window keeps between its paints, and the drawings shared by all, even while it shows:
// its next paint is drawn afresh, with nothing else about the window changed.
void releaseKeptDrawings(Window& window);
// The window whose widget the native window belongs to, or null.
Window* windowOfNativeWindow(const QWindow* native);
// The union of the rectangles as a region, built in one pass (the window's repaint after a layer step).
QRegion bandedRegion(const std::vector<QRect>& rects);

}  // namespace morvane::ui::detail

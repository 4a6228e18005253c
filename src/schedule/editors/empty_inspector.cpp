/*
 * Builds a rounded panel with a centred column: icon, title, gesture hint and create button in the
 * middle, shortcut line at the foot. It keeps nothing between runs, and its one action, the
 * button's, goes straight to onAdd.
 */
#include "schedule/editors/empty_inspector.h"

#include "design/neon_palette.h"

namespace morvane {

using namespace ui;

// Padding and fill belong to the button's label, and the content shape makes the whole rounded
// rectangle take the click, not just the words.
View ScheduleInspectorEmpty::body() const {
    View create = Button(onAdd, Text("Create mission")
                                    .font(Font::system(13, Weight::medium))
                                    .foreground(Color::white())
                                    .padding(EdgeInsets{5, 12, 5, 12})
                                    .background(RoundedRectangle(6).fill(NeonInk::accent))
                                    .contentShape(RoundedRectangle(6)));
    // The two spacers share the free height, which centres the group above the shortcut line. The
    // hint may wrap but keeps its full height. The frame has to come before the background and
    // border, so that these cover the whole slot and not just the column.
    return VStack(15, HAlign::center,
                  {
                      Spacer(),
                      Image::system("calendar.badge.plus").font(Font::system(34, Weight::light)).foreground(Color::white(0.24)),
                      Text("Build your protected calendar").font(Font::system(15, Weight::bold)).foreground(Color::white(0.72)),
                      Text("Double-click to create. Drag a mission to move it; pull its top or bottom edge to resize.")
                          .font(Font::system(11, Weight::medium))
                          .foreground(Color::white(0.32))
                          .multilineTextAlignment(TextAlignment::center)
                          .fixedSize(false, true)
                          .padding(Edges::horizontal, 24),
                      create,
                      Spacer(),
                      // The keys as Linux keyboards name them, on two lines that break between shortcuts.
                      Text(std::string(shortcutLine))
                          .font(Font::system(9, Weight::bold))
                          .foreground(Color::white(0.22))
                          .multilineTextAlignment(TextAlignment::center)
                          .fixedSize(false, true)
                          .padding(Edges::horizontal, 12)
                          .padding(Edges::bottom, 16),
                  })
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity})
        .background(RoundedRectangle(16).fill(Color::white(0.035)))
        .overlay(RoundedRectangle(16).strokeBorder(Color::white(0.08), 1));
}

}  // namespace morvane

#include "design/neon_surface.h"

namespace morvane {

using namespace ui;

View NeonPlate::body(View content) const {
    const Color fill = lit ? palette.glow.opacity(0.06) : Color::white(0.024);
    const Color outline = lit ? palette.edge.opacity(0.42) : Color::white(0.065);
    // The outline is stroked on the edge, so half of it lies outside the content's frame.
    return content.background(RoundedRectangle(radius, true).fill(fill))
        .overlay(RoundedRectangle(radius, true).stroke(outline, 1));
}

View NeonField::body(View content) const {
    // The chrome is drawn here, so a field inside draws its text alone.
    return content.textFieldStyle(TextFieldStyle::plain)
        .font(Font::system(13))
        .foreground(NeonInk::primary)
        .padding(Edges::horizontal, 12)
        .frame({}, height)
        .background(RoundedRectangle(9, true).fill(Color::white(0.03)))
        .overlay(RoundedRectangle(9, true).stroke(Color::white(0.09), 1))
        .focusRingShape(RoundedRectangle(9, true));  // the field focused: the ring goes round the chrome
}

View NeonPage::body(View content) const {
    return content.padding(Edges::horizontal, 28).padding(Edges::top, 24).padding(Edges::bottom, 32);
}

View neonPlate(const View& content, double radius, bool lit, const NeonPalette& palette) {
    return content.modifier(NeonPlate{radius, lit, palette});
}
View neonField(const View& content, double height) { return content.modifier(NeonField{height}); }
View neonPage(const View& content) { return content.modifier(NeonPage{}); }

}  // namespace morvane

/*
 * Lays out the pages' lists: a section puts a header over its content, a list puts rows on a
 * plate, and a row sets an icon, its texts and a trailing view side by side. Data goes one way,
 * from the fields into the views, and nothing is kept between calls. The one computed part is the
 * icon's symbol name, reduced to its outline form and then checked against the symbol table.
 */
#include "design/neon_list.h"

#include "design/neon_glow.h"
#include "design/neon_pill.h"
#include "design/neon_surface.h"
#include "model/text.h"
#include "platform/ui/symbols.h"

namespace morvane {

using namespace ui;

View NeonSection::body() const {
    View captionView = caption ? Text(*caption).font(Font::system(12)).foreground(NeonInk::tertiary).fixedSize(false, true)
                               : EmptyView();
    View header = HStack(12, VAlign::bottom,
                         {
                             VStack(6, HAlign::leading, {neonCaps(uppercased(title), 10.5, 1.6), captionView}),
                             Spacer(0),
                             accessory,
                         })
                      .padding(Edges::horizontal, 2);
    return VStack(12, HAlign::leading, {header, content});
}

View NeonList::body() const { return neonPlate(VStack(0, HAlign::center, {content}), 14, false); }

View NeonDivider::body() const {
    return Rectangle().fill(Color::white(0.055)).frame({}, 1).padding(Edges::leading, inset);
}

// Splits the name at its dots and joins the pieces again without "fill" and without empty ones:
// "person.2.fill" gives "person.2", and "fill" alone gives an empty name.
std::string NeonIcon::outlineName(std::string_view name) {
    std::string out;
    std::size_t start = 0;
    while (start <= name.size()) {
        std::size_t dot = name.find('.', start);
        if (dot == std::string_view::npos) dot = name.size();
        std::string_view piece = name.substr(start, dot - start);
        if (!piece.empty() && piece != "fill") {
            if (!out.empty()) out += '.';
            out += piece;
        }
        // After the last piece `dot` is the name's size, so `start` passes it and the loop ends;
        // an empty name takes one pass.
        start = dot + 1;
    }
    return out;
}

View NeonIcon::body() const {
    // The outline form where the symbol table has one; a symbol drawn only filled keeps its name.
    std::string drawn = outlineName(name);
    // The full name returns only when the table has it; if neither form is known, the outline name
    // stays.
    if (!isKnownSymbol(drawn) && isKnownSymbol(name)) drawn = name;
    View glyph = Image::system(drawn).font(Font::system(size)).foreground(isOn ? palette.core : NeonInk::faint);
    // The fixed column width depends on the size and not on the glyph, so titles of rows line up
    // whatever their symbols.
    return neonGlow(glyph, isOn ? palette.glow.opacity(0.9) : Color::clear(), 4).frame(size + 6, {});
}

View NeonRow::body() const {
    // The detail may wrap and make the row taller, while the title stays on one line.
    View detailView =
        detail ? Text(*detail).font(Font::system(12)).foreground(NeonInk::tertiary).fixedSize(false, true) : EmptyView();
    return HStack(13, VAlign::center,
                  {
                      // The symbol only decorates: assistive technology reads the title, not the symbol's name.
                      icon ? View(NeonIcon{*icon, isOn, palette, 14}).accessibilityHidden() : EmptyView(),
                      VStack(3, HAlign::leading,
                             {
                                 Text(title).font(Font::system(13.5, Weight::medium)).foreground(NeonInk::primary).lineLimit(1),
                                 detailView,
                             }),
                      Spacer(12),
                      // A switch or a stepper at the end is named by the row.
                      trailing.isEmpty() ? trailing : trailing.accessibilityControlLabel(title, detail.value_or("")),
                  })
        .padding(Edges::horizontal, 16)
        .padding(Edges::vertical, 12)
        .frame(FlexFrame{.minHeight = 54});
}

}  // namespace morvane

/*
 * Builds a page's head and its empty placeholder as view trees from plain strings; EmptyModuleView
 * lays out nothing itself and hands its strings to EmptyStateView.
 */
#include "design/view_header.h"

#include "design/neon_palette.h"

namespace morvane {

using namespace ui;

// An unset trailing is tested first, since calling an empty std::function throws. The hairline is
// overlaid after both paddings, so it spans the padded width and lies below the bottom 20, not
// against the text.
View ViewHeader::body() const {
    return HStack(0, VAlign::center,
                  {
                      VStack(4, HAlign::leading,
                             {
                                 Text(title).font(Font::system(20, Weight::semibold)).tracking(-0.3).foreground(NeonInk::bright),
                                 Text(subtitle).font(Font::system(12)).foreground(NeonInk::tertiary),
                             }),
                      Spacer(),
                      trailing ? trailing() : EmptyView(),
                  })
        .padding(Edges::leading | Edges::trailing, 28)
        .padding(Edges::top | Edges::bottom, 20)
        .overlay(Rectangle().fill(Color::white(0.06)).frame({}, 1), Alignment::bottom);
}

// The 280 limit applies to the subtitle alone, so a long one wraps while the title does not.
View EmptyStateView::body() const {
    return VStack(12, HAlign::center,
                  {
                      Image::system(icon).font(Font::system(26, Weight::ultraLight)).foreground(NeonInk::faint),
                      VStack(6, HAlign::center,
                             {
                                 Text(title).font(Font::system(15, Weight::medium)).foreground(NeonInk::secondary),
                                 Text(subtitle)
                                     .font(Font::system(12))
                                     .foreground(NeonInk::tertiary)
                                     .multilineTextAlignment(TextAlignment::center)
                                     .frame(FlexFrame{.maxWidth = 280}),
                             }),
                  })
        .frame(FlexFrame{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::center});
}

// Filled by position: icon goes first here but is declared last in EmptyModuleView, and as all
// three are strings, a swap would still compile.
View EmptyModuleView::body() const { return EmptyStateView{icon, title, subtitle}; }

}  // namespace morvane

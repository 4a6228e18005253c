#pragma once

#include "platform/ui/view.h"

namespace morvane {

// The scrolling body of a page, below its header: the content from the top, taking the height left.
// STAND-IN until the UI layer's ScrollView: the content is laid out from the top and cut at the bottom
// edge, without scrolling.
inline ui::View pageScroll(const ui::View& content, bool showsIndicators = true) {
    (void)showsIndicators;
    return ui::VStack(0, ui::HAlign::leading, {content.fixedSize(false, true), ui::Spacer(0)})
        .frame(ui::FlexFrame{.minWidth = 0, .maxWidth = ui::infinity, .minHeight = 0, .maxHeight = ui::infinity,
                             .alignment = ui::Alignment::topLeading})
        .clipped();
}

}  // namespace morvane

#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

namespace morvane {

// The surfaces of every page, as modifiers: a value applied with view.modifier(NeonPlate{...}), and a
// function that applies it.

// A faint glass plate behind grouped content (cards, sections, list blocks) with a 1-pt outline over its
// edge. A lit plate is tinted with the palette and marks the selected or active card. It takes exactly the
// content's size: pad the content first.
struct NeonPlate {
    double radius = 14;
    bool lit = false;
    NeonPalette palette = NeonPalette::violet;  // used only when lit

    ui::View body(ui::View content) const;
    friend bool operator==(const NeonPlate&, const NeonPlate&) = default;
};

// The chrome of a single-line text field: 13-pt text in primary ink, 12 pt in from a rounded outline, at a
// fixed height. It looks the same whether or not the field has the focus; a text field inside draws no chrome
// of its own.
struct NeonField {
    double height = 34;

    ui::View body(ui::View content) const;
    friend bool operator==(const NeonField&, const NeonField&) = default;
};

// The margins of a page's scrolling content under its header: 28 pt on each side, 24 above, 32 below.
struct NeonPage {
    ui::View body(ui::View content) const;
    friend bool operator==(const NeonPage&, const NeonPage&) = default;
};

ui::View neonPlate(const ui::View& content, double radius = 14, bool lit = false,
                   const NeonPalette& palette = NeonPalette::violet);
ui::View neonField(const ui::View& content, double height = 34);
ui::View neonPage(const ui::View& content);

}  // namespace morvane

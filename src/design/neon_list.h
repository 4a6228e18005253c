#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// The list structure of the pages: titled sections, rows stacked on one glass plate with hairlines between
// them, and the small glowing symbol at the head of rows and cards. All are stateless values.

// A titled block: the title in caps with an optional caption below it and an optional accessory at the
// right of the title line, then the content. The section draws no plate of its own.
struct NeonSection {
    std::string title;
    std::optional<std::string> caption;
    ui::View accessory;
    ui::View content;

    ui::View body() const;
};

// Rows and dividers stacked without gaps on one unlit plate of radius 14.
struct NeonList {
    ui::View content;
    ui::View body() const;
};

// The hairline between the rows of a list, `inset` points from the leading edge, to the trailing edge.
struct NeonDivider {
    double inset = 16;
    ui::View body() const;
    friend bool operator==(const NeonDivider&, const NeonDivider&) = default;
};

// Items with an `id` (a Uuid) as rows on one NeonList plate, built lazily, a divider `inset` from the
// leading edge before every row but the first.
template <class Item, class MakeRow>
ui::View neonPlateList(const std::vector<Item>& items, double inset, MakeRow makeRow) {
    using namespace ui;
    const auto first = items.empty() ? decltype(items.front().id)() : items.front().id;
    return NeonList{LazyVStack(0, {ForEach(items, [](const Item& item) { return item.id.toString(); },
                                       [&](const Item& item) {
                                           return VStack(0, {If(item.id != first, View(NeonDivider{inset})), makeRow(item)});
                                       })})};
}

// The small symbol at the head of rows and cards, in its outline form on and off ("bolt.fill" draws "bolt",
// unless the symbol table knows only the filled form), glowing in its palette when on.
struct NeonIcon {
    std::string name;  // a system symbol name
    bool isOn = false;
    NeonPalette palette = NeonPalette::violet;
    double size = 14;  // point size of the glyph; the column is 6 points wider

    // The name without its "fill" pieces: "bolt.fill" is "bolt".
    static std::string outlineName(std::string_view name);
    ui::View body() const;
    friend bool operator==(const NeonIcon&, const NeonIcon&) = default;
};

// The standard list row, at least 54 points tall: an optional icon, a one-line title over an optional
// wrapping detail, and trailing content. isOn and palette reach only the icon.
struct NeonRow {
    std::optional<std::string> icon;  // a system symbol name
    bool isOn = false;
    NeonPalette palette = NeonPalette::violet;
    std::string title;
    std::optional<std::string> detail;
    ui::View trailing;

    ui::View body() const;
};

}  // namespace morvane

#pragma once

// The sidebar of the main window (SidebarView) and its three controls: SidebarButton, SidebarSubButton and
// SidebarSubsectionGroup. What they show and what a press selects is decided by SidebarContent and press()
// (sidebar_model.h); these views only lay it out and hand presses back.

#include "design/neon_palette.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "shell/navigation.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// A full-width row for a tab or a focus pane: symbol, title and an optional trailing text (the Timer
// button's live clock), lit in its palette while selected. The whole 34-point row takes the click.
struct SidebarButton {
    std::string title;
    std::string icon;  // a system symbol name, drawn in its outline form
    bool isSelected = false;
    NeonPalette palette = NeonPalette::violet;
    std::optional<std::string> trailing;
    bool trailingIsLive = false;  // the trailing text in the palette's label colour
    std::function<void()> action;

    static constexpr double height = 34;

    ui::View body(ui::Environment& env) const;
    ui::View look(bool hovered) const;
};

// A smaller row for a pane under its tab, marked by a glowing dot while selected. Always violet.
struct SidebarSubButton {
    std::string title;
    std::string icon;
    bool isSelected = false;
    std::function<void()> action;

    static constexpr double height = 30;

    ui::View body(ui::Environment& env) const;
    ui::View look(bool hovered) const;
};

// The sub-buttons of a tab, indented, with a thin rail running through their dots.
struct SidebarSubsectionGroup {
    std::vector<ui::View> content;
    ui::View body() const;
};

// The left column: the brand, the FOCUS and TOOLS buttons, the TODAY block and the footer. It reads the
// timer (the live clock) and the habit store (TODAY) and writes only the selection.
struct SidebarView {
    ui::Binding<NavigationSelection> selection;
    NavigationLists lists;

    static constexpr double width = 220;

    ui::View body(ui::Environment& env) const;
};

// A symbol name drawn in its outline form where the symbol table has one, else as given.
std::string sidebarSymbol(std::string_view icon);
// The id of the sidebar entry with this title (what the sidebar scrolls into view).
std::string sidebarEntryId(std::string_view title);

}  // namespace morvane

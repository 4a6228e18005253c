#pragma once

#include "platform/ui/view.h"

#include <functional>
#include <string>

namespace morvane {

// The head of a page: a title over a subtitle on the leading side, an optional accessory on the trailing
// side, and a hairline along the bottom.
struct ViewHeader {
    std::string title;
    std::string subtitle;
    std::function<ui::View()> trailing;  // built each time the header is drawn; none draws nothing

    ViewHeader(std::string title, std::string subtitle, std::function<ui::View()> trailing = {})
        : title(std::move(title)), subtitle(std::move(subtitle)), trailing(std::move(trailing)) {}
    ui::View body() const;
};

// An empty list or page: a symbol, a title and an explanation, centred in all the space offered.
struct EmptyStateView {
    std::string icon;  // a system symbol name
    std::string title;
    std::string subtitle;
    ui::View body() const;
};

// What a tab shows when all its optional modules are switched off.
struct EmptyModuleView {
    std::string title;
    std::string subtitle;
    std::string icon;
    ui::View body() const;
};

}  // namespace morvane

#pragma once

// The Extensions page (ExtensionsView): the optional modules by category, each row with its tag and
// switch, and the count of those on in the header. The rows come from ExtensionsPage (extensions_page.h).

#include "platform/ui/environment.h"
#include "platform/ui/view.h"

namespace morvane {

struct ExtensionsView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ExtensionsView&, const ExtensionsView&) = default;
};

}  // namespace morvane

#pragma once

// The Settings page (SettingsView) with its FocusSessionLimitRow and InstantBlockingRow. Values, texts and
// what each control does come from SettingsPage and SettingsPageModel (settings_page.h).

#include "platform/ui/environment.h"
#include "platform/ui/view.h"
#include "shell/settings_page.h"

#include <functional>

namespace morvane {

struct SettingsView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const SettingsView&, const SettingsView&) = default;
};

// "Stop after": stepped like the kit's stepper row, showing 0 as "∞", with a tooltip on the whole row.
struct FocusSessionLimitRow {
    NumberRowState row;
    std::function<void(std::int64_t)> set;
    ui::View body() const;
};

// Instant blocking: on, or "Allow" to ask the desktop for the trust it needs.
struct InstantBlockingRow {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const InstantBlockingRow&, const InstantBlockingRow&) = default;
};

}  // namespace morvane

#pragma once

// The Protection page (ProtectionModeView): the mode and enforcement cards, locked during a session, and
// below them the rules of the chosen mode: the Soft Block editor, or where the lanes are edited. The
// decisions are ProtectionPage's (protection_page.h).

#include "platform/ui/environment.h"
#include "platform/ui/view.h"

namespace morvane {

struct ProtectionModeView {
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const ProtectionModeView&, const ProtectionModeView&) = default;
};

}  // namespace morvane

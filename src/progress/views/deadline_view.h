#pragma once

#include "platform/ui/view.h"

#include <cstdint>
#include <string>

namespace morvane {

// One unit of the countdown: the number, padded to `minDigits`, sliding in from the top as it changes.
struct DeadlineImmersiveUnit {
    std::int64_t value = 0;
    std::string label;
    int minDigits = 1;
    std::string formattedValue() const;
    ui::View body() const;
};

struct DeadlineMiniStat {
    std::string title;
    std::string value;
    ui::View body() const;
};

// The Deadline pane: a set-up panel while no goal runs, else the full-size countdown with an editor that
// opens over it. The page's clock ticks once a second only while the page is shown, and starts afresh when
// the deadline changes.
struct DeadlineView {
    static constexpr double editorWidth = 520;
    ui::View body(ui::Environment& env) const;
};

}  // namespace morvane

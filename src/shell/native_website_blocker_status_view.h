#pragma once

#include "platform/ui/view.h"
#include "protection/adult/native_blocker_status.h"

namespace morvane {

// A diagnostic panel for one content-filter status: its availability and what it means, whether the filter
// is switched on, what the bridge last handed to it and the last error. No state, no actions.
struct NativeWebsiteBlockerStatusView {
    NativeBlockerStatus status;

    // The backend's label on the status line.
    static constexpr std::string_view backendLabel = "Network filter";

    ui::View body() const;
    friend bool operator==(const NativeWebsiteBlockerStatusView&, const NativeWebsiteBlockerStatusView&) = default;
};

}  // namespace morvane

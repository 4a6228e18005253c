#pragma once

// The card that announces a scheduled mission as its block starts (ScheduledMissionTransitionView): it
// counts the seconds of its stay on its own one-second ticker and takes no input.

#include "platform/run_loop.h"
#include "platform/signal.h"

#include <cstdint>
#include <string>

namespace morvane {

class TransitionCardModel : public ObservableObject {
public:
    static constexpr const char* header = "SCHEDULED MISSION";
    static constexpr const char* lead = "You\u2019re working on";
    static constexpr const char* footer = "PROTECTION IS ALREADY ACTIVE";

    // The ticker starts with the card; the coordinator removes the card after `duration` seconds. The footer
    // shows only where the block keeps something out (`protectionActive`).
    TransitionCardModel(std::string mission, std::string presetName, std::string timeRange, std::int64_t duration,
                        bool protectionActive = true);

    // The mission's name, or "Focus" when it is empty.
    std::string title() const { return mission_.empty() ? "Focus" : mission_; }
    const std::string& presetName() const { return presetName_; }
    const std::string& timeRange() const { return timeRange_; }
    bool protectionActive() const { return protectionActive_; }

    Published<std::int64_t> elapsed{this, 0};
    // The number in the orb: duration − elapsed, at least 1 (5, 4, 3, 2, 1, 1 ...).
    std::int64_t count() const;
    // The orb's arc: elapsed / max(duration, 1), at most 1 (animated linearly over 0.9 s).
    double head() const;

private:
    std::string mission_, presetName_, timeRange_;
    std::int64_t duration_;
    bool protectionActive_;
    ScopedTimer ticker_;
};

}  // namespace morvane

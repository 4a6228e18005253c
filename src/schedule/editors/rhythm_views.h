#pragma once

// The two rhythm views of the schedule editors: the switch between a nonstop and a Pomodoro block
// (ScheduleRhythmSwitch) and the thin bar that previews how a block of a given length is cut into focus and
// break phases (ScheduleRhythmTimeline). Both are stateless; the switch writes only through its binding.

#include "model/pomodoro_settings.h"
#include "model/schedule_vocabulary.h"
#include "platform/ui/color.h"
#include "platform/ui/environment.h"
#include "platform/ui/view.h"

#include <string>
#include <vector>

namespace morvane {

struct ScheduleRhythmSwitch {
    ui::Binding<ScheduleRhythm> selection;
    bool disabled = false;

    // The hover help of the whole control, by the current selection.
    static std::string helpText(ScheduleRhythm rhythm);
    ui::View body() const;
};

struct ScheduleRhythmTimeline {
    ScheduleRhythm rhythm = ScheduleRhythm::continuous;
    int durationMinutes = 0;  // the block's length
    PomodoroSettings settings;
    bool isEnabled = true;    // only changes the drawing

    static constexpr double height = 4;

    // One capsule of a Pomodoro bar, placed along a bar `width` points wide.
    struct Segment {
        SessionType type = SessionType::focus;
        double x = 0, width = 0;
        ui::Color color;
        double opacity = 1;
        bool glows = false;
        friend bool operator==(const Segment&, const Segment&) = default;
    };
    // The phases of a Pomodoro block as capsules, 1 point in from both ends of their stretch; none for
    // a block of no length. (A nonstop block draws one capsule over the whole bar instead.)
    std::vector<Segment> segments(double width) const;

    ui::View body() const;
    friend bool operator==(const ScheduleRhythmTimeline&, const ScheduleRhythmTimeline&) = default;
};

}  // namespace morvane

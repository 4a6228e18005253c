/*
 * Draws a picker for a block's rhythm and a thin bar that previews it. The switch builds one
 * option per rhythm, and a tap writes through the binding, from which the next drawing takes the
 * marked option and the help. The timeline gets its phases from SchedulePomodoroPlan, and
 * segments() turns them into placed capsules once GeometryReader has supplied the width. A
 * continuous block skips segments() and gets one gradient capsule.
 */
#include "schedule/editors/rhythm_views.h"

#include "design/neon_palette.h"
#include "design/neon_segmented.h"
#include "model/all_cases.h"
#include "model/schedule_pomodoro_plan.h"
#include "platform/ui/animation.h"

#include <algorithm>

namespace morvane {

using namespace ui;

std::string ScheduleRhythmSwitch::helpText(ScheduleRhythm rhythm) {
    return rhythm == ScheduleRhythm::continuous ? "Blocked from start to end. No breaks."
                                                : "Focus and break phases from your Pomodoro settings. Unblocked during breaks.";
}

View ScheduleRhythmSwitch::body() const {
    const ScheduleRhythm current = selection.get();
    NeonSegmented control;
    for (ScheduleRhythm rhythm : allCases<ScheduleRhythm>()) {
        const std::string name(title(rhythm));
        const NeonPalette& palette = rhythm == ScheduleRhythm::continuous ? NeonPalette::violet : NeonPalette::teal;
        // The handler keeps its own copies of the binding and the rhythm, because it runs on a
        // tap, after this loop has ended.
        control.options.push_back({name, name, palette.core, current == rhythm, false, [binding = selection, rhythm] {
                                       withAnimation(Animation::spring(0.28, 0.86, 0), [&] { binding.set(rhythm); });
                                   }});
    }
    control.height = 26;
    // The help follows the selection, not the option under the pointer.
    return View(control).help(helpText(current)).disabled(disabled).opacity(disabled ? 0.5 : 1);
}

std::vector<ScheduleRhythmTimeline::Segment> ScheduleRhythmTimeline::segments(double width) const {
    std::vector<Segment> out;
    const auto phases = SchedulePomodoroPlan::phases(std::int64_t(durationMinutes) * 60, settings);
    // The floor of one second keeps the divisions below defined for a duration of zero.
    const double total = std::max(1.0, double(durationMinutes) * 60);
    for (const auto& phase : phases) {
        const bool focus = phase.type == SessionType::focus;
        Segment s;
        s.type = phase.type;
        // On a 200-point bar, a 25-minute phase opening a 100-minute block has a stretch of 50
        // points and becomes x 1, width 48; the next capsule starts at 51. A stretch under three
        // points is still drawn one point wide.
        s.width = std::max(1.0, width * double(phase.end - phase.start) / total - 2);
        s.x = width * double(phase.start) / total + 1;
        s.color = focus ? NeonPalette::violet.edge : NeonPalette::teal.deep;
        s.opacity = isEnabled ? (focus ? 1 : 0.55) : (focus ? 0.3 : 0.15);
        s.glows = focus && isEnabled;
        out.push_back(s);
    }
    return out;
}

View ScheduleRhythmTimeline::body() const {
    // The reader's closure works on a copy, so it does not depend on this object still existing.
    const ScheduleRhythmTimeline self = *this;
    return GeometryReader([self](Size size) {
               std::vector<View> layers{Capsule().fill(Color::white(0.07)).frame(size.width, height)};
               if (self.rhythm == ScheduleRhythm::continuous) {
                   const auto& violet = NeonPalette::violet;
                   View bar = Capsule().fill(LinearGradient{Gradient{violet.deep, violet.edge}}).frame(size.width, height);
                   if (self.isEnabled) bar = bar.shadow(violet.glow.opacity(0.7), 4);
                   layers.push_back(bar.opacity(self.isEnabled ? 1 : 0.35));
               } else {
                   for (const Segment& s : self.segments(size.width)) {
                       View capsule = Capsule().fill(s.color.opacity(s.opacity)).frame(s.width, height);
                       if (s.glows) capsule = capsule.shadow(NeonPalette::violet.glow.opacity(0.6), 3);
                       layers.push_back(capsule.offset(s.x, 0));
                   }
               }
               // Leading alignment puts every layer at the left edge, which is where the offsets
               // from segments() are measured from.
               return ZStack(Alignment::leading, std::move(layers)).frame(size.width, height, Alignment::leading);
           })
        .frame({}, height)
        .animation(Animation::easeInOut(0.22), rhythm);
}

}  // namespace morvane

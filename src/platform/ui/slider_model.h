#pragma once
// The value logic of a horizontal slider: the value under the pointer on its track, dragging the knob,
// steps, bounds and the arrow keys. The view draws the track and the knob at fraction() of the way.

#include <optional>

namespace morvane::ui {

class SliderModel {
public:
    // Values from `lower` to `upper`; with a step, only lower + k × step (and upper).
    SliderModel(double lower, double upper, std::optional<double> step = std::nullopt);

    double lower() const { return lower_; }
    double upper() const { return upper_; }

    // Within the bounds and on a step. A value that is not a number counts as the lower bound.
    double clamped(double value) const;
    // Where a value puts the knob's centre: 0 at the lower end, 1 at the upper.
    double fraction(double value) const;

    // The track: `length` points long, its knob `knob` points wide; the knob's centre travels from knob / 2
    // to length - knob / 2. Positions are points from the track's start.
    void setTrack(double length, double knob);
    double valueAt(double position) const;

    // A press on the track: on the knob it keeps the point it grabbed (the value does not jump); elsewhere
    // the knob jumps under the pointer. Returns the value.
    double beginDrag(double value, double position);
    double dragTo(double position) const;
    void endDrag() { dragging_ = false; }
    bool isDragging() const { return dragging_; }

    // The arrow keys: one step, or a twentieth of the range when there is no step; Home and End give the
    // bounds.
    double stepped(double value, int steps) const;

private:
    double lower_, upper_;
    std::optional<double> step_;
    double length_ = 0, knob_ = 0;
    double grab_ = 0;  // the pointer's distance from the knob's centre when the drag began
    bool dragging_ = false;
};

}  // namespace morvane::ui

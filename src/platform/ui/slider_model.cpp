/*
 * Converts between pointer positions on a track and values in a range. setTrack() must come first:
 * with no length, every position gives the lower bound.
 */
#include "platform/ui/slider_model.h"

#include <algorithm>
#include <cmath>

namespace morvane::ui {

SliderModel::SliderModel(double lower, double upper, std::optional<double> step)
    : lower_(std::min(lower, upper)), upper_(std::max(lower, upper)) {
    // Any other step is dropped and values run continuously, so clamped() never divides by zero.
    if (step && std::isfinite(*step) && *step > 0) step_ = step;
}

double SliderModel::clamped(double value) const {
    if (std::isnan(value)) return lower_;
    value = std::clamp(value, lower_, upper_);
    // Steps count from the lower bound: in 0 to 10 by 4, 9 gives 8, while 10 rounds up to 12 and
    // is cut back to 10.
    if (step_) value = std::min(upper_, lower_ + std::round((value - lower_) / *step_) * *step_);
    return value;
}

double SliderModel::fraction(double value) const {
    return upper_ > lower_ ? (clamped(value) - lower_) / (upper_ - lower_) : 0;
}

void SliderModel::setTrack(double length, double knob) {
    length_ = std::max(0.0, length);
    knob_ = std::clamp(knob, 0.0, length_);
}

double SliderModel::valueAt(double position) const {
    const double travel = length_ - knob_;
    if (travel <= 0) return lower_;
    const double f = std::clamp((position - knob_ / 2) / travel, 0.0, 1.0);
    return clamped(lower_ + f * (upper_ - lower_));
}

double SliderModel::beginDrag(double value, double position) {
    dragging_ = true;
    const double centre = knob_ / 2 + fraction(value) * (length_ - knob_);
    // With a 16-point knob centred at 50, a press at 55 stores 5, which dragTo() subtracts; one at
    // 70 stores 0.
    grab_ = std::abs(position - centre) <= knob_ / 2 ? position - centre : 0;
    return dragTo(position);
}

double SliderModel::dragTo(double position) const { return valueAt(position - grab_); }

double SliderModel::stepped(double value, int steps) const {
    const double by = step_ ? *step_ : (upper_ - lower_) / 20;
    return clamped(clamped(value) + steps * by);
}

}  // namespace morvane::ui

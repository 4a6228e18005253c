/*
 * Turns one camera image into a posture frame by asking the analyser for faces, on some images
 * bodies too, and then for the landmarks of the face it picks. read() drives the rest: center()
 * gives the eye positions, shoulders() picks a body that fits the face, and carry() moves held
 * shoulders to the current eyes when none were found. The image count and the last shoulders found
 * persist between calls, so images must come in time order.
 */
#include "wellbeing/posture/capture/posture_vision.h"

#include <cmath>
#include <numbers>

namespace morvane {

// Averages the points, which are fractions of the face box, and maps the mean into the image: mean
// x 0.25 in a box at 0.4 of width 0.2 gives 0.45.
std::optional<PosturePoint> PostureVision::center(const std::optional<PostureFaceLandmarks::Region>& region,
                                                  const PostureRect& box) {
    if (!region || region->empty()) return std::nullopt;
    double sx = 0, sy = 0;
    for (auto& p : *region) {
        sx += p.x;
        sy += p.y;
    }
    auto n = static_cast<double>(region->size());
    return PosturePoint{box.x + sx / n * box.width, box.y + sy / n * box.height};
}

std::optional<PostureFrame::Shoulders> PostureVision::shoulders(const std::vector<PostureBodyObservation>& bodies,
                                                                const PostureRect& face) {
    for (auto& body : bodies) {
        if (!body.readable) continue;
        auto& l = body.leftShoulder;
        auto& r = body.rightShoulder;
        if (!l || !r || l->confidence < 0.35f || r->confidence < 0.35f) continue;
        if (!std::isfinite(l->location.x) || !std::isfinite(l->location.y) || !std::isfinite(r->location.x) ||
            !std::isfinite(r->location.y))
            continue;
        double midX = (l->location.x + r->location.x) * 0.5;
        // The shoulders' middle must lie within 1.5 face widths of the face's: for a face 0.2 wide
        // centred at 0.5, between 0.2 and 0.8. Negating the test also rejects NaN.
        if (!(std::abs(midX - face.midX()) < 1.5 * face.width)) continue;
        // With y growing upwards, this asks that even the higher shoulder lies below the face's
        // middle.
        if (!(std::max(l->location.y, r->location.y) < face.midY())) continue;
        return PostureFrame::Shoulders{l->location, r->location};
    }
    return std::nullopt;
}

PostureFrame::Shoulders PostureVision::carry(const PostureFrame::Shoulders& shoulders, PosturePoint leftThen,
                                             PosturePoint rightThen, PosturePoint left, PosturePoint right,
                                             double aspect) {
    if (leftThen == left && rightThen == right) return shoulders;
    // In image heights: x times the aspect.
    const double a = aspect > 0 && std::isfinite(aspect) ? aspect : 1;
    const double thenX = (leftThen.x + rightThen.x) * 0.5 * a, thenY = (leftThen.y + rightThen.y) * 0.5;
    const double nowX = (left.x + right.x) * 0.5 * a, nowY = (left.y + right.y) * 0.5;
    const double thenDistance = std::hypot((rightThen.x - leftThen.x) * a, rightThen.y - leftThen.y);
    const double nowDistance = std::hypot((right.x - left.x) * a, right.y - left.y);
    // Eyes that coincide give no usable distance, so the shoulders are then moved but not scaled.
    const double k = thenDistance > 0 && nowDistance > 0 ? nowDistance / thenDistance : 1;
    auto place = [&](PosturePoint p) {
        // With aspect 1, eye midpoint (0.5, 0.6) moving to (0.5, 0.5) and eye distance halving, a
        // shoulder at (0.3, 0.3) lands at (0.4, 0.35).
        return PosturePoint{(nowX + (p.x * a - thenX) * k) / a, nowY + (p.y - thenY) * k};
    };
    return {place(shoulders.left), place(shoulders.right)};
}

std::optional<PostureFrame> PostureVision::read(const PostureImage& image, double t) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    ++frameIndex_;
    // Until shoulders are first found, every image is searched; after that only even ones, even
    // once the held pair has expired.
    bool withBodies = analyser_->hasBodyModel() && (frameIndex_ % 2 == 0 || !lastShoulders_);

    auto detection = analyser_->detect(image, withBodies);
    if (!detection) return std::nullopt;
    const PostureFaceObservation* chosen = nullptr;
    for (auto& face : detection->faces) {
        if (face.confidence < 0.5f) continue;
        if (!chosen || face.box.width > chosen->box.width) chosen = &face;
    }
    if (!chosen) return std::nullopt;

    auto marks = analyser_->landmarks(image, *chosen);
    if (!marks) return std::nullopt;
    auto leftEye = center(marks->leftPupil ? marks->leftPupil : marks->leftEye, chosen->box);
    auto rightEye = center(marks->rightPupil ? marks->rightPupil : marks->rightEye, chosen->box);
    if (!leftEye || !rightEye) return std::nullopt;

    PostureFrame frame;
    frame.aspect = static_cast<double>(image.width) / image.height;
    frame.face = chosen->box;
    frame.leftEye = *leftEye;
    frame.rightEye = *rightEye;
    std::optional<PostureFrame::Shoulders> found;
    if (withBodies) found = shoulders(detection->bodies, chosen->box);
    if (found) {
        // Only found shoulders are stored, not carried ones, so the hold runs from the real
        // sighting and carrying errors don't add up.
        lastShoulders_ = HeldShoulders{*found, t, *leftEye, *rightEye};
        frame.shoulders = found;
    } else if (lastShoulders_ && t - lastShoulders_->time <= shoulderHold) {
        frame.shoulders = carry(lastShoulders_->value, lastShoulders_->leftEye, lastShoulders_->rightEye, *leftEye,
                                *rightEye, frame.aspect);
    }
    auto degrees = [](std::optional<double> radians) -> std::optional<double> {
        if (!radians) return std::nullopt;
        return *radians * 180.0 / std::numbers::pi;
    };
    // The face finder's angles; those of the landmarks where the face finder gives none.
    bool fromFace = chosen->yaw || chosen->pitch;
    // Both angles come from one source: a face with yaw but no pitch leaves pitch empty.
    frame.yaw = degrees(fromFace ? chosen->yaw : marks->yaw);
    frame.pitch = degrees(fromFace ? chosen->pitch : marks->pitch);
    // A reader that gives something other than numbers has read nothing.
    if (!frame.finite()) return std::nullopt;
    return frame;
}

}  // namespace morvane

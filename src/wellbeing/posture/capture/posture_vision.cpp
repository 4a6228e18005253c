#include "wellbeing/posture/capture/posture_vision.h"

#include <cmath>
#include <numbers>

namespace morvane {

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
        double midX = (l->location.x + r->location.x) * 0.5;
        if (!(std::abs(midX - face.midX()) < 1.5 * face.width)) continue;
        if (!(std::max(l->location.y, r->location.y) < face.midY())) continue;
        return PostureFrame::Shoulders{l->location, r->location};
    }
    return std::nullopt;
}

std::optional<PostureFrame> PostureVision::read(const PostureImage& image, double t) {
    if (image.width < 1 || image.height < 1) return std::nullopt;
    ++frameIndex_;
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

    if (withBodies)
        if (auto found = shoulders(detection->bodies, chosen->box)) lastShoulders_ = HeldShoulders{*found, t};

    PostureFrame frame;
    frame.aspect = static_cast<double>(image.width) / image.height;
    frame.face = chosen->box;
    frame.leftEye = *leftEye;
    frame.rightEye = *rightEye;
    if (lastShoulders_ && t - lastShoulders_->time <= shoulderHold) frame.shoulders = lastShoulders_->value;
    auto degrees = [](std::optional<double> radians) -> std::optional<double> {
        if (!radians) return std::nullopt;
        return *radians * 180.0 / std::numbers::pi;
    };
    // The face finder's angles; those of the landmarks where the face finder gives none.
    bool fromFace = chosen->yaw || chosen->pitch;
    frame.yaw = degrees(fromFace ? chosen->yaw : marks->yaw);
    frame.pitch = degrees(fromFace ? chosen->pitch : marks->pitch);
    return frame;
}

}  // namespace morvane

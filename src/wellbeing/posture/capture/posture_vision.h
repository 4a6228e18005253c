#pragma once

#include "wellbeing/posture/capture/posture_camera.h"
#include "wellbeing/posture/engine/posture_measurements.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// What a face and body analyser finds in one image. Positions are normalised image coordinates with the
// origin at the lower-left corner; landmark points are fractions of their face's box.
struct PostureFaceObservation {
    PostureRect box;
    float confidence = 0;
    std::optional<double> yaw;    // radians
    std::optional<double> pitch;  // radians
};

struct PostureFaceLandmarks {
    using Region = std::vector<PosturePoint>;
    std::optional<Region> leftPupil, rightPupil, leftEye, rightEye;
    // The head's angles as the landmarks show them (radians), for an analyser whose face finder gives none.
    std::optional<double> yaw, pitch;
};

struct PostureBodyJoint {
    PosturePoint location;
    float confidence = 0;
};

struct PostureBodyObservation {
    bool readable = true;  // false: the torso joints of this body cannot be read
    std::optional<PostureBodyJoint> leftShoulder, rightShoulder;
};

struct PostureDetection {
    std::vector<PostureFaceObservation> faces;
    std::vector<PostureBodyObservation> bodies;  // empty unless bodies were asked for
};

// Finds faces, their landmarks and bodies in an image. Used from the camera's frame queue only.
class PostureImageAnalyser {
public:
    virtual ~PostureImageAnalyser() = default;
    // Faces, and bodies when `withBodies`; none when the analysis fails.
    virtual std::optional<PostureDetection> detect(const PostureImage& image, bool withBodies) = 0;
    // The landmarks of one face found by detect(); none when they cannot be read.
    virtual std::optional<PostureFaceLandmarks> landmarks(const PostureImage& image,
                                                          const PostureFaceObservation& face) = 0;
    // Whether bodies can be found at all (a face-only analyser never finds shoulders).
    virtual bool hasBodyModel() const = 0;
    // Why no face can be read at all (its models are missing, do not load or cannot be run), as a sentence
    // for the user; none while the analyser can read. Any thread.
    virtual std::optional<std::string> unavailable() const { return std::nullopt; }
    // Forgets why it could not read, so that the next read tries its models afresh (they may have been put
    // back since). Main thread; a read under way on another thread ends with what it had.
    virtual void retry() {}

    // Said of an analyser that failed in a way it does not name itself.
    static constexpr const char* failedText = "Posture Guard can't read faces: its face reader failed.";
};

// Turns one camera image into a PostureFrame: the widest confident face, its eye centres, the shoulders
// held for up to 1.2 s, and the head's yaw and pitch. New for every camera run; frame queue only.
//
// The body is looked for in every second image only, so most frames carry shoulders found in an earlier
// image. Those are carried as they sat against the eyes of their own image (moved and scaled with the
// eyes): the neck and the shoulder line a frame measures are always those of one image, never old
// shoulders against new eyes (a user sinking, or coming so close that the shoulders leave the picture,
// would otherwise read as a shortened neck until the shoulders are dropped).
class PostureVision {
public:
    explicit PostureVision(std::shared_ptr<PostureImageAnalyser> analyser) : analyser_(std::move(analyser)) {}

    std::optional<PostureFrame> read(const PostureImage& image, double time);

    static std::optional<PosturePoint> center(const std::optional<PostureFaceLandmarks::Region>& region,
                                              const PostureRect& box);
    static std::optional<PostureFrame::Shoulders> shoulders(const std::vector<PostureBodyObservation>& bodies,
                                                            const PostureRect& face);
    // Shoulders found with the eyes `leftThen` and `rightThen`, placed against the eyes `left` and `right`
    // of a later image of `aspect`: moved with the eyes' midpoint and scaled by their distance (in image
    // heights), so that the neck and the shoulder tilt they give are those of the image that found them.
    static PostureFrame::Shoulders carry(const PostureFrame::Shoulders& shoulders, PosturePoint leftThen,
                                         PosturePoint rightThen, PosturePoint left, PosturePoint right, double aspect);

    std::int64_t frameIndex() const { return frameIndex_; }
    static constexpr double shoulderHold = 1.2;

private:
    struct HeldShoulders {
        PostureFrame::Shoulders value;
        double time;
        PosturePoint leftEye, rightEye;  // of the image that found them
    };
    std::shared_ptr<PostureImageAnalyser> analyser_;
    std::int64_t frameIndex_ = 0;
    std::optional<HeldShoulders> lastShoulders_;
};

}  // namespace morvane

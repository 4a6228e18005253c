#pragma once

#include "wellbeing/posture/capture/posture_vision.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace morvane {

// Faces with dlib's HOG detector on the image halved in each direction; confidence 1/(1+e^-score), so 0.5 is
// dlib's own threshold. Eyes are found in the face by OpenCV's eye detector (the eye-region fallback: no
// landmark model whose licence allows shipping it is packaged), so no head angles are given. No body model.
// The detectors load once, on first use, on the thread that uses them.
class DlibFaceAnalyser : public PostureImageAnalyser {
public:
    // `eyeCascade`: OpenCV's haarcascade_eye.xml; by default the one of Debian's opencv-data.
    explicit DlibFaceAnalyser(std::optional<std::filesystem::path> eyeCascade = std::nullopt);
    ~DlibFaceAnalyser() override;

    std::optional<PostureDetection> detect(const PostureImage& image, bool withBodies) override;
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage& image, const PostureFaceObservation& face) override;
    bool hasBodyModel() const override { return false; }

    static std::filesystem::path defaultEyeCascade();

    // A face box of pixel rectangle (left, top, width, height) in an image of that size, in normalised
    // coordinates with the origin at the lower-left corner.
    static PostureRect normalised(double left, double top, double width, double height, int imageWidth,
                                  int imageHeight);
    static float confidence(double score);

private:
    struct Models;
    bool load();

    std::filesystem::path eyeCascade_;
    std::unique_ptr<Models> models_;
    bool loadFailed_ = false;
};

}  // namespace morvane

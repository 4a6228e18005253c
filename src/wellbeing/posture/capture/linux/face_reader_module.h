#pragma once

#include "wellbeing/posture/capture/posture_vision.h"

#include <filesystem>
#include <memory>
#include <mutex>

namespace morvane {

// The face reader (dlib and OpenCV, with the numeric libraries they pull in) lives in a module of its own
// (LoadableModule), loaded the first time a camera image is read: starting the application, and every run
// that never turns the posture guard on, does without those twenty-odd libraries. A module that cannot be
// loaded reads no faces; the reason goes to the log once.
class FaceReaderModule : public PostureImageAnalyser {
public:
    // The module's entry: makes the reader, owned by the caller.
    static constexpr const char* entryName = "morvaneCreateFaceReader";
    using Entry = PostureImageAnalyser* (*)();

    // `module`: by default "morvane-face-reader.so" beside the executable.
    explicit FaceReaderModule(std::filesystem::path module = defaultModule());

    std::optional<PostureDetection> detect(const PostureImage& image, bool withBodies) override;
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage& image, const PostureFaceObservation& face) override;
    // The reader finds faces alone, so the answer needs no loading (the posture page asks when it draws).
    bool hasBodyModel() const override { return false; }

    // Whether the module is loaded and made its reader (loads it when not yet tried).
    bool load();

    static std::filesystem::path defaultModule();

private:
    std::filesystem::path module_;
    std::once_flag loaded_;
    // Made by the module, which stays loaded for the life of the process.
    std::unique_ptr<PostureImageAnalyser> reader_;
};

}  // namespace morvane

#pragma once

#include "wellbeing/posture/capture/posture_vision.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>

namespace morvane {

// The face reader (OpenCV's DNN module with the face models) lives in a module of its own
// (LoadableModule), loaded the first time a camera image is read: starting the application, and every run
// that never turns the posture guard on, does without those libraries. Its models sit in "face-models"
// beside the executable (scripts/face-models puts them there at build time). Without them, when the module
// cannot be loaded, when a model cannot be read or run (the reader names it), or when the reader throws, it
// reads no faces and says why (unavailable()); the reason goes to the log once. Nothing the reader throws
// leaves it. retry() looks for the models again, and the next read makes a new reader from them.
class FaceReaderModule : public PostureImageAnalyser {
public:
    // The module's entry: makes the reader for the models in the given folder, owned by the caller.
    static constexpr const char* entryName = "morvaneCreateFaceReader";
    using Entry = PostureImageAnalyser* (*)(const char* modelsFolder);

    static constexpr const char* noModelsText =
        "Posture Guard can't read faces: its face models weren't downloaded when Morvane was built. Build it "
        "again while online.";
    static constexpr const char* notLoadedText = "Posture Guard can't read faces: its face reader didn't load.";

    // `module`: by default "morvane-face-reader.so" beside the executable; `models`: "face-models" there.
    explicit FaceReaderModule(std::filesystem::path module = defaultModule(),
                              std::filesystem::path models = defaultModels());

    std::optional<PostureDetection> detect(const PostureImage& image, bool withBodies) override;
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage& image, const PostureFaceObservation& face) override;
    // The models hold a body model; answered without loading anything (the posture page asks when it draws).
    bool hasBodyModel() const override { return !unavailable(); }
    std::optional<std::string> unavailable() const override;
    void retry() override;

    // Whether the module is loaded and made its reader (loads it when not yet tried).
    bool load();

    static std::filesystem::path defaultModule();
    static std::filesystem::path defaultModels();

private:
    // The reader to read with, made when not yet tried since the last retry(); none when it cannot read.
    std::shared_ptr<PostureImageAnalyser> reader();
    // Runs a call into the reader; what it throws becomes the reader's failure.
    template <class F>
    auto guarded(F&& call) -> decltype(call(std::declval<PostureImageAnalyser&>()));
    // Records why it reads nothing, unless a retry() came since `generation`; true when this is the first
    // failure.
    bool fail(std::string why, std::uint64_t generation);
    // Whether the models are all there; logs the first one missing.
    bool lookForModels();

    std::filesystem::path module_;
    std::filesystem::path models_;
    std::mutex loading_;  // one reader made at a time (reading threads)
    // What follows is read from any thread, written under the mutex.
    mutable std::mutex mutex_;
    std::uint64_t generation_ = 0;  // counts retries: a reader made or a failure found before one is dropped
    bool modelsMissing_ = false;
    bool tried_ = false;
    // Made by the module, which stays loaded for the life of the process; kept by a read under way.
    std::shared_ptr<PostureImageAnalyser> reader_;
    std::optional<std::string> failure_;
};

}  // namespace morvane

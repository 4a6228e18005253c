#include "wellbeing/posture/capture/linux/face_reader_module.h"

#include "platform/loadable_module.h"
#include "platform/logger.h"
#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"

namespace morvane {

FaceReaderModule::FaceReaderModule(std::filesystem::path module, std::filesystem::path models)
    : module_(std::move(module)), models_(std::move(models)) {
    if (auto missing = FaceMeshAnalyser::missingModel(models_)) {
        modelsMissing_ = true;
        Logger("com.morvane.app", "Posture")
            .error("the face reader's models are missing (" + (models_ / *missing).string() +
                   "): no faces can be read; scripts/face-models fetches them");
    }
}

std::filesystem::path FaceReaderModule::defaultModule() {
    return LoadableModule::besideExecutable("morvane-face-reader.so");
}

std::filesystem::path FaceReaderModule::defaultModels() { return LoadableModule::besideExecutable("face-models"); }

std::optional<std::string> FaceReaderModule::unavailable() const {
    if (modelsMissing_) return std::string(noModelsText);
    {
        std::scoped_lock lock(failureMutex_);
        if (failure_) return failure_;
    }
    if (auto* reader = ready_.load()) return reader->unavailable();
    return std::nullopt;
}

bool FaceReaderModule::fail(std::string why) {
    std::scoped_lock lock(failureMutex_);
    if (failure_) return false;
    failure_ = std::move(why);
    return true;
}

bool FaceReaderModule::load() {
    if (modelsMissing_) return false;
    std::call_once(loaded_, [this] {
        Logger log("com.morvane.app", "Posture");
        std::string error;
        try {
            if (auto entry = reinterpret_cast<Entry>(LoadableModule::entry(module_, entryName, error)))
                reader_.reset(entry(models_.c_str()));
            else
                log.error("the face reader cannot be loaded: " + error);
        } catch (...) {
            reader_.reset();
            log.error("the face reader failed as it loaded");
        }
        if (!reader_) {
            fail(notLoadedText);
            return;
        }
        // A model that does not read, or reads but is not the network it should be, is named by the reader.
        if (auto why = reader_->unavailable()) {
            log.error("the face reader's models in " + models_.string() + " cannot be used: " + *why);
            fail(*why);
            return;
        }
        ready_ = reader_.get();
    });
    return ready_.load() != nullptr && !unavailable();
}

template <class F>
auto FaceReaderModule::guarded(F&& call) -> decltype(call()) {
    if (!load()) return std::nullopt;
    try {
        auto result = call();
        // A model that threw as it ran is named by the reader.
        if (auto why = result ? std::nullopt : ready_.load()->unavailable(); why && fail(*why))
            Logger("com.morvane.app", "Posture").error("the face reader stopped reading: " + *why);
        return result;
    } catch (...) {
        if (fail(PostureImageAnalyser::failedText)) Logger("com.morvane.app", "Posture").error("the face reader threw as it read");
        return std::nullopt;
    }
}

std::optional<PostureDetection> FaceReaderModule::detect(const PostureImage& image, bool withBodies) {
    return guarded([&] { return ready_.load()->detect(image, withBodies); });
}

std::optional<PostureFaceLandmarks> FaceReaderModule::landmarks(const PostureImage& image,
                                                                const PostureFaceObservation& face) {
    return guarded([&] { return ready_.load()->landmarks(image, face); });
}

}  // namespace morvane

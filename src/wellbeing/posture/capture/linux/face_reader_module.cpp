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
    if (loadFailed_) return std::string(notLoadedText);
    return std::nullopt;
}

bool FaceReaderModule::load() {
    if (modelsMissing_) return false;
    std::call_once(loaded_, [this] {
        std::string error;
        if (auto entry = reinterpret_cast<Entry>(LoadableModule::entry(module_, entryName, error)))
            reader_.reset(entry(models_.c_str()));
        else
            Logger("com.morvane.app", "Posture").error("the face reader cannot be loaded: " + error);
        if (reader_ && reader_->unavailable()) {
            Logger("com.morvane.app", "Posture").error("the face reader's models in " + models_.string() + " do not load");
            reader_.reset();
        }
        loadFailed_ = reader_ == nullptr;
    });
    return reader_ != nullptr;
}

std::optional<PostureDetection> FaceReaderModule::detect(const PostureImage& image, bool withBodies) {
    if (!load()) return std::nullopt;
    return reader_->detect(image, withBodies);
}

std::optional<PostureFaceLandmarks> FaceReaderModule::landmarks(const PostureImage& image,
                                                                const PostureFaceObservation& face) {
    if (!load()) return std::nullopt;
    return reader_->landmarks(image, face);
}

}  // namespace morvane

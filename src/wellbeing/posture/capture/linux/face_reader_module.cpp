#include "wellbeing/posture/capture/linux/face_reader_module.h"

#include "platform/loadable_module.h"
#include "platform/logger.h"

namespace morvane {

FaceReaderModule::FaceReaderModule(std::filesystem::path module) : module_(std::move(module)) {}

std::filesystem::path FaceReaderModule::defaultModule() {
    return LoadableModule::besideExecutable("morvane-face-reader.so");
}

bool FaceReaderModule::load() {
    std::call_once(loaded_, [this] {
        std::string error;
        if (auto entry = reinterpret_cast<Entry>(LoadableModule::entry(module_, entryName, error)))
            reader_.reset(entry());
        else
            Logger("com.morvane.app", "Posture").error("the face reader cannot be loaded: " + error);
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

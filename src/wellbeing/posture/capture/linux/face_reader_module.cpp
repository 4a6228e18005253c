/*
 * Puts the face reader of a separately loaded module behind the PostureImageAnalyser interface and
 * keeps its failures inside. detect() and landmarks() both go through guarded(), which gets the
 * reader from reader(), runs the call and turns an exception into an empty result. Reading threads
 * share the state under mutex_, while loading_ lets one of them make the reader as the others
 * wait. Each retry() raises generation_, and a reader or failure that began under an older number
 * is discarded instead of stored.
 */
#include "wellbeing/posture/capture/linux/face_reader_module.h"

#include "platform/loadable_module.h"
#include "platform/logger.h"
#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"

namespace morvane {

FaceReaderModule::FaceReaderModule(std::filesystem::path module, std::filesystem::path models)
    : module_(std::move(module)), models_(std::move(models)) {
    modelsMissing_ = !lookForModels();
}

// Touches only models_, which is not changed after construction, so it needs no lock and may look
// at the disk before one is taken.
bool FaceReaderModule::lookForModels() {
    auto missing = FaceMeshAnalyser::missingModel(models_);
    if (missing)
        Logger("com.morvane.app", "Posture")
            .error("the face reader's models are missing (" + (models_ / *missing).string() +
                   "): no faces can be read; scripts/face-models fetches them");
    return !missing;
}

std::filesystem::path FaceReaderModule::defaultModule() {
    return LoadableModule::besideExecutable("morvane-face-reader.so");
}

std::filesystem::path FaceReaderModule::defaultModels() { return LoadableModule::besideExecutable("face-models"); }

std::optional<std::string> FaceReaderModule::unavailable() const {
    // The copy keeps the reader alive if retry() drops it meanwhile, and lets it be asked outside
    // the lock.
    std::shared_ptr<PostureImageAnalyser> reader;
    {
        std::scoped_lock lock(mutex_);
        if (modelsMissing_) return std::string(noModelsText);
        if (failure_) return failure_;
        reader = reader_;
    }
    if (reader) return reader->unavailable();
    return std::nullopt;
}

void FaceReaderModule::retry() {
    const bool found = lookForModels();
    std::scoped_lock lock(mutex_);
    ++generation_;
    modelsMissing_ = !found;
    tried_ = false;
    reader_.reset();
    failure_.reset();
}

bool FaceReaderModule::fail(std::string why, std::uint64_t generation) {
    std::scoped_lock lock(mutex_);
    // Only the first failure of a generation is kept, so threads that fail together log one
    // reason.
    if (generation != generation_ || failure_) return false;
    failure_ = std::move(why);
    return true;
}

std::shared_ptr<PostureImageAnalyser> FaceReaderModule::reader() {
    // Taken before mutex_ and held through the loading. mutex_ itself is free during that time, so
    // unavailable() and retry() need not wait for it.
    std::scoped_lock one(loading_);
    std::uint64_t generation = 0;
    {
        std::scoped_lock lock(mutex_);
        if (modelsMissing_ || failure_) return nullptr;
        if (tried_) return reader_;
        generation = generation_;
    }
    Logger log("com.morvane.app", "Posture");
    std::shared_ptr<PostureImageAnalyser> made;
    std::optional<std::string> why;
    try {
        std::string error;
        if (auto entry = reinterpret_cast<Entry>(LoadableModule::entry(module_, entryName, error)))
            made.reset(entry(models_.c_str()));
        else
            log.error("the face reader cannot be loaded: " + error);
    } catch (...) {
        // With made empty, an exception ends in the same notLoadedText as a module without an
        // entry.
        made.reset();
        log.error("the face reader failed as it loaded");
    }
    if (!made) {
        why = notLoadedText;
    } else if (auto unusable = made->unavailable()) {
        // A model that does not read, or reads but is not the network it should be, is named by the reader.
        log.error("the face reader's models in " + models_.string() + " cannot be used: " + *unusable);
        why = unusable;
    }
    std::scoped_lock lock(mutex_);
    if (generation != generation_) return nullptr;  // a retry came meanwhile: the next read makes another
    tried_ = true;
    // An unusable reader is stored too, but failure_ is set with it, and the check at the top of
    // reader() then returns null.
    reader_ = made;
    failure_ = why;
    return why ? nullptr : made;
}

bool FaceReaderModule::load() {
    auto made = reader();
    return made && !made->unavailable();
}

template <class F>
auto FaceReaderModule::guarded(F&& call) -> decltype(call(std::declval<PostureImageAnalyser&>())) {
    // Read before the reader is fetched: taken later, it could belong to a retry() that came in
    // between, and the old reader's failure would be charged to the new one.
    std::uint64_t generation = 0;
    {
        std::scoped_lock lock(mutex_);
        generation = generation_;
    }
    auto made = reader();
    if (!made || made->unavailable()) return std::nullopt;
    try {
        // Runs without mutex_. An empty result alone is no failure; the reader must also say that
        // it is unavailable.
        auto result = call(*made);
        // A model that threw as it ran, or gave what no sound network gives, is named by the reader.
        if (auto why = result ? std::nullopt : made->unavailable(); why && fail(*why, generation))
            Logger("com.morvane.app", "Posture").error("the face reader stopped reading: " + *why);
        return result;
    } catch (...) {
        if (fail(PostureImageAnalyser::failedText, generation))
            Logger("com.morvane.app", "Posture").error("the face reader threw as it read");
        return std::nullopt;
    }
}

std::optional<PostureDetection> FaceReaderModule::detect(const PostureImage& image, bool withBodies) {
    return guarded([&](PostureImageAnalyser& reader) { return reader.detect(image, withBodies); });
}

std::optional<PostureFaceLandmarks> FaceReaderModule::landmarks(const PostureImage& image,
                                                                const PostureFaceObservation& face) {
    return guarded([&](PostureImageAnalyser& reader) { return reader.landmarks(image, face); });
}

}  // namespace morvane

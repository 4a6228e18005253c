// The entry of the face reader's module (morvane-face-reader.so), which FaceReaderModule loads on first use.

#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"
#include "wellbeing/posture/capture/linux/face_reader_module.h"

#include <string_view>

namespace {

// The reader, made with its networks loaded and tried, so that models that do not read or run are known at
// once (unavailable() names the one).
class LoadedFaceReader final : public morvane::FaceMeshAnalyser {
public:
    explicit LoadedFaceReader(const char* folder) : FaceMeshAnalyser(folder) { load(); }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) morvane::PostureImageAnalyser* morvaneCreateFaceReader(
    const char* modelsFolder) {
    return new LoadedFaceReader(modelsFolder);
}

// The name the loader looks up is this function's.
static_assert(std::string_view(morvane::FaceReaderModule::entryName) == "morvaneCreateFaceReader");
static_assert(std::is_same_v<decltype(&morvaneCreateFaceReader), morvane::FaceReaderModule::Entry>);

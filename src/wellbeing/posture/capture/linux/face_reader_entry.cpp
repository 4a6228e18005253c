// The entry of the face reader's module (morvane-face-reader.so), which FaceReaderModule loads on first use.

#include "wellbeing/posture/capture/linux/dlib_face_analyser.h"
#include "wellbeing/posture/capture/linux/face_reader_module.h"

#include <string_view>

extern "C" __attribute__((visibility("default"))) morvane::PostureImageAnalyser* morvaneCreateFaceReader() {
    return new morvane::DlibFaceAnalyser();
}

// The name the loader looks up is this function's.
static_assert(std::string_view(morvane::FaceReaderModule::entryName) == "morvaneCreateFaceReader");

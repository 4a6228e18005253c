#pragma once

#include "wellbeing/posture/capture/posture_vision.h"

#include <array>
#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// Faces, eyes, head angles and shoulders from three small networks (ONNX, run by OpenCV's DNN module on
// the calling thread alone), made by scripts/face-models:
// - the face detector (128 x 128) on the whole image, letterboxed; when it finds no face, once more on the
//   middle three fifths of the image, where a small face sitting in front of the screen gets twice the
//   pixels. Confidence is the detector's score; the reader keeps 0.5 and more.
// - the face mesh (468 points in 3-D, 192 x 192), placed on the chosen face from the detector's box and
//   turned upright by its eye points. The eye regions are the mesh's eye contours (no pupils); yaw and
//   pitch come from the direction the mesh's face plane points. A mesh whose face flag is below 0.5 gives
//   no landmarks.
// - the body landmarks (pose lite, 256 x 256), placed from the widest confident face: a square of seven
//   face sizes whose middle lies two face sizes below the face's, which holds head and shoulders at the
//   scale the model knows. The shoulders' confidence is the landmark's visibility; a body whose presence
//   flag is below `bodyPresence` is not listed. A shoulder nearer the top or bottom of the image than
//   `jointMargin`, or nearer a side than `sideMargin`, or beyond it, is not seen.
// Images are grey: each network gets the grey value in all three colour channels. The networks load on
// first use, on the thread that uses them, and each is run once then on a blank input of its size: a model
// file that reads but is not the network it should be (another of the three copied over it) is known at
// once, by its name. Nothing a network throws leaves the reader: the model that threw is named, and from
// then on every read is absent. So is a network whose outputs are not all finite numbers (its weights
// damaged), at the first such output, and one whose readings stay impossible: a face box of no size or far
// beyond the picture, eyes or shoulders that fall on one point or far outside what the network was shown.
// An impossible reading is never passed on; `impossibleLimit` of them in a row, without a possible one
// between, name the model.
class FaceMeshAnalyser : public PostureImageAnalyser {
public:
    static constexpr const char* detectorFile = "face_detection_short_range.onnx";
    static constexpr const char* meshFile = "face_landmark.onnx";
    static constexpr const char* bodyFile = "pose_landmark_lite.onnx";
    static constexpr std::array<const char*, 3> modelFiles{detectorFile, meshFile, bodyFile};
    // How far inside the image a body joint must lie to be seen, in face sizes. The model places every
    // joint, also one the image cuts off, and pulls a joint at or beyond an edge inward. Below the shoulders
    // (a user close to the camera, a camera set high) it puts a cut-off joint within a sixth of a face of
    // the bottom, nearly always, and one the image holds comes back a fifth of a face or more inside.
    static constexpr double jointMargin = 0.18;
    // At the sides it pulls further: it places a shoulder across from the outline of the arm beyond it, and
    // where the side of the picture cuts that outline off, or nearly, the joint comes back as much as a
    // third of a face inside (0.32 measured); how far depends on what it sees of the body, so one side of a
    // picture may pull more than the other. A joint the picture holds with the arm beside it comes back
    // where it is.
    static constexpr double sideMargin = 0.4;
    // The body model's presence flag, below which it is taken to see no body at all. On this crop (head and
    // shoulders, the rest of the square beyond the picture black) the flag says little: it reads about 1
    // where the picture cuts the shoulders off (the margins above are what reject those), and with the body
    // plainly in view it falls, at particular framings, to a quarter (0.24 the least measured). Which
    // framings those are moves with every change of the pixels, the frame's size and its reduction
    // included, so a flag of one half lost the shoulders of one framing at 1920 x 1080 and of another at
    // 1280 x 720. A head with nothing below it gives a fiftieth or less.
    static constexpr float bodyPresence = 0.1f;
    // How many runs in a row of one network give impossible readings before its model is named as one the
    // reader cannot use: a few seconds of frames, never a lone odd reading among sound ones.
    static constexpr int impossibleLimit = 10;

    explicit FaceMeshAnalyser(std::filesystem::path modelsFolder);
    ~FaceMeshAnalyser() override;

    std::optional<PostureDetection> detect(const PostureImage& image, bool withBodies) override;
    std::optional<PostureFaceLandmarks> landmarks(const PostureImage& image, const PostureFaceObservation& face) override;
    bool hasBodyModel() const override { return true; }

    // Loads the three networks once; false (and every read absent) when one cannot be read or run.
    bool load();
    // The model that cannot be read or run, once loading or a read found it; none until then.
    std::optional<std::string> unusableModel() const;
    std::optional<std::string> unavailable() const override;
    // What the user is told of a model file that cannot be used.
    static std::string unusableText(const std::string& file);
    // The first model file the folder lacks, or none (looks at the files only; the application asks
    // without loading the module).
    static std::optional<std::string> missingModel(const std::filesystem::path& folder) {
        for (const char* file : modelFiles) {
            std::error_code error;
            if (!std::filesystem::is_regular_file(folder / file, error)) return std::string(file);
        }
        return std::nullopt;
    }

    // ---- The arithmetic around the networks, in image pixels (origin top left, y downward).

    struct Point {
        double x = 0, y = 0;
    };
    // One face the detector found: its box and its six key points (the person's right eye, left eye,
    // nose tip, mouth, right ear, left ear).
    struct Candidate {
        double score = 0;
        double cx = 0, cy = 0, width = 0, height = 0;
        std::array<Point, 6> keypoints{};
    };
    // The detector's 896 anchor centres, as fractions of its input.
    static const std::vector<Point>& anchors();
    // The candidates of score `minScore` and more from the detector's raw outputs (896 x 16 regressors,
    // 896 scores before the logistic function), in input pixels, merged where they overlap (each group of
    // boxes overlapping the best by more than 0.3 becomes their score-weighted mean), best first. A
    // candidate whose score or box is not a number, or whose box no face can have (no size, or far beyond
    // the input), is left out and counted in `impossible`. Each round of the merge takes at least the best
    // candidate out, so it ends after at most as many rounds as there are candidates.
    static std::vector<Candidate> decode(const float* regressors, const float* scores, double minScore,
                                         std::size_t* impossible = nullptr);
    // The head's yaw and pitch in radians from the mesh's points (x right, y down, z away from the
    // camera): the face plane spanned by the line across the eyes and cheeks and the line from chin to
    // forehead; yaw is positive when the face turns towards the image's right, pitch when it tilts up.
    struct HeadAngles {
        double yaw = 0, pitch = 0;
    };
    static std::optional<HeadAngles> headAngles(const std::vector<std::array<double, 3>>& mesh);
    // The mesh's eye contours: the person's left eye (on the right of an unmirrored image) and right eye.
    static const std::array<int, 16>& leftEyeContour();
    static const std::array<int, 16>& rightEyeContour();

private:
    // The three networks, each run through one guarded call (in the source file: OpenCV's types stay there).
    struct Networks;
    enum Model { detectorModel, meshModel, bodyModel };
    std::optional<std::vector<Candidate>> findFaces(const PostureImage& image);
    std::optional<PostureBodyObservation> findBody(const PostureImage& image, const Candidate& face);
    bool refuse(Model model);
    // Counts a run of the network whose reading is impossible, or starts the count again after a possible
    // one; names the model at `impossibleLimit`. Returns `possible`.
    bool judge(Model model, bool possible);

    std::filesystem::path folder_;
    std::unique_ptr<Networks> networks_;
    std::atomic<int> unusable_{-1};  // the Model that cannot be used, -1 for none; read from any thread
    std::array<int, 3> impossible_{};  // impossible readings in a row, by Model (the reading thread)
    // The faces of the last detect(), to place the mesh with their eye points.
    std::vector<Candidate> lastFaces_;
    int lastWidth_ = 0, lastHeight_ = 0;
};

}  // namespace morvane

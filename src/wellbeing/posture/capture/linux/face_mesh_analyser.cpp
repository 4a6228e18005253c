#include "wellbeing/posture/capture/linux/face_mesh_analyser.h"

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>
#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>

namespace morvane {

namespace {

constexpr int detectorSize = 128;
constexpr int meshSize = 192;
constexpr int bodySize = 256;
constexpr int meshPoints = 468;
constexpr int bodyPoints = 39;
constexpr double minFaceScore = 0.5;
constexpr int leftShoulder = 11, rightShoulder = 12;

double logistic(double v) { return 1.0 / (1.0 + std::exp(-std::clamp(v, -100.0, 100.0))); }

// Whether v lies from `low` to `high`; never for a value that is not a number.
bool within(double v, double low, double high) { return v >= low && v <= high; }

// Whether a point given by a network in the pixels of its square input of `size` lies where the network
// can put it: a sound network places what it finds within its input, or a little beyond for what the
// input cuts off; a point an input's size beyond that is no reading at all.
bool placeable(double x, double y, int size) { return within(x, -size, 2.0 * size) && within(y, -size, 2.0 * size); }

// A square crop of `size` pixels around (cx, cy) in the image, `side` image pixels wide, turned by `angle`
// (radians, image rotating clockwise as seen): the map from crop pixels to image pixels.
cv::Matx23d cropToImage(double cx, double cy, double side, double angle, int size) {
    double k = side / size, c = std::cos(angle) * k, s = std::sin(angle) * k, h = size / 2.0;
    return {c, -s, cx - c * h + s * h, s, c, cy - s * h - c * h};
}

cv::Point2d apply(const cv::Matx23d& m, double x, double y) {
    return {m(0, 0) * x + m(0, 1) * y + m(0, 2), m(1, 0) * x + m(1, 1) * y + m(1, 2)};
}

// The grey crop as a network input: 1 x 3 x N x N, the grey value scaled and shifted in all three channels.
cv::Mat inputBlob(const cv::Mat& grey, double scale, double shift) {
    int n = grey.rows;
    int dims[] = {1, 3, n, grey.cols};
    cv::Mat blob(4, dims, CV_32F);
    auto plane = [&](int c) { return cv::Mat(n, grey.cols, CV_32F, blob.ptr<float>(0, c)); };
    cv::Mat first = plane(0);
    grey.convertTo(first, CV_32F, scale, shift);
    first.copyTo(plane(1));
    first.copyTo(plane(2));
    return blob;
}

cv::Mat crop(const cv::Mat& grey, const cv::Matx23d& toImage, int size) {
    cv::Mat out;
    cv::warpAffine(grey, out, cv::Mat(toImage), cv::Size(size, size), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    return out;
}

double overlap(const FaceMeshAnalyser::Candidate& a, const FaceMeshAnalyser::Candidate& b) {
    double w = std::min(a.cx + a.width / 2, b.cx + b.width / 2) - std::max(a.cx - a.width / 2, b.cx - b.width / 2);
    double h = std::min(a.cy + a.height / 2, b.cy + b.height / 2) - std::max(a.cy - a.height / 2, b.cy - b.height / 2);
    if (w <= 0 || h <= 0) return 0;
    double both = w * h;
    double either = a.width * a.height + b.width * b.height - both;
    return either > 0 ? both / either : 0;
}

cv::Mat greyMat(const PostureImage& image) {
    return cv::Mat(image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.grey.data()));
}

}  // namespace

struct FaceMeshAnalyser::Networks {
    std::array<cv::dnn::Net, 3> nets;  // by Model
    // The outputs each network gives, by name, and the least numbers each holds: those the reader takes.
    static constexpr std::array<std::array<const char*, 2>, 3> outputs{{
        {"regressors", "classificators"},
        {"conv2d_21", "conv2d_31"},
        {"Identity", "Identity_1"},
    }};
    static constexpr std::array<std::array<std::size_t, 2>, 3> sizes{{
        {896 * 16, 896},
        {meshPoints * 3, 1},
        {bodyPoints * 5, 1},
    }};
    static constexpr std::array<int, 3> inputSizes{detectorSize, meshSize, bodySize};

    // One network on one input: its outputs, or none when the network throws or gives less than the
    // reader takes (a model file that holds another network), or anything but finite numbers among what it
    // takes (damaged weights), which makes its model unusable.
    static std::optional<std::vector<cv::Mat>> run(FaceMeshAnalyser& reader, Model model, const cv::Mat& input) {
        std::vector<cv::Mat> out;
        try {
            auto& net = reader.networks_->nets[model];
            net.setInput(input);
            net.forward(out, std::vector<cv::String>{outputs[model][0], outputs[model][1]});
        } catch (...) {
            reader.refuse(model);
            return std::nullopt;
        }
        if (out.size() < 2 || out[0].total() < sizes[model][0] || out[1].total() < sizes[model][1] ||
            out[0].depth() != CV_32F || out[1].depth() != CV_32F || !out[0].isContinuous() || !out[1].isContinuous()) {
            reader.refuse(model);
            return std::nullopt;
        }
        for (std::size_t k = 0; k < 2; ++k) {
            const float* values = out[k].ptr<float>();
            if (!std::all_of(values, values + sizes[model][k], [](float v) { return std::isfinite(v); })) {
                reader.refuse(model);
                return std::nullopt;
            }
        }
        return out;
    }
};

FaceMeshAnalyser::FaceMeshAnalyser(std::filesystem::path modelsFolder) : folder_(std::move(modelsFolder)) {}

FaceMeshAnalyser::~FaceMeshAnalyser() = default;

bool FaceMeshAnalyser::refuse(Model model) {
    int none = -1;
    unusable_.compare_exchange_strong(none, model);  // the first one found is named
    return false;
}

bool FaceMeshAnalyser::judge(Model model, bool possible) {
    int& inRow = impossible_[model];
    if (possible) inRow = 0;
    else if (++inRow >= impossibleLimit) refuse(model);
    return possible;
}

std::optional<std::string> FaceMeshAnalyser::unusableModel() const {
    int model = unusable_.load();
    if (model < 0) return std::nullopt;
    return std::string(modelFiles[static_cast<std::size_t>(model)]);
}

std::string FaceMeshAnalyser::unusableText(const std::string& file) {
    return "Posture Guard can't read faces: its face model " + file +
           " isn't one it can use. Build Morvane again to put it back.";
}

std::optional<std::string> FaceMeshAnalyser::unavailable() const {
    if (auto file = unusableModel()) return unusableText(*file);
    return std::nullopt;
}

bool FaceMeshAnalyser::load() {
    if (networks_) return unusable_.load() < 0;
    if (unusable_.load() >= 0) return false;
    // Frames are read one at a time on one queue: OpenCV's worker threads would only compete with it.
    cv::setNumThreads(1);
    // A model that cannot be run would have OpenCV print its inner layers' shapes at every launch; the
    // reader names the model instead (unavailable()), and the application logs that.
    cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
    networks_ = std::make_unique<Networks>();
    for (Model model : {detectorModel, meshModel, bodyModel}) {
        auto& net = networks_->nets[model];
        try {
            net = cv::dnn::readNetFromONNX((folder_ / modelFiles[model]).string());
        } catch (...) {
            return refuse(model);
        }
        if (net.empty()) return refuse(model);
        net.setPreferableBackend(cv::dnn::DNN_BACKEND_OPENCV);
        net.setPreferableTarget(cv::dnn::DNN_TARGET_CPU);
    }
    // Each network once on a blank input of its size, as the reads run it.
    for (Model model : {detectorModel, meshModel, bodyModel}) {
        const int n = Networks::inputSizes[model];
        int dims[] = {1, 3, n, n};
        if (!Networks::run(*this, model, cv::Mat(4, dims, CV_32F, cv::Scalar(0)))) return false;
    }
    return true;
}

// ---- The face detector

const std::vector<FaceMeshAnalyser::Point>& FaceMeshAnalyser::anchors() {
    // Two anchors for every cell of the 16 x 16 grid (stride 8), six for every cell of the 8 x 8 grid
    // (the three layers of stride 16 share their cells), centred in their cells.
    static const std::vector<Point> all = [] {
        std::vector<Point> out;
        for (auto [cells, perCell] : {std::pair{16, 2}, std::pair{8, 6}})
            for (int y = 0; y < cells; ++y)
                for (int x = 0; x < cells; ++x)
                    for (int k = 0; k < perCell; ++k) out.push_back({(x + 0.5) / cells, (y + 0.5) / cells});
        return out;
    }();
    return all;
}

std::vector<FaceMeshAnalyser::Candidate> FaceMeshAnalyser::decode(const float* regressors, const float* scores,
                                                                  double minScore, std::size_t* impossible) {
    std::vector<Candidate> found;
    std::size_t left = 0;
    const auto& anchor = anchors();
    for (std::size_t i = 0; i < anchor.size(); ++i) {
        if (!std::isfinite(scores[i])) {
            ++left;
            continue;
        }
        double score = logistic(scores[i]);
        if (score < minScore) continue;
        const float* r = regressors + i * 16;
        double ax = anchor[i].x * detectorSize, ay = anchor[i].y * detectorSize;
        Candidate c;
        c.score = score;
        c.cx = ax + r[0];
        c.cy = ay + r[1];
        c.width = r[2];
        c.height = r[3];
        for (int k = 0; k < 6; ++k) c.keypoints[static_cast<std::size_t>(k)] = {ax + r[4 + 2 * k], ay + r[5 + 2 * k]};
        // A face's box has a size, and lies with its key points about the input; no more than twice its size.
        bool possible = placeable(c.cx, c.cy, detectorSize) && within(c.width, 1e-6, 2.0 * detectorSize) &&
                        within(c.height, 1e-6, 2.0 * detectorSize);
        for (auto& p : c.keypoints) possible = possible && placeable(p.x, p.y, detectorSize);
        if (possible) found.push_back(c);
        else ++left;
    }
    if (impossible) *impossible = left;
    std::stable_sort(found.begin(), found.end(), [](auto& a, auto& b) { return a.score > b.score; });
    std::vector<Candidate> merged;
    while (!found.empty()) {
        // The best is in its own group whatever the arithmetic says of it: every round takes it out.
        const Candidate best = found.front();
        std::vector<Candidate> rest;
        double total = 0;
        Candidate mean;
        auto add = [&](const Candidate& c) {
            total += c.score;
            mean.cx += c.cx * c.score;
            mean.cy += c.cy * c.score;
            mean.width += c.width * c.score;
            mean.height += c.height * c.score;
            for (std::size_t k = 0; k < 6; ++k) {
                mean.keypoints[k].x += c.keypoints[k].x * c.score;
                mean.keypoints[k].y += c.keypoints[k].y * c.score;
            }
        };
        add(best);
        for (std::size_t i = 1; i < found.size(); ++i) {
            if (overlap(best, found[i]) > 0.3) add(found[i]);
            else rest.push_back(found[i]);
        }
        mean.score = best.score;
        mean.cx /= total;
        mean.cy /= total;
        mean.width /= total;
        mean.height /= total;
        for (auto& p : mean.keypoints) {
            p.x /= total;
            p.y /= total;
        }
        merged.push_back(mean);
        found = std::move(rest);
    }
    return merged;
}

std::optional<std::vector<FaceMeshAnalyser::Candidate>> FaceMeshAnalyser::findFaces(const PostureImage& image) {
    cv::Mat grey = greyMat(image);
    std::size_t impossible = 0;
    auto look = [&](const cv::Rect& region) {
        double s = static_cast<double>(detectorSize) / std::max(region.width, region.height);
        int w = std::max(1, static_cast<int>(std::lround(region.width * s)));
        int h = std::max(1, static_cast<int>(std::lround(region.height * s)));
        int ox = (detectorSize - w) / 2, oy = (detectorSize - h) / 2;
        cv::Mat canvas(detectorSize, detectorSize, CV_8UC1, cv::Scalar(0));
        cv::resize(grey(region), canvas(cv::Rect(ox, oy, w, h)), cv::Size(w, h), 0, 0, cv::INTER_AREA);
        auto out = Networks::run(*this, detectorModel, inputBlob(canvas, 1 / 127.5, -1.0));
        if (!out) return std::optional<std::vector<Candidate>>();
        std::size_t left = 0;
        auto faces = decode((*out)[0].ptr<float>(), (*out)[1].ptr<float>(), minFaceScore, &left);
        impossible += left;
        for (auto& f : faces) {
            auto x = [&](double u) { return (u - ox) / s + region.x; };
            auto y = [&](double v) { return (v - oy) / s + region.y; };
            f.cx = x(f.cx);
            f.cy = y(f.cy);
            f.width /= s;
            f.height /= s;
            for (auto& p : f.keypoints) p = {x(p.x), y(p.y)};
        }
        return std::optional(std::move(faces));
    };
    auto faces = look(cv::Rect(0, 0, image.width, image.height));
    if (faces && faces->empty() && image.width >= 10 && image.height >= 10)
        faces = look(cv::Rect(image.width / 5, image.height / 5, image.width * 3 / 5, image.height * 3 / 5));
    // Impossible candidates beside a possible face are only left out; impossible ones alone, image after
    // image, are a damaged detector.
    if (faces) judge(detectorModel, faces->size() > 0 || impossible == 0);
    return faces;
}

std::optional<PostureDetection> FaceMeshAnalyser::detect(const PostureImage& image, bool withBodies) {
    if (!load() || image.width < 2 || image.height < 2 ||
        image.grey.size() < static_cast<std::size_t>(image.width) * image.height)
        return std::nullopt;
    PostureDetection detection;
    auto faces = findFaces(image);
    if (!faces) return std::nullopt;
    lastFaces_ = std::move(*faces);
    lastWidth_ = image.width;
    lastHeight_ = image.height;
    double w = image.width, h = image.height;
    const Candidate* widest = nullptr;
    for (auto& f : lastFaces_) {
        PostureFaceObservation face;
        face.box = {(f.cx - f.width / 2) / w, 1.0 - (f.cy + f.height / 2) / h, f.width / w, f.height / h};
        face.confidence = static_cast<float>(f.score);
        detection.faces.push_back(face);
        if (!widest || f.width > widest->width) widest = &f;
    }
    if (withBodies && widest)
        if (auto body = findBody(image, *widest)) detection.bodies.push_back(*body);
    if (unusable_.load() >= 0) return std::nullopt;  // a model named as this image was read
    return detection;
}

// ---- The body

std::optional<PostureBodyObservation> FaceMeshAnalyser::findBody(const PostureImage& image, const Candidate& face) {
    double size = std::max(face.width, face.height);
    auto toImage = cropToImage(face.cx, face.cy + 2 * size, 7 * size, 0, bodySize);
    auto out = Networks::run(*this, bodyModel, inputBlob(crop(greyMat(image), toImage, bodySize), 1 / 255.0, 0));
    if (!out) return std::nullopt;
    // The model's own presence, a probability.
    if ((*out)[1].ptr<float>()[0] < bodyPresence) {
        judge(bodyModel, true);
        return std::nullopt;
    }
    const float* marks = (*out)[0].ptr<float>();
    // A body's shoulders lie apart, where the crop shows them or a little beyond.
    const float* l = marks + leftShoulder * 5;
    const float* r = marks + rightShoulder * 5;
    if (!judge(bodyModel, placeable(l[0], l[1], bodySize) && placeable(r[0], r[1], bodySize) &&
                              std::hypot(l[0] - r[0], l[1] - r[1]) >= 1))
        return std::nullopt;
    // The model places every joint, also those the image cuts off, and with the confidence of a seen one:
    // only a joint well inside the image is taken as seen, further from the sides than from the top and
    // bottom.
    const double margin = jointMargin * size, side = sideMargin * size;
    auto joint = [&](int index) -> std::optional<PostureBodyJoint> {
        const float* m = marks + index * 5;
        auto p = apply(toImage, m[0], m[1]);
        if (!(p.x >= side && p.x <= image.width - side && p.y >= margin && p.y <= image.height - margin))
            return std::nullopt;
        PostureBodyJoint j;
        j.location = {p.x / image.width, 1.0 - p.y / image.height};
        j.confidence = static_cast<float>(logistic(m[3]));
        return j;
    };
    PostureBodyObservation body;
    body.leftShoulder = joint(leftShoulder);
    body.rightShoulder = joint(rightShoulder);
    return body;
}

// ---- The face mesh

const std::array<int, 16>& FaceMeshAnalyser::leftEyeContour() {
    static constexpr std::array<int, 16> points{263, 249, 390, 373, 374, 380, 381, 382,
                                                362, 466, 388, 387, 386, 385, 384, 398};
    return points;
}

const std::array<int, 16>& FaceMeshAnalyser::rightEyeContour() {
    static constexpr std::array<int, 16> points{33, 7, 163, 144, 145, 153, 154, 155, 133, 246, 161, 160, 159, 158, 157, 173};
    return points;
}

std::optional<FaceMeshAnalyser::HeadAngles> FaceMeshAnalyser::headAngles(const std::vector<std::array<double, 3>>& mesh) {
    if (mesh.size() < meshPoints) return std::nullopt;
    auto minus = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    // Across the face, from the person's right to left: the outer eye corners and the cheeks' edges.
    auto eyes = minus(mesh[263], mesh[33]), cheeks = minus(mesh[454], mesh[234]);
    std::array<double, 3> across{eyes[0] + cheeks[0], eyes[1] + cheeks[1], eyes[2] + cheeks[2]};
    // Up the face, from the chin to the top of the forehead.
    auto up = minus(mesh[10], mesh[152]);
    std::array<double, 3> n{across[1] * up[2] - across[2] * up[1], across[2] * up[0] - across[0] * up[2],
                            across[0] * up[1] - across[1] * up[0]};
    double length = std::hypot(n[0], n[1], n[2]);
    if (!(length > 0)) return std::nullopt;
    // A face looking into the camera has its normal along -z.
    HeadAngles a;
    a.yaw = std::atan2(n[0], -n[2]);
    a.pitch = std::atan2(-n[1], std::hypot(n[0], n[2]));
    return a;
}

std::optional<PostureFaceLandmarks> FaceMeshAnalyser::landmarks(const PostureImage& image,
                                                                const PostureFaceObservation& face) {
    if (!load() || image.width < 2 || image.height < 2 ||
        image.grey.size() < static_cast<std::size_t>(image.width) * image.height)
        return std::nullopt;
    double w = image.width, h = image.height;
    // The face in pixels, with its eye points when detect() found it in this image.
    Candidate f;
    f.cx = (face.box.x + face.box.width / 2) * w;
    f.cy = (1.0 - face.box.y - face.box.height / 2) * h;
    f.width = face.box.width * w;
    f.height = face.box.height * h;
    double angle = 0;
    if (image.width == lastWidth_ && image.height == lastHeight_)
        for (auto& c : lastFaces_)
            if (std::abs(c.cx - f.cx) < 1e-6 && std::abs(c.cy - f.cy) < 1e-6 && std::abs(c.width - f.width) < 1e-6) {
                auto& right = c.keypoints[0];
                auto& left = c.keypoints[1];
                angle = std::atan2(left.y - right.y, left.x - right.x);
            }
    double side = std::max(f.width, f.height) * 1.5;
    if (!(side >= 4)) return std::nullopt;
    auto toImage = cropToImage(f.cx, f.cy, side, angle, meshSize);
    auto out = Networks::run(*this, meshModel, inputBlob(crop(greyMat(image), toImage, meshSize), 1 / 255.0, 0));
    if (!out) return std::nullopt;
    if (logistic((*out)[1].ptr<float>()[0]) < 0.5) {  // not a face after all
        judge(meshModel, true);
        return std::nullopt;
    }

    const float* raw = (*out)[0].ptr<float>();
    // A face's eyes lie apart, inside the crop it was placed in, and so do the points its angles come from.
    auto eyeCentre = [&](const std::array<int, 16>& contour) {
        double x = 0, y = 0;
        for (int i : contour) x += raw[i * 3], y += raw[i * 3 + 1];
        return std::pair{x / 16, y / 16};
    };
    bool possible = true;
    for (const auto* contour : {&leftEyeContour(), &rightEyeContour()})
        for (int i : *contour) possible = possible && placeable(raw[i * 3], raw[i * 3 + 1], meshSize);
    for (int i : {263, 33, 454, 234, 10, 152}) possible = possible && placeable(raw[i * 3], raw[i * 3 + 1], meshSize);
    const auto [lx, ly] = eyeCentre(leftEyeContour());
    const auto [rx, ry] = eyeCentre(rightEyeContour());
    if (!judge(meshModel, possible && std::hypot(lx - rx, ly - ry) >= 1)) return std::nullopt;
    double depthScale = side / meshSize;
    std::vector<std::array<double, 3>> mesh(meshPoints);
    for (int i = 0; i < meshPoints; ++i) {
        auto p = apply(toImage, raw[i * 3], raw[i * 3 + 1]);
        mesh[static_cast<std::size_t>(i)] = {p.x, p.y, raw[i * 3 + 2] * depthScale};
    }
    auto region = [&](const std::array<int, 16>& contour) {
        PostureFaceLandmarks::Region r;
        for (int i : contour) {
            auto& p = mesh[static_cast<std::size_t>(i)];
            r.push_back({(p[0] / w - face.box.x) / face.box.width, ((1.0 - p[1] / h) - face.box.y) / face.box.height});
        }
        return r;
    };
    PostureFaceLandmarks marks;
    marks.leftEye = region(leftEyeContour());
    marks.rightEye = region(rightEyeContour());
    if (auto angles = headAngles(mesh)) {
        marks.yaw = angles->yaw;
        marks.pitch = angles->pitch;
    }
    return marks;
}

}  // namespace morvane

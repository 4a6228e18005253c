#include "wellbeing/posture/capture/linux/dlib_face_analyser.h"

#include <dlib/image_processing/frontal_face_detector.h>
#include <dlib/opencv/cv_image.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace morvane {

struct DlibFaceAnalyser::Models {
    dlib::frontal_face_detector faces = dlib::get_frontal_face_detector();
    cv::CascadeClassifier eyes;
};

DlibFaceAnalyser::DlibFaceAnalyser(std::optional<std::filesystem::path> eyeCascade)
    : eyeCascade_(eyeCascade.value_or(defaultEyeCascade())) {}

DlibFaceAnalyser::~DlibFaceAnalyser() = default;

std::filesystem::path DlibFaceAnalyser::defaultEyeCascade() {
    return "/usr/share/opencv4/haarcascades/haarcascade_eye.xml";
}

PostureRect DlibFaceAnalyser::normalised(double left, double top, double width, double height, int imageWidth,
                                         int imageHeight) {
    double w = imageWidth, h = imageHeight;
    return {left / w, 1.0 - (top + height) / h, width / w, height / h};
}

float DlibFaceAnalyser::confidence(double score) { return static_cast<float>(1.0 / (1.0 + std::exp(-score))); }

bool DlibFaceAnalyser::load() {
    if (models_) return true;
    if (loadFailed_) return false;
    // Frames are read one at a time on one queue: OpenCV's worker threads would only compete with it.
    cv::setNumThreads(1);
    auto models = std::make_unique<Models>();
    if (!models->eyes.load(eyeCascade_.string())) {
        loadFailed_ = true;
        return false;
    }
    models_ = std::move(models);
    return true;
}

std::optional<PostureDetection> DlibFaceAnalyser::detect(const PostureImage& image, bool) {
    if (!load() || image.width < 2 || image.height < 2) return std::nullopt;
    cv::Mat grey(image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.grey.data()));
    cv::Mat half;
    cv::resize(grey, half, cv::Size(image.width / 2, image.height / 2), 0, 0, cv::INTER_AREA);
    dlib::cv_image<unsigned char> view(cvIplImage(half));
    std::vector<dlib::rect_detection> found;
    // Weaker candidates too: the frame reader keeps those of confidence 0.5 (score 0) and more.
    models_->faces(view, found, -0.5);
    PostureDetection detection;
    double sx = static_cast<double>(image.width) / half.cols;
    double sy = static_cast<double>(image.height) / half.rows;
    for (auto& d : found) {
        PostureFaceObservation face;
        face.box = normalised(d.rect.left() * sx, d.rect.top() * sy, d.rect.width() * sx, d.rect.height() * sy,
                              image.width, image.height);
        face.confidence = confidence(d.detection_confidence);
        detection.faces.push_back(face);
    }
    return detection;
}

std::optional<PostureFaceLandmarks> DlibFaceAnalyser::landmarks(const PostureImage& image,
                                                                const PostureFaceObservation& face) {
    if (!load()) return std::nullopt;
    cv::Mat grey(image.height, image.width, CV_8UC1, const_cast<std::uint8_t*>(image.grey.data()));
    // The face box in pixels, top-left origin, kept inside the image.
    cv::Rect box(static_cast<int>(face.box.x * image.width),
                 static_cast<int>((1.0 - face.box.y - face.box.height) * image.height),
                 static_cast<int>(face.box.width * image.width), static_cast<int>(face.box.height * image.height));
    box &= cv::Rect(0, 0, image.width, image.height);
    if (box.width < 8 || box.height < 8) return std::nullopt;
    // Eyes sit in the upper part of the face. The band is searched with the face 120 pixels wide, where eyes
    // measure 20 to 50 pixels, in steps of a fifth: the detector's cost grows quickly with size and steps.
    cv::Rect upper(box.x, box.y, box.width, box.height * 3 / 5);
    double scale = 120.0 / box.width;
    cv::Mat scaled;
    cv::resize(grey(upper), scaled, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    std::vector<cv::Rect> found;
    models_->eyes.detectMultiScale(scaled, found, 1.2, 2, 0, cv::Size(20, 20), cv::Size(50, 50));
    std::vector<cv::Rect> eyes;
    for (auto& e : found)
        eyes.emplace_back(static_cast<int>(e.x / scale), static_cast<int>(e.y / scale), static_cast<int>(e.width / scale),
                          static_cast<int>(e.height / scale));
    // The largest eye on each side of the face's middle; the person's left eye is on the image's right.
    std::optional<cv::Rect> imageLeft, imageRight;
    double middle = box.width / 2.0;
    for (auto& e : eyes) {
        double cx = e.x + e.width / 2.0;
        auto& side = cx < middle ? imageLeft : imageRight;
        if (!side || e.area() > side->area()) side = e;
    }
    if (!imageLeft || !imageRight) return std::nullopt;
    auto region = [&](const cv::Rect& e) {
        // Corners of the eye's box as fractions of the face box, lower-left origin.
        double left = upper.x - box.x + e.x, top = upper.y - box.y + e.y;
        auto point = [&](double x, double y) {
            return PosturePoint{x / box.width, 1.0 - y / box.height};
        };
        return PostureFaceLandmarks::Region{point(left, top), point(left + e.width, top),
                                            point(left, top + e.height), point(left + e.width, top + e.height)};
    };
    PostureFaceLandmarks marks;
    marks.leftEye = region(*imageRight);
    marks.rightEye = region(*imageLeft);
    return marks;
}

}  // namespace morvane

/*
 * Draws the posture marks over the camera picture and builds the panel that stacks picture, marks
 * and hint. The panel picks its size with fit(), which keeps the whole picture inside the space
 * given, then layers preview and overlay in that frame. The overlay sends each point it draws
 * through point(), so the marks line up only while aspect and mirroring match what the preview
 * shows.
 */
#include "wellbeing/posture/ui/posture_camera_panel.h"

#include "design/neon_pill.h"
#include "platform/ui/path.h"

#include <algorithm>
#include <cmath>

namespace morvane {

using namespace ui;

// Scales the image until it covers the view, centres it and lets the overhang fall outside. For a
// 4:3 image in a 640 by 400 view the drawn size is 640 by 480 and dy is -40, so y = 0.5 lands at
// 240 - 40 = 200, the middle, and y = 1 lands at -40, above the top edge.
Point PostureOverlay::point(PosturePoint p, double aspect, Size size, bool flipped) {
    const double w = size.width, h = size.height;
    double drawnW = aspect * h, drawnH = h;
    if (aspect < w / h) {
        drawnW = w;
        drawnH = w / aspect;
    }
    const double dx = (w - drawnW) * 0.5, dy = (h - drawnH) * 0.5;
    return {(flipped ? 1 - p.x : p.x) * drawnW + dx, (1 - p.y) * drawnH + dy};
}

void PostureOverlay::draw(Painter& painter, Size size) const {
    if (!frame) return;
    const Color c = palette.edge;
    auto at = [&](PosturePoint p) { return point(p, frame->aspect, size, flipped); };

    const Point a = at({frame->face.x, frame->face.y});
    const Point b = at({frame->face.x + frame->face.width, frame->face.y + frame->face.height});
    // Turning y over swaps top and bottom, and mirroring swaps left and right, so the two corners
    // are sorted before the marks are laid out.
    const double minX = std::min(a.x, b.x), minY = std::min(a.y, b.y);
    const double maxX = std::max(a.x, b.x), maxY = std::max(a.y, b.y);
    const double corner = 0.2 * std::min(maxX - minX, maxY - minY);
    Path corners;
    auto mark = [&](Point from, Point elbow, Point to) {
        corners.moveTo(from);
        corners.lineTo(elbow);
        corners.lineTo(to);
    };
    mark({minX + corner, minY}, {minX, minY}, {minX, minY + corner});
    mark({maxX - corner, minY}, {maxX, minY}, {maxX, minY + corner});
    mark({minX + corner, maxY}, {minX, maxY}, {minX, maxY - corner});
    mark({maxX - corner, maxY}, {maxX, maxY}, {maxX, maxY - corner});
    painter.stroke(corners, c.opacity(0.9), StrokeStyle{.lineWidth = 1.5, .cap = LineCap::round, .join = LineJoin::round});

    const Point le = at(frame->leftEye), re = at(frame->rightEye);
    Path eyes;
    eyes.moveTo(le);
    eyes.lineTo(re);
    painter.stroke(eyes, c.opacity(0.55), StrokeStyle{.lineWidth = 1});
    for (Point e : {le, re}) painter.fillEllipse({e.x - 2.5, e.y - 2.5, 5, 5}, Color::white());

    if (!frame->shoulders) return;
    const Point sl = at(frame->shoulders->left), sr = at(frame->shoulders->right);
    Path line;
    line.moveTo(sl);
    line.lineTo(sr);
    painter.stroke(line, c.opacity(0.9), StrokeStyle{.lineWidth = 1.5, .cap = LineCap::round});
    Path neck;
    neck.moveTo({(le.x + re.x) / 2, (le.y + re.y) / 2});
    neck.lineTo({(sl.x + sr.x) / 2, (sl.y + sr.y) / 2});
    painter.stroke(neck, c.opacity(0.4), StrokeStyle{.lineWidth = 1, .dash = {3, 4}});
    for (Point s : {sl, sr}) painter.fillEllipse({s.x - 3, s.y - 3, 6, 6}, c);
}

View PostureOverlay::body() const {
    // The canvas gets a copy of the overlay, so drawing does not depend on this value still
    // existing.
    return Canvas([overlay = *this](Painter& painter, Size size) { overlay.draw(painter, size); }).allowsHitTesting(false);
}

// A zero, negative, NaN or infinite aspect falls back to 4:3; the negated comparison also catches
// NaN. For 4:3 in 800 by 450, the full width would need a height of 600, so the height decides and
// the result is 600 by 450.
Size PostureCameraPanel::fit(double aspect, Size space) {
    if (!(aspect > 0) || !std::isfinite(aspect)) aspect = 4.0 / 3.0;
    if (space.width / aspect <= space.height) return {space.width, space.width / aspect};
    return {space.height * aspect, space.height};
}

namespace {

View postureShouldersHint() {
    const Color label = NeonPalette::amber.label;
    View pill = HStack(8, VAlign::center,
                       {
                           Image::system("person.crop.rectangle").font(Font::system(11, Weight::medium)).foreground(label),
                           Text(PostureCameraPanel::shouldersText).font(Font::system(11, Weight::medium)).foreground(label),
                       })
                    .padding(EdgeInsets{7, 12, 7, 12})
                    .background(Capsule(), Color::black(0.72))
                    .overlay(Capsule().strokeBorder(NeonPalette::amber.edge.opacity(0.35), 1));
    return VStack(0, HAlign::center, {Spacer(), pill.padding(Edges::bottom, 12)});
}

View postureCameraOff() {
    return VStack(10, HAlign::center,
                  {
                      Image::system("video").font(Font::system(26, Weight::ultraLight)).foreground(NeonInk::faint),
                      neonCaps("CAMERA OFF", 9.5, 1.4),
                  });
}

}  // namespace

View PostureCameraPanel::body() const {
    std::vector<View> layers{View(Color::black())};
    if (isRunning) {
        if (preview) layers.push_back(PosturePreview{preview});
        layers.push_back(PostureOverlay{frame, palette, flipped});
        // Without a frame no face was found either, so a note about the shoulders alone would
        // mislead.
        if (frame && !shouldersInView) layers.push_back(postureShouldersHint());
    } else {
        layers.push_back(postureCameraOff());
    }
    const Size size = fit(aspect, space);
    return ZStack(std::move(layers))
        .frame(size.width, size.height)
        .clip(RoundedRectangle(14))
        .overlay(RoundedRectangle(14).strokeBorder(Color::white(0.07), 1));
}

}  // namespace morvane

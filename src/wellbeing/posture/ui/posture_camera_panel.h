#pragma once

#include "design/neon_palette.h"
#include "platform/ui/view.h"
#include "wellbeing/posture/engine/posture_measurements.h"
#include "wellbeing/posture/ui/posture_preview.h"

#include <optional>

namespace morvane {

// The marks over the camera picture: face corners, eye line and dots, and with shoulders the shoulder line,
// the dashed neck line and the shoulder dots, mapped with the preview's aspect-fill cropping. Clicks pass.
struct PostureOverlay {
    std::optional<PostureFrame> frame;
    NeonPalette palette = NeonPalette::violet;
    bool flipped = false;

    // A normalised image point (y up) in view points (y down), in a view of `size` showing an image of
    // `aspect` aspect-filled, mirrored when `flipped`.
    static ui::Point point(PosturePoint p, double aspect, ui::Size size, bool flipped);
    // What the canvas draws, in order, for `size`.
    void draw(ui::Painter& painter, ui::Size size) const;

    ui::View body() const;
    friend bool operator==(const PostureOverlay&, const PostureOverlay&) = default;
};

// The live picture of the Posture Guard page with the overlay, the shoulders note, or "CAMERA OFF" when the
// camera is not running. It keeps the camera's aspect and fits in `space`.
struct PostureCameraPanel {
    PosturePreviewLayer* preview = nullptr;
    bool flipped = true;
    double aspect = 4.0 / 3.0;
    std::optional<PostureFrame> frame;
    bool shouldersInView = true;
    bool isRunning = false;
    NeonPalette palette = NeonPalette::violet;
    ui::Size space;  // the room the stage gives it

    static constexpr const char* shouldersText = "Shoulders out of view. Tilt the camera down or sit back a little.";
    // The largest size of `aspect` inside `space`.
    static ui::Size fit(double aspect, ui::Size space);

    ui::View body() const;
    friend bool operator==(const PostureCameraPanel&, const PostureCameraPanel&) = default;
};

}  // namespace morvane

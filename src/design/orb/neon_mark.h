#pragma once

#include "platform/ui/painter.h"
#include "platform/ui/view.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace morvane {

// The application's icon art: the resource "AppIcon.icns", at its 512-pixel representation (else its
// widest, the first of equals). Read once, on first use; a missing or unreadable icon stays missing.
class NeonIconArt {
public:
    static std::shared_ptr<const ui::Bitmap> orb();
    // The pick from one icon file: only representations stored as PNG can be read.
    static std::shared_ptr<const ui::Bitmap> load(const std::filesystem::path& icns);

private:
    std::optional<std::shared_ptr<const ui::Bitmap>> orb_;
};

// The small round brand mark shown beside the application's name: the middle of the icon seen through a
// round window, or without an icon the vector miniature orb. Decorative, hidden from accessibility.
struct NeonMark {
    double size = 26;
    ui::View body() const;
};

// A dark disc ringed by a track, a glowing quarter arc and a bead at 3 o'clock, always in violet.
struct NeonVectorMark {
    double size;
    ui::View body() const;
};

}  // namespace morvane

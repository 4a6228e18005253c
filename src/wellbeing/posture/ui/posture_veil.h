#pragma once

#include "platform/signal.h"
#include "platform/ui/view.h"
#include "wellbeing/posture/posture_guard_service.h"
#include "wellbeing/posture/ui/posture_windows.h"

#include <memory>
#include <string>
#include <vector>

namespace morvane {

// What every veil panel shows: the instruction and the strength of the dimming.
class PostureVeilModel : public ObservableObject {
public:
    PostureVeilModel();
    Published<std::string> message{this};
    Published<double> dim{this, 0.4};  // opacity of the black sheet over the blur
};

// One display's veil: the dimming sheet with the ring, "Sit up." and the instruction in the middle.
struct PostureVeilView {
    PostureVeilModel* model = nullptr;
    ui::View body() const;
    friend bool operator==(const PostureVeilView&, const PostureVeilView&) = default;
};

// The blur veil on the desktop: one click-through panel per display, faded in and out, rebuilt when the
// displays change. It renders the level it is given and decides nothing itself. Without a compositing
// manager the panels would black out the displays, so then none is shown. Main thread.
class DesktopPostureVeil final : public PostureVeil {
public:
    static constexpr double fadeIn = 0.5;
    static constexpr double fadeOut = 0.35;
    static constexpr double dimGlide = 0.4;
    // The dimming for a level above 0: 0.22 barely started, 0.62 full.
    static double dimFor(double level) { return level * 0.4 + 0.22; }

    explicit DesktopPostureVeil(std::shared_ptr<PostureDesktop> desktop = PostureDesktop::system());
    ~DesktopPostureVeil() override;

    void set(double level, const std::string& message) override;

    double level() const { return level_; }
    PostureVeilModel& model() { return model_; }
    const std::vector<std::unique_ptr<PosturePanel>>& panels() const { return panels_; }

private:
    void buildPanels();
    void screensChanged();

    std::shared_ptr<PostureDesktop> desktop_;
    PostureVeilModel model_;
    std::vector<std::unique_ptr<PosturePanel>> panels_;
    double level_ = 0;
    Subscription screensSubscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane

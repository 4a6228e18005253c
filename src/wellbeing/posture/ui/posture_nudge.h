#pragma once

#include "platform/run_loop.h"
#include "platform/ui/view.h"
#include "wellbeing/posture/posture_guard_service.h"
#include "wellbeing/posture/ui/posture_windows.h"

#include <memory>
#include <string>

namespace morvane {

// The nudge pill: the amber ring, "POSTURE" and the cue on two lines at most.
struct PostureNudgeView {
    std::string message;
    ui::View body() const;
    friend bool operator==(const PostureNudgeView&, const PostureNudgeView&) = default;
};

// The nudge on the desktop: a click-through pill at the top centre of the display under the pointer,
// faded in, hidden 6 s after the latest nudge, with "Glass" when the sound is on. Main thread.
class DesktopPostureNudge final : public PostureNudgePresenter {
public:
    static constexpr double width = 460;
    static constexpr double height = 64;
    static constexpr double topMargin = 14;
    static constexpr double shownFor = 6;
    static constexpr double fadeIn = 0.25;
    static constexpr double fadeOut = 0.4;
    static constexpr double soundVolume = 0.35;
    static constexpr const char* soundName = "Glass";

    explicit DesktopPostureNudge(std::shared_ptr<PostureDesktop> desktop = PostureDesktop::system());
    ~DesktopPostureNudge() override;

    void show(const std::string& message, bool soundOn) override;

    const PosturePanel* panel() const { return panel_.get(); }

private:
    void hide();

    std::shared_ptr<PostureDesktop> desktop_;
    std::unique_ptr<PosturePanel> panel_;
    ScopedTimer hideTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace morvane

#pragma once

#include "platform/ui/view.h"
#include "wellbeing/posture/posture_guard_service.h"
#include "wellbeing/posture/ui/posture_stage.h"

#include <algorithm>
#include <string>

namespace morvane {

// The Posture Guard page: the header with the status and the camera switch, the stage, today's figures,
// the settings and the privacy note. It draws the PostureGuardService and the PosturePreviewLayer of its
// environment and writes every change back through the service.
struct PostureGuardView {
    static constexpr const char* title = "Posture Guard";
    static constexpr const char* subtitle = "Private posture coaching, on this computer";
    static constexpr const char* note =
        "The camera image never leaves this computer and is never saved. Four times a second, Morvane finds your "
        "eyes and shoulders, then the frame is gone. Posture Guard is a coach, not a medical device.";
    static constexpr const char* noCompositingText = "Needs a desktop with compositing.";

    // The page's decisions, plain functions of the service's values.
    static std::string statusText(const PostureGuardService::Phase& phase, bool hasBaseline);
    static bool cameraSwitchOn(const PostureGuardService& service);
    static PostureStage::State stageState(const PostureGuardService& service, int displayCount);
    static std::string uprightText(const PostureDay& day);
    static std::string watchedText(const PostureDay& day);
    static std::string nudgesLabel(const PostureDay& day);

    // The settings section's texts.
    static std::string sensitivityDetail(PostureSensitivity sensitivity);
    static std::string blurCaption(double blurBelow);
    static std::string calibrationTitle(const std::optional<PostureBaseline>& baseline);
    static std::string calibrationDetail(const std::optional<PostureBaseline>& baseline);
    // The steppers: a value moves by 5 within its range and is pulled into it by the first step.
    static double stepDown(double value, double low) { return std::max(value - 5, low); }
    static double stepUp(double value, double high) { return std::min(value + 5, high); }

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const PostureGuardView&, const PostureGuardView&) { return true; }
};

// The Settings list of the page: camera, sensitivity, nudge delay, sound, blur, blur threshold, calibration.
struct PostureSettingsSection {
    PostureGuardService* service = nullptr;
    bool compositing = true;  // whether the veil can show on this desktop
    ui::View body() const;
};

// The same list as a group of the application's Settings page, under the caps title "Posture Guard".
struct PostureSettingsGroup {
    static constexpr const char* title = "POSTURE GUARD";
    ui::View body(ui::Environment& env) const;
    friend bool operator==(const PostureSettingsGroup&, const PostureSettingsGroup&) { return true; }
};

}  // namespace morvane

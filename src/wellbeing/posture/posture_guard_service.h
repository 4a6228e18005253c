#pragma once

#include "platform/date.h"
#include "platform/signal.h"

#include <optional>
#include <string>

namespace morvane {

// The calibration of one camera. This first form holds what identifies it; the measured posture comes
// with the camera pipeline.
struct PostureBaseline {
    std::string cameraID;
    Date createdAt;
    int displayCount = 1;
    bool operator==(const PostureBaseline&) const = default;
};

// The camera-based posture guard. This first form keeps the user's wish to be watched and the phase that
// the status menu and the pages read; the camera pipeline, calibration and scoring come with the posture
// work. Main thread only.
class PostureGuardService : public ObservableObject {
public:
    static constexpr const char* onKey = "vx_posture_on";

    struct Phase {
        enum class Kind { unavailable, off, askingPermission, denied, calibrating, watching, away, paused };
        Kind kind = Kind::off;
        std::string reason;  // why the camera is unavailable

        // Whether the camera is open for this phase.
        bool usesCamera() const { return kind == Kind::calibrating || kind == Kind::watching || kind == Kind::away; }
        bool operator==(const Phase&) const = default;
    };

    static PostureGuardService& shared();
    // Restores the user's wish ("vx_posture_on", absent means off).
    PostureGuardService();
    ~PostureGuardService() override = default;

    Published<Phase> phase{this};
    Published<bool> isOn{this, false};  // the user wants watching
    Published<std::optional<PostureBaseline>> baseline{this};  // of the selected camera

    // Starts watching, or calibrating when the selected camera has none; nothing while the posture module
    // is off.
    virtual void start(bool byUser);
    // Stops watching and records that the user no longer wants it.
    virtual void stop();
    // Stops everything (the posture module was switched off).
    virtual void stopAll();
};

}  // namespace morvane

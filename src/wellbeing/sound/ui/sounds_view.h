#pragma once

#include "platform/ui/view.h"
#include "wellbeing/sound/ambient_sound_type.h"

#include <string>
#include <string_view>

namespace morvane {

// The page of the main window's Sounds tab: a grid of six cards, one per sound, the volume row while a
// sound plays, and a note. A click on a card plays its sound, switches to it, or stops it when it is the one
// playing. It keeps no sound state: it draws what AmbientSoundService publishes and writes back through it.
struct SoundsView {
    // The compact form: no header, no padding, the scroll area at most 360 pt high.
    bool embedded = false;

    static constexpr std::string_view title = "Sounds";
    static constexpr std::string_view subtitle = "Ambient noise to help you focus";
    static constexpr std::string_view note = "Sounds are generated on this computer, no internet needed. Click a playing sound to stop it.";
    // Shown once on the page after a sound could not start.
    static constexpr std::string_view noOutputNote =
        "No sound server answers, so the sounds cannot play. Start PulseAudio or PipeWire, then click a sound again.";
    static constexpr int barCount = 12;
    static constexpr double barInterval = 1.0 / 12;  // seconds between steps of the bars

    // The volume row's figure: the whole percent of `volume`, truncated, "50%".
    static std::string percentText(float volume);

    ui::View body(ui::Environment& env) const;
    friend bool operator==(const SoundsView&, const SoundsView&) = default;
};

}  // namespace morvane

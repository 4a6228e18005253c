/*
 * Gives each sound its name, symbol and subtitle from a single table, and finds a sound from its
 * name by searching those same names.
 */
#include "wellbeing/sound/ambient_sound_type.h"

namespace morvane {

namespace {

struct AmbientSoundInfo {
    std::string_view raw, icon, subtitle;
};

// In the order of the enumeration.
constexpr std::array<AmbientSoundInfo, 6> ambientSoundInfo{{
    {"White Noise", "waveform", "Full spectrum \u00b7 sharp"},
    {"Brown Noise", "waveform.path", "Low frequencies \u00b7 deep"},
    {"Pink Noise", "waveform.path.ecg", "Balanced \u00b7 natural"},
    {"Rain", "cloud.rain.fill", "Gentle rainfall"},
    {"Ocean", "water.waves", "Rolling waves \u00b7 8s cycle"},
    {"Forest", "leaf.fill", "Rustling leaves & wind"},
}};

// The enumerator's value is the row number, with no range check: rain is 3 and takes the fourth
// row. Reordering the enumeration means reordering the table too.
const AmbientSoundInfo& infoOf(AmbientSoundType sound) { return ambientSoundInfo[static_cast<std::size_t>(sound)]; }

}  // namespace

std::string_view toRaw(AmbientSoundType sound) { return infoOf(sound).raw; }

std::optional<AmbientSoundType> ambientSoundFromRaw(std::string_view raw) {
    for (AmbientSoundType sound : allAmbientSounds)
        if (toRaw(sound) == raw) return sound;
    return std::nullopt;
}

std::string_view icon(AmbientSoundType sound) { return infoOf(sound).icon; }

std::string_view subtitle(AmbientSoundType sound) { return infoOf(sound).subtitle; }

}  // namespace morvane

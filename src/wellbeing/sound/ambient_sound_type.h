#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace morvane {

// The six generated sounds, in the order the Sounds page lists them. The raw value is both the name shown
// and the identity.
enum class AmbientSoundType { whiteNoise, brownNoise, pinkNoise, rain, ocean, forest };

inline constexpr std::array<AmbientSoundType, 6> allAmbientSounds{
    AmbientSoundType::whiteNoise, AmbientSoundType::brownNoise, AmbientSoundType::pinkNoise,
    AmbientSoundType::rain,       AmbientSoundType::ocean,      AmbientSoundType::forest};

std::string_view toRaw(AmbientSoundType sound);
// Exactly one of the six names, case-sensitive; nothing for any other text.
std::optional<AmbientSoundType> ambientSoundFromRaw(std::string_view raw);
// The system symbol of the sound (some carry a "fill" component) and its one-line description.
std::string_view icon(AmbientSoundType sound);
std::string_view subtitle(AmbientSoundType sound);

}  // namespace morvane

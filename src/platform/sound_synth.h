#pragma once

#include "platform/bytes.h"

#include <optional>
#include <string_view>

namespace morvane {

// The application's own short sounds, synthesised rather than shipped: a bell ("Glass"), a ping ("Ping"),
// a rising fanfare ("Hero"), a pop ("Pop") and a tick ("Tink"). Each is a complete WAV file, mono, 16-bit
// PCM at 44.1 kHz, the same bytes on every run. Nothing for any other name. `volume` (0 to 1) scales it.
std::optional<Bytes> synthesizedSound(std::string_view name, double volume = 1.0);

}  // namespace morvane

#pragma once

#include "platform/signal.h"
#include "protection/adult/vesk_porn_configuration.h"

namespace morvane {

// The adult-content protection: a temporary protection the user switches on and off, or a commitment
// that cannot be ended before its unlock date. While a commitment is configured the rest of the
// application locks itself down (the module switch, quitting). Main thread only.
class VeskPornStore final : public ObservableObject {
public:
    static constexpr const char* key = "vx_veskPorn_configuration_v1";
    static constexpr const char* temporaryProtectionKey = "vx_veskPorn_temporaryProtection";

    static VeskPornStore& shared();
    // Restores the saved configuration (the defaults when it is missing or does not decode) and the
    // temporary flag (absent means off).
    VeskPornStore();

    Published<VeskPornConfiguration> configuration{this};
    Published<bool> isTemporaryProtectionActive{this, false};

    // True while a commitment is configured.
    bool isProtectionActive() const { return configuration.get().protectionIsConfigured(); }

    // Ends the temporary protection and stores that; does nothing when it is off.
    void disableTemporaryProtection();
};

}  // namespace morvane

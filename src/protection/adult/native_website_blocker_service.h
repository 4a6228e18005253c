#pragma once

#include "platform/signal.h"
#include "protection/adult/native_blocker_status.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The application's link to the system-wide content filter. This build has no filter to hand the
// protection to: its status never becomes ready, so every commitment is enforced locally, and a call that
// would need the filter fails with the filter-unavailable sentence. Main thread.
class NativeWebsiteBlockerService : public ObservableObject {
public:
    // An error sentence, or none on success.
    using Completion = std::function<void(std::optional<std::string> error)>;

    static NativeWebsiteBlockerService& shared();
    virtual ~NativeWebsiteBlockerService() = default;

    Published<NativeBlockerStatus> status{this};

    // Looks for the filter again; without one the status says the extension target is missing.
    virtual void refreshStatus();
    // Hands the catalogue and the personal domains to the filter and switches it on. Answers on the main
    // run loop, after this call returned.
    virtual void activateVeskPornProtection(const std::string& catalogURL, const std::vector<std::string>& customDomains,
                                            Completion completion);
    // Switches the filter's protection off. Answers on the main run loop, after this call returned.
    virtual void deactivateVeskPornProtection(Completion completion);
    // Hands new personal domains to the running filter; the error sentence when that failed.
    virtual std::optional<std::string> updateVeskPornCustomDomains(const std::vector<std::string>& customDomains);
};

}  // namespace morvane

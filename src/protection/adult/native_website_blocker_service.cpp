#include "protection/adult/native_website_blocker_service.h"

#include "platform/run_loop.h"
#include "platform/shared_instances.h"
#include "protection/adult/vesk_porn_configuration.h"

namespace morvane {

NativeWebsiteBlockerService& NativeWebsiteBlockerService::shared() {
    return SharedInstances::get<NativeWebsiteBlockerService>();
}

void NativeWebsiteBlockerService::refreshStatus() {
    if (status.get().availability == NativeBlockerAvailability::requiresExtensionTarget()) return;
    auto s = status.get();
    s.availability = NativeBlockerAvailability::requiresExtensionTarget();
    status = std::move(s);
}

void NativeWebsiteBlockerService::activateVeskPornProtection(const std::string&, const std::vector<std::string>&,
                                                             Completion completion) {
    RunLoop::main().post([completion = std::move(completion)] {
        completion(errorDescription(VeskPornError::nativeFilterUnavailable));
    });
}

void NativeWebsiteBlockerService::deactivateVeskPornProtection(Completion completion) {
    RunLoop::main().post([completion = std::move(completion)] {
        completion(errorDescription(VeskPornError::nativeFilterUnavailable));
    });
}

std::optional<std::string> NativeWebsiteBlockerService::updateVeskPornCustomDomains(const std::vector<std::string>&) {
    return errorDescription(VeskPornError::nativeFilterUnavailable);
}

}  // namespace morvane

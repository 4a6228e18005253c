#pragma once

// Enforcement that does nothing, for programs that draw or drive a session on a developer's machine (the
// snapshot pages, benchmarks, desktop probes): a session must not block anything on the machine it runs on.

#include "enforcement/app_blocker.h"
#include "enforcement/blocking_coordinator.h"
#include "platform/shared_instances.h"

#include <memory>
#include <string>
#include <vector>

namespace morvane {

struct InertBlockingCoordinator : BlockingCoordinator {
    void sync() override {}
    void stopAll() override {}
};

struct InertAppBlocker : AppBlockerService {
    void startBlocking(const std::vector<BlockedApp>&) override {}
    void startAllowlist(const std::vector<std::string>&) override {}
    void stopBlocking() override {}
    void preloadInstalledApps() override {}
};

// Installs both as the shared instances.
inline void installInertEnforcement() {
    SharedInstances::install<BlockingCoordinator>(std::make_unique<InertBlockingCoordinator>());
    SharedInstances::install<AppBlockerService>(std::make_unique<InertAppBlocker>());
}

}  // namespace morvane

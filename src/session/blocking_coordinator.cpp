#include "session/blocking_coordinator.h"

#include "platform/shared_instances.h"

namespace morvane {

BlockingCoordinator& BlockingCoordinator::shared() { return SharedInstances::get<BlockingCoordinator>(); }

// No enforcer exists yet, so there are no orders to issue.
void BlockingCoordinator::sync() {}

}  // namespace morvane

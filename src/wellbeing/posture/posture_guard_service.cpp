#include "wellbeing/posture/posture_guard_service.h"

#include "model/module_store.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"

namespace morvane {

PostureGuardService& PostureGuardService::shared() { return SharedInstances::get<PostureGuardService>(); }

PostureGuardService::PostureGuardService() {
    isOn = Preferences::standard().boolean(onKey).value_or(false);
}

void PostureGuardService::start(bool) {
    if (!ModuleStore::shared().isEnabled(VeskModule::posture)) return;
    isOn = true;
    Preferences::standard().set(onKey, true);
}

void PostureGuardService::stop() {
    isOn = false;
    Preferences::standard().set(onKey, false);
    phase = Phase{};
}

void PostureGuardService::stopAll() {
    phase = Phase{};
    isOn = false;
    Preferences::standard().set(onKey, false);
}

}  // namespace morvane

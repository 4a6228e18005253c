#pragma once

#include "model/vesk_module.h"
#include "platform/signal.h"

#include <set>

namespace morvane {

// The set of optional modules that are on. The shell builds its tabs, panes and menu entries from it and
// the scroll guard and the posture guard follow it. Stored under "vx_enabledModules" as a string list of
// raw values sorted ascending. Main thread only.
class ModuleStore final : public ObservableObject {
public:
    static constexpr const char* key = "vx_enabledModules";

    static ModuleStore& shared();
    // Loads the stored set; when nothing usable is stored, starts from what the user already uses and
    // stores that set at once.
    ModuleStore();

    // Every assignment publishes and stores the set (not while loading), also when it did not change.
    // `sink` delivers the current set at once and then every new one.
    Published<std::set<VeskModule>> enabledModules{this};

    bool isEnabled(VeskModule module) const { return enabledModules.get().contains(module); }
    // Switches one module on or off. Switching the adult-content module off is refused, silently, while
    // its commitment runs, and otherwise first ends a running temporary protection.
    void set(VeskModule module, bool enabled);
    void toggle(VeskModule module) { set(module, !isEnabled(module)); }

private:
    void saveIfReady(const std::set<VeskModule>& modules);
    void keepCommittedModule();
    static std::set<VeskModule> defaultEnabledModules();

    bool isLoading_ = false;
    Subscription saving_;
};

}  // namespace morvane

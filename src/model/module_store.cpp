#include "model/module_store.h"

#include "model/stored_value.h"
#include "model/text.h"
#include "platform/preferences.h"
#include "platform/shared_instances.h"
#include "protection/adult/vesk_porn_store.h"

#include <algorithm>

namespace morvane {

namespace {
// Keys of other features' stores, read only to tell whether the user already uses them.
constexpr const char* kHabitSessionCountsKey = "vx_habit_sessionCounts";
constexpr const char* kHabitDailyGoalKey = "vx_habit_dailyGoal";
constexpr const char* kDeadlineTitleKey = "vx_deadline_title";
constexpr const char* kDeadlineIsEnabledKey = "vx_deadline_isEnabled";
constexpr const char* kBudgetedSitesKey = "vx_budgetedSites";
constexpr const char* kCreatorGateIsEnabledKey = "vx_creatorGate_isEnabled";
}  // namespace

ModuleStore& ModuleStore::shared() { return SharedInstances::get<ModuleStore>(); }

ModuleStore::ModuleStore() {
    saving_ = enabledModules.onChange([this](const std::set<VeskModule>& modules) { saveIfReady(modules); });

    auto& prefs = Preferences::standard();
    isLoading_ = true;
    if (auto stored = prefs.stringList(key)) {
        std::set<VeskModule> modules;
        bool allKnown = true;
        for (auto& raw : *stored) {
            if (auto module = fromRaw<VeskModule>(std::string_view(raw))) modules.insert(*module);
            else allKnown = false;
        }
        // Texts that name no module (a newer version's modules) are dropped here and vanish from the stored
        // list at the next change; keep the list as it was first.
        if (!allKnown) keepUnreadableCopy(prefs, key);
        enabledModules = std::move(modules);
        isLoading_ = false;
        keepCommittedModule();
        return;
    }
    if (prefs.contains(key)) keepUnreadableCopy(prefs, key);
    enabledModules = defaultEnabledModules();
    isLoading_ = false;
    saveIfReady(enabledModules.get());
    keepCommittedModule();
}

// A damaged preferences file may lose the list, and settings edited or started afresh (another XDG folder) may
// lack it, while a commitment still runs (its kept record says so): the module of a commitment stays on, so its
// page is there, as switching it off is refused while one runs.
void ModuleStore::keepCommittedModule() {
    if (isEnabled(VeskModule::veskPorn)) return;
    if (VeskPornStore::shared().isProtectionActive()) set(VeskModule::veskPorn, true);
}

void ModuleStore::set(VeskModule module, bool enabled) {
    if (module == VeskModule::veskPorn && !enabled) {
        auto& protection = VeskPornStore::shared();
        if (protection.isProtectionActive()) return;
        if (protection.isTemporaryProtectionActive.get()) protection.disableTemporaryProtection();
    }
    auto modules = enabledModules.get();
    if (enabled) modules.insert(module);
    else modules.erase(module);
    enabledModules = std::move(modules);
}

void ModuleStore::saveIfReady(const std::set<VeskModule>& modules) {
    if (isLoading_) return;
    StringList raw;
    for (auto m : modules) raw.emplace_back(toRaw(m));
    std::sort(raw.begin(), raw.end());
    Preferences::standard().set(key, std::move(raw));
}

std::set<VeskModule> ModuleStore::defaultEnabledModules() {
    auto& prefs = Preferences::standard();
    std::set<VeskModule> modules{VeskModule::schedule, VeskModule::sounds};

    if (prefs.contains(kHabitSessionCountsKey) || prefs.contains(kHabitDailyGoalKey)) modules.insert(VeskModule::habit);

    bool deadlineOn = prefs.boolean(kDeadlineIsEnabledKey).value_or(false);
    if (deadlineOn || !trimmingWhitespaceAndNewlines(prefs.string(kDeadlineTitleKey).value_or("")).empty())
        modules.insert(VeskModule::deadline);

    if (auto data = prefs.data(kBudgetedSitesKey)) {
        auto json = parseJson(*data);
        if (json && json->is_array() && !json->empty() &&
            std::all_of(json->begin(), json->end(), [](const Json& e) { return e.is_object(); }))
            modules.insert(VeskModule::budget);
    }

    if (prefs.boolean(kCreatorGateIsEnabledKey).value_or(false)) modules.insert(VeskModule::creatorGate);
    return modules;
}

}  // namespace morvane

/*
 * Builds the rows, lock marks and counts afresh on each call from ModuleStore and VeskPornStore,
 * and keeps no state of its own. The count and the status text derive from sections(), so they
 * cover just the modules that have a row. setEnabled applies the same lock test that marks a row
 * as locked.
 */
#include "shell/extensions_page.h"

#include "model/all_cases.h"
#include "model/module_store.h"
#include "protection/adult/vesk_porn_store.h"

namespace morvane::ExtensionsPage {

namespace {

bool isLocked(VeskModule module) {
    return module == VeskModule::veskPorn && VeskPornStore::shared().isProtectionActive();
}

std::string_view captionOf(std::string_view category) {
    if (category == "Rules") return "Extra ways to decide what is allowed.";
    if (category == "Progress") return "Optional pressure for streaks and big goals.";
    return "Polish that supports focus without changing blocking.";
}

}  // namespace

std::vector<ExtensionSection> sections() {
    auto& modules = ModuleStore::shared();
    std::vector<ExtensionSection> out;
    for (std::string_view category : {"Rules", "Progress", "Experience"}) {
        ExtensionSection section{category, captionOf(category), {}};
        for (VeskModule m : allCases<VeskModule>()) {
            // A module whose category is not in the list above matches no pass and gets no row.
            if (morvane::category(m) != category) continue;
            ExtensionRowState row{m, morvane::title(m), morvane::subtitle(m), morvane::icon(m), modules.isEnabled(m)};
            row.isLocked = isLocked(m);
            // The lock is tested first, so a locked module that is also advanced shows "Locked"
            // alone.
            if (row.isLocked) {
                row.tag = "Locked";
                row.tagInPaletteLabel = true;
                row.help = lockedHelp;
            } else if (isAdvanced(m)) {
                row.tag = "Advanced";
            }
            section.rows.push_back(row);
        }
        if (!section.rows.empty()) out.push_back(std::move(section));
    }
    return out;
}

int enabledCount() {
    int count = 0;
    for (auto& section : sections())
        for (auto& row : section.rows) count += row.isOn;
    return count;
}

std::string statusText() { return std::to_string(enabledCount()) + " on"; }

bool statusIsLive() { return enabledCount() != 0; }

bool setEnabled(VeskModule module, bool enabled) {
    auto& modules = ModuleStore::shared();
    if (!isLocked(module)) modules.set(module, enabled);
    // Read back from the store: switching off a locked module that is on gives false, switching it
    // on gives true though nothing was written.
    return modules.isEnabled(module) == enabled;
}

}  // namespace morvane::ExtensionsPage

#include "protection/adult/vesk_porn_store.h"

#include "platform/preferences.h"
#include "platform/shared_instances.h"

namespace morvane {

VeskPornStore& VeskPornStore::shared() { return SharedInstances::get<VeskPornStore>(); }

VeskPornStore::VeskPornStore() {
    auto& prefs = Preferences::standard();
    VeskPornConfiguration loaded;
    if (auto data = prefs.data(key)) {
        if (auto json = parseJson(*data)) {
            if (auto decoded = VeskPornConfiguration::fromJson(*json)) loaded = std::move(*decoded);
        }
    }
    configuration = std::move(loaded);
    isTemporaryProtectionActive = prefs.boolean(temporaryProtectionKey).value_or(false);
}

void VeskPornStore::disableTemporaryProtection() {
    if (!isTemporaryProtectionActive.get()) return;
    isTemporaryProtectionActive = false;
    Preferences::standard().set(temporaryProtectionKey, false);
}

}  // namespace morvane

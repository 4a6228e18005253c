#include "model/stored_value.h"

#include "platform/logger.h"

namespace morvane {

std::string unreadableKey(const std::string& key) { return key + "_unreadable"; }

void keepUnreadableCopy(Preferences& prefs, const std::string& key) {
    auto value = prefs.object(key);
    if (!value) return;
    std::string aside = unreadableKey(key);
    for (int n = 2;; ++n) {
        auto kept = prefs.object(aside);
        if (!kept) break;
        if (*kept == *value) return;
        aside = unreadableKey(key) + "_" + std::to_string(n);
    }
    prefs.set(aside, *value);
    Logger("com.morvane.app", "Model").notice("kept an unreadable stored value aside under " + aside);
}

void keepOutOfRangeValue(Preferences& prefs, const std::string& key, const std::string& instead) {
    Logger("com.morvane.app", "Model").error("the stored value of " + key + " is out of range; " + instead);
    keepUnreadableCopy(prefs, key);
}

}  // namespace morvane

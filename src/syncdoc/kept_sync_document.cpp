#include "syncdoc/kept_sync_document.h"

#include "platform/preferences.h"

namespace morvane {

bool KeptSyncDocument::exists() { return Preferences::standard().data(key).has_value(); }

}  // namespace morvane

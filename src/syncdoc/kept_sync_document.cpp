/*
 * Looks up one preferences key on each call and decodes the stored bytes as text; absent and
 * undecodable documents both load as nothing.
 */
#include "syncdoc/kept_sync_document.h"

#include "platform/preferences.h"
#include "syncdoc/sync_document.h"

namespace morvane {

bool KeptSyncDocument::exists() { return Preferences::standard().data(key).has_value(); }

std::optional<SyncDocument> KeptSyncDocument::load() {
    auto data = Preferences::standard().data(key);
    return data ? SyncDocument::decode(textOf(*data)) : std::nullopt;
}

}  // namespace morvane

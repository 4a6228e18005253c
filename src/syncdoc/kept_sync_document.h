#pragma once

#include <optional>

namespace morvane {

struct SyncDocument;

// This machine's copy of the shared document, kept in the standard preferences between launches. The sync
// hub reads and writes it; the session engine, below the hub, only reads it at launch: whether there is
// one, and what it says of the session (a strict session of this machine's own is one of its records) and of
// the emergency pass.
struct KeptSyncDocument {
    static constexpr const char* key = "vx_sync_document";
    // Where the hub keeps this machine's device id (SyncBridge::device()).
    static constexpr const char* deviceKey = "vx_sync_device";

    // Whether the standard preferences hold a kept document, readable or not.
    static bool exists();
    // The kept document, when it reads whole.
    static std::optional<SyncDocument> load();
};

}  // namespace morvane

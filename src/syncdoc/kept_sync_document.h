#pragma once

namespace morvane {

// This machine's copy of the shared document, kept in the standard preferences between launches. The sync
// hub reads and writes it; the session engine, below the hub, only asks at launch whether there is one.
struct KeptSyncDocument {
    static constexpr const char* key = "vx_sync_document";

    // Whether the standard preferences hold a kept document, readable or not.
    static bool exists();
};

}  // namespace morvane

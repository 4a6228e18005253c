#pragma once

#include "platform/signal.h"
#include "platform/uuid.h"
#include "syncdoc/kept_sync_document.h"
#include "syncdoc/sync_document.h"

#include <optional>
#include <string>

namespace morvane {

// The hub between this machine's stores and the shared focus document. This first form keeps the document
// saved on this machine and answers whether a followed session runs; the account and cloud lines, the
// merging and the following itself come with the sync work. Main thread only.
class SyncBridge : public ObservableObject {
public:
    static constexpr const char* documentKey = KeptSyncDocument::key;

    // Whether the standard preferences hold a saved shared document.
    static bool hasKeptDocument();
    static SyncBridge& shared();
    // Loads the saved document; one that does not decode leaves the empty document.
    SyncBridge();

    // The merged document the hub keeps.
    const SyncDocument& document() const { return document_; }
    // True exactly when this machine follows a session started on another device that is not over now.
    bool followsRemoteSession() const;

    // The user stopped the block of a mission here: unless a change from another device is being applied,
    // the shared schedule with that id is looked up, and the session of its occurrence at the present
    // moment is kept stopped in the document, so that the other devices stop it too. Nothing when the
    // document has no such schedule or it has no occurrence now.
    virtual void blockStoppedHere(const Uuid& scheduleID);

private:
    SyncDocument document_;
    bool applyingRemoteChange_ = false;      // set while a change from another device is applied
    std::optional<Uuid> followedSessionID_;  // set once the hub follows a session
    std::string deviceID_;                   // this machine's name in the document's stamps
};

}  // namespace morvane

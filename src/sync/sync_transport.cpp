#include "sync/sync_transport.h"

namespace morvane {

std::unique_ptr<SyncTransport> SyncTransport::account(const Hooks&) { return nullptr; }

}  // namespace morvane

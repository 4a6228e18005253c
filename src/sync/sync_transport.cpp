/*
 * Builds the two kinds of line: the cloud one is handed the hooks whole, the account one a config
 * of its own that leaves out `joined` and `caughtUp`.
 */
#include "sync/sync_transport.h"

#include "sync/account_center.h"
#include "sync/cloud_sync.h"

namespace morvane {

std::unique_ptr<SyncTransport> SyncTransport::cloud(const Hooks& hooks) { return CloudSync::make(hooks, {}); }

std::unique_ptr<SyncTransport> SyncTransport::account(const Hooks& hooks) {
    AccountCenter::Config config;
    config.device = hooks.device;
    config.deviceName = AccountCenter::machineName();
    config.defaults = hooks.defaults;
    config.read = hooks.read;
    config.receive = hooks.receive;
    return AccountCenter::make(std::move(config));
}

}  // namespace morvane

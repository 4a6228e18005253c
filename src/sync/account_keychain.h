#pragma once

#include "platform/secret_store.h"
#include "sync/sync_server.h"

#include <functional>
#include <optional>
#include <string>

namespace morvane {

// Keeps the signed-in account between launches, and an account whose sign-out the server has not yet
// confirmed, each as its JSON under the service "<bundle id>.account" of the secret store: the desktop's
// secret service first, the file readable by the user alone where no secret service runs.
struct AccountKeychain {
    static constexpr const char* signedIn = "sync";
    static constexpr const char* leaving = "leaving";

    // What a read found: the record (nothing when there is none, it cannot be reached or it does not
    // decode) and the store's answer (whether it came from the file; why it failed).
    using Found = std::function<void(std::optional<SyncAccount> account, const SecretResult& answer)>;

    // "<bundle id>.account", "com.morvane.app.account" when the bundle has no identifier.
    static std::string service();

    // Through the application's queue: the answer comes on the main loop, the caller never waits.
    static void read(const std::string& name, QueuedSecretStore& store, Found found);
    // Replaces the record, or removes it for nothing. `done` learns whether it now stands as asked (ok) and
    // whether it went to the file.
    static void save(const std::optional<SyncAccount>& account, const std::string& name, QueuedSecretStore& store,
                     QueuedSecretStore::Done done = {});

    // The same on a store answered at once (tests, diagnostics; never a keyring on the main thread).
    static std::optional<SyncAccount> read(const std::string& name, SecretStore& store, bool* inFile = nullptr);
    static bool save(const std::optional<SyncAccount>& account, const std::string& name, SecretStore& store);

    // A write, read-back and removal cycle, reported in a short phrase. A diagnostic: nothing calls it.
    static std::string selfCheck(SecretStore& store);
};

}  // namespace morvane

#pragma once

#include "platform/secret_store.h"
#include "sync/sync_server.h"

#include <optional>
#include <string>

namespace morvane {

// Keeps the signed-in account between launches, and an account whose sign-out the server has not yet
// confirmed, each as its JSON under the service "<bundle id>.account" of the secret store: the desktop's
// secret service first, the file readable by the user alone where no secret service runs.
struct AccountKeychain {
    static constexpr const char* signedIn = "sync";
    static constexpr const char* leaving = "leaving";

    // "<bundle id>.account", "com.morvane.app.account" when the bundle has no identifier.
    static std::string service();

    // The record of that name; nothing when there is none, it cannot be reached or it does not decode.
    // `inFile`, when given, says whether it came from the file rather than a secret service.
    static std::optional<SyncAccount> read(const std::string& name = signedIn, SecretStore* store = nullptr,
                                           bool* inFile = nullptr);
    // Replaces the record (nothing removes it). True when the record now stands as asked. `inFile`, when
    // given, says whether it went to the file rather than a secret service.
    static bool save(const std::optional<SyncAccount>& account, const std::string& name, SecretStore* store = nullptr,
                     bool* inFile = nullptr);

    // A write, read-back and removal cycle, reported in a short phrase. A diagnostic: nothing calls it.
    static std::string selfCheck(SecretStore* store = nullptr);
};

}  // namespace morvane

/*
 * Turns an account into JSON text and back around the secret store, under one service name and a
 * record name chosen by the caller. The queued forms pass the outcome to a callback, the direct
 * ones return it. Both kinds of read share one decoder, so a failed read and an unreadable record
 * give the same empty account; the queued form also hands over the store's answer, which tells
 * them apart.
 */
#include "sync/account_keychain.h"

#include "platform/bundle.h"
#include "platform/uuid.h"

namespace morvane {

namespace {

std::optional<SyncAccount> accountIn(const SecretResult& found) {
    if (!found.ok()) return std::nullopt;
    auto json = parseJson(found.secret);
    return json ? SyncAccount::fromJson(*json) : std::nullopt;
}

}  // namespace

std::string AccountKeychain::service() {
    static const std::string name = Bundle::main().identifier().value_or("com.morvane.app") + ".account";
    return name;
}

void AccountKeychain::read(const std::string& name, QueuedSecretStore& store, Found found) {
    store.read(service(), name, [found = std::move(found)](const SecretResult& answer) {
        if (found) found(accountIn(answer), answer);
    });
}

void AccountKeychain::save(const std::optional<SyncAccount>& account, const std::string& name,
                           QueuedSecretStore& store, QueuedSecretStore::Done done) {
    if (account) store.write(service(), name, dumpJson(account->toJson()), std::move(done));
    else store.remove(service(), name, std::move(done));
}

std::optional<SyncAccount> AccountKeychain::read(const std::string& name, SecretStore& store, bool* inFile) {
    auto found = store.read(service(), name);
    // Set from the store's answer even when no account comes back.
    if (inFile) *inFile = found.inFile;
    return accountIn(found);
}

bool AccountKeychain::save(const std::optional<SyncAccount>& account, const std::string& name, SecretStore& store) {
    if (!account) {
        store.remove(service(), name);  // a removal always stands as asked for the caller
        return true;
    }
    return store.write(service(), name, dumpJson(account->toJson())).ok();
}

std::string AccountKeychain::selfCheck(SecretStore& store) {
    // The random UUID makes this record differ from one left by an earlier run, which therefore
    // cannot pass for a successful write.
    SyncAccount check{"check", std::nullopt, "check", Uuid::random().toString()};
    if (!save(check, "self-check", store)) return "could not be written";
    bool inFile = false;
    auto back = read("self-check", store, &inFile);
    save(std::nullopt, "self-check", store);
    if (!back || *back != check) return "written but not read back";
    if (read("self-check", store)) return "not removed";
    return inFile ? "ok, in the file readable by you alone" : "ok, in the secret service";
}

}  // namespace morvane
